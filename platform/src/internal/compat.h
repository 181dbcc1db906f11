// State behind the privilege questions and the Windows-call stand-ins that
// the test controls set.
#pragma once

#include "platform/types.h"
#include <cstdint>
#include <string>

namespace platform_internal {

// Refuses `privilege` on `object` from now on (until a reset).
PLATFORM_API void deny_privilege(tag_t object, const std::string& privilege);
// The tick count GetTickCount answers from now on; `fixed` false restores
// the host's clock.
PLATFORM_API void set_tick_count(bool fixed, uint32_t value);

}  // namespace platform_internal
