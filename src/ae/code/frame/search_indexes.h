// The indexes of the attributes the library searches its classes by.
#pragma once

namespace ae {

// Declares the index of every attribute the library searches by and that its
// schema definers leave without one: dataset types by name, by parent and
// by the tools they list, revision anchors by revision. (Anchors by
// identifier and by name have the definers' indexes; datasets and tools are
// found by the object name the platform indexes.) An index already made is
// left alone with nothing written, so this runs at every start of the
// classes. A failure is quiet: the searches still work, only slower, and the
// next start tries again.
void declareSearchIndexes();

}  // namespace ae
