// The session: the logged-in user with group and role, and the user's bypass
// privilege.
//
// The user, group and role are persistent objects (classes "POMUser",
// "POMGroup", "POMRole"), made for the names of the session when first asked
// for and found again by name in a database shared by other processes. The
// names come from the test controls; by default the user's name and id are
// the login name of the process (MACH_ask_username), the group is "users" and
// the role "user".
//
// Bypass privilege: process-wide state, off at start (the test controls set
// the initial state). While it is held and the effect switch of the test
// controls is on (on at start), the stand-in's services may lift their
// ownership and "held by another user" checks; they ask the platform's
// internal bypass_in_effect(). Each call is counted and recorded on the
// "bypass" call log; each can fail on demand ("loginUser::isByPassPrivilege",
// "loginUser::grantByPassPrivilege", "loginUser::revokeByPassPrivilege").
#pragma once

#include "platform/pom_attributes.h"
#include "platform/pom_object.h"
#include "platform/types.h"

class PLATFORM_API loginUser {
public:
    // *held := whether the privilege is held now. 0, or the injected code
    // (stored; *held unchanged).
    static int isByPassPrivilege(logical* held);
    // Takes the privilege (also when already held). 0, or the injected code
    // (stored; the state unchanged).
    static int grantByPassPrivilege();
    // Gives the privilege up (also when not held). 0, or the injected code.
    static int revokeByPassPrivilege();

    // The session's user, group and role objects; NULLTAG when no database is
    // open or they cannot be made (the code is then stored).
    static tag_t currentUserTag();
    static tag_t currentGroupTag();
    static tag_t currentRoleTag();
};

// A user: its id (may be empty or unset) and its name (the object name).
class PLATFORM_API POMUser : public POMObject {
public:
    POMUser();
    ~POMUser() override;
    const char* className() const override;
    static const char* pomClassName() { return "POMUser"; }
    // The user id; null when unset.
    const char* id() const;
    // The user's name.
    const char* name() const override;
    const char* name(const char* newName) override;

protected:
    POMString userId_;
    POMString userName_;
};

// A group or a role: a name (the object name).
class PLATFORM_API POMGroup : public POMObject {
public:
    POMGroup();
    ~POMGroup() override;
    const char* className() const override;
    static const char* pomClassName() { return "POMGroup"; }
    const char* name() const override;
    const char* name(const char* newName) override;

protected:
    POMString name_;
};

class PLATFORM_API POMRole : public POMObject {
public:
    POMRole();
    ~POMRole() override;
    const char* className() const override;
    static const char* pomClassName() { return "POMRole"; }
    const char* name() const override;
    const char* name(const char* newName) override;

protected:
    POMString name_;
};

extern "C" {

// The session user's id as an SM copy ("" when the user has no id). 0, or
// the code (stored) when the user cannot be had.
PLATFORM_API int POM_get_user_id(char** id);
// The session group's name (an SM copy) and tag. 0, or the code (stored).
PLATFORM_API int POM_ask_group(char** name, tag_t* group);
// The login name of the process's effective user (a process-wide buffer,
// "" when it cannot be found).
PLATFORM_API const char* MACH_ask_username(void);

}  // extern "C"
