// Owners and write access of application objects (class
// "POM_application_object" and below).
//
// A new application object is owned by the session's user and group from
// its creation; its first save stores them. Writing a saved one (taking its
// lock, saving it, deleting it, writing a state flag through) follows the
// access rule on the owners as they are stored in the database, not as the
// cache may hold them after POM_set_owners: the owner; a member of the
// owning group when "acl_bits" holds the group bit; anyone when it holds
// the world bit; whoever holds the bypass privilege. An object stored
// without an owner (saved before objects were given owners) may be written
// by anyone. A lock this process already holds was checked when it was
// taken, and a new object is its creator's.
//
// The session's user and group come from the session service through a
// hook, so this layer does not call the services above it.

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"
#include "platform/reservation.h"

#include <string>

namespace pom_internal {

namespace {

SessionOwnersFn& owners_hook() {
    static SessionOwnersFn fn = nullptr;
    return fn;
}

int& lifted() {
    static int depth = 0;
    return depth;
}

platform_internal::ResetHook liftReset([]() { lifted() = 0; });

ClassData* app_class() { return find_class("POM_application_object"); }

int64_t puid_of(tag_t t) {
    Entry* e = t ? entry_of(t) : nullptr;
    return e ? e->puid : 0;
}

}  // namespace

void set_session_owners_hook(SessionOwnersFn fn) { owners_hook() = fn; }

AccessLift::AccessLift() { ++lifted(); }
AccessLift::~AccessLift() { --lifted(); }

int creation_owners(ClassData* c, tag_t* user, tag_t* group) {
    *user = *group = NULLTAG;
    ClassData* app = app_class();
    if (!app || !descends(c, app) || !owners_hook()) return 0;
    return owners_hook()(user, group);
}

void give_creation_owners(Entry* e, tag_t user, tag_t group) {
    ClassData* app = app_class();
    if (!app) return;
    const AttrDef* u = find_attr(app, "owning_user");
    const AttrDef* g = find_attr(app, "owning_group");
    if (!u || !g) return;
    Value& uv = e->st.image[u->id];
    uv = Value();
    uv.set = user != NULLTAG;
    uv.i = user;
    Value& gv = e->st.image[g->id];
    gv = Value();
    gv.set = group != NULLTAG;
    gv.i = group;
}

void copy_image_keeping_owners(Entry* copy, const Entry* source) {
    ClassData* app = app_class();
    const bool owned = app && copy->cls && descends(copy->cls, app);
    const AttrDef* u = owned ? find_attr(app, "owning_user") : nullptr;
    const AttrDef* g = owned ? find_attr(app, "owning_group") : nullptr;
    Value user, group;
    if (u && g) {
        user = copy->st.image[u->id];
        group = copy->st.image[g->id];
    }
    copy->st.image = source->st.image;
    if (u && g) {
        copy->st.image[u->id] = user;
        copy->st.image[g->id] = group;
    }
}

int write_access(Entry* e, bool store) {
    if (e->st.isNew || lifted() > 0 || platform_internal::bypass_in_effect()) return 0;
    ClassData* app = app_class();
    if (!app || (e->cls && !descends(e->cls, app))) return 0;
    const AttrDef* u = find_attr(app, "owning_user");
    const AttrDef* g = find_attr(app, "owning_group");
    const AttrDef* bits = find_attr(app, "acl_bits");
    if (!u || !g || !bits) return 0;
    sqlite3_stmt* q = stmt("SELECT " + quote_ident(u->column) + ", " + quote_ident(g->column) + ", " +
                           quote_ident(bits->column) + " FROM " + quote_ident(app->table) + " WHERE puid = ?");
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    int rc = sqlite3_step(q);
    if (rc != SQLITE_ROW) {
        sqlite3_reset(q);
        // No row: not an application object, or deleted (the write itself
        // then finds that out).
        if (rc == SQLITE_DONE) return 0;
        return db_error("owners");
    }
    const bool ownerless = sqlite3_column_type(q, 0) == SQLITE_NULL;
    const int64_t owner = sqlite3_column_int64(q, 0);
    const int64_t ownerGroup = sqlite3_column_type(q, 1) == SQLITE_NULL ? 0 : sqlite3_column_int64(q, 1);
    const int64_t acl = sqlite3_column_type(q, 2) == SQLITE_NULL ? 0 : sqlite3_column_int64(q, 2);
    sqlite3_reset(q);
    if (ownerless || (acl != 2147483647 && (acl & AM_WORLD_WRITE))) return 0;
    tag_t user = NULLTAG, group = NULLTAG;
    if (owners_hook()) {
        // The session's objects are made when first asked for: that is a
        // write of its own, never inside the caller's transaction.
        ErrorStoreProtectMark mark;  // cleared also when a platform error is thrown
        owners_hook()(&user, &group);
    }
    if (user && puid_of(user) == owner) return 0;
    if (acl != 2147483647 && (acl & AM_GROUP_WRITE) && group && ownerGroup && puid_of(group) == ownerGroup) return 0;
    if (store) ERROR_store(3, AM_no_write_access, std::to_string(e->puid).c_str());
    return AM_no_write_access;
}

int write_refusal(Entry* e) {
    if (e->st.isNew || e->st.lockModify) return 0;
    return write_access(e, true);
}

}  // namespace pom_internal
