// Test controls of the privilege questions and of the tick count.

#include "platform/testing_compat.h"

#include "internal/compat.h"

namespace pt {

void deny_privilege(tag_t object, const char* privilege) {
    platform_internal::deny_privilege(object, privilege ? privilege : "");
}
void set_tick_count(uint32_t value) { platform_internal::set_tick_count(true, value); }
void restore_tick_count() { platform_internal::set_tick_count(false, 0); }

}  // namespace pt
