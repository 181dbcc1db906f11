#include "frame/bypass_privilege_guard.h"

#include "platform/error_store.h"
#include "platform/session.h"

namespace ae {

// A failed query leaves the state unknown: nothing is granted, so nothing
// is revoked either, and a privilege the user may hold is never taken away.
BypassPrivilegeGuard::BypassPrivilegeGuard() : code_(0), held_(false) {
    logical held = 0;
    code_ = loginUser::isByPassPrivilege(&held);
    held_ = held != 0;
    if (code_ == 0 && !held_) code_ = loginUser::grantByPassPrivilege();
#if !AE_EARLIER_BUILD
    if (MACH__checking_level >= 1) {
        if (code_ == 0)
            ERROR_lprintf("granted bypass");
        else
            ERROR_lprintf("Error %d: failed to grant bypass", code_);
    }
#endif
}

// A destructor ends scopes that are unwinding too: a revocation that throws
// is the platform's failure and is not let through (the code it stored stays).
BypassPrivilegeGuard::~BypassPrivilegeGuard() {
    if (code_ != 0 || held_) return;
    try {
        loginUser::revokeByPassPrivilege();
    } catch (...) {
    }
}

}  // namespace ae
