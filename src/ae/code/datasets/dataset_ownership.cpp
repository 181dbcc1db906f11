// Ownership of a version chain: every version, the anchor and the objects
// the versions own through part-of references carry one owning user and
// group. A version made or saved is given the anchor's owners; an owner
// change of a dataset changes the whole chain as one transaction; a version
// that came in without a transfer is given the anchor's owners after an
// import.
//
// Giving owners to part-of targets runs under the bypass privilege, as the
// targets may belong to another user. The privilege is only taken for a user
// who may change version 0 of the chain, so a user without rights on the
// dataset cannot use it to take objects over.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "datasets/changing_owner.h"
#include "frame/bypass_privilege_guard.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "platform/error_store.h"
#include "platform/forms.h"
#include "platform/markpoint.h"
#include "platform/persistence.h"
#include "platform/pom_codes.h"
#include "platform/reservation.h"
#include "platform/tag.h"

#include <memory>
#include <set>
#include <tuple>

namespace ae {
// True while Dataset::changeOwner runs, set and cleared through ChangingOwnerScope below. It is
// one flag for the whole process, not one per dataset.
bool changingOwner = false;
}

namespace {

// changeMyOwner uses both codes: 9065 when a part-of target cannot be changed, 9068 when the
// version itself cannot.
const int kOwnershipFailed = 9065;
const int kOwnerChangeFailed = 9068;

// Returns NOT_OK so that a caller can store the code and leave in one statement. changeOwner
// ignores the result, because it has to roll back before it leaves.
status_t fail(int severity, int code) {
    ERROR_store(severity, code);
    return status_t::NOT_OK;
}

// The platform's code stored (severity 3), then 9065.
status_t failWith(int platformCode) {
    // Zero means there is no platform code to report, so only 9065 is stored.
    if (platformCode != 0) ERROR_store(3, platformCode);
    return fail(3, kOwnershipFailed);
}

bool later(const date_s& a, const date_s& b) {
    // Tuples compare from the left, so the first differing field decides: 1 March 00:00:00 is
    // later than 28 February 23:59:59 of the same year, as month 3 beats month 2 before the day is
    // looked at. Equal stamps give false.
    return std::make_tuple(a.year, a.month, a.day, a.hour, a.minute, a.second) >
           std::make_tuple(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// Clears the process-wide owner-change switch on every way out.
struct ChangingOwnerScope {
    ChangingOwnerScope() { ae::changingOwner = true; }
    // Sets false rather than the value found on entry, so scopes must not nest: the inner one
    // would clear the switch while the outer one still runs.
    ~ChangingOwnerScope() { ae::changingOwner = false; }
};

// The answers of Tag::isValid that say a target is no persistent application
// object (none, gone, of another class, being imported); any other answer is
// a failure of the check itself.
bool notAnApplicationObject(int code) {
    return code == POM_null_tag || code == POM_invalid_tag || code == POM_object_deleted ||
           code == POM_tag_wrong_class || code == POM_tag_not_available;
}

// The user must be allowed to change version 0 of the chain before owners are
// given under the bypass privilege.
bool mayChangeChain(const Dataset* version) {
    tag_t v0 = version->version0Tag();
    // A version without a version 0 tag is checked against itself. Zero from the access check
    // means the change is allowed; any other value refuses it.
    return AM_check_write_access(v0 != NULLTAG ? v0 : version->tag()) == 0;
}

}  // namespace

status_t Dataset::unifyOwnership() {
    if (!mayChangeChain(this)) return fail(3, kOwnershipFailed);
    tag_t owner = NULLTAG, group = NULLTAG;
    int rc = POM_ask_owner(anchorTag(), &owner, &group);
    if (rc != 0) {
        ERROR_store_initial_error(3, rc);
        return fail(3, kOwnershipFailed);
    }
    // The part-of targets the user may write without the privilege, among
    // those that lack the anchor's owners: only they are given them. A
    // target shared with another user's chain (a Save As shares the
    // source's local files) is not taken over by the copy's owner, as a
    // target that cannot be locked keeps its owners. A target that already
    // has the anchor's owners is passed over below whatever the rule says,
    // so its check is not made: a save of a chain with many references pays
    // for the references whose owners change, not for all of them.
    std::set<tag_t> mayTake;
    for (int i = 0; i < size(); ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref || ref->referenceType != AE_PART_OF || ref->referencedObject == NULLTAG) continue;
        const tag_t target = ref->referencedObject;
        if (mayTake.count(target)) continue;
        ae::ProtectMark mark;
        tag_t hasOwner = NULLTAG, hasGroup = NULLTAG;
        if (POM_ask_owner(target, &hasOwner, &hasGroup) == 0 && hasOwner == owner && hasGroup == group) continue;
        if (AM_check_write_access(target) == 0) mayTake.insert(target);
    }
    ae::BypassPrivilegeGuard bypass;
#if AE_EARLIER_BUILD
    if (bypass.code() != 0) return status_t::NOT_OK;
#endif
    tag_t self = tag();
    rc = POM_set_owners(1, &self, owner, group);
    if (rc != 0) {
        ERROR_store_initial_error(3, rc);
        return fail(3, kOwnershipFailed);
    }
    const int n = size();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref || ref->referenceType != AE_PART_OF) continue;
        const tag_t target = ref->referencedObject;
        if (Tag::isValid(target, POMAppObject::pomClassName()) != 0) {
            if (ERROR_store_ask_last_ifail() == POM_tag_wrong_class) EMH_clear_last_error();
            continue;
        }
        POMObject* object = nullptr;
        if (Tag(target).object(&object) != status_t::OK) {
            if (ERROR_store_ask_last_ifail() == POM_object_deleted) {
                ERROR_store_clear();
                continue;
            }
            return fail(3, kOwnershipFailed);
        }
        if (!object) continue;
        tag_t hasOwner = NULLTAG, hasGroup = NULLTAG;
        if (POM_ask_owner(target, &hasOwner, &hasGroup) == 0 && hasOwner == owner && hasGroup == group) continue;
        // Owners that differ now but did not when the rule was asked (an
        // earlier target's save changed them) were never checked: kept.
        if (!mayTake.count(target)) continue;
        bool lockedHere = false;
        if (!object->isLocked()) {
            ae::ProtectMark mark;
            status_t locked = object->lock(0);
            mark.clear();
            if (locked != status_t::OK) continue;
            lockedHere = true;
        }
        if (POM_set_owners(1, &target, owner, group) != 0) {
            if (lockedHere) object->unlock();
            return fail(3, kOwnershipFailed);
        }
        status_t saved = object->save();
        status_t unlocked = lockedHere ? object->unlock() : status_t::OK;
        if (saved != status_t::OK || unlocked != status_t::OK) return fail(3, kOwnershipFailed);
    }
    return status_t::OK;
}

status_t Dataset::changeOwner(tag_t owner, tag_t group) {
    ChangingOwnerScope changing;
    // The whole change is one unit: a failure return or an exception leaving
    // this scope rolls every version, target and the anchor back, with the
    // locks taken here.
    ae::MarkpointGuard unit;
    if (!unit.placed()) return fail(1, kOwnerChangeFailed);
    bool lockedHere = false;
    if (!isLocked()) {
        if (refresh(1, 0) != status_t::OK) return fail(1, kOwnerChangeFailed);
        lockedHere = true;
    }
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        return fail(1, kOwnerChangeFailed);
    }
    // A chain holds version 0 at least: no element means the anchor could
    // not be read.
    const int versions = a->size();
    if (versions < 1) return fail(1, kOwnerChangeFailed);
    for (int i = versions - 1; i >= 0; --i) {
        Dataset* version = nullptr;
        if (Tag(a->at(i)).object(&version) != status_t::OK || !version ||
            version->changeMyOwner(owner, group) != status_t::OK)
            return fail(1, kOwnerChangeFailed);
    }
    a->lock(0);
    if (a->changeOwner(owner, group) != status_t::OK) return fail(1, kOwnerChangeFailed);
    a->unlock();
    if (lockedHere && refresh(0, 0) != status_t::OK) return fail(1, kOwnerChangeFailed);
    // Forgetting the outermost markpoint commits the change: a commit the
    // database refuses has rolled it all back, and the change failed.
    if (!unit.release()) return fail(1, kOwnerChangeFailed);
    return status_t::OK;
}

status_t Dataset::changeMyOwner(tag_t owner, tag_t group) {
    const int n = size();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref) {
            // A hidden entry or one of another type is no part-of target; a
            // part-of entry that cannot be handed out stops the change.
            int type = 0;
            if (ref_types.at(i, &type) == status_t::OK && type != AE_PART_OF) continue;
            return fail(3, kOwnershipFailed);
        }
        if (ref->referenceType != AE_PART_OF) continue;
        const tag_t target = ref->referencedObject;
        if (int valid = Tag::isValid(target, POMAppObject::pomClassName())) {
            if (notAnApplicationObject(valid)) continue;
            return fail(3, kOwnershipFailed);
        }
        POMAppObject* object = nullptr;
        tag_t hasOwner = NULLTAG, hasGroup = NULLTAG;
        bool read = Tag(target).object(&object) == status_t::OK && object && object->askOwner(&hasOwner).ok() &&
                    object->askGroup(&hasGroup).ok();
        if (!read) {
            if (ERROR_store_ask_last_ifail() == POM_object_deleted) {
                ERROR_store_clear();
                continue;
            }
            return fail(3, kOwnershipFailed);
        }
        if (hasOwner == owner && hasGroup == group) continue;
        if (object->changeOwner(owner, group) != status_t::OK) return fail(3, kOwnershipFailed);
    }
    if (WorkspaceObject::changeOwner(owner, group) != status_t::OK) return fail(3, kOwnerChangeFailed);
    return status_t::OK;
}

// Unlike unifyOwnership, this saves the version itself and carries on after a target fails. Each
// target takes one of three paths: loaded as an object, held by the POM without an object, or not
// loaded at all.
status_t Dataset::synchVersionOwnership() {
    if (!mayChangeChain(this)) return fail(3, kOwnershipFailed);
    ae::BypassPrivilegeGuard bypass;
#if AE_EARLIER_BUILD
    if (bypass.code() != 0) return fail(3, kOwnershipFailed);
#endif
    RevisionAnchor* a = anchor();
    if (!a) return status_t::NOT_OK;
    tag_t owner = NULLTAG, group = NULLTAG;
    int rc = POM_ask_owner(a->tag(), &owner, &group);
    if (rc != 0) return failWith(rc);
    tag_t self = tag();
    rc = POM_set_owners(1, &self, owner, group);
    if (rc != 0) {
        ERROR_store(3, rc);
        ERROR_note(__FILE__, __LINE__, "Unable to synch ownership of dataset version, ifail = %d", rc);
        return fail(3, kOwnershipFailed);
    }
    rc = POM_save_instances(1, &self, 0);
    if (rc != 0) {
        fail(3, kOwnershipFailed);
        ERROR_note(__FILE__, __LINE__, "Unable to synch ownership of dataset version, ifail = %d", rc);
        return status_t::NOT_OK;
    }
    bool failed = false;
    // Pass store as false when the code was just read from the error store, so that it is not
    // stored twice.
    auto note = [&](int code, bool store) {
        if (store && code != 0) ERROR_store(3, code);
        ERROR_note(__FILE__, __LINE__, "Unable to synch ownership of reference object, ifail = %d", code);
        failed = true;
    };
    const int n = size();
    for (int i = 0; i < n; ++i) {
        std::unique_ptr<AENamedReference> ref(reference(i));
        if (!ref || ref->referenceType != AE_PART_OF || ref->referencedObject == NULLTAG) continue;
        const tag_t target = ref->referencedObject;
        int valid = Tag::isValid(target, POMAppObject::pomClassName());
        // An unavailable tag is let through, and the load steps below decide what becomes of it.
        if (valid != 0 && valid != POM_tag_not_available) continue;

        if (Tag(target).isLoaded()) {
            POMObject* object = nullptr;
            if (Tag(target).object(&object) != status_t::OK || !object) continue;
            logical modifiable = false;
            if ((rc = POM_modifiable(target, &modifiable)) != 0) {
                note(rc, true);
                continue;
            }
            bool refreshedHere = false;
            // A target that is already modifiable is neither refreshed nor released here, so it
            // stays modifiable for whoever made it so.
            if (!modifiable) {
                date_s before{}, after{};
                object->askDateLastModified(before);
                if (object->POMObject::refresh(1, 0) != status_t::OK) {
                    note(ERROR_store_ask_last_ifail(), false);
                    continue;
                }
                object->askDateLastModified(after);
                // With stamps 10:15:00 before and 10:15:30 after, the object was out of date and
                // is refreshed again through its own method. With equal stamps refreshedHere is
                // set, and the save and release below use the base class versions as well.
                if (later(after, before)) {
                    // The database held a newer state: take it through the
                    // object's own refresh.
                    if (object->POMObject::refresh(0, 0) != status_t::OK || object->refresh(1, 0) != status_t::OK) {
                        note(ERROR_store_ask_last_ifail(), false);
                        continue;
                    }
                } else {
                    refreshedHere = true;
                }
            }
            rc = POM_set_owners(1, &target, owner, group);
            if (rc != 0) {
                note(rc, true);
            } else {
                // The flag is raised for this one save and lowered before the result is tested, so
                // a failed save cannot leave it on.
                Form::setImportFlag(true);
                status_t saved = refreshedHere ? object->POMObject::save() : object->save();
                Form::setImportFlag(false);
                if (saved != status_t::OK) note(ERROR_store_ask_last_ifail(), false);
            }
            // Runs after a failed owner change or save too, as the target was made modifiable
            // above.
            if (!modifiable) {
                status_t released = refreshedHere ? object->POMObject::refresh(0, 0) : object->refresh(0, 0);
                if (released != status_t::OK) note(ERROR_store_ask_last_ifail(), false);
            }
            continue;
        }

        logical held = false;
        rc = POM_is_loaded(target, &held);
        if (rc == POM_object_deleted) continue;
        if (rc != 0) {
            note(rc, true);
            continue;
        }
        // The POM holds the instance though no object is loaded for it, so the work is done on the
        // tag alone and the instance stays loaded afterwards.
        if (held) {
            logical modifiable = false;
            if ((rc = POM_modifiable(target, &modifiable)) != 0) {
                note(rc, true);
                continue;
            }
            if (!modifiable) {
                rc = POM_refresh_instances(1, &target, 0, 1);
                if (rc == POM_object_deleted) continue;
                if (rc != 0) {
                    note(rc, true);
                    continue;
                }
            }
            rc = POM_set_owners(1, &target, owner, group);
            if (rc != 0) {
                note(rc, true);
            } else if ((rc = POM_save_instances(1, &target, 0)) != 0) {
                note(rc, true);
            }
            // The last argument 0 gives back the modify state that the refresh with 1 took, also
            // when the change or save failed.
            if (!modifiable && (rc = POM_refresh_instances(1, &target, 0, 0)) != 0) note(rc, true);
            continue;
        }

        // Loaded for modification only for this change. The save with 1 as its last argument drops
        // the instance again; the failure branches unload it themselves.
        rc = POM_load_instances(1, &target, 0, 1);
        if (rc == POM_object_deleted) continue;
        if (rc != 0) {
            note(rc, true);
            continue;
        }
        rc = POM_set_owners(1, &target, owner, group);
        if (rc != 0) {
            note(rc, true);
            POM_unload_instances(1, &target);
        } else if ((rc = POM_save_instances(1, &target, 1)) != 0) {
            note(rc, true);
            POM_unload_instances(1, &target);
        }
    }
    // Reported once, after every target has had its turn. Targets that succeeded keep their new
    // owners.
    if (failed) return fail(3, kOwnershipFailed);
    return status_t::OK;
}
