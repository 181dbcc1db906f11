// Questions to the access model: may the logged-in user exercise a named
// privilege on an object?
//
// The stand-in's access model (platform/reservation.h) protects writing
// only: "WRITE" and "DELETE" are granted by its write rule (the owner, the
// owning group with the group write bit, anyone with the world write bit, the
// bypass privilege); "READ" and "COPY" are granted on every existing object,
// since nothing is read-protected. A test control can refuse a privilege on
// one object (pt::deny_privilege).
#pragma once

#include "platform/types.h"

#define AM_unknown_privilege 515446  // a privilege name the access model does not know (text: the name)

extern "C" {

// *granted := 1 when the user holds `privilege` ("READ", "COPY", "WRITE",
// "DELETE"; exact case) on `object`, else 0; a refusal is an answer, nothing
// is stored for it. 0; the load's code for a null or unknown tag (515401 /
// 515402), AM_unknown_privilege for another name, 515420 for a null name or
// output (each stored; *granted 0). Injectable as "AM_check_privilege".
PLATFORM_API int AM_check_privilege(tag_t object, const char* privilege, logical* granted);

}  // extern "C"
