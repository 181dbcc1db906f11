// The revision-anchor toolkit: flat functions through which applications and
// scripts create, query and edit revision anchors and named revision
// anchors. Each returns 0 or a failure code (the code last stored on the
// error store unless said otherwise) and writes the platform's journal while
// journalling is on. The anchor functions also work on named anchors.
// Changes stay in the object cache: the caller saves the anchor.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// A new, unsaved anchor with an empty chain and highest revision -1.
AE_FLAT int AE_create_revisionanchor(int keepLimit, tag_t* anchor);
// Re-initialises the anchor: the keep limit, no identifier or revision, and
// highest revision -1.
AE_FLAT int AE_initialize_rev_anchor(tag_t anchor, int keepLimit);
AE_FLAT int AE_append_anchor_revision(tag_t anchor, tag_t revision);
AE_FLAT int AE_remove_anchor_revision(tag_t anchor, tag_t revision);
// The element at the index; a null answer gives the last stored code.
AE_FLAT int AE_ask_anchor_revision(tag_t anchor, int index, tag_t* revision);
AE_FLAT int AE_ask_anchor_rev_index(tag_t anchor, tag_t revision, int* index);
// The three integer queries write the value out and treat a value below 1
// as a failure: they then return whatever code is last on the error store
// (0 when it is empty).
AE_FLAT int AE_count_anchor_revisions(tag_t anchor, int* count);
AE_FLAT int AE_ask_anchor_highest_revision(tag_t anchor, int* highest);
AE_FLAT int AE_ask_anchor_keep_limit(tag_t anchor, int* keepLimit);
// Assigns the keep limit unchanged; only a failed load fails.
AE_FLAT int AE_set_anchor_keep_limit(tag_t anchor, int keepLimit);
// The purge down to one older version.
AE_FLAT int AE_purge_anchor_revisions(tag_t anchor);
// The purge down to the anchor's own keep limit.
AE_FLAT int AE_anchor_make_room(tag_t anchor);
// Every saved anchor (named anchors included): a count and an SM array the
// caller frees.
AE_FLAT int AE_revisionanchor_extent(int* count, tag_t** anchors);

// A new, unsaved named anchor (keep limit 8).
AE_FLAT int AE_create_nra(const char* name, tag_t* anchor);
AE_FLAT int AE_initialize_nra(tag_t anchor, const char* name);
// The saved named anchors of the name: 0 with a count and an SM array (0 and
// null when none); 9252 (not stored) when the search fails.
AE_FLAT int AE_find_nra(const char* name, int* count, tag_t** anchors);
AE_FLAT int AE_set_nra_name(tag_t anchor, const char* name);
// The name into the caller's buffer of at least 33 bytes.
AE_FLAT int AE_ask_nra_name(tag_t anchor, char* name);
