// A markpoint for a service's work on several objects: rolled back when the
// guard ends unless forgotten. A forget that fails before it ran (the
// markpoint still placed) is rolled back by the guard too, so no markpoint
// outlives a failed call.
#pragma once

#include "platform/markpoint.h"

namespace platform_internal {

class ServiceMarkpoint {
public:
    ServiceMarkpoint() {
        placed_ = POM_place_markpoint(&id_) == 0;
        depth_ = POM_markpoint_depth();
    }
    ~ServiceMarkpoint() {
        if (placed_) POM_roll_to_markpoint(id_, nullptr);
    }
    ServiceMarkpoint(const ServiceMarkpoint&) = delete;
    ServiceMarkpoint& operator=(const ServiceMarkpoint&) = delete;
    bool placed() const { return placed_; }
    // 0, or the code of the failed forget (stored).
    int forget() {
        int rc = POM_forget_markpoint(id_);
        placed_ = rc != 0 && POM_markpoint_depth() >= depth_;
        return rc;
    }

private:
    int id_ = 0;
    int depth_ = 0;
    bool placed_ = false;
};

}  // namespace platform_internal
