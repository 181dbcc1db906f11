// The class roots above POMObject: POMAppObject (owners, frozen and archive
// states) and WorkspaceObject (name, description, type, dates, revision).

#include "platform/candidate_key.h"
#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>
#include <new>

using namespace pom_internal;

namespace {
// Binds a holder of a platform root class without storing anything: a root
// object may be built before a database is open.
void bind(POMAttribute& h, const char* cls, const char* attr, POMObject* obj) {
    ClassData* c = find_class(cls);
    if (c) {
        ErrorStoreProtectMark mark;
        h.pomDeclare(face_of(c), attr);
    }
    h.pomInstance(obj);
}

// Writes a system column of the root table at once (a saved object), so the
// state survives an unload; a markpoint rollback undoes it with the rest.
int write_flag(Entry* e, const char* column, bool value) {
    if (e->st.isNew) return 0;
    Txn t;  // inside a markpoint, its deferred transaction begins here
    if (!t.ok()) return POM_database_error;
    std::string sql = std::string("UPDATE \"POM_object\" SET ") + column + " = ? WHERE puid = ?";
    sqlite3_stmt* q = stmt(sql);
    if (!q) return POM_database_error;
    sqlite3_bind_int(q, 1, value ? 1 : 0);
    sqlite3_bind_int64(q, 2, e->puid);
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return db_error(column);
    return t.commit();
}

const int app_class_id = 0;
const int wso_class_id = 0;
}  // namespace

// The state flags of a live entry; exposed to the flat calls.
namespace pom_internal {
int set_state_flag(Entry* e, bool frozenFlag, bool value) {
    if (int rc = write_flag(e, frozenFlag ? "pfrozen" : "parchived", value)) return rc;
    touch(e);
    if (frozenFlag) e->st.frozen = value;
    else e->st.archived = value;
    return 0;
}
}  // namespace pom_internal

POMAppObject::POMAppObject() {
    bind(owningUser, "POM_application_object", "owning_user", this);
    bind(owningGroup, "POM_application_object", "owning_group", this);
}
POMAppObject::~POMAppObject() = default;

const char* POMAppObject::className() const { return "POMAppObject"; }
int POMAppObject::areYouA(const int* id) const { return id == &app_class_id || POMObject::areYouA(id); }
int POMAppObject::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "POMAppObject") == 0) || POMObject::areYouA(cls);
}
const int* POMAppObject::classId() const { return &app_class_id; }
const int* POMAppObject::pomAppObjectClassId() { return &app_class_id; }

status_t POMAppObject::okToDelete() {
    return platform_internal::fault_fails("POMAppObject::okToDelete", tag()) ? status_t::NOT_OK : status_t::OK;
}
status_t POMAppObject::okToCopy() {
    return platform_internal::fault_fails("POMAppObject::okToCopy", tag()) ? status_t::NOT_OK : status_t::OK;
}

static status_t set_frozen(POMObject* o, bool value, const char* call) {
    if (platform_internal::fault_fails(call, o->tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = live_entry(o->tag(), &code);
    if (!e) return status_t::NOT_OK;
    if (write_refusal(e) != 0) return status_t::NOT_OK;
    if (int rc = set_state_flag(e, true, value)) { ERROR_store(3, rc); return status_t::NOT_OK; }
    return status_t::OK;
}

status_t POMAppObject::freeze() { return set_frozen(this, true, "freeze"); }
status_t POMAppObject::unfreeze() { return set_frozen(this, false, "unfreeze"); }

bool POMAppObject::isArchived() const {
    Entry* e = Access::entry(this);
    return e && e->st.archived;
}
status_t POMAppObject::isArchived(bool* answer) const {
    if (answer) *answer = false;
    if (platform_internal::fault_fails("isArchived", tag())) return status_t::NOT_OK;
    if (answer) *answer = isArchived();
    return status_t::OK;
}

// A change of owner is written through: the object is saved with its new
// owners at once (a saved object; a new one keeps them until its first save).
status_t POMAppObject::changeOwner(tag_t owner, tag_t group) {
    if (platform_internal::fault_fails("changeOwner", tag())) return status_t::NOT_OK;
    if (!owningUser.assign(owner).ok() || !owningGroup.assign(group).ok()) return status_t::NOT_OK;
    if (isNew()) return status_t::OK;
    tag_t self = tag();
    return POM_save_instances(1, &self, 0) == 0 ? status_t::OK : status_t::NOT_OK;
}
tag_t POMAppObject::ownersTag() const { return owningUser.getValue(); }
tag_t POMAppObject::groupsTag() const { return owningGroup.getValue(); }
status_t POMAppObject::askOwner(tag_t* owner) const {
    if (owner) *owner = owningUser.getValue();
    return status_t::OK;
}
status_t POMAppObject::askGroup(tag_t* group) const {
    if (group) *group = owningGroup.getValue();
    return status_t::OK;
}

WorkspaceObject::WorkspaceObject() {
    bind(objectName_, "WorkspaceObject", "object_name", this);
    bind(objectDesc_, "WorkspaceObject", "object_desc", this);
    bind(objectType_, "WorkspaceObject", "object_type", this);
    bind(objectApplication_, "WorkspaceObject", "object_application", this);
    bind(creationDate_, "WorkspaceObject", "creation_date", this);
    bind(lastModDate_, "WorkspaceObject", "last_mod_date", this);
    bind(revisionNumber_, "WorkspaceObject", "revision_number", this);
    bind(revisionLimit_, "WorkspaceObject", "revision_limit", this);
    bind(releaseStatusList_, "WorkspaceObject", "release_status_list", this);
}
WorkspaceObject::~WorkspaceObject() {
    delete candidateKey_;
    SM_free(idNameBuffer);
}

CandidateKey* WorkspaceObject::getCandidateKey() {
    if (!candidateKey_) candidateKey_ = new CandidateKey(this, objectName_);  // the class allocator yields null on failure
    return candidateKey_;
}

const char* WorkspaceObject::className() const { return "WorkspaceObject"; }
int WorkspaceObject::areYouA(const int* id) const { return id == &wso_class_id || POMAppObject::areYouA(id); }
int WorkspaceObject::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "WorkspaceObject") == 0) || POMAppObject::areYouA(cls);
}
const int* WorkspaceObject::classId() const { return &wso_class_id; }
const int* WorkspaceObject::workspaceObjectClassId() { return &wso_class_id; }

status_t WorkspaceObject::initialize(const char* name, const char* description) {
    if (platform_internal::fault_fails("WorkspaceObject::initialize", tag())) return status_t::NOT_OK;
    if (name && !objectName_.assign(name).ok()) return status_t::NOT_OK;
    if (description && !objectDesc_.assign(description).ok()) return status_t::NOT_OK;
    return creationDate_.setCurrentTime();
}

const char* WorkspaceObject::name() const { return objectName_.getValue(); }
const char* WorkspaceObject::name(const char* newName) {
    if (!objectName_.assign(newName).ok()) return nullptr;
    return objectName_.getValue();
}
status_t WorkspaceObject::setDescription(const String& text) { return objectDesc_.assign(text.chars()); }
status_t WorkspaceObject::setApplication(const char* application) { return objectApplication_.assign(application); }
int WorkspaceObject::revision() const { return revisionNumber_.getValue(); }
status_t WorkspaceObject::revision(int value) { return revisionNumber_.assign(value); }
int WorkspaceObject::revisionLimit(int value) {
    if (value < 1) return 0;
    revisionLimit_.assign(value);
    return revisionLimit_.getValue();
}
int WorkspaceObject::revisionLimit() const { return revisionLimit_.getValue(); }

status_t WorkspaceObject::save() {
    Entry* e = Access::entry(this);
    // A stamp that cannot be set fails the save (its code is stored).
    if (e && e->st.alive && !e->st.deleted && !lastModDate_.setCurrentTime().ok()) return status_t::NOT_OK;
    return POMObject::save();
}
