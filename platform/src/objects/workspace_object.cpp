// The workspace object's virtual surface beyond its attributes: access and
// reservation answers, the texts that name an object, its type, the parent
// date stamp, the information descriptor, release statuses, based-on
// relations, projects, the named copy and the export-engine hooks. Each is
// the platform default that derived classes override.

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "platform/fl_columns.h"
#include "platform/memory.h"
#include "platform/relations.h"
#include "platform/reservation.h"
#include "platform/types_service.h"
#include "platform/workspace_info.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace pi = platform_internal;
namespace pom = pom_internal;

const char* const FLColumns::ivfCatSeparator = "/";
const char* const FLColumns::objCatSeparator = "-";

// ---- export-engine hooks of every persistent object ----

// exportThis and import: the exchange engine (exchange/bier.cpp).

status_t POMObject::updateArchived(Bier*) {
    if (pi::fault_fails("POMObject::updateArchived", tag())) return status_t::NOT_OK;
    pi::log_call("export", "updateArchived " + std::to_string(tag()));
    return status_t::OK;
}

// The list is emptied before anything can fail, so a caller never reads stale tags. The default
// names no related objects.
status_t POMObject::askRelatedObjects(TagList& related) {
    related.clear();
    if (pi::fault_fails("POMObject::askRelatedObjects", tag())) return status_t::NOT_OK;
    return status_t::OK;
}

// ---- access and reservation ----

status_t WorkspaceObject::okToModify() const {
    if (pi::fault_fails("WorkspaceObject::okToModify", tag())) return status_t::NOT_OK;
    // The reservation is asked first, so an object held by another user is refused before the
    // access rule is consulted. AM_check_write_access answers 0 when writing is allowed.
    if (!okToModifyRES().ok()) return status_t::NOT_OK;
    return AM_check_write_access(tag()) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t WorkspaceObject::okToModifyRES() const {
    if (pi::fault_fails("WorkspaceObject::okToModifyRES", tag())) return status_t::NOT_OK;
    logical reserved = 0;
    char* user = nullptr;
    if (RES_is_reserved(tag(), &reserved, &user) != 0) return status_t::NOT_OK;
    // The name is copied so that the allocated text can be released at once, ahead of the returns
    // below.
    std::string holder = user ? user : "";
    SM_free(user);
    // A reservation held by the current user does not block modification; okToDeleteRES is
    // stricter.
    if (reserved && holder != pi::current_user_name()) {
        ERROR_store(3, RES_reserved_by_other, holder.c_str());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t WorkspaceObject::okToDeleteRES() const {
    if (pi::fault_fails("WorkspaceObject::okToDeleteRES", tag())) return status_t::NOT_OK;
    logical reserved = 0;
    char* user = nullptr;
    if (RES_is_reserved(tag(), &reserved, &user) != 0) return status_t::NOT_OK;
    std::string holder = user ? user : "";
    SM_free(user);
    if (!reserved) return status_t::OK;
    // Any reservation blocks deletion, even the current user's own. Only the error code differs:
    // RES_reserved for one's own, RES_reserved_by_other for somebody else's.
    bool mine = holder == pi::current_user_name();
    ERROR_store(3, mine ? RES_reserved : RES_reserved_by_other, holder.c_str());
    return status_t::NOT_OK;
}

// A failed query counts as not reserved. The mark keeps the error store as the caller had it,
// since a yes-or-no answer has no way to report an error.
bool WorkspaceObject::isReserved() const {
    logical reserved = 0;
    ErrorStoreProtectMark mark;
    int rc = RES_is_reserved(tag(), &reserved, nullptr);
    return rc == 0 && reserved;
}

status_t WorkspaceObject::removeRESAuditFile(tag_t) { return status_t::OK; }

// ---- texts that name the object ----

char* WorkspaceObject::application(char* buffer) {
    if (!buffer) return nullptr;
    buffer[0] = '\0';
    const char* a = objectApplication_.getValue();
    if (!a || !*a) return nullptr;
    std::snprintf(buffer, 33, "%s", a);
    return buffer;
}

// An unnamed object is identified by its uid text instead. The result points into idBuffer_, so
// the next call on the same object may invalidate it; copy the text to keep it.
const char* WorkspaceObject::idString() const {
    const char* n = objectName_.getValue();
    idBuffer_ = n && *n ? n : pi::uid_text(tag());
    return idBuffer_.c_str();
}

const char* WorkspaceObject::objectString() { return idName(); }

// Unlike idString, this has no uid fallback: an object without a name gives an empty string, never
// null.
const char* WorkspaceObject::idName() {
    const char* n = objectName_.getValue();
    return n ? n : "";
}

const char* WorkspaceObject::type() const {
    const char* t = objectType_.getValue();
    typeBuffer_ = t ? t : "";
    return typeBuffer_.c_str();
}

tag_t WorkspaceObject::askType() const {
    const char* t = objectType_.getValue();
    return t && *t ? pi::find_type_quietly(t) : NULLTAG;
}

// ---- the parents' modification date ----

namespace {
// A markpoint for work on several objects: rolled back unless forgotten.
class Markpoint {
public:
    Markpoint() { placed_ = POM_place_markpoint(&id_) == 0; }
    ~Markpoint() {
        if (placed_) POM_roll_to_markpoint(id_, nullptr);
    }
    bool placed() const { return placed_; }
    bool forget() {
        bool ok = POM_forget_markpoint(id_) == 0;
        // When forgetting fails the markpoint still counts as placed, so the destructor rolls the
        // work back and the caller's failure status matches the data.
        placed_ = !ok;
        return ok;
    }

private:
    int id_ = 0;
    bool placed_ = false;
};
}  // namespace

// Sets last_mod_date on each saved folder that refers to this object, and saves the folder. Either
// all of them are stamped or none: an early return in the loop leaves the markpoint to roll back
// the folders already saved.
status_t WorkspaceObject::updateLastModDateOnParent() {
    if (pi::fault_fails("WorkspaceObject::updateLastModDateOnParent", tag())) return status_t::NOT_OK;
    pi::log_call("wso", "updateLastModDateOnParent " + std::to_string(tag()) + " modify events " +
                            (pi::objects_control().modifyEnabled ? "on" : "off"));
    pom::Entry* e = pom::Access::entry(this);
    pom::ClassData* folder = pom::find_class("Folder");
    // With an unsaved object, no Folder class or no open database there are no stored parents to
    // look up, which counts as success.
    if (!e || e->st.isNew || !folder || !pom::state().db) return status_t::OK;
    // The saved folders whose contents hold this object.
    sqlite3_stmt* q = pom::stmt("SELECT DISTINCT b.from_uid FROM POM_BACKPOINTER b JOIN " +
                                pom::quote_ident(folder->table) + " f ON f.puid = b.from_uid WHERE b.to_uid = ?");
    if (!q) return status_t::NOT_OK;
    sqlite3_bind_int64(q, 1, e->puid);
    std::vector<int64_t> parents;
    while (sqlite3_step(q) == SQLITE_ROW) parents.push_back(sqlite3_column_int64(q, 0));
    // The uids are collected and the statement is reset before the markpoint is placed, so no
    // select is still open while the folders are being saved.
    sqlite3_reset(q);
    Markpoint mark;
    if (!mark.placed()) return status_t::NOT_OK;
    for (int64_t puid : parents) {
        tag_t t = pom::tag_for_puid(puid);
        POMObject* p = nullptr;
        if (!Tag(t).object(&p).ok()) return status_t::NOT_OK;
        // Only a lock taken here is given back. A folder that was already locked stays locked for
        // whoever holds it.
        bool lockedHere = !p->isLocked();
        if (lockedHere && !p->refresh(1, 0).ok()) return status_t::NOT_OK;
        POMDate stamp;
        pi::bind_holder(stamp, "WorkspaceObject", "last_mod_date", p);
        status_t s = stamp.setCurrentTime();
        if (s.ok()) s = p->save();
        // The lock is released before the save result is examined, so a failed stamp does not
        // leave the folder locked.
        if (lockedHere) p->refresh(0, 0);
        if (!s.ok()) return s;
    }
    return mark.forget() ? status_t::OK : status_t::NOT_OK;
}

// ---- writing back the information descriptor (built in workspace_info.cpp) ----

status_t WorkspaceObject::setInfo(WSO_descriptor_s* desc) {
    if (!desc) { ERROR_store(3, POM_invalid_argument); return status_t::NOT_OK; }
    if (pi::fault_fails("WorkspaceObject::setInfo", tag())) return status_t::NOT_OK;
    if (!desc->entries) return status_t::OK;
    // The order must match the rows that getInfo builds. The null stands for object_type, which is
    // shown in the descriptor but cannot be changed through it. Rows from index 4 on are not
    // looked at, so a class that adds rows has to write them back itself.
    POMString* rows[] = {&objectName_, &objectDesc_, nullptr, &objectApplication_};
    for (int i = 0; i < desc->count && i < 4; ++i) {
        const WSO_entry_s& e = desc->entries[i];
        if (!rows[i] || !e.first_flag || !e.second_flag) continue;
        if (!rows[i]->assign(e.value).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

// ---- release statuses ----

namespace {
std::string status_name(tag_t status) {
    std::string n;
    bool set = false;
    pi::read_string_attr(status, "name", &n, &set);
    return n;
}
}  // namespace

status_t WorkspaceObject::isReleased(bool* released) const {
    if (released) *released = false;
    if (pi::fault_fails("WorkspaceObject::isReleased", tag())) return status_t::NOT_OK;
    if (released) *released = releaseStatusList_.length() > 0;
    return status_t::OK;
}

// Adding a status that is already in the list succeeds without a second entry. The flag is only
// logged.
status_t WorkspaceObject::addStatus(tag_t status, bool flag) {
    if (pi::fault_fails("WorkspaceObject::addStatus", tag())) return status_t::NOT_OK;
    if (!pi::is_instance_of(status, "ReleaseStatus")) {
        ERROR_store(3, POM_wrong_class, "ReleaseStatus");
        return status_t::NOT_OK;
    }
    pi::log_call("wso", "addStatus " + std::to_string(tag()) + " " + std::to_string(status) + (flag ? " 1" : " 0"));
    int at = -1;
    if (!releaseStatusList_.index(status, &at).ok()) return status_t::NOT_OK;
    return at >= 0 ? status_t::OK : releaseStatusList_.append(status);
}

status_t WorkspaceObject::removeStatus(const char* statusName, bool flag) {
    if (pi::fault_fails("WorkspaceObject::removeStatus", tag())) return status_t::NOT_OK;
    pi::log_call("wso", "removeStatus " + std::to_string(tag()) + " " + (statusName ? statusName : "<null>") +
                            (flag ? " 1" : " 0"));
    if (!statusName) return status_t::OK;
    // Walks from the end because removing an entry shifts the later ones down. With names A, A, B
    // and "A" to remove, it visits 2, 1, 0 and drops both; counting upwards would step over the
    // second A.
    for (int i = releaseStatusList_.length(); i-- > 0;)
        if (status_name(releaseStatusList_.at(i)) == statusName && !releaseStatusList_.removeAt(i).ok())
            return status_t::NOT_OK;
    return status_t::OK;
}

status_t WorkspaceObject::removeAllStatus() {
    if (pi::fault_fails("WorkspaceObject::removeAllStatus", tag())) return status_t::NOT_OK;
    return releaseStatusList_.clear();
}

status_t WorkspaceObject::renameStatus(const char* oldName, const char* newName, bool* renamed, int* count,
                                       tag_t** statuses, Date& date) {
    return renameStatus(oldName, newName, false, renamed, count, statuses, date);
}

// Renames the ReleaseStatus objects themselves, so anything else that refers to the same status
// sees the new name too. A failure while renaming rolls back the ones already saved. Outputs are
// reset first, and date is set only after the markpoint is forgotten, even when no status had the
// old name.
status_t WorkspaceObject::renameStatus(const char* oldName, const char* newName, bool flag, bool* renamed, int* count,
                                       tag_t** statuses, Date& date) {
    if (renamed) *renamed = false;
    if (count) *count = 0;
    if (statuses) *statuses = nullptr;
    if (pi::fault_fails("WorkspaceObject::renameStatus", tag())) return status_t::NOT_OK;
    if (!oldName || !newName) { ERROR_store(3, POM_invalid_argument); return status_t::NOT_OK; }
    pi::log_call("wso", std::string("renameStatus ") + oldName + " " + newName + (flag ? " 1" : " 0"));
    Markpoint mark;
    if (!mark.placed()) return status_t::NOT_OK;
    TagList done;
    for (int i = 0; i < releaseStatusList_.length(); ++i) {
        tag_t s = releaseStatusList_.at(i);
        if (status_name(s) != oldName) continue;
        POMObject* o = nullptr;
        if (!Tag(s).object(&o).ok()) return status_t::NOT_OK;
        POMString name;
        pi::bind_holder(name, "ReleaseStatus", "name", o);
        bool lockedHere = !o->isLocked();
        if (lockedHere && !o->refresh(1, 0).ok()) return status_t::NOT_OK;
        status_t st = name.assign(newName);
        if (st.ok()) st = o->save();
        // As with the folders above, a lock taken here is given back whether or not the save
        // worked.
        if (lockedHere) o->refresh(0, 0);
        if (!st.ok()) return st;
        done.add(s);
    }
    if (!mark.forget()) return status_t::NOT_OK;
    date.set(POM_current_date());
    if (renamed) *renamed = done.size() > 0;
    return done.list(count, statuses);
}

// ---- based-on relations ----

status_t WorkspaceObject::createBasedOnReln(const Tag& primary, const Tag& secondary, IxarRelation& relation) {
    if (pi::fault_fails("WorkspaceObject::createBasedOnReln", tag())) return status_t::NOT_OK;
    tag_t type = NULLTAG;
    if (REL_find_relation_type("IXAR_based_on", &type) != 0) return status_t::NOT_OK;
    // The lookup can succeed and still find no type. Creating a relation needs one, so that is an
    // error here, whereas based_on below takes it to mean that there are no relations.
    if (!type) { ERROR_store(3, REL_no_relation_type, "IXAR_based_on"); return status_t::NOT_OK; }
    return relation.create(primary.tag(), secondary.tag(), type);
}

// This object is the base: the derived one becomes the primary side and this one the secondary.
// askBasedOn and listDerivedWsos rely on that direction.
status_t WorkspaceObject::createBasedOnReln(const Tag& derived) {
    IxarRelation* r = new IxarRelation;
    if (!r) { ERROR_store(3, 9304); return status_t::NOT_OK; }
    status_t s = createBasedOnReln(derived, Tag(tag()), *r);
    if (!s.ok() && !r->tag()) delete r;  // a created relation belongs to the cache
    return s;
}

// Callers pass NULLTAG for the side they want to find: (this, NULLTAG) gives the relations to its
// bases, (NULLTAG, this) those from objects derived from it.
static status_t based_on(tag_t primary, tag_t secondary, TagList& out) {
    out.clear();
    tag_t type = NULLTAG;
    if (REL_find_relation_type("IXAR_based_on", &type) != 0) return status_t::NOT_OK;
    if (!type) return status_t::OK;
    return IxarRelation::findRelations(primary, secondary, type, out) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t WorkspaceObject::askBasedOn(Tag& basedOn) const {
    basedOn = NULLTAG;
    if (pi::fault_fails("WorkspaceObject::askBasedOn", tag())) return status_t::NOT_OK;
    TagList rels;
    if (!based_on(tag(), NULLTAG, rels).ok()) return status_t::NOT_OK;
    // r is a copy of the list element, so it can be overwritten with the secondary object's tag.
    // The first relation with a readable, non-null secondary decides; if there is none, basedOn
    // stays NULLTAG and the call still succeeds.
    for (tag_t r : rels.tags())
        if (pi::read_tag_attr(r, "secondary_object", &r) && r) {
            basedOn = r;
            break;
        }
    return status_t::OK;
}

status_t WorkspaceObject::listDerivedWsos(TagList& derived) const {
    derived.clear();
    if (pi::fault_fails("WorkspaceObject::listDerivedWsos", tag())) return status_t::NOT_OK;
    TagList rels;
    if (!based_on(NULLTAG, tag(), rels).ok()) return status_t::NOT_OK;
    for (tag_t r : rels.tags()) {
        tag_t p = NULLTAG;
        if (pi::read_tag_attr(r, "primary_object", &p) && p) derived.add(p);
    }
    return status_t::OK;
}

status_t WorkspaceObject::removeBasedOnReln() {
    if (pi::fault_fails("WorkspaceObject::removeBasedOnReln", tag())) return status_t::NOT_OK;
    TagList mine, others;
    // Both directions are queried before anything is destroyed, so a failed query leaves every
    // relation in place.
    if (!based_on(tag(), NULLTAG, mine).ok() || !based_on(NULLTAG, tag(), others).ok()) return status_t::NOT_OK;
    for (tag_t r : others.tags()) mine.add(r);
    return mine.destroyInstances();
}

// Projects (askProjectList, askProjectObjectRelationList) and destroy: projects.cpp.

// ---- the named copy and the export check ----

WorkspaceObject* WorkspaceObject::copy(const char* newName) {
    if (pi::fault_rc("WorkspaceObject::copy", tag())) return nullptr;
    // The qualified call runs the base copy even when a derived class overrides copy. A null
    // newName leaves the copy's name as the base copy made it.
    tag_t t = POMObject::copy();
    if (!t) return nullptr;
    WorkspaceObject* w = nullptr;
    if (!Tag(t).object<WorkspaceObject>("WorkspaceObject", &w).ok()) return nullptr;
    if (newName && !w->objectName_.assign(newName).ok()) {
        // A copy that cannot take its new name is destroyed rather than left behind under the
        // wrong one.
        w->destroy();
        return nullptr;
    }
    return w;
}

status_t WorkspaceObject::modifiedSinceLastExport(Bier*, TagList&) {
    return pi::fault_fails("WorkspaceObject::modifiedSinceLastExport", tag()) ? status_t::NOT_OK : status_t::OK;
}

namespace platform_internal {

tag_t make_release_status(const char* name) {
    POMObject* o = new POMObject;
    o->pomDefinition(saved_class("ReleaseStatus"));
    if (!o->create().ok()) {
        // An object whose create failed is simply deleted; once create has succeeded, later
        // failures go through destroy instead.
        delete o;
        return NULLTAG;
    }
    POMString n;
    POMDate d;
    bind_holder(n, "ReleaseStatus", "name", o);
    bind_holder(d, "ReleaseStatus", "date_released", o);
    // The order matters: both attributes are set before the save stores them, and the unlock comes
    // last. The first failure stops the chain and the new status is destroyed.
    if (!n.assign(name).ok() || !d.setCurrentTime().ok() || !o->save().ok() || !o->unlock().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return o->tag();
}

}  // namespace platform_internal
