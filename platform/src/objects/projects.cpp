// Projects and project-object relations; the deletion of a workspace object
// with its own relations.

#include "platform/projects.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "internal/service_markpoint.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/relations.h"

#include <cstring>
#include <set>

namespace pi = platform_internal;
namespace pom = pom_internal;

// Ties workspace objects to projects through relation objects, each naming a project and a member,
// and saves a project again when it gains or loses members. Destroying a workspace object removes
// its relations first, then updates the projects at once or, while updates are suspended, notes
// them in process-wide lists. preprocessForDelete fills the same lists, and updateOnDeletedObject
// later saves the noted projects and empties the lists. Relations are found through relations_of,
// which looks for the object in the "member" attribute.
logical Project__projectDebugFlag = 0;

namespace {

const char* kProject = "Project";
const char* kPor = "ProjectObjectRelation";

struct ProjectState {
    // The first list holds tags of projects waiting for an update, the second the relations that
    // led to them. add_once keeps duplicates out when this code adds to them.
    TagList affectedObjects, affectedRelations;
    bool suspended = false;
};
ProjectState& ps() {
    static ProjectState* s = new ProjectState;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook projectReset([]() {
    // Drops the waiting lists and also ends a suspension.
    ps() = ProjectState{};
    Project__projectDebugFlag = 0;
});

POMObject* make_project() { return new Project; }

void add_once(TagList& l, tag_t t) {
    if (!l.contains(t)) l.add(t);
}

// Saves the project (stamping its date), locking it for the save when this
// process does not hold it. OK or NOT_OK with the code stored.
status_t update_project(tag_t project) {
    POMObject* p = nullptr;
    if (!Tag(project).object(&p).ok()) return status_t::NOT_OK;
    // Remembers who took the lock: one taken here is given back after a good save, while one
    // already held stays held.
    bool lockedHere = !p->isLocked();
    if (lockedHere && !p->refresh(1, 0).ok()) return status_t::NOT_OK;
    status_t s = p->save();
    if (lockedHere && s.ok()) s = p->refresh(0, 0);
    pi::log_call("project", "update " + std::to_string(project) + (s.ok() ? " ok" : " failed"));
    return s;
}

// Returns 0 for a live object and otherwise a nonzero code, so callers treat a true result as
// failure.
int live_or_code(tag_t object) {
    if (!object) { ERROR_store(3, POM_null_tag); return POM_null_tag; }
    int code = 0;
    if (!pom::live_entry(object, &code)) return code;
    return 0;
}

// The search also covers changed objects in the cache, so a relation whose new values are not yet
// in the database is found.
status_t relations_of(tag_t object, TagList& out) {
    out.clear();
    std::vector<tag_t> hits;
    if (pi::objects_with_tag(kPor, "member", object, &hits)) return status_t::NOT_OK;
    for (tag_t r : hits) out.add(r);
    return status_t::OK;
}

}  // namespace

namespace platform_internal {

int projects_database_opened() {
    auto& f = pom::state().factories;
    if (!f.count(kProject)) f[kProject] = make_project;
    // Kind 1 is a string, here of at most 32 characters; kind 4 takes the default branch of
    // define_service_class and becomes an untyped reference. Classes already defined are left as
    // they are.
    if (int rc = define_service_class(kProject, "WorkspaceObject", {{"project_id", 1, 32}})) return rc;
    return define_service_class(kPor, "POM_application_object", {{"project", 4, 0}, {"member", 4, 0}});
}

}  // namespace platform_internal

Project::Project() { pi::bind_holder(projectId_, kProject, "project_id", this); }
Project::~Project() = default;
const char* Project::className() const { return "Project"; }
int Project::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "Project") == 0) || WorkspaceObject::areYouA(cls);
}
const char* Project::projectId() const { return projectId_.getValue(); }

TagList& Project::getAffectedObjectList() { return ps().affectedObjects; }
TagList& Project::getAffectedProjObjRelList() { return ps().affectedRelations; }

status_t Project::preprocessForDelete(tag_t object) {
    if (pi::fault_fails("Project::preprocessForDelete", object)) return status_t::NOT_OK;
    // The object must still be live, so this has to run before its deletion.
    if (live_or_code(object)) return status_t::NOT_OK;
    TagList rels;
    if (!relations_of(object, rels).ok()) return status_t::NOT_OK;
    for (tag_t r : rels.tags()) {
        tag_t project = NULLTAG;
        pi::read_tag_attr(r, "project", &project);
        add_once(ps().affectedRelations, r);
        // A relation without a project is still listed, but adds nothing to update.
        if (project) add_once(ps().affectedObjects, project);
    }
    pi::log_call("project", "preprocessForDelete " + std::to_string(object) + " " + std::to_string(rels.size()));
    return status_t::OK;
}

bool Project::suspendUpdate(const char* file, int line) {
    bool was = ps().suspended;
    ps().suspended = true;
    pi::log_call("project", std::string("suspendUpdate ") + (file ? file : "") + ":" + std::to_string(line) +
                                (was ? " already" : " suspended"));
    // True only for the call that started the suspension. Suspensions are not counted: after two
    // calls, returning true and then false, a single resumeUpdate ends both.
    return !was;
}

status_t Project::resumeUpdate() {
    if (pi::fault_fails("Project::resumeUpdate")) return status_t::NOT_OK;
    // Only the flag changes; projects noted meanwhile wait for updateOnDeletedObject.
    ps().suspended = false;
    pi::log_call("project", "resumeUpdate");
    return status_t::OK;
}

status_t Project::updateOnDeletedObject() {
    if (pi::fault_fails("Project::updateOnDeletedObject")) return status_t::NOT_OK;
    pi::ServiceMarkpoint mark;
    if (!mark.placed()) return status_t::NOT_OK;
    for (tag_t p : ps().affectedObjects.tags()) {
        int code = 0;
        if (!pom::live_entry(p, &code, false)) continue;  // a project deleted meanwhile
        if (!update_project(p).ok()) return status_t::NOT_OK;
    }
    if (mark.forget()) return status_t::NOT_OK;
    pi::log_call("project", "updateOnDeletedObject " + std::to_string(ps().affectedObjects.size()));
    // Emptied only once the updates have succeeded and the markpoint is forgotten, so after a
    // failure the same projects are still listed for another call.
    ps().affectedObjects.clear();
    ps().affectedRelations.clear();
    return status_t::OK;
}

status_t Project::askRelatedPORObjects(tag_t object, TagList& relations) {
    relations.clear();
    if (pi::fault_fails("Project::askRelatedPORObjects", object)) return status_t::NOT_OK;
    if (live_or_code(object)) return status_t::NOT_OK;
    return relations_of(object, relations);
}

// Extends projects to what their members refer to. If a relation names project P and member M, and
// M refers to A and B with A already in P, only B gets a new relation, and P is saved once at the
// end.
status_t Project::updateUsingPORList(const TagList& relations) {
    if (pi::fault_fails("Project::updateUsingPORList")) return status_t::NOT_OK;
    pi::ServiceMarkpoint mark;
    if (!mark.placed()) return status_t::NOT_OK;
    std::set<tag_t> gained;
    for (tag_t r : relations.tags()) {
        if (!pi::is_instance_of(r, kPor)) {
            ERROR_store(3, PROJ_invalid_object, std::to_string(r).c_str());
            return status_t::NOT_OK;
        }
        tag_t project = NULLTAG, member = NULLTAG;
        pi::read_tag_attr(r, "project", &project);
        pi::read_tag_attr(r, "member", &member);
        pom::Entry* m = pom::entry_of(member);
        // A relation lacking a project or a usable member is skipped, not refused. ensure_image
        // has to come before the loop below, which reads the cached image.
        if (!project || !m || pom::ensure_image(m) || !m->cls) continue;
        // The workspace objects the member refers to, as cached.
        std::vector<tag_t> targets;
        for (const pom::AttrDef* a : m->cls->all) {
            if (!pom::is_ref(a->kind)) continue;
            auto it = m->st.image.find(a->id);
            if (it == m->st.image.end()) continue;
            // A single reference keeps its tag in i and counts only when set; list values are read
            // from il.
            if (a->kind == pom::Kind::Tag && it->second.set) targets.push_back(static_cast<tag_t>(it->second.i));
            for (int64_t el : it->second.il) targets.push_back(static_cast<tag_t>(el));
        }
        for (tag_t t : targets) {
            // Leaves out empty references, objects that are not workspace objects, and the project
            // itself, which would otherwise become its own member.
            if (!t || t == project || !pi::is_instance_of(t, "WorkspaceObject")) continue;
            TagList existing;
            // Looked up afresh for each target, so a relation made earlier in this run counts too,
            // and two members referring to the same object give it one relation.
            if (!relations_of(t, existing).ok()) return status_t::NOT_OK;
            bool member_already = false;
            for (tag_t e : existing.tags()) {
                tag_t p = NULLTAG;
                if (pi::read_tag_attr(e, "project", &p) && p == project) member_already = true;
            }
            if (member_already) continue;
            if (pi::make_project_relation(project, t) == NULLTAG) return status_t::NOT_OK;
            gained.insert(project);
        }
    }
    // Saved after all relations are made; the set holds a project once however many members it
    // gained.
    for (tag_t p : gained)
        if (!update_project(p).ok()) return status_t::NOT_OK;
    if (mark.forget()) return status_t::NOT_OK;
    pi::log_call("project", "updateUsingPORList " + std::to_string(relations.size()));
    return status_t::OK;
}

namespace platform_internal {

tag_t make_project_relation(tag_t project, tag_t member) {
    POMObject* o = make_service_object(kPor);
    if (!o) return NULLTAG;
    // Local holders bound to the new object: assigning to them writes its attributes, and they are
    // not needed afterwards.
    POMTag p, m;
    bind_holder(p, kPor, "project", o);
    bind_holder(m, kPor, "member", o);
    // Saving must follow both assignments, and unlocking must follow the save. If a step fails the
    // relation is destroyed, so callers get either a finished relation or NULLTAG.
    if (!p.assign(project).ok() || !m.assign(member).ok() || !o->save().ok() || !o->unlock().ok()) {
        o->destroy();
        return NULLTAG;
    }
    return o->tag();
}

}  // namespace platform_internal

// ---- the workspace object's projects and its deletion ----

status_t WorkspaceObject::askProjectList(TagList& projects, bool) const {
    projects.clear();
    if (pi::fault_fails("WorkspaceObject::askProjectList", tag())) return status_t::NOT_OK;
    // Without the relation class, or before the object has a tag, there can be no memberships, so
    // the empty list is a success.
    if (!pom::find_class(kPor) || !tag()) return status_t::OK;
    TagList rels;
    if (!relations_of(tag(), rels).ok()) return status_t::NOT_OK;
    for (tag_t r : rels.tags()) {
        tag_t p = NULLTAG;
        // Two relations to the same project give one entry.
        if (pi::read_tag_attr(r, "project", &p) && p) add_once(projects, p);
    }
    return status_t::OK;
}

status_t WorkspaceObject::askProjectObjectRelationList(TagList& relations) const {
    relations.clear();
    if (pi::fault_fails("WorkspaceObject::askProjectObjectRelationList", tag())) return status_t::NOT_OK;
    if (!pom::find_class(kPor) || !tag()) return status_t::OK;
    return relations_of(tag(), relations);
}


status_t WorkspaceObject::destroy() {
    pom::DestroyRunning running;  // the object stays while this runs
    if (pi::fault_fails("WorkspaceObject::destroy", tag())) return status_t::NOT_OK;
    if (!tag()) { ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    TagList relations, memberships;
    // Both lists are gathered before anything is destroyed, so a failed lookup leaves the object
    // and its relations untouched.
    if (!IxarRelation::listPrimaryRelations(tag(), NULLTAG, relations).ok()) return status_t::NOT_OK;
    if (pom::find_class(kPor) && !relations_of(tag(), memberships).ok()) return status_t::NOT_OK;
    // With nothing else to remove, the plain deletion needs no markpoint.
    if (relations.size() == 0 && memberships.size() == 0) return POMAppObject::destroy();
    pi::ServiceMarkpoint mark;
    if (!mark.placed()) return status_t::NOT_OK;
    std::set<tag_t> projects;
    for (tag_t r : relations.tags())
        if (Tag(r).destroy() != 0) return status_t::NOT_OK;
    for (tag_t r : memberships.tags()) {
        tag_t project = NULLTAG;
        // The project has to be read while the relation still exists; it is needed after the
        // deletion to update the project.
        pi::read_tag_attr(r, "project", &project);
        if (Tag(r).destroy() != 0) return status_t::NOT_OK;
        if (project) projects.insert(project);
    }
    if (!POMAppObject::destroy().ok()) return status_t::NOT_OK;
    // The projects that lost a member are updated now, or when the updates
    // are suspended, by updateOnDeletedObject.
    bool suspended = ps().suspended;
    if (!suspended)
        for (tag_t p : projects)
            if (!update_project(p).ok()) return status_t::NOT_OK;
    if (mark.forget()) return status_t::NOT_OK;
    if (suspended) {
        // Noted only after the deletion is final, so one that fails on the way adds nothing to the
        // waiting lists.
        for (tag_t p : projects) add_once(ps().affectedObjects, p);
        for (tag_t r : memberships.tags()) add_once(ps().affectedRelations, r);
    }
    return status_t::OK;
}
