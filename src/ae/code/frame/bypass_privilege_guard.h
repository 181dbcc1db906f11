// The scope guard of the user's bypass privilege: work that must touch
// objects the user may not own (purging and copying versions, owner changes
// of a chain, export of a dataset, status changes of attached forms) runs
// inside one. The privilege is granted on entry only when the user does not
// hold it yet, and revoked on exit only when this guard granted it, so nested
// guards leave an outer grant alone. A failed query or grant is not a failure
// of the scope: it runs on without the privilege and the platform's own
// checks decide what then fails.
#pragma once

namespace ae {

class BypassPrivilegeGuard {
public:
    BypassPrivilegeGuard();
    ~BypassPrivilegeGuard();
    BypassPrivilegeGuard(const BypassPrivilegeGuard&) = delete;
    BypassPrivilegeGuard& operator=(const BypassPrivilegeGuard&) = delete;

    // 0 when the privilege is in force for the scope (held before, or
    // granted here); otherwise the code of the failed query or grant.
    int code() const { return code_; }
    // True when the user held the privilege before the guard.
    bool heldBefore() const { return held_; }

private:
    int code_;
    bool held_;
};

}  // namespace ae
