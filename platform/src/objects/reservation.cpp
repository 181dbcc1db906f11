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

#include "platform/markpoint.h"

#include <sqlite3.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

const char* kRecord = "ReservationRecord";
// The audit file of an object's reservations and the relationship that
// ties it to the object (by uid), so the file outlives single reservations.
const char* kAuditFile = "RESAuditFile";
const char* kAuditRelation = "RESAuditRelation";

std::set<tag_t>& modifiable_replicas() {
    static std::set<tag_t>* s = new std::set<tag_t>;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook reservationReset([]() { modifiable_replicas().clear(); });

// The saved object of a service class whose string attribute holds `value`,
// read from the database (never from the cache: another process may have
// made or removed it since). Records of these classes are saved as soon as
// they are made, so the database sees this process's own too.
tag_t saved_by_string(const char* cls, const char* attr, const std::string& value, int* code) {
    *code = 0;
    pom::ClassData* c = pom::find_class(cls);
    const pom::AttrDef* a = c ? pom::find_attr(c, attr) : nullptr;
    if (!pom::state().db || !a) return NULLTAG;
    sqlite3_stmt* q = pom::stmt("SELECT puid FROM " + pom::quote_ident(a->owner->table) + " WHERE " +
                                pom::quote_ident(a->column) + " = ? ORDER BY puid");
    if (!q) {
        *code = POM_database_error;
        return NULLTAG;
    }
    sqlite3_bind_text(q, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(q);
    int64_t puid = rc == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_reset(q);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        *code = pom::db_error("reservation lookup");
        return NULLTAG;
    }
    return puid ? pom::tag_for_puid(puid) : NULLTAG;
}

// The reservation record of an object (by its uid text).
tag_t record_of(tag_t object, int* code) {
    std::string uid = pi::uid_text(object);
    if (uid.empty()) return NULLTAG;
    return saved_by_string(kRecord, "object_uid", uid, code);
}

int live_or_code(tag_t object) {
    int code = 0;
    if (!pom::live_entry(object, &code)) return code;
    return 0;
}

int make_record(tag_t object, const std::string& user, const char* comment) {
    POMObject* o = pom::state().factories.count(kRecord) ? pom::state().factories[kRecord]() : new POMObject;
    if (!o) return pi::last_code_or_internal();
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

// A markpoint that rolls back unless forgotten.
class Markpoint {
public:
    Markpoint() : depth_(POM_markpoint_depth()) { placed_ = POM_place_markpoint(&id_) == 0; }
    ~Markpoint() {
        if (placed_) POM_roll_to_markpoint(id_, nullptr);
    }
    bool placed() const { return placed_; }
    // 0 once the work is kept. A refused commit has rolled back and removed
    // the markpoint already; any other refusal leaves it, and it is rolled back.
    int forget() {
        int rc = POM_forget_markpoint(id_);
        placed_ = rc != 0 && POM_markpoint_depth() > depth_;
        return rc;
    }

private:
    int depth_;
    int id_ = 0;
    bool placed_ = false;
};

// A new saved object of a service class with string, int and tag values.
int make_saved(const char* cls, const std::vector<std::pair<const char*, std::string>>& strings,
               const std::vector<std::pair<const char*, int>>& ints,
               const std::vector<std::pair<const char*, tag_t>>& tags, tag_t* made) {
    *made = NULLTAG;
    POMObject* o = pom::state().factories.count(cls) ? pom::state().factories[cls]() : new POMObject;
    // The object cannot be allocated: the reservation fails as a whole.
    if (!o) return pi::last_code_or_internal();
    o->pomDefinition(pi::saved_class(cls));
    if (!o->create().ok()) {
        delete o;
        return pi::last_code_or_internal();
    }
    bool ok = true;
    for (auto& v : strings) {
        POMString h;
        pi::bind_holder(h, cls, v.first, o);
        ok = ok && h.assign(v.second.c_str()).ok();
    }
    for (auto& v : ints) {
        POMInteger h;
        pi::bind_holder(h, cls, v.first, o);
        ok = ok && h.assign(v.second).ok();
    }
    for (auto& v : tags) {
        POMTag h;
        pi::bind_holder(h, cls, v.first, o);
        ok = ok && h.assign(v.second).ok();
    }
    if (!ok || !o->save().ok() || !o->unlock().ok()) {
        int rc = pi::last_code_or_internal();
        o->destroy();
        return rc;
    }
    *made = o->tag();
    return 0;
}

// The audit relationship of an object (NULLTAG when none).
tag_t audit_relation_of(tag_t object, int* code) {
    std::string uid = pi::uid_text(object);
    if (uid.empty()) return NULLTAG;
    return saved_by_string(kAuditRelation, "object_uid", uid, code);
}

// Adds one entry ("checkout <user>: <comment>", "checkin <user>") to the
// object's audit file, making the file and its relationship at the first
// entry. Runs inside the caller's markpoint. 0 or the code.
int audit(tag_t object, const std::string& entry) {
    // The audit file and its relationship are the reservation service's own
    // records: every user's check-out adds to them, whoever made them.
    pom::AccessLift asService;
    int code = 0;
    tag_t rel = audit_relation_of(object, &code);
    if (code) return code;
    tag_t file = NULLTAG;
    if (rel) pi::read_tag_attr(rel, "audit_file", &file);
    if (!file) {
        std::string uid = pi::uid_text(object);
        if (int rc = make_saved(kAuditFile, {{"object_uid", uid}}, {{"entry_count", 0}}, {}, &file)) return rc;
        if (rel) {
            POMObject* r = nullptr;
            if (!Tag(rel).object(&r).ok()) return pi::last_code_or_internal();
            POMTag h;
            pi::bind_holder(h, kAuditRelation, "audit_file", r);
            if (!h.assign(file).ok() || !r->save().ok()) return pi::last_code_or_internal();
        } else if (int rc = make_saved(kAuditRelation, {{"object_uid", uid}}, {}, {{"audit_file", file}}, &rel)) {
            return rc;
        }
    }
    // Re-read under a lock: another process may have added entries.
    POMObject* f = nullptr;
    if (!Tag(file).object(&f).ok() || !f->refresh(1, 0).ok()) return pi::last_code_or_internal();
    POMInteger count;
    POMString last;
    pi::bind_holder(count, kAuditFile, "entry_count", f);
    pi::bind_holder(last, kAuditFile, "last_entry", f);
    int n = count.getValue();
    if (n == 2147483647 || n < 0) n = 0;
    std::string text = entry.substr(0, 240);
    if (!count.assign(n + 1).ok() || !last.assign(text.c_str()).ok() || !f->save().ok() || !f->unlock().ok())
        return pi::last_code_or_internal();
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
    if (!classDefined(kAuditFile)) {
        POMClass* c = definePOMClass(kAuditFile, "POM_application_object", 0, "POM");
        if (!c || !definePOMString("object_uid", c, 32, 0) || !definePOMInteger("entry_count", c, 0) ||
            !definePOMString("last_entry", c, 240, 0) || !savePOMClass(c).ok())
            return last_code_or_internal();
    }
    if (!classDefined(kAuditRelation)) {
        POMClass* c = definePOMClass(kAuditRelation, "POM_object", 0, "POM");
        if (!c || !definePOMString("object_uid", c, 32, 0) ||
            !definePOMTag("audit_file", c, POM_untyped_reference, 0, 0) || !savePOMClass(c).ok())
            return last_code_or_internal();
    }
    return 0;
}

void set_replica_modifiable(tag_t object, bool modifiable) {
    if (modifiable) modifiable_replicas().insert(object);
    else modifiable_replicas().erase(object);
}
bool replica_modifiable(tag_t object) { return modifiable_replicas().count(object) != 0; }

int reserve_as(tag_t object, const char* user) {
    if (int rc = live_or_code(object)) return rc;
    int code = 0;
    if (tag_t r = record_of(object, &code)) Tag(r).destroy();
    if (code) return code;
    return make_record(object, user ? user : "", "test");
}

}  // namespace platform_internal

extern "C" {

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
    Markpoint mp;
    if (!mp.placed()) return pi::last_code_or_internal();
    std::string me = pi::current_user_name();
    if (int rc = make_record(object, me, comment)) return rc;
    if (int rc = audit(object, "checkout " + me + ": " + (comment ? comment : ""))) return rc;
    return mp.forget();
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
    Markpoint mp;
    if (!mp.placed()) return pi::last_code_or_internal();
    if (int rc = Tag(r).destroy()) return rc;
    if (int rc = audit(object, "checkin " + holder)) return rc;
    return mp.forget();
}

int RES_assert_object_modifiable(tag_t object) {
    if (int rc = pi::fault_rc("RES_assert_object_modifiable", object)) return rc;
    bool local = false;
    if (!POMObject::isLocal(object, &local).ok()) return ERROR_store_ask_last_ifail();
    if (!local && !pi::replica_modifiable(object)) {
        ERROR_store(3, RES_replica_not_modifiable, pi::uid_text(object).c_str());
        return RES_replica_not_modifiable;
    }
    logical reserved = 0;
    char* user = nullptr;
    if (int rc = RES_is_reserved(object, &reserved, &user)) return rc;
    std::string holder = user ? user : "";
    SM_free(user);
    if (reserved && holder != pi::current_user_name()) {
        ERROR_store(3, RES_reserved_by_other, holder.c_str());
        return RES_reserved_by_other;
    }
    return 0;
}

int RES__assert_object_modifiable_legacy(tag_t object) {
    if (int rc = pi::fault_rc("RES__assert_object_modifiable_legacy", object)) return rc;
    return RES_assert_object_modifiable(object);
}

int RES_ask_audit_file(tag_t object, tag_t* file) {
    if (file) *file = NULLTAG;
    if (int rc = pi::fault_rc("RES_ask_audit_file", object)) return rc;
    if (int rc = live_or_code(object)) return rc;
    int code = 0;
    tag_t rel = audit_relation_of(object, &code);
    if (code) return code;
    tag_t f = NULLTAG;
    if (rel) pi::read_tag_attr(rel, "audit_file", &f);
    if (file) *file = f;
    return 0;
}

int RES__delete_audit_relationship(tag_t object, tag_t file) {
    if (int rc = pi::fault_rc("RES__delete_audit_relationship", object)) return rc;
    pi::log_call("reservation", "delete audit " + std::to_string(object) + " " + std::to_string(file));
    int code = 0;
    tag_t rel = audit_relation_of(object, &code);
    if (code) return code;
    tag_t held = NULLTAG;
    if (rel) pi::read_tag_attr(rel, "audit_file", &held);
    if (!rel || held != file) {
        ERROR_store(3, RES_no_audit_relationship, pi::uid_text(object).c_str());
        return RES_no_audit_relationship;
    }
    return Tag(rel).destroy();
}

int AM_check_write_access(tag_t object) {
    if (int rc = pi::fault_rc("AM_check_write_access", object)) return rc;
    int code = 0;
    pom::Entry* e = pom::live_entry(object, &code);
    if (!e) return code;
    // The rule of the persistence layer's writes, on the stored owners.
    return pom::write_access(e, true);
}

}  // extern "C"
