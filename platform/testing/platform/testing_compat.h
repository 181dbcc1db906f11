// Test controls of the privilege questions and of the tick count.
#pragma once

#include "platform/types.h"
#include <cstdint>

namespace pt {

// AM_check_privilege refuses `privilege` on `object` until a reset.
void deny_privilege(tag_t object, const char* privilege);
// GetTickCount answers `value` until a reset or restore_tick_count().
void set_tick_count(uint32_t value);
void restore_tick_count();

}  // namespace pt
