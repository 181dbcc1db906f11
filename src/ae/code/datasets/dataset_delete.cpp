// Deleting a dataset version: "AE_delete_dataset" and its handler, the
// access and reference checks, the records, markups and relations that go
// with a version, its exclusively referenced objects, its entry in the chain
// and, for the last version, the chain's anchor, audit file and based-on
// relations.
//
// Deleting version 0 deletes the whole chain, and so does deleting either
// version of a pair; deleting the latest version of a longer chain makes the
// next older version the latest and copies it into version 0.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"
#include "frame/database_bound.h"
#include "platform/collections.h"
#include "platform/error_handler.h"
#include "platform/error_store.h"
#include "platform/events.h"
#include "platform/exception.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/projects.h"
#include "platform/query_index.h"
#include "platform/records.h"
#include "platform/relations.h"
#include "platform/reservation.h"
#include "platform/types_service.h"

#include <string>

namespace {

// Deletes a version in stages that build on one another. destroy sends the message,
// c_destroyMethod wraps the work in the project bookkeeping and turns errors into a return code,
// and destroyOperation does the deletion itself. That method first checks the version and clears
// away what depends on it, then takes its entry out of the anchor and saves that, destroys the
// version, deletes the objects it referred to and finally settles the rest of the chain. The
// referenced objects have to be collected while the version still exists.
constexpr int kCannotDelete = 9043;
constexpr int kDeleteBlocked = 27032;

[[maybe_unused]] const char* orNull(const char* s) { return s ? s : "NULL"; }

// The relation types of the reference check, looked up once per open database.
tag_t renderingType = NULLTAG;
tag_t drawingType = NULLTAG;
bool relationTypesFound = false;
ae::DatabaseBound relationTypesBound;

// The message identifier of "AE_delete_dataset", asked once per open database.
int deleteMessageId = 0;
ae::DatabaseBound deleteMessageBound;

int lookUpRelationType(const char* name, tag_t* out) {
    IxarType* type = nullptr;
    int rc = IxarType::findType(name, "IxarRelation", &type);
    if (rc == 0 && !type) rc = REL_no_relation_type;
    *out = rc == 0 ? type->tag() : NULLTAG;
    return rc;
}

status_t storeAndFail(int rc) {
    ERROR_store(3, rc);
    return status_t::NOT_OK;
}

}  // namespace

status_t Dataset::destroy() {
    if (!ae::cachedMessageId("AE_delete_dataset", deleteMessageId, deleteMessageBound)) return status_t::NOT_OK;
    return METHOD_execute(tag(), deleteMessageId, tag()) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t Dataset::destroyAll() {
    Dataset* v0 = version0();
    return v0 && Tag(v0->tag()).destroy() == 0 ? status_t::OK : status_t::NOT_OK;
}

int Dataset::c_destroyMethod(METHOD_message_t*, METHOD_args_t args) {
    tag_t t = args.tagAt(0);
    Dataset* d = nullptr;
    if (Tag(t).object(&d) != status_t::OK || !d) return ERROR_store_ask_last_ifail();
    AE_TRACE("Destroying Dataset %u [%s]\n", t, orNull(d->name()));
    // These are copies of the project lists as they stood before the deletion; they are written
    // back if the project update afterwards fails.
    TagList affectedObjects = Project::getAffectedObjectList();
    TagList affectedRelations = Project::getAffectedProjObjRelList();
    status_t s = Project::preprocessForDelete(t);
    if (s == status_t::OK) {
        // Updates are resumed only if this call suspended them. That step stands after the catch
        // block, so it also runs when the deletion has thrown.
        bool suspended = Project::suspendUpdate(__FILE__, __LINE__);
#if AE_EARLIER_BUILD
        ERROR_set_handler();
        s = d->destroyOperation();
        if (ERROR_cancel_handler() != 0) s = status_t::NOT_OK;
#else
        try {
            s = d->destroyOperation();
        } catch (const Vorn::Error::Exception& e) {
            e.report(__FILE__, __LINE__, 0);
            AE_TRACE("Caught unhandled error in c_destroyMethod()\n");
            // A deletion that did not finish must not be answered with 0.
            ERROR_store(3, 26003);
            s = status_t::NOT_OK;
            e.release(0);
        }
#endif
        if (suspended) Project::resumeUpdate();
        if (s == status_t::OK) {
            if (Project::updateOnDeletedObject() == status_t::OK) {
                AE_TRACE("Successfully updated Project data after deleting Dataset %u [%s]\n", t, orNull(d->name()));
            } else {
                AE_TRACE("ERROR: failed to update Project data after deleting Dataset %u [%s]\n", t,
                         orNull(d->name()));
                TagList& objects = Project::getAffectedObjectList();
                TagList& relations = Project::getAffectedProjObjRelList();
                objects = affectedObjects;
                relations = affectedRelations;
                s = status_t::NOT_OK;
            }
        }
    }
    return s == status_t::OK ? 0 : ERROR_store_ask_last_ifail();
}

status_t Dataset::destroyOperation() {
    const tag_t T = tag();
    bool collecting = false;
    // An exception leaves no file-deletion collection open behind it.
    struct StopOnThrow {
        bool& collecting;
        ~StopOnThrow() {
            if (collecting) IxarFile::stopCollectingPendingDeletes();
        }
    } stopOnThrow{collecting};
    auto stopCollecting = [&]() {
        if (collecting) IxarFile::stopCollectingPendingDeletes();
        collecting = false;
    };
    int oldIndex = -1;
    // A refusal: the log line, the end of the file-deletion collection and
    // 9043 with the version's name; with unlock and restore as asked.
    auto refuse = [&](int line, int severity, bool withUnlock, bool withRestore) {
        ERROR_lprintf("returning AE_cannot_delete_dataset from line %d of %s\n", line, __FILE__);
        stopCollecting();
        if (withRestore) {
            RevisionAnchor* a = anchor();
            if (a && a->lock(0) == status_t::OK && a->insert(T, oldIndex) == status_t::OK) a->save();
        }
        if (withUnlock) unlock();
        ERROR_store(severity, kCannotDelete, idName());
        return status_t::NOT_OK;
    };
    auto fail = [&]() {
        stopCollecting();
        return status_t::NOT_OK;
    };

    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        ERROR_store(3, kCannotDelete, idName());
        return status_t::NOT_OK;
    }
    int n = a->size();
    bool chainHead = n > 1 && T == version0Tag();
    String headName;
    std::string headString;
    tag_t headType = NULLTAG;
    char* indexKey = nullptr;
    if (chainHead) {
        askName(headName);
        const char* os = objectString();
        headString = os ? os : "";
        headType = askType();
#if !AE_EARLIER_BUILD
        QRY_index_rt_validate_delete(T, &indexKey);
#endif
    }
    // The key is handed out for this deletion alone.
    struct KeyGuard {
        char*& key;
        ~KeyGuard() { SM_free(key); }
    } keyGuard{indexKey};

    if (checkMyAccess(1) != status_t::OK) return refuse(__LINE__, 2, false, false);
    // A version a tool has open is refused before anything is destroyed.
    if (busyCount > 0) return refuse(__LINE__, 3, false, false);

    if (IxarFile::startCollectingPendingDeletes() != status_t::OK) return status_t::NOT_OK;
    collecting = true;

    TagList records;
    if (IxarExportRecord::find(T, records) != status_t::OK) return fail();
    if (records.size() > 0) {
        if (T == version0Tag() || T == a->latestTag()) {
            ERROR_store(3, kDeleteBlocked, idName());
            return fail();
        }
        if (records.destroyInstances() != status_t::OK) return fail();
    }
    records.clear();
    if (PublicationAuditRecord::find(T, records) != status_t::OK) return fail();
    if (records.destroyInstances() != status_t::OK) return fail();
    if (Project::preprocessForDelete(T) != status_t::OK) return fail();
    if (DMI__destroy_image_markup(T) != 0) return refuse(__LINE__, 3, false, false);
    if (checkReferenced() != status_t::OK) return refuse(__LINE__, 2, false, false);

    if (lockForDelete() != status_t::OK) {
        ERROR_lprintf("returning AE_cannot_delete_dataset from line %d of %s\n", __LINE__, __FILE__);
        ERROR_store(3, ERROR_store_ask_last_ifail() == 7027 ? kDeleteBlocked : kCannotDelete, idName());
        return fail();
    }
    settleRealRevision();

    if (realRevision_ == 0 && n > 2) {
        if (purge() != status_t::OK) return refuse(__LINE__, 3, true, false);
        n = a->size();
        if (n > 2) return refuse(__LINE__, 3, true, false);
    }

    enum class Case { Middle, Latest, Pair, Only } kind = Case::Middle;
    Dataset* other = nullptr;
    if (n >= 3 && T == a->latestTag()) {
        kind = Case::Latest;
    } else if (n == 2) {
        kind = Case::Pair;
        other = realRevision_ == 0 ? last() : version0();
        if (!other || other->checkMyAccess(1) != status_t::OK || other->checkReferenced() != status_t::OK)
            return refuse(__LINE__, 3, true, false);
    } else if (n == 1) {
        kind = Case::Only;
        if (WorkspaceObject::okToDeleteRES() != status_t::OK) return refuse(__LINE__, 3, true, false);
    }

    if (a->index(T, &oldIndex) != status_t::OK) return refuse(__LINE__, 3, true, false);
    if (!a->isLocked()) {
        ae::ProtectMark mark;
        if (a->lockForDelete() != status_t::OK) {
            const bool heldForModify = ERROR_store_ask_last_ifail() == 51010;
            mark.clear();
            if (!heldForModify) return refuse(__LINE__, 3, true, false);
            if (a->lock(0) != status_t::OK) return refuse(__LINE__, 3, true, false);
        } else {
            mark.clear();
        }
    }
    if (a->remove(T) != status_t::OK) {
        if (ERROR_store_ask_last_ifail() != 7006) return refuse(__LINE__, 3, true, false);
        ERROR_store_forget_last_error();
    }
    if (a->save() != status_t::OK) return refuse(__LINE__, 3, true, false);

    Set referenced(32);
    // From the saved removal of the entry to the dataset's own deletion, an
    // exception must not leave the chain without a version that still
    // exists: the entry goes back before the exception goes on.
    try {
        bool allLocal = true;
        if (localReferences(&allLocal) != status_t::OK) {
#if AE_EARLIER_BUILD
            return refuse(__LINE__, 3, true, true);
#else
            if (!ERROR_store_ask_had_error(515177)) return refuse(__LINE__, 3, true, true);
            ERROR_store_clear();
            allLocal = false;
#endif
        }
        if (allLocal && getReferences(&referenced) != status_t::OK) return refuse(__LINE__, 3, true, true);

        if (busyCount > 0 || WorkspaceObject::destroy() != status_t::OK) return refuse(__LINE__, 3, false, true);
    } catch (const Vorn::Error::Exception&) {
        refuse(__LINE__, 3, false, true);
        throw;
    }
    if (deleteReferences(&referenced) != status_t::OK) return refuse(__LINE__, 3, false, false);

    switch (kind) {
    case Case::Only:
        removeRESAuditFile();
        removeBasedOnReln();
        Tag(a->tag()).destroy();
        break;
    case Case::Latest: {
        POMObject* latestObject = a->latestObject();
        Dataset* newLatest = latestObject && latestObject->areYouA("Dataset") ? static_cast<Dataset*>(latestObject)
                                                                             : nullptr;
        Dataset* v0 = version0();
        if (!newLatest || !v0) return refuse(__LINE__, 3, false, false);
        bool lockedHere = false;
        if (!v0->isLocked()) {
            if (v0->lockForDelete() != status_t::OK) return refuse(__LINE__, 3, false, false);
            lockedHere = true;
        }
        tag_t v0Tag = v0->tag();
        if (v0->copyFrom(newLatest) != status_t::OK || POM_save_instances(1, &v0Tag, 0) != 0 ||
            deleteReferences(&referenced) != status_t::OK)
            return refuse(__LINE__, 3, false, false);
        if (lockedHere) v0->POMObject::refresh(0, 0);
        break;
    }
    case Case::Pair:
        if (Tag(other->tag()).destroy() != 0) {
            stopCollecting();
            ERROR_store(3, kCannotDelete, idName());
            return status_t::NOT_OK;
        }
        break;
    case Case::Middle:
        break;
    }

    collecting = false;
    if (IxarFile::stopCollectingPendingDeletes() != status_t::OK) return status_t::NOT_OK;

    if (chainHead) {
        IxarEventManager::postDeleteEvent(T, "__Delete", headType, nullptr, headName.chars(), nullptr,
                                          headString.c_str());
#if !AE_EARLIER_BUILD
        if (indexKey) QRY_index_rt_delete(indexKey);
#endif
    }
    return status_t::OK;
}

status_t Dataset::checkReferenced() {
    const tag_t T = tag();
    settleRealRevision();
    if (realRevision_ == 0) {
        if (!relationTypesBound.current()) relationTypesFound = false;
        if (!relationTypesFound) {
            if (int rc = lookUpRelationType("IXAR_Rendering", &renderingType)) return storeAndFail(rc);
            if (int rc = lookUpRelationType("IXAR_Drawing", &drawingType)) return storeAndFail(rc);
            relationTypesFound = true;
        }
        const char* typeName = type();
        std::string name = typeName ? typeName : "";
        TagList relations;
        if (name == "Pellorin") {
            if (int rc = IxarRelation::listRelations(NULLTAG, T, renderingType, relations)) return storeAndFail(rc);
            if (relations.destroyInstances() != status_t::OK) return status_t::NOT_OK;
        } else if (name == "KXMASTER" || name == "KXPART") {
            relations.clear();
            if (IxarRelation::listRelations(T, NULLTAG, drawingType, relations) == 0) {
                for (tag_t r : relations.tags()) {
                    IxarRelation* relation = nullptr;
                    if (Tag(r).object(&relation) != status_t::OK) return status_t::NOT_OK;
                    tag_t drawing = NULLTAG;
                    if (int rc = relation->askSecondary(&drawing)) return storeAndFail(rc);
                    if (int rc = Tag(r).destroy()) return storeAndFail(rc);
                    if (Tag(drawing).destroy() != 0) return status_t::NOT_OK;
                }
            } else {
                ERROR_store_forget_last_error();
            }
        }
        relations.clear();
        if (IxarRelation::listRelations(T, NULLTAG, renderingType, relations) == 0) {
            for (tag_t r : relations.tags()) {
                IxarRelation* relation = nullptr;
                if (Tag(r).object(&relation) != status_t::OK) return status_t::NOT_OK;
                tag_t rendering = NULLTAG;
                if (int rc = relation->askSecondary(&rendering)) return storeAndFail(rc);
                if (int rc = Tag(r).destroy()) return storeAndFail(rc);
                // The rendering goes with its last relation: one that other
                // datasets still render stays.
                TagList others;
                if (int rc = IxarRelation::listRelations(NULLTAG, rendering, renderingType, others))
                    return storeAndFail(rc);
                if (others.size() == 0 && Tag(rendering).destroy() != 0) return status_t::NOT_OK;
            }
        } else {
            ERROR_store_forget_last_error();
        }
    }
    int c = 0;
    TagList primaries, memberships;
    if (noOfReferencers(&c) != status_t::OK) return status_t::NOT_OK;
    if (IxarRelation::listPrimaryRelations(T, NULLTAG, primaries) != status_t::OK) return status_t::NOT_OK;
    if (Project::askRelatedPORObjects(T, memberships) != status_t::OK) return status_t::NOT_OK;
    // The one referencer allowed besides those the deletion takes with it is
    // the chain's anchor.
    if (c - primaries.size() - memberships.size() != 1) {
        whereReferencedToError();
        ERROR_store(3, POM_referenced_in_session);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// A version between version 0 and the latest is answered with OK directly; only the two ends of
// the chain ask the base class.
status_t Dataset::okToDeleteRES() const {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        ERROR_store(3, kCannotDelete, const_cast<Dataset*>(this)->idName());
        return status_t::NOT_OK;
    }
    settleRealRevision();
    if (tag() == a->latestTag() || realRevision_ == 0) return WorkspaceObject::okToDeleteRES();
    return status_t::OK;
}

status_t Dataset::removeRESAuditFile() {
    if (anchorCache.tag() == NULLTAG && rev_chain_anchor.getValue() == NULLTAG) return status_t::OK;
    tag_t anchorTag = anchorCache.tag() != NULLTAG ? anchorCache.tag() : rev_chain_anchor.getValue();
    tag_t file = NULLTAG;
    if (RES_ask_audit_file(anchorTag, &file) != 0) {
        ERROR_store_clear();
        return status_t::OK;
    }
    if (file == NULLTAG) return status_t::OK;
    // The file is destroyed only if its relationship could be deleted first; errors of either step
    // are cleared, since this method answers OK on every path.
    if (RES__delete_audit_relationship(anchorTag, file) != 0 || Tag(file).destroy() != 0) ERROR_store_clear();
    return status_t::OK;
}

status_t Dataset::removeRESAuditFile(tag_t) { return status_t::OK; }

status_t Dataset::getReferences(Set* set) {
    if (!set) {
#if !AE_EARLIER_BUILD
        ERROR_store(3, 26003);
#endif
        return status_t::NOT_OK;
    }
    for (int i = size() - 1; i >= 0; --i) {
        AENamedReference* ref = reference(i);
        if (!ref) continue;
        tag_t target = ref->referencedObject;
        delete ref;
        if (target == NULLTAG) continue;
        POMObject* object = nullptr;
        if (Tag(target).object(&object) != status_t::OK || !object) {
#if !AE_EARLIER_BUILD
            if (ERROR_store_ask_had_error(515177)) {
                ERROR_store_clear();
                continue;
            }
#endif
            ERROR_store(3, 9149, idName());
            return status_t::NOT_OK;
        }
        set->add(object);
    }
    return status_t::OK;
}

status_t Dataset::deleteReferences(Set* set) {
    std::vector<EIMObject*> destroyed;
    for (EIMObject* element : *set) {
        POMObject* object = static_cast<POMObject*>(element);
        if (!object) continue;
        int n = 0;
        if (POMObject::noOfReferencersIgnoringIXRs(object->tag(), &n) != status_t::OK) return status_t::NOT_OK;
        if (n > 1) continue;
        if (Tag(object->tag()).destroy() == 0) {
            destroyed.push_back(element);
            continue;
        }
        int first = ERROR_store_ask_last_ifail();
        int code = first;
        if (code == 28006) {
            ERROR_store_forget_last_error();
            code = ERROR_store_ask_last_ifail();
        }
        if (code == 14104 || code == 28006) {
            ERROR_store_forget_last_error();
            code = ERROR_store_ask_last_ifail();
        }
        // Still referenced, or another user's object that this user may not
        // delete (a file a Save As copy shared with its source): it stays.
        if (code == 515109 || code == 515110 || code == AM_no_write_access) {
            ERROR_store_forget_last_error();
            continue;
        }
        ERROR_store(3, first);
        return status_t::NOT_OK;
    }
    for (EIMObject* element : destroyed) set->remove(element);
    return status_t::OK;
}
