// Saving, refreshing and locking a dataset: the versioning save that appends
// a new version to the chain, the in-place save that keeps version 0 and the
// latest version equal, refreshes and locks that keep the chain's anchor in
// step with its versions, and the busy count of a dataset a tool works on.
//
// The versioning save runs as one unit under a markpoint: the copy, the
// saves, the trims and the unlocks either all happen or none does, so a
// failure leaves the chain, its anchor and the object cache as they were.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "datasets/changing_owner.h"
#include "frame/bypass_privilege_guard.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"
#include "frame/database_bound.h"
#include "pending_references.h"
#include "platform/error_store.h"
#include "platform/events.h"
#include "platform/exception.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/projects.h"
#include "platform/query_index.h"
#include "platform/relations.h"
#include "platform/session.h"
#include "platform/sites.h"
#include "platform/types_service.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The message identifier of "AE_save_dataset", asked once per open database.
int saveMessageId = 0;
ae::DatabaseBound saveMessageBound;

const char* text(const char* s) { return s ? s : ""; }
const char* flag(int on) { return on ? "TRUE" : "FALSE"; }

// The frame of the wrapped operations: the bypass privilege for the call when
// `bypassWanted` (granted only when the user does not hold it, revoked only
// when granted here), and, in the current build, the platform's exception
// caught, reported and turned into 26003 with `catchText` traced.
template <class Inner>
status_t runWrapped(bool bypassWanted, const std::string& catchText, Inner&& inner) {
    bool granted = false;
    if (bypassWanted) {
        logical held = 0;
        if (loginUser::isByPassPrivilege(&held) != 0) return status_t::NOT_OK;
        if (!held) {
            if (loginUser::grantByPassPrivilege() != 0) return status_t::NOT_OK;
            granted = true;
        }
    }
    status_t s = status_t::NOT_OK;
#if AE_EARLIER_BUILD
    (void)catchText;
    s = inner();
#else
    try {
        s = inner();
    } catch (const Vorn::Error::Exception& e) {
        e.report(__FILE__, __LINE__, 0);
        AE_TRACE("%s", catchText.c_str());
        ERROR_store(3, 26003);
        s = status_t::NOT_OK;
        e.release(0);
    }
#endif
    if (granted) loginUser::revokeByPassPrivilege();
    return s;
}

std::string flagsText(const char* fmt, const char* a, const char* b = "") {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

// Closes a wrapped operation: a trace on success, a note on failure.
void closing(status_t s, const char* operation, const std::string& flags, tag_t tag, const char* name) {
#if AE_EARLIER_BUILD
    (void)s, (void)operation, (void)flags, (void)tag, (void)name;
#else
    if (s == status_t::OK)
        AE_TRACE("Dataset::%s(%s) %u [%s]\n", operation, flags.c_str(), tag, text(name));
    else
        ERROR_note(__FILE__, __LINE__, "Error code %d: unable to %s(%s) dataset %u [%s]", ERROR_store_ask_last_ifail(),
                   operation, flags.c_str(), tag, text(name));
#endif
}

// The code a failed save hands back: the last one stored, never 0.
int failureCode() {
    int code = ERROR_store_ask_last_ifail();
    return code ? code : 26003;
}

Dataset* loadDataset(tag_t t) {
    Dataset* d = nullptr;
    if (t == NULLTAG || Tag(t).object("Dataset", &d) != status_t::OK) return nullptr;
    return d;
}

// Asks a property of the object as text (an SM copy).
int askPropertyText(tag_t object, const char* property, char** value) {
    tag_t prop = NULLTAG;
    int code = PROP_ask_property_by_name(object, property, &prop);
    if (code == 0) code = PROP_UIF_ask_value(prop, value);
    return code;
}

// The project data of the references of a workspace object whose references
// changed: the projects the object belongs to bring its referenced objects
// along through their project-object relations.
status_t updateNamedReferenceProjectData(WorkspaceObject* object) {
    TagList projects;
    status_t s = object->askProjectList(projects, false);
    if (s != status_t::OK || projects.size() == 0) return s;
    TagList relations;
    s = object->askProjectObjectRelationList(relations);
    if (s != status_t::OK || relations.size() == 0) return s;
    return Project::updateUsingPORList(relations);
}

// The locks a locking step took, given back unless the step keeps them: a
// failure (or a throw) on the way leaves each object unlocked as it found
// it. The step's own failure stays the last one stored.
class LocksTaken {
public:
    LocksTaken() = default;
    LocksTaken(const LocksTaken&) = delete;
    LocksTaken& operator=(const LocksTaken&) = delete;
    ~LocksTaken() {
        for (int i = count_ - 1; i >= 0; --i) {
            ae::ProtectMark discarded;
            try {
                taken_[i]->POMObject::refresh(0, 0);
            } catch (const Vorn::Error::Exception&) {
            }
        }
    }
    void add(POMObject* object) {
        if (count_ < 2) taken_[count_++] = object;
    }
    void keep() { count_ = 0; }

private:
    POMObject* taken_[2] = {nullptr, nullptr};
    int count_ = 0;
};

}  // namespace

// ---- Versioning save ----

status_t Dataset::save() {
    bool wasNew = isNew();
    if (!ae::cachedMessageId("AE_save_dataset", saveMessageId, saveMessageBound)) return status_t::NOT_OK;
#if AE_EARLIER_BUILD
    int code = METHOD_execute(tag(), saveMessageId, tag());
    (void)wasNew;
#else
    if (MACH__checking_level >= 2 && AE__debug_flag())
        ERROR_note(__FILE__, __LINE__, "Dataset::save() %u [%s]\n", tag(), text(name()));
    int code = METHOD_execute(tag(), saveMessageId, tag(), wasNew ? 1 : 0);
#endif
    return code == 0 ? status_t::OK : status_t::NOT_OK;
}

int Dataset::c_saveMethod(METHOD_message_t*, METHOD_args_t args) {
    Dataset* d = loadDataset(args.tagAt(0));
    // A dataset that cannot be loaded is not saved, and that is a failure
    // even when the load stored no code.
    if (!d) return failureCode();
    // A chain that cannot be read is not saved: the post-actions would be
    // handed no object, and the save is refused before anything is done.
    const tag_t v0Tag = d->version0Tag();
    if (v0Tag == NULLTAG) return failureCode();
    args.setTag(0, v0Tag);
    if (d->saveP() != status_t::OK) return failureCode();
    // The save is kept by now: version 0 is asked again for the
    // post-actions, and when it cannot be read the tag written above, which
    // no save changes, stands. A kept save is not reported as a failure.
    Dataset* v0 = loadDataset(args.tagAt(0));
    const tag_t after = v0 ? v0->version0Tag() : NULLTAG;
    if (after != NULLTAG) args.setTag(0, after);
    return 0;
}

status_t Dataset::saveP() {
    tag_t me = tag();
    const std::string nameText = text(name());
    const char* nm = nameText.c_str();
    bool wasNew = isNew();
#if !AE_EARLIER_BUILD
    AE_TRACE("Dataset::saveP() %s %u [%s] \n", wasNew ? "new" : "existing", me, nm);
#endif

    if (isArchived()) {
        ERROR_store(3, 9009, nm);
        return status_t::NOT_OK;
    }
    // Everything from the anchor lock on is one unit: a failure rolls the
    // database, the cache and the locks taken here back to this point.
    ae::MarkpointGuard unit;
    if (!unit.placed()) return status_t::NOT_OK;
    RevisionAnchor* a = anchor();
    const bool anchorWasLocked = a && a->isLocked() && !a->isNew();
    if (!a || a->lock(0) != status_t::OK) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        ERROR_store(3, 9139, nm);
        return status_t::NOT_OK;
    }
    settleRealRevision();
    if (a->isFrozen()) {
        if (saveMe(true) != status_t::OK) return status_t::NOT_OK;
        return unit.release() ? status_t::OK : status_t::NOT_OK;
    }
    const bool savingVersion0 = realRevision_ == 0;
    const tag_t anchorT = a->tag();
    // The former latest version is version 0 itself in a chain of one; none
    // at all means the chain could not be read.
    Dataset* former = last();
    if (!former) {
        ERROR_store(3, 9139, nm);
        return status_t::NOT_OK;
    }
    const tag_t formerTag = former->tag();

    // The versions this process held before the save keep their locks; any
    // other the save comes to hold (the copy, versions the trim kept) is
    // given back at the end.
    TagList heldBefore;
    for (int i = 0; i < a->unsafeSize(); ++i) {
        logical modifiable = 1;
        if (POM_modifiable(a->at(i), &modifiable) != 0) return status_t::NOT_OK;
        if (modifiable) heldBefore.add(a->at(i));
    }

    tag_t copyTag = versionCopy();
    if (copyTag == NULLTAG) return status_t::NOT_OK;
    Dataset* copyObject = loadDataset(copyTag);
    if (!copyObject) {
        ERROR_store(3, 9139, nm);
        return status_t::NOT_OK;
    }
    if (copyObject->unifyOwnership() != status_t::OK) return status_t::NOT_OK;

    Dataset* v0 = this;
    bool lockedV0 = false;
    if (savingVersion0) {
        if (revision(a->highestRevision()) != status_t::OK) return status_t::NOT_OK;
        // Version 0 carries the chain's keep limit as the copy does, so that
        // both read the same revision_limit.
        revisionLimit(revisionLimit());
    } else {
        v0 = version0();
        if (!v0) {
            ERROR_store(3, 9139, nm);
            return status_t::NOT_OK;
        }
        if (!v0->isLocked()) {
            if (v0->lock(0) != status_t::OK) {
                ERROR_store(3, 9139, nm);
                return status_t::NOT_OK;
            }
            lockedV0 = true;
        }
        if (v0->copyFrom(copyObject) != status_t::OK) {
            ERROR_store(3, 9139, nm);
            return status_t::NOT_OK;
        }
        refreshMe(1, 0);
        if (v0->isArchived()) {
            int code = POM_set_archive_date_null(v0->tag());
            if (code == 0) code = POM_set_archive_info_null(v0->tag());
            if (code != 0) {
                ERROR_store_initial_error(3, code);
                ERROR_store(3, 9139, nm);
                return status_t::NOT_OK;
            }
        }
    }

    // Version 0 and the copy; a new anchor and the based-on relation a Save
    // As left pending for it go with them in the same call.
    tag_t list[4] = {v0->tag(), copyTag, NULLTAG, NULLTAG};
    int n = 2;
    IxarRelation* basedOn = nullptr;
    if (a->isNew()) {
        list[n++] = anchorT;
        if (hackyUnsavedBasedOnQuery(basedOn) != status_t::OK) return status_t::NOT_OK;
        if (basedOn) list[n++] = basedOn->tag();
    }
    int code = POM_save_instances(n, list, 0);
    if (code != 0) {
        pomStoreError(code);
        return status_t::NOT_OK;
    }
    // The keep limit is read from the anchor in hand: a lookup of it failing
    // here would read 0 and trim the chain down to one older version.
    if (a->makeRoom(a->keepLimit().getValue(), me) != status_t::OK) return status_t::NOT_OK;
    code = POM_save_instances(1, &anchorT, 0);
    if (code != 0) {
        pomStoreError(code);
        return status_t::NOT_OK;
    }

    if (copyObject->isLocked()) copyObject->unlock();
    if (formerTag != NULLTAG) {
        logical modifiable = 0;
        Dataset* f = nullptr;
        if (POM_modifiable(formerTag, &modifiable) == 0 && modifiable && (f = loadDataset(formerTag))) f->unlock();
    }
    if (lockedV0 && v0->POMObject::refresh(0, 0) != status_t::OK) return status_t::NOT_OK;
    if (basedOn && basedOn->isLocked()) basedOn->unlock();

    const tag_t v0Tag = v0->tag();
    const bool isVersion0 = me == v0Tag;
    if (isVersion0) {
        if (updateLastModDateOnParent() != status_t::OK) return status_t::NOT_OK;
#if !AE_EARLIER_BUILD
        // The index follows the saved name and type; a refused re-index
        // does not undo the save.
        QRY_index_rt_object(v0Tag);
#endif
    }
    if (a->makeRoom(a->keepLimit().getValue(), NULLTAG) != status_t::OK) return status_t::NOT_OK;

    // The anchor stays locked while a version of the chain is held; a lock
    // this save took on it is given back when none is. One pass over the
    // chain gives back what the save came to hold and sees what stays held.
    bool held = false;
    for (int i = 0; i < a->unsafeSize(); ++i) {
        tag_t t = a->at(i);
        logical modifiable = 0;
        code = POM_modifiable(t, &modifiable);
        if (code == 0 && modifiable && t != me && !heldBefore.contains(t)) {
            code = POM_refresh_instances(1, &t, 0, 0);
            if (code == 0) code = POM_modifiable(t, &modifiable);  // a new object stays its creator's
        }
        if (code != 0) {
            ERROR_store(3, code);
            return status_t::NOT_OK;
        }
        held = held || modifiable != 0;
    }
    if (!anchorWasLocked && a->isLocked() && !held && a->POMObject::refresh(0, 0) != status_t::OK)
        return status_t::NOT_OK;

    if (!unit.release()) return status_t::NOT_OK;

    // The notice of the change goes out only once the change is kept.
    // Its outcome is not the save's: a refusal or a throw is dropped.
    if (!wasNew) {
        try {
            IxarEventManager::postEvent(v0Tag, IXAR_EVENT_modify);
        } catch (const Vorn::Error::Exception&) {
        }
    }
    return status_t::OK;
}

tag_t Dataset::versionCopy() {
    const std::string id = text(idName());
    if (!isLocked() && okToModifyRES() != status_t::OK) {
        ERROR_store(3, 9148, id.c_str());
        return NULLTAG;
    }
    Dataset* v0 = version0();
    if (!v0) {
        ERROR_store(3, 9148, id.c_str());
        return NULLTAG;
    }
    if (v0->isFrozen()) {
        ERROR_store_initial_error(3, 9049, id.c_str());
        return NULLTAG;
    }
    tag_t copyTag = NULLTAG;
#if AE_EARLIER_BUILD
    copyTag = WorkspaceObject::copy();
#else
    {
        ae::BypassPrivilegeGuard bypass;
        try {
            copyTag = WorkspaceObject::copy();
        } catch (const Vorn::Error::Exception& e) {
            e.report(__FILE__, __LINE__, 0);
            ERROR_store(3, 26003);
            e.release(0);
            copyTag = NULLTAG;
        }
    }
#endif
    Dataset* copyObject = copyTag ? loadDataset(copyTag) : nullptr;
    if (!copyObject || !copyObject->holdersBound()) {
        ERROR_store(3, 9148, id.c_str());
        return NULLTAG;
    }
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", id.c_str());
        ERROR_store_initial_error(3, 9148, id.c_str());
        return NULLTAG;
    }
    if ((!a->isLocked() && a->refresh(1, 0) != status_t::OK) || a->append(copyTag) != status_t::OK) {
        ERROR_store(3, 9148, id.c_str());
        return NULLTAG;
    }
    if (copyObject->revision(a->highestRevision()) != status_t::OK) return NULLTAG;
    // The copy's keep limit is the chain's (the anchor's), which its own
    // revision_limit then reads too.
    copyObject->revisionLimit(revisionLimit());
    return copyTag;
}

bool Dataset::holdersBound() const {
    const POMAttribute* holders[] = {&tool_used,      &dataset_type,    &ref_list,         &ref_names,
                                     &ref_types,      &format_used,     &user_class,       &rev_chain_anchor,
                                     &objectName_,    &objectDesc_,     &objectType_,      &objectApplication_,
                                     &revisionNumber_, &revisionLimit_, &creationDate_,    &lastModDate_};
    for (const POMAttribute* h : holders)
        if (h->pomId() == 0) return false;
    return true;
}

// ---- Refresh and lock ----

status_t Dataset::refresh(int lockIt, int isLockForDelete) {
#if AE_EARLIER_BUILD
    return runWrapped(lockIt && importFlagSet(), "", [&] { return refreshBody(lockIt, isLockForDelete); });
#else
    status_t s = runWrapped(lockIt && importFlagSet(),
                            flagsText("Caught unexpected error in Dataset::refreshInternal(lockIt %s,isLockForDelete %s)\n",
                                   flag(lockIt), flag(isLockForDelete)),
                            [&] {
                                AE_TRACE("Dataset::refresh(lockIt %d,isLockForDelete %d) %u\n", lockIt,
                                         isLockForDelete, tag());
                                return refreshInternal(lockIt, isLockForDelete);
                            });
    closing(s, "refresh", flagsText("lockIt %s,isLockForDelete %s", flag(lockIt), flag(isLockForDelete)), tag(),
            name());
    return s;
#endif
}

#if !AE_EARLIER_BUILD
status_t Dataset::refreshInternal(int lockIt, int isLockForDelete) { return refreshBody(lockIt, isLockForDelete); }
status_t Dataset::lockInternal(int isLockForDelete) { return lockBody(isLockForDelete); }
#endif

status_t Dataset::refreshBody(int lockIt, int isLockForDelete) {
    // A locking refresh is all or nothing: a later step failing gives back
    // the locks this one took.
    LocksTaken taken;
    const bool wasLocked = isLocked();
    const status_t me = refreshMe(lockIt, isLockForDelete);
    if (lockIt && !wasLocked && isLocked()) taken.add(this);
    if (me != status_t::OK) return status_t::NOT_OK;
    bool wasLoaded = false;
    RevisionAnchor* a = anchor(&wasLoaded);
    if (!a) {
        ERROR_lprintf("Error getting version anchor.  It is NULL");
        ERROR_store_initial_error(3, 9069);
        return status_t::NOT_OK;
    }
    settleRealRevision();
    if (realRevision_ == 0) {
        if (lockIt || wasLoaded) {
            const bool anchorWasLocked = a->isLocked();
            const status_t refreshed = a->POMObject::refresh(lockIt, isLockForDelete);
            if (lockIt && !anchorWasLocked && a->isLocked()) taken.add(a);
            if (refreshed != status_t::OK) {
                ERROR_store(3, 9069);
                return status_t::NOT_OK;
            }
        }
        if (lockIt && !a->latestNoRefresh()) {
            ERROR_store_initial_error(3, 9069);
            return status_t::NOT_OK;
        }
        if (lockIt) {
            taken.keep();
            return status_t::OK;
        }
    }
    if (!version0()) {
        ERROR_store_initial_error(3, 9069);
        return status_t::NOT_OK;
    }
    taken.keep();
    return status_t::OK;
}

status_t Dataset::refreshMeInternal(int lockIt, int isLockForDelete) {
    status_t s = status_t::OK;
    POMImc* site = ae::changingOwner ? location() : nullptr;
    if (!ae::changingOwner || site == POMImc::local()) {
        s = WorkspaceObject::refresh(lockIt, isLockForDelete);
    } else {
        // An owner change reaches objects of another site through the
        // persistence layer directly.
        tag_t me = tag();
        if (POM_refresh_instances_any_class(1, &me, lockIt ? 1 : 0) != 0) s = status_t::NOT_OK;
    }
    if (s != status_t::OK) ERROR_store(3, 9069);
    return s;
}

status_t Dataset::refreshMe(int lockIt, int isLockForDelete) {
#if !AE_EARLIER_BUILD
    AE_TRACE("Dataset::refreshMe(lockIt %d,isLockForDelete %d) %u\n", lockIt, isLockForDelete, tag());
#endif
    status_t s = runWrapped(lockIt && importFlagSet(),
                            flagsText("Caught unexpected error in Dataset::refreshMeInternal(lockIt %s,isLockForDelete %s)\n",
                                   flag(lockIt), flag(isLockForDelete)),
                            [&] { return refreshMeInternal(lockIt, isLockForDelete); });
    closing(s, "refreshMe", flagsText("lockIt %s,isLockForDelete %s", flag(lockIt), flag(isLockForDelete)), tag(),
            name());
    return s;
}

status_t Dataset::lock(int isLockForDelete) {
#if AE_EARLIER_BUILD
    return runWrapped(importFlagSet(), "", [&] { return lockBody(isLockForDelete); });
#else
    status_t s = runWrapped(importFlagSet(),
                            flagsText("Caught unexpected error in Dataset::lockInternal(isLockForDelete %s)\n",
                                   flag(isLockForDelete)),
                            [&] { return lockInternal(isLockForDelete); });
    closing(s, "lock", flagsText("isLockForDelete %s", flag(isLockForDelete)), tag(), name());
    return s;
#endif
}

status_t Dataset::lockBody(int isLockForDelete) {
    if (isLocked()) return status_t::OK;
    // All or nothing, as a locking refresh.
    LocksTaken taken;
    const status_t me = refreshMe(1, isLockForDelete);
    if (isLocked()) taken.add(this);
    if (me != status_t::OK) return status_t::NOT_OK;
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor.  It is NULL");
        ERROR_store_initial_error(3, 9069);
        return status_t::NOT_OK;
    }
    if (!a->isLocked()) {
        const status_t refreshed = a->POMObject::refresh(1, isLockForDelete);
        if (a->isLocked()) taken.add(a);
        if (refreshed != status_t::OK) {
            ERROR_store(3, 9069);
            return status_t::NOT_OK;
        }
        settleRealRevision();
    }
    taken.keep();
    return status_t::OK;
}

status_t Dataset::unlock() {
    if (!isLocked()) return status_t::OK;
    if (POMObject::refresh(0, 0) != status_t::OK) return status_t::NOT_OK;
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor.  It is NULL");
        ERROR_store_initial_error(3, 9069);
        return status_t::NOT_OK;
    }
    if (!a->isLocked()) return status_t::OK;
    for (int i = 0; i < a->unsafeSize(); ++i) {
        logical modifiable = 0;
        int code = POM_modifiable(a->at(i), &modifiable);
        if (code != 0) {
            ERROR_store(3, code);
            return status_t::NOT_OK;
        }
        if (modifiable) return status_t::OK;
    }
    if (a->POMObject::refresh(0, 0) != status_t::OK) {
        ERROR_store(3, 9069);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t Dataset::lockMe() { return isLocked() ? status_t::OK : refreshMe(1, 0); }

status_t Dataset::refreshRef(int isLockForDelete) {
    status_t s = runWrapped(importFlagSet(),
                            flagsText("Caught unexpected error in Dataset::refreshRefInternal(isLockForDelete %s)\n",
                                      flag(isLockForDelete)),
                            [&] { return refreshRefInternal(isLockForDelete); });
    closing(s, "refreshRef", flagsText("isLockForDelete %s", flag(isLockForDelete)), tag(), name());
    return s;
}

status_t Dataset::refreshRefInternal(int isLockForDelete) {
#if !AE_EARLIER_BUILD
    AE_TRACE("Dataset::refreshRef(isLockForDelete %d) %u\n", isLockForDelete, tag());
#endif
    for (int i = 0; i < size(); ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref) {
            ERROR_store_initial_error(3, 9070);
            return status_t::NOT_OK;
        }
        POMObject* object = nullptr;
        if (Tag(ref->referencedObject).object(&object) != status_t::OK || !object) {
            ERROR_store(3, 9071);
            return status_t::NOT_OK;
        }
        // Each referenced object keeps its lock state.
        status_t s = object->isLocked() ? object->refresh(1, isLockForDelete) : object->refresh(0, 0);
        if (s != status_t::OK) return status_t::NOT_OK;
    }
    return status_t::OK;
}

// ---- Loading, access and reservation ----

// Loading takes the chain's anchor tag, so that the texts naming a version
// know the chain from the start, and settles which version this is; a chain
// that cannot be read yet leaves that to a later call (its codes dropped).
status_t Dataset::load(int lockIt) {
    if (WorkspaceObject::load(lockIt) != status_t::OK) return status_t::NOT_OK;
    if (anchorCache.tag() == NULLTAG) anchorCache = rev_chain_anchor.getValue();
    if (anchorCache.tag() != NULLTAG) {
        ae::ProtectMark mark;
        settleRealRevision();
    }
    return status_t::OK;
}

// Version 0 takes its anchor out of the cache with it, and every version the
// objects it owns through part-of references.
status_t Dataset::unload() {
    if (realRevision_ == 0 && anchorCache.tag() != NULLTAG && anchorCache.isLoaded() &&
        anchorCache.unload() != status_t::OK)
        return status_t::NOT_OK;
    for (int i = 0; i < size(); ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref || ref->referenceType != AE_PART_OF) continue;
        Tag target(ref->referencedObject);
        if (target.isLoaded() && target.unload() != status_t::OK) return status_t::NOT_OK;
    }
    return WorkspaceObject::unload();
}

status_t Dataset::checkMyAccess(int forDelete) {
    bool refused = isFrozen() || (forDelete ? okToDeleteRES() != status_t::OK
                                            : WorkspaceObject::okToModifyRES() != status_t::OK);
    if (refused) {
        ERROR_store(3, 9144, text(idName()));
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Whether a version may be changed is the answer for version 0 of its chain.
status_t Dataset::okToModify() const {
    Dataset* v0 = version0();
    if (!v0) {
        ERROR_store(3, 9148, text(WorkspaceObject::idString()));
        return status_t::NOT_OK;
    }
    if (v0->isFrozen()) {
        ERROR_store_initial_error(3, 9049, text(WorkspaceObject::idString()));
        return status_t::NOT_OK;
    }
    return v0->WorkspaceObject::okToModify();
}

bool Dataset::isReserved() const {
    Dataset* v0 = version0();
    return v0 ? v0->WorkspaceObject::isReserved() : false;
}

// ---- In-place save ----

status_t Dataset::saveMe(bool forceSync) {
    const std::string nm = text(name());
#if !AE_EARLIER_BUILD
    if (MACH__checking_level >= 2 && AE__debug_flag())
        ERROR_note(__FILE__, __LINE__, "Dataset::saveMe() %u [%s]\n", tag(), nm.c_str());
#endif
    status_t s = runWrapped(importFlagSet(),
                            flagsText("Caught unexpected error in Dataset::saveMeInternal(forceSync %s)\n", flag(forceSync)),
                            [&] {
                                // The saves of version 0 and its counterpart are kept together or not at all.
                                ae::MarkpointGuard unit;
                                if (!unit.placed()) return status_t::NOT_OK;
                                if (saveMeInternal(forceSync) != status_t::OK) return status_t::NOT_OK;
                                return unit.release() ? status_t::OK : status_t::NOT_OK;
                            });
#if !AE_EARLIER_BUILD
    if (s == status_t::OK)
        AE_TRACE("Dataset::saveMe(forceSync %s) Saved dataset %u [%s]\n", flag(forceSync), tag(), nm.c_str());
    else
        ERROR_note(__FILE__, __LINE__, "Error code %d: unable to save dataset %u [%s] in Dataset::saveMe(forceSync %s)",
                   ERROR_store_ask_last_ifail(), tag(), nm.c_str(), flag(forceSync));
#endif
    return s;
}

status_t Dataset::saveMeInternal(bool forceSync) {
    RevisionAnchor* a = anchor();
    if (!a) return status_t::NOT_OK;
    bool wasNew = isNew();

    if (dataset_id_usage != 0 && (idPending || revPending)) {
        char* curId = nullptr;
        char* curRev = nullptr;
        int code = askPropertyText(tag(), "pubr_object_id", &curId);
        if (code == 0) code = askPropertyText(tag(), "rev", &curRev);
        if (code != 0) {
            SM_free(curId);
            SM_free(curRev);
            return status_t::NOT_OK;
        }
        std::string newId = text(curId), newRev = text(curRev);
        if (idPending) {
            newId = text(pendingId.chars());
            pendingId = "";
            idPending = false;
        }
        if (revPending) {
            newRev = text(pendingRev.chars());
            pendingRev = "";
            revPending = false;
        }
        status_t s = status_t::OK;
        if (newId != text(curId) || newRev != text(curRev)) s = setIdRev(tag(), newId.c_str(), newRev.c_str());
        SM_free(curId);
        SM_free(curRev);
        if (s != status_t::OK) return status_t::NOT_OK;
    }

    const std::string nameText = text(name());
    const char* nm = nameText.c_str();
    tag_t list[3] = {tag(), NULLTAG, NULLTAG};
    int n = 1;
    bool anchorModified = false;
    if (a->isModified(anchorModified) != status_t::OK) return status_t::NOT_OK;
    if (anchorModified || a->isNew()) list[n++] = a->tag();

    settleRealRevision();
    Dataset* counterpart = nullptr;
    bool lockedCounterpart = false;
    if (realRevision_ == 0) {
        counterpart = loadDataset(a->latestTag());
        if (!counterpart) {
            ERROR_store(3, 9139, nm);
            return status_t::NOT_OK;
        }
        if (counterpart != this && !counterpart->isLocked()) {
            ae::ProtectMark mark;
            status_t locked = counterpart->lock(0);
            if (locked != status_t::OK && !counterpart->isLocal()) {
                logical held = 0;
                if (loginUser::isByPassPrivilege(&held) == 0 && held) {
                    ERROR_store_clear();
                    locked = counterpart->lock(1);
                }
            }
            mark.clear();
            if (locked != status_t::OK) {
                ERROR_store(3, 9139, nm);
                return status_t::NOT_OK;
            }
            lockedCounterpart = true;
        }
    } else if (tag() == a->latestTag()) {
        counterpart = version0();
        if (!counterpart) {
            ERROR_store(3, 9139, nm);
            return status_t::NOT_OK;
        }
    }

    if (counterpart && counterpart != this) {
        RevisionAnchor* ca = counterpart->anchor();
        bool behind = counterpart->revision() < revision() && ca && revision() < ca->unsafeSize() &&
                      ca->at(revision()) != NULLTAG;
        if (forceSync || behind) {
            if (!counterpart->isLocked()) {
                if (counterpart->lock(0) != status_t::OK) {
                    ERROR_store(3, 9139, nm);
                    return status_t::NOT_OK;
                }
                lockedCounterpart = true;
            }
            if (counterpart->copyFrom(this) != status_t::OK) {
                ERROR_store(3, 9139, nm);
                return status_t::NOT_OK;
            }
            if (list[0] != counterpart->tag() && (n < 2 || list[1] != counterpart->tag()))
                list[n++] = counterpart->tag();
        }
    }

    int code = POM_save_instances(n, list, 0);
    if (code != 0) {
        pomStoreError(code);
        return status_t::NOT_OK;
    }
    if (unifyOwnership() != status_t::OK) {
        ERROR_store(3, 9139, nm);
        return status_t::NOT_OK;
    }
    tag_t me = tag();
    code = POM_save_instances(1, &me, 0);
    if (code != 0) {
        pomStoreError(code);
        return status_t::NOT_OK;
    }
    if (lockedCounterpart) counterpart->refreshMe(0, 0);

    status_t result = status_t::OK;
    if (realRevision_ == 0) {
        IxarEventManager::setModifyEventEnabled(false);
        result = updateLastModDateOnParent();
        IxarEventManager::setModifyEventEnabled(true);
#if !AE_EARLIER_BUILD
        QRY_index_rt_object(me);
#endif
    }
    if (result == status_t::OK && !wasNew) {
        TagList& pending = ae::pendingReferenceDatasets();
        if (pending.contains(me)) {
            pending.remove(me);
            if (updateNamedReferenceProjectData(this) != status_t::OK)
                ERROR_note(__FILE__, __LINE__, "Error %d: failed to update Named References project data for Dataset %u [%s]\n",
                           ERROR_store_ask_last_ifail(), me, nm);
        }
    }
    return result;
}

// ---- Content ----

status_t Dataset::copyFrom(const Dataset* source) {
    Dataset* src = const_cast<Dataset*>(source);
    String description(text(src->description()));
    if (objectName(src->name()) != status_t::OK || WorkspaceObject::setDescription(description) != status_t::OK ||
        objectType().assign(src->objectType().getValue()) != status_t::OK ||
        setApplication(src->WorkspaceObject::application()) != status_t::OK ||
        revision(src->revision()) != status_t::OK)
        return status_t::NOT_OK;
    revisionLimit(src->revisionLimit());
    if (tool_used.assign(src->tool_used.getValue()) != status_t::OK ||
        dataset_type.assign(src->dataset_type.getValue()) != status_t::OK ||
        format_used.assign(src->format_used.getValue()) != status_t::OK ||
        user_class.assign(src->user_class.getValue()) != status_t::OK)
        return status_t::NOT_OK;
    RevisionAnchor* a = src->anchor();
    if (!a || rev_chain_anchor.assign(a->tag()) != status_t::OK) return status_t::NOT_OK;
    if (size() > 0 && (ref_list.clear() != status_t::OK || ref_names.clear() != status_t::OK ||
                       ref_types.clear() != status_t::OK))
        return status_t::NOT_OK;
    for (int i = 0; i < src->size(); ++i) {
        // Held so that a failure thrown through the adding frees it too.
        std::unique_ptr<AENamedReference> ref(src->reference(i));
        if (!ref) {
            // A hidden reference (negative type) is passed over; one that
            // could not be read fails the copy rather than vanish from it.
            int type = 0;
            if (src->ref_types.at(i, &type) == status_t::OK && type < 0) continue;
            return status_t::NOT_OK;
        }
        if (!ref->referenceName || ref->referencedObject == NULLTAG) return status_t::NOT_OK;
        char refName[33];
        std::strncpy(refName, ref->referenceName, 32);
        refName[32] = '\0';
        // A reference the declarations refuse fails the copy: dropping it
        // would report a save of content that was not saved.
        if (addReference(refName, ref->referencedObject, ref->referenceType) != status_t::OK) return status_t::NOT_OK;
    }
    anchorCache = src->anchorCache;
    SM_free(idNameBuffer);
    idNameBuffer = nullptr;
    return status_t::OK;
}

// ---- Busy count ----

status_t Dataset::getBusyState(int* out) {
    if (out) *out = busyCount;
    return status_t::OK;
}

status_t Dataset::incrementBusy() {
    ++busyCount;
    return status_t::OK;
}

status_t Dataset::decrementBusy() {
    busyCount = busyCount > 0 ? busyCount - 1 : 0;
    return status_t::OK;
}
