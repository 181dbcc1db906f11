// Reservation (check-out) of objects and the access model behind
// WorkspaceObject::okToModify.
//
// A reservation is a saved "ReservationRecord" naming the object's uid and
// the user holding it, so every process sharing the database sees it.
// Access: the owner (owning_user) may change an object; an object without
// an owner may be changed by anyone; a member of the owning group when the
// object's "acl_bits" hold AM_GROUP_WRITE; anyone when they hold
// AM_WORLD_WRITE; and whoever holds the bypass privilege.
#pragma once

#include "platform/types.h"

// Bits of "acl_bits" (POM_application_object); an unset value means 0.
enum { AM_GROUP_WRITE = 0x1, AM_WORLD_WRITE = 0x2 };

#define RES_reserved_by_other 515440   // reserved by another user (text: the user)
#define RES_replica_not_modifiable 515441  // an object of another site (text: the uid)
#define AM_no_write_access 515442      // the user may not change the object (text: the uid)
#define RES_not_reserved 515443        // check-in of an object nobody reserved
#define RES_reserved 515444            // reserved by this user (a delete is refused)
#define RES_no_audit_relationship 515445  // no audit relationship between the object and that file (text: the uid)

extern "C" {

// Reserves the object for the logged-in user (saved at once, with an entry
// in the object's audit file, all or nothing). Comment, change id and the
// two other arguments are recorded. Reserving again as the
// same user is OK; another user's reservation: RES_reserved_by_other.
PLATFORM_API int RES_checkout(tag_t object, const char* comment, const char* changeId, const char* path, int flag);
// Releases this user's reservation (with an audit entry, all or nothing);
// RES_not_reserved, RES_reserved_by_other.
PLATFORM_API int RES_checkin(tag_t object);
// 0 when the object may be changed at this site: a local object that is not
// reserved by another user; an object of another site only when its replica
// was made modifiable (test control). Otherwise the code (stored).
PLATFORM_API int RES_assert_object_modifiable(tag_t object);
// The same rule, kept for older callers. 0 means modifiable.
PLATFORM_API int RES__assert_object_modifiable_legacy(tag_t object);
// *reserved: someone holds a reservation; *user (optional): an SM copy of
// the holder's name (null when none).
PLATFORM_API int RES_is_reserved(tag_t object, logical* reserved, char** user);
// The reservation audit file of the object (a saved "RESAuditFile" counting
// the check-outs and check-ins, with the latest entry), made at the object's
// first check-out and tied to it by its audit relationship (a saved
// "RESAuditRelation"); NULLTAG when the object was never checked out. 0 or
// the code.
PLATFORM_API int RES_ask_audit_file(tag_t object, tag_t* file);
// Removes the relationship between the object and its audit file; the file
// stays for the caller to delete (while the relationship holds it, a delete
// of the file is refused as referenced). 0; RES_no_audit_relationship when
// the object has no relationship with that file.
PLATFORM_API int RES__delete_audit_relationship(tag_t object, tag_t file);
// The access model: 0 when the logged-in user may write the object, else
// AM_no_write_access (stored).
PLATFORM_API int AM_check_write_access(tag_t object);

}  // extern "C"
