// Reservations (check-out records shared through the database) and the
// access model behind okToModify: owner, group write bit, world write bit,
// bypass privilege.

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/reservation.h"
#include "platform/session.h"
#include "platform/sites.h"

#include <set>
#include <string>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

const char* kRecord = "ReservationRecord";

// The tags of non-local objects that may be changed all the same. The set lives in this process
// only and is emptied by a reset.
std::set<tag_t>& modifiable_replicas() {
    static std::set<tag_t> s;
    return s;
}
pi::ResetHook reservationReset([]() { modifiable_replicas().clear(); });

// The saved or new reservation record of an object (by its uid text).
tag_t record_of(tag_t object, int* code) {
    std::string uid = pi::uid_text(object);
    if (uid.empty()) return NULLTAG;
    return pi::find_by_string(kRecord, "object_uid", uid.c_str(), code);
}

int live_or_code(tag_t object) {
    int code = 0;
    if (!pom::live_entry(object, &code)) return code;
    return 0;
}

int make_record(tag_t object, const std::string& user, const char* comment) {
    POMObject* o = pom::state().factories.count(kRecord) ? pom::state().factories[kRecord]() : new POMObject;
    o->pomDefinition(pi::saved_class(kRecord));
    if (!o->create().ok()) {
        delete o;
        return ERROR_store_ask_last_ifail();
    }
    POMString uid, holder, text;
    pi::bind_holder(uid, kRecord, "object_uid", o);
    pi::bind_holder(holder, kRecord, "user_name", o);
    pi::bind_holder(text, kRecord, "comment", o);
    if (!uid.assign(pi::uid_text(object).c_str()).ok() || !holder.assign(user.c_str()).ok() ||
        !text.assign(comment).ok() || !o->save().ok() || !o->unlock().ok()) {
        int rc = ERROR_store_ask_last_ifail();
        o->destroy();
        return rc ? rc : POM_internal_error;
    }
    return 0;
}

}  // namespace

namespace platform_internal {

int reservation_database_opened() {
    if (!classDefined(kRecord)) {
        POMClass* c = definePOMClass(kRecord, "POM_object", 0, "POM");
        if (!c || !definePOMString("object_uid", c, 32, 0) || !definePOMString("user_name", c, 64, 0) ||
            !definePOMString("comment", c, 240, 0) || !savePOMClass(c).ok())
            return last_code_or_internal();
    }
    return 0;
}

void set_replica_modifiable(tag_t object, bool modifiable) {
    if (modifiable) modifiable_replicas().insert(object);
    else modifiable_replicas().erase(object);
}
bool replica_modifiable(tag_t object) { return modifiable_replicas().count(object) != 0; }

// Puts a reservation in the name of a given user, replacing the one found. It goes round the
// checks of RES_checkout, places no markpoint and writes no audit entry.
int reserve_as(tag_t object, const char* user) {
    if (int rc = live_or_code(object)) return rc;
    int code = 0;
    if (tag_t r = record_of(object, &code)) Tag(r).destroy();
    if (code) return code;
    return make_record(object, user ? user : "", "test");
}

}  // namespace platform_internal

extern "C" {

// Outputs are cleared first, so an early return reads as not reserved; callers must test the code
// as well. The user name is a copy that the caller frees with SM_free.
int RES_is_reserved(tag_t object, logical* reserved, char** user) {
    if (reserved) *reserved = 0;
    if (user) *user = nullptr;
    if (int rc = pi::fault_rc("RES_is_reserved", object)) return rc;
    if (int rc = live_or_code(object)) return rc;
    int code = 0;
    tag_t r = record_of(object, &code);
    if (code) return code;
    if (!r) return 0;
    std::string holder;
    bool set = false;
    pi::read_string_attr(r, "user_name", &holder, &set);
    if (reserved) *reserved = 1;
    if (user) *user = SM_string_copy(holder.c_str());
    return 0;
}

int RES_checkout(tag_t object, const char* comment, const char* changeId, const char* path, int flag) {
    if (int rc = pi::fault_rc("RES_checkout", object)) return rc;
    if (int rc = live_or_code(object)) return rc;
    pi::log_call("reservation", "checkout " + std::to_string(object) + " " + (comment ? comment : "") + "|" +
                                    (changeId ? changeId : "") + "|" + (path ? path : "") + "|" + std::to_string(flag));
    logical reserved = 0;
    char* user = nullptr;
    if (int rc = RES_is_reserved(object, &reserved, &user)) return rc;
    std::string holder = user ? user : "";
    SM_free(user);
    if (reserved) {
        if (holder == pi::current_user_name()) return 0;
        ERROR_store(3, RES_reserved_by_other, holder.c_str());
        return RES_reserved_by_other;
    }
    return make_record(object, pi::current_user_name(), comment);
}

int RES_checkin(tag_t object) {
    if (int rc = pi::fault_rc("RES_checkin", object)) return rc;
    if (int rc = live_or_code(object)) return rc;
    int code = 0;
    tag_t r = record_of(object, &code);
    if (code) return code;
    if (!r) { ERROR_store(3, RES_not_reserved, pi::uid_text(object).c_str()); return RES_not_reserved; }
    std::string holder;
    bool set = false;
    pi::read_string_attr(r, "user_name", &holder, &set);
    if (holder != pi::current_user_name()) {
        ERROR_store(3, RES_reserved_by_other, holder.c_str());
        return RES_reserved_by_other;
    }
    pi::log_call("reservation", "checkin " + std::to_string(object));
    return Tag(r).destroy();
}

// Combines two questions: whether this site may change the object, and whether someone else has
// reserved it. Write access is judged separately by AM_check_write_access.
int RES_assert_object_modifiable(tag_t object) {
    if (int rc = pi::fault_rc("RES_assert_object_modifiable", object)) return rc;
    bool local = false;
    if (!POMObject::isLocal(object, &local).ok()) return ERROR_store_ask_last_ifail();
    // A non-local object passes only if set_replica_modifiable has marked it in this process.
    if (!local && !pi::replica_modifiable(object)) {
        ERROR_store(3, RES_replica_not_modifiable, pi::uid_text(object).c_str());
        return RES_replica_not_modifiable;
    }
    logical reserved = 0;
    char* user = nullptr;
    if (int rc = RES_is_reserved(object, &reserved, &user)) return rc;
    std::string holder = user ? user : "";
    SM_free(user);
    // An unreserved object passes, and so does one reserved by the current user.
    if (reserved && holder != pi::current_user_name()) {
        ERROR_store(3, RES_reserved_by_other, holder.c_str());
        return RES_reserved_by_other;
    }
    return 0;
}

// Adds a fault point of its own and then gives the same answer as the current check.
int RES__assert_object_modifiable_legacy(tag_t object) {
    if (int rc = pi::fault_rc("RES__assert_object_modifiable_legacy", object)) return rc;
    return RES_assert_object_modifiable(object);
}

int RES_ask_audit_file(tag_t object, tag_t* file) {
    if (file) *file = NULLTAG;
    if (int rc = pi::fault_rc("RES_ask_audit_file", object)) return rc;
    return live_or_code(object);
}

int RES__delete_audit_relationship(tag_t object, tag_t file) {
    if (int rc = pi::fault_rc("RES__delete_audit_relationship", object)) return rc;
    pi::log_call("reservation", "delete audit " + std::to_string(object) + " " + std::to_string(file));
    return 0;
}

// Goes through the grounds for access and returns 0 at the first that holds; the error at the end
// is reached only when none does.
int AM_check_write_access(tag_t object) {
    if (int rc = pi::fault_rc("AM_check_write_access", object)) return rc;
    if (int rc = live_or_code(object)) return rc;
    if (pi::bypass_in_effect()) return 0;
    tag_t owner = NULLTAG, group = NULLTAG;
    bool isApp = pi::is_instance_of(object, "POM_application_object");
    // Owner, group and bits are read as attributes of application objects, so other objects are
    // not restricted here.
    if (!isApp) return 0;
    pi::read_tag_attr(object, "owning_user", &owner);
    pi::read_tag_attr(object, "owning_group", &group);
    // An object without an owner is open to writing, whatever its bits are.
    if (!owner) return 0;
    if (owner == loginUser::currentUserTag()) return 0;
    int bits = 0;
    logical isNull = 0;
    int aclId = 0;
    if (POM_attr_id_of_attr("acl_bits", "POM_application_object", &aclId) == 0) {
        ERROR_store__set_protect_mark();
        // A read that fails or gives null counts as no bits set, so neither the world nor the
        // group grant can apply.
        if (POM_ask_attr_int(object, aclId, &bits, &isNull, nullptr) != 0 || isNull || bits == 2147483647) bits = 0;
        ERROR_store_clear_protect_mark();
    }
    if (bits & AM_WORLD_WRITE) return 0;
    // The group has to be set on the object and match the current one. The first test keeps two
    // null groups from counting as a match.
    if ((bits & AM_GROUP_WRITE) && group && group == loginUser::currentGroupTag()) return 0;
    ERROR_store(3, AM_no_write_access, pi::uid_text(object).c_str());
    return AM_no_write_access;
}

}  // extern "C"
