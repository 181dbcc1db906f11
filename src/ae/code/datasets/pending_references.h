// The datasets whose references to workspace objects changed since their
// last in-place save: process-wide, each tag at most once, used on the
// caller's thread. The reference edits add to it; the in-place save drains it.
#pragma once

#include "platform/tag.h"

namespace ae {

TagList& pendingReferenceDatasets();

// Adds the dataset unless it is there already.
void notePendingReferenceDataset(tag_t dataset);

}  // namespace ae
