// The scope guard of a persistence-layer markpoint: the work of a scope runs
// after a markpoint is placed; the owner releases it when everything
// succeeded, and leaving the scope any other way (a failure return, an
// exception) rolls the database and the object cache back to it.
//
// Releasing the outermost markpoint commits the work: a release that fails
// leaves everything rolled back to the markpoint and answers false, so the
// owner fails the operation with the code the release stored.
#pragma once

#include "platform/markpoint.h"

namespace ae {

class MarkpointGuard {
public:
    MarkpointGuard() : placed_(POM_place_markpoint(&markpoint_) == 0), released_(false) {
        if (placed_) depth_ = POM_markpoint_depth();
    }
    // A rollback on the way out of a scope left by an exception must not
    // throw in its turn: what it throws is dropped there.
    ~MarkpointGuard() {
        try {
            rollBack();
        } catch (...) {
        }
    }
    MarkpointGuard(const MarkpointGuard&) = delete;
    MarkpointGuard& operator=(const MarkpointGuard&) = delete;

    // False when the markpoint could not be placed (the code is stored).
    bool placed() const { return placed_; }
    // Rolls back now, once; later calls and the destructor do nothing.
    void rollBack() {
        if (!placed_ || released_) return;
        released_ = true;
        logical scratch = 0;
        POM_roll_to_markpoint(markpoint_, &scratch);
    }
    // Keeps what was done: forgets the markpoint. True when it was forgotten;
    // false (the release's code stored, everything rolled back) when not.
    [[nodiscard]] bool release() {
        if (!placed_ || released_) {
            released_ = true;
            return placed_;
        }
        if (POM_forget_markpoint(markpoint_) != 0) {
            // A commit the database refused has rolled back and removed the
            // markpoint itself; one refused before anything was done left it
            // placed, and it is rolled back here.
            if (POM_markpoint_depth() >= depth_)
                rollBack();
            else
                released_ = true;
            return false;
        }
        released_ = true;
        return true;
    }

private:
    int markpoint_ = 0;
    int depth_ = 0;  // the number of markpoints placed, this one included
    bool placed_;
    bool released_;
};

}  // namespace ae
