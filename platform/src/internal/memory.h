// Counters of the memory manager, read by the test controls.
#pragma once

#include "platform/types.h"

namespace platform_internal {
PLATFORM_API long sm_live_blocks();
PLATFORM_API long sm_allocations();
}  // namespace platform_internal
