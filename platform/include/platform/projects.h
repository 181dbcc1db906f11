// Projects: named groups of workspace objects. A project is a workspace
// object of class "Project" (`project_id`); an object belongs to a project
// through a saved project-object relation, an object of class
// "ProjectObjectRelation" (`project`, `member`), so every process sees
// membership and the relation counts among the member's referencers.
//
// A project's data is updated (it is saved, which stamps its last-modified
// date) whenever its membership changes. While updates are suspended the
// projects to update are gathered in the affected-object list and the
// relations that went in the affected-relation list; updateOnDeletedObject
// then updates them. Deleting a workspace object (WorkspaceObject::destroy)
// deletes its project-object relations.
//
// Injectable by name: every static call below.
#pragma once

#include "platform/pom_object.h"

#define PROJ_invalid_object 515500  // a null tag, or an object that is no workspace object (text: the tag)

extern "C" {
// The earlier build's project debug switch: its callers print their traces
// when it is on (and the checking level is at least 1). Off at start and
// after a reset.
PLATFORM_API extern logical Project__projectDebugFlag;
}

class PLATFORM_API Project : public WorkspaceObject {
public:
    Project();
    ~Project() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using WorkspaceObject::areYouA;
    static const char* pomClassName() { return "Project"; }

    // The project's id (null when unset).
    const char* projectId() const;

    // The platform's lists of what the deletions since the last update touch:
    // the projects whose membership changed, and the project-object
    // relations deleted (each tag once). Callers may copy, clear and refill
    // them.
    static TagList& getAffectedObjectList();
    static TagList& getAffectedProjObjRelList();

    // Prepares the deletion of `object`: puts its project-object relations on
    // the affected-relation list and their projects on the affected-object
    // list (each once; a second call adds nothing). OK; NOT_OK with the code
    // stored for a null or unknown tag.
    static status_t preprocessForDelete(tag_t object);
    // Suspends project updates. True when this call suspended them, false
    // when they were suspended already (the caller that suspended resumes).
    // file and line are recorded on the "project" call log.
    static bool suspendUpdate(const char* file = nullptr, int line = 0);
    // Ends the suspension (the gathered updates wait for
    // updateOnDeletedObject). OK.
    static status_t resumeUpdate();
    // Updates every project on the affected-object list (locked for the save
    // when this process does not hold it, released again), in one markpoint,
    // then empties both lists. OK; NOT_OK with the code stored, the lists
    // and the projects as they were.
    static status_t updateOnDeletedObject();
    // The project-object relations whose member is `object` (saved, and new
    // in this session), ascending tag order. OK; NOT_OK with the code stored.
    static status_t askRelatedPORObjects(tag_t object, TagList& relations);
    // Re-applies the project data of the relations' members: every workspace
    // object a member refers to (its reference attributes, as cached) joins
    // the member's project when not in it yet (a saved relation is made), and
    // each project that gained members is updated. In one markpoint. OK;
    // NOT_OK with the code stored (nothing changed then).
    static status_t updateUsingPORList(const TagList& relations);

private:
    POMString projectId_;
};
