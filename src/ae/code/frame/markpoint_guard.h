// The scope guard of a persistence-layer markpoint: the work of a scope runs
// after a markpoint is placed; the owner releases it when everything
// succeeded, and leaving the scope any other way (a failure return, an
// exception) rolls the database and the object cache back to it.
#pragma once

#include "platform/markpoint.h"

namespace ae {

class MarkpointGuard {
public:
    MarkpointGuard() : placed_(POM_place_markpoint(&markpoint_) == 0), released_(false) {}
    ~MarkpointGuard() { rollBack(); }
    MarkpointGuard(const MarkpointGuard&) = delete;
    MarkpointGuard& operator=(const MarkpointGuard&) = delete;

    // False when the markpoint could not be placed (the code is stored).
    bool placed() const { return placed_; }
    // Rolls back now, once; later calls and the destructor do nothing.
    void rollBack() {
        if (!placed_ || released_) return;
        logical scratch = 0;
        POM_roll_to_markpoint(markpoint_, &scratch);
        released_ = true;
    }
    // Keeps what was done: forgets the markpoint.
    void release() {
        if (placed_ && !released_) POM_forget_markpoint(markpoint_);
        released_ = true;
    }

private:
    int markpoint_ = 0;
    bool placed_;
    bool released_;
};

}  // namespace ae
