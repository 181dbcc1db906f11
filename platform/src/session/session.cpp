// The session: user, group and role objects, the bypass privilege, and the
// classes and factories that the object services add to every database.

#include "platform/session.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_schema.h"
#include "platform/types_service.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace platform_internal {

ObjectsControl& objects_control() {
    static ObjectsControl* c = new ObjectsControl;  // never destroyed: usable from exit handlers
    return *c;
}

bool bypass_in_effect() {
    const ObjectsControl& c = objects_control();
    return c.bypassHeld && c.bypassEffect;
}

}  // namespace platform_internal

namespace {

void reset_objects() { pi::objects_control() = pi::ObjectsControl(); }
pi::ResetHook objectsReset(reset_objects);

const char* kUser = "POMUser";
const char* kGroup = "POMGroup";
const char* kRole = "POMRole";

POMObject* make_user() { return new POMUser; }
POMObject* make_group() { return new POMGroup; }
POMObject* make_role() { return new POMRole; }

void register_factories() {
    pi::register_type_factory();
    auto& f = pom::state().factories;
    if (!f.count(kUser)) f[kUser] = make_user;
    if (!f.count(kGroup)) f[kGroup] = make_group;
    if (!f.count(kRole)) f[kRole] = make_role;
}

POMClass* class_def(const char* cls) {
    pom::ClassData* c = pom::find_class(cls);
    return c && c->saved ? pom::face_of(c) : nullptr;
}

void bind(POMObject* o, POMString& holder, const char* cls, const char* attr) {
    if (POMClass* def = class_def(cls)) holder.pomDeclare(def, attr);
    holder.pomInstance(o);
}

std::string user_name() {
    const pi::ObjectsControl& c = pi::objects_control();
    return c.userNameSet ? c.userName : MACH_ask_username();
}

std::string user_id() {
    const pi::ObjectsControl& c = pi::objects_control();
    return c.userNameSet ? c.userId : MACH_ask_username();
}

// The object of class `cls` named `name` (attribute `attr`), found or made
// and saved. `cached` keeps the tag while it stays valid.
tag_t session_object(const char* cls, const char* attr, const std::string& name, tag_t* cached) {
    if (!POM_database_is_open()) return NULLTAG;
    register_factories();
    if (*cached && Tag::isValid(*cached, nullptr) == 0) {
        std::string now;
        bool set = false;
        if (pi::read_string_attr(*cached, attr, &now, &set) && now == name) return *cached;
    }
    *cached = NULLTAG;
    int code = 0;
    if (tag_t t = pi::find_by_string(cls, attr, name.c_str(), &code)) return *cached = t;
    if (code) return NULLTAG;
    POMObject* o = pom::state().factories[cls]();
    if (!o) return NULLTAG;
    if (!o->create().ok()) {
        delete o;
        return NULLTAG;
    }
    POMString holder;
    bind(o, holder, cls, attr);
    bool ok = holder.assign(name.c_str()).ok();
    if (ok && std::strcmp(cls, kUser) == 0) {
        POMString id;
        bind(o, id, cls, "user_id");
        const pi::ObjectsControl& c = pi::objects_control();
        ok = id.assign(!c.userNameSet || c.userHasId ? user_id().c_str() : nullptr).ok();
    }
    if (!ok || !o->save().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return *cached = o->tag();
}

// The owners of a new application object: the session's user and group.
int session_owners(tag_t* user, tag_t* group) {
    auto failed = []() {
        int rc = ERROR_store_ask_last_ifail();
        return rc ? rc : 26003;
    };
    *group = NULLTAG;
    if (!(*user = loginUser::currentUserTag())) return failed();
    if (!(*group = loginUser::currentGroupTag())) {
        *user = NULLTAG;
        return failed();
    }
    return 0;
}

struct OwnersHook {
    OwnersHook() { pom::set_session_owners_hook(session_owners); }
} ownersHook;

int define_session_classes() {
    auto failed = []() {
        int rc = ERROR_store_ask_last_ifail();
        return rc ? rc : 26003;
    };
    struct Def {
        const char* cls;
        const char* attrs[2];
    };
    const Def defs[] = {{kUser, {"user_name", "user_id"}}, {kGroup, {"name", nullptr}}, {kRole, {"name", nullptr}}};
    for (const Def& d : defs) {
        if (classDefined(d.cls)) continue;
        // A class left under definition by an open that did not finish is
        // handed back by definePOMClass and completed here.
        POMClass* c = definePOMClass(d.cls, "POM_object", 0, "POM");
        if (!c) return failed();
        for (const char* a : d.attrs)
            if (a && !definePOMString(a, c, 32, 0)) return failed();
        if (!savePOMClass(c).ok()) return failed();
    }
    return 0;
}

int bypass_call(const char* what, int rc) {
    pi::ObjectsControl& c = pi::objects_control();
    pi::record_into(c.bypassCalls, pi::BypassRecord{what, rc, c.bypassHeld});
    pi::log_call("bypass", std::string(what) + " -> " + std::to_string(rc) + (c.bypassHeld ? " held" : " not held"));
    return rc;
}

}  // namespace

namespace platform_internal {

std::string current_user_name() { return user_name(); }

int objects_database_opened() {
    if (int rc = define_session_classes()) return rc;
    register_factories();
    if (int rc = sites_database_opened()) return rc;
    if (int rc = files_database_opened()) return rc;
    if (int rc = reservation_database_opened()) return rc;
    if (int rc = relations_database_opened()) return rc;
    register_folder_factory();
    register_item_factories();
    if (int rc = projects_database_opened()) return rc;
    if (int rc = records_database_opened()) return rc;
    if (int rc = forms_database_opened()) return rc;
    clear_type_descriptors();
    ObjectsControl& c = objects_control();
    c.user = c.group = c.role = NULLTAG;
    return 0;
}

}  // namespace platform_internal

// ---- loginUser ----

int loginUser::isByPassPrivilege(logical* held) {
    int rc = pi::fault_rc("loginUser::isByPassPrivilege");
    if (!rc && held) *held = pi::objects_control().bypassHeld ? 1 : 0;
    return bypass_call("query", rc);
}

int loginUser::grantByPassPrivilege() {
    int rc = pi::fault_rc("loginUser::grantByPassPrivilege");
    if (!rc) pi::objects_control().bypassHeld = true;
    return bypass_call("grant", rc);
}

int loginUser::revokeByPassPrivilege() {
    int rc = pi::fault_rc("loginUser::revokeByPassPrivilege");
    if (!rc) pi::objects_control().bypassHeld = false;
    return bypass_call("revoke", rc);
}

tag_t loginUser::currentUserTag() {
    return session_object(kUser, "user_name", user_name(), &pi::objects_control().user);
}

tag_t loginUser::currentGroupTag() {
    return session_object(kGroup, "name", pi::objects_control().groupName, &pi::objects_control().group);
}

tag_t loginUser::currentRoleTag() {
    return session_object(kRole, "name", pi::objects_control().roleName, &pi::objects_control().role);
}

// ---- user, group, role objects ----

POMUser::POMUser() {
    bind(this, userId_, kUser, "user_id");
    bind(this, userName_, kUser, "user_name");
}
POMUser::~POMUser() = default;
const char* POMUser::className() const { return kUser; }
const char* POMUser::id() const { return userId_.getValue(); }
const char* POMUser::name() const { return userName_.getValue(); }
const char* POMUser::name(const char* newName) { return userName_.assign(newName).ok() ? name() : nullptr; }

POMGroup::POMGroup() { bind(this, name_, kGroup, "name"); }
POMGroup::~POMGroup() = default;
const char* POMGroup::className() const { return kGroup; }
const char* POMGroup::name() const { return name_.getValue(); }
const char* POMGroup::name(const char* newName) { return name_.assign(newName).ok() ? name() : nullptr; }

POMRole::POMRole() { bind(this, name_, kRole, "name"); }
POMRole::~POMRole() = default;
const char* POMRole::className() const { return kRole; }
const char* POMRole::name() const { return name_.getValue(); }
const char* POMRole::name(const char* newName) { return name_.assign(newName).ok() ? name() : nullptr; }

// ---- flat calls ----

extern "C" {

int POM_get_user_id(char** id) {
    if (id) *id = nullptr;
    if (int rc = pi::fault_rc("POM_get_user_id")) return rc;
    if (!id) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    if (!pom::require_db()) return POM_no_database;
    tag_t u = loginUser::currentUserTag();
    POMUser* user = nullptr;
    if (!u || !Tag(u).object(kUser, &user).ok()) {
        int rc = ERROR_store_ask_last_ifail();
        return rc ? rc : POM_internal_error;
    }
    *id = SM_string_copy(user->id() ? user->id() : "");
    return 0;
}

int POM_ask_group(char** name, tag_t* group) {
    if (name) *name = nullptr;
    if (group) *group = NULLTAG;
    if (int rc = pi::fault_rc("POM_ask_group")) return rc;
    if (!pom::require_db()) return POM_no_database;
    tag_t g = loginUser::currentGroupTag();
    POMGroup* obj = nullptr;
    if (!g || !Tag(g).object(kGroup, &obj).ok()) {
        int rc = ERROR_store_ask_last_ifail();
        return rc ? rc : POM_internal_error;
    }
    if (name) *name = SM_string_copy(obj->name() ? obj->name() : "");
    if (group) *group = g;
    return 0;
}

const char* MACH_ask_username(void) {
    static std::string buffer;
    const std::string& forced = pi::objects_control().loginName;
    if (!forced.empty()) {
        buffer = forced;
    } else {
        // The account database is read once per effective user: every owner
        // check and every new object asks for the name, and each lookup
        // opens and parses the account file again.
        static uid_t cachedUid = 0;
        static bool cached = false;
        static std::string cachedName;
        uid_t uid = geteuid();
        if (!cached || cachedUid != uid) {
            struct passwd* pw = getpwuid(uid);
            cachedName = pw && pw->pw_name ? pw->pw_name : "";
            cachedUid = uid;
            // A failed lookup is asked again next time.
            cached = pw != nullptr;
        }
        buffer = cachedName;
    }
    return buffer.c_str();
}

}  // extern "C"
