// Save As: a dataset copied into a new dataset that starts a version chain
// of its own. The copy takes the new name and becomes version 0 of a new
// anchor with the source's keep limit; it gets its own copies of the forms
// the source references and, where the source's files may not be written
// (the source is released, or a file lives at another site), its own copies
// of those files. A based-on relation ties the new chain to the source's,
// and "__Save_As" is posted for the source's version 0.
//
// The copy itself is not saved: its first save also saves the new anchor
// and the relation. Form and file copies are saved at once, so the whole
// copy runs under one markpoint: a Save As that fails leaves nothing behind,
// neither saved copies nor objects in the cache.
//
// The current build reaches the work through the message "WSO_copy"; the
// earlier build runs it directly inside the platform's error-handler frame.
#include "ae/dataset.h"

#include "ae/dataset_itk.h"
#include "ae/revisionanchor.h"
#include "frame/bypass_privilege_guard.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "frame/trace.h"
#include "frame/database_bound.h"
#include "platform/collections.h"
#include "platform/error_handler.h"
#include "platform/error_store.h"
#include "platform/events.h"
#include "platform/exception.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_schema.h"
#include "platform/projects.h"
#include "platform/session.h"
#include "platform/sites.h"
#include "platform/user_exits.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

const int kNoCopy = 9172;
const int kArchived = 9009;
const int kNoFileCopy = 9166;
const int kUnexpected = 26003;
const size_t kRefNameSize = 33;

// The message identifier of "WSO_copy" and the class identifiers, asked once
// per open database.
#if !AE_EARLIER_BUILD
int copyMessageId = 0;
ae::DatabaseBound copyMessageBound;
#endif
int formClassId = 0;
int fileClassId = 0;
ae::DatabaseBound classIdsBound;

const char* text(const char* s) { return s ? s : ""; }

// Orders named references by the tag they refer to, as unsigned numbers.
int compareReferencedTags(const EIMObject* a, const EIMObject* b) {
    tag_t ta = static_cast<const AENamedReference*>(a)->referencedObject;
    tag_t tb = static_cast<const AENamedReference*>(b)->referencedObject;
    return ta < tb ? -1 : ta > tb ? 1 : 0;
}

// True when the collection holds a reference to the same object as `ref`.
bool holdsSameObject(const SortedCollection& refs, const AENamedReference* ref) {
    for (int i = 0; i < refs.count(); ++i)
        if (compareReferencedTags(refs.at(i), ref) == 0) return true;
    return false;
}

// Fills a class-identifier cache while it is empty; a failed lookup writes
// `failure` to the platform log.
bool cachedClassId(const char* cls, int* cache, const char* failure) {
    if (!classIdsBound.current()) formClassId = fileClassId = 0;
    if (*cache != 0) return true;
    int id = 0;
    if (POM_class_id_of_class(cls, &id) != 0 || id == 0) {
        ERROR_lprintf("%s", failure);
        return false;
    }
    *cache = id;
    return true;
}

}  // namespace

// ---- Calling order ----

tag_t Dataset::copy() {
    WorkspaceObject* made = copy(static_cast<const char*>(nullptr));
    return made ? made->tag() : NULLTAG;
}

#if AE_EARLIER_BUILD

WorkspaceObject* Dataset::copy(const char* newName) {
    bool suspended = Project::suspendUpdate(__FILE__, __LINE__);
    // A platform error raised inside fails the copy; what it made goes.
    ae::MarkpointGuard unit;
    Dataset* made = nullptr;
    if (unit.placed()) {
        ERROR_set_handler();
        made = copyDatasetP(newName);
        if (ERROR_cancel_handler() != 0) {
            ERROR_store(3, kUnexpected);
            made = nullptr;
        }
        if (made && !unit.release()) made = nullptr;
        if (!made) unit.rollBack();
    }
    if (suspended) Project::resumeUpdate();
    return made;
}

#else

WorkspaceObject* Dataset::copy(const char* newName) {
    if (!ae::cachedMessageId("WSO_copy", copyMessageId, copyMessageBound)) return nullptr;
    // Up to the copy in the caller's hands: a failure on the way back (or
    // an exception) takes what the handler made away again.
    ae::MarkpointGuard unit;
    if (!unit.placed()) return nullptr;
    tag_t made = NULLTAG;
    if (METHOD_execute(tag(), copyMessageId, tag(), newName, &made) != 0) return nullptr;
    WorkspaceObject* object = nullptr;
    if (made == NULLTAG || Tag(made).object(&object) != status_t::OK || !object) return nullptr;
    if (!unit.release()) return nullptr;
    return object;
}

int Dataset::c_copyMethod(METHOD_message_t*, METHOD_args_t args) {
    tag_t source = args.tagAt(0);
    const char* newName = static_cast<const char*>(args.pointerAt(1));
    tag_t* out = static_cast<tag_t*>(args.pointerAt(2));
    Dataset* d = nullptr;
    if (Tag(source).object(pomClassName(), &d) != status_t::OK || !d) return ERROR_store_ask_last_ifail();
    Dataset* made = d->copyNoMsg(newName);
    if (!made) {
        int code = ERROR_store_ask_last_ifail();
        if (code == 0) {
            ERROR_store(3, kUnexpected);
            code = kUnexpected;
        }
        return code;
    }
    if (out) *out = made->tag();
    return 0;
}

Dataset* Dataset::copyNoMsg(const char* newName) {
    bool suspended = Project::suspendUpdate(__FILE__, __LINE__);
    Dataset* made = nullptr;
    try {
        made = copyDatasetP(newName);
    } catch (const Vorn::Error::Exception& e) {
        e.report(__FILE__, __LINE__, 0);
        AE_TRACE("Caught unhandled error in Dataset::copy()\n");
        ERROR_store(3, kUnexpected);
        e.release(0);
        made = nullptr;
    }
    if (suspended) Project::resumeUpdate();
    return made;
}

#endif

// ---- The work ----

Dataset* Dataset::copyDatasetP(const char* newName) {
    // The text that tells which form is named after the source: one that
    // could not be read whole (its version was not settled) would name the
    // copy's forms wrong.
    const int storedBefore = ERROR_store_count();
    const char* idText = idName();
    if (!idText || ERROR_store_count() > storedBefore) return ae::withCode(static_cast<Dataset*>(nullptr));
    const std::string id = idText;
    if (okToCopy() != status_t::OK) {
        ERROR_store_initial_error(3, kNoCopy);
        return nullptr;
    }
    bool archived = false;
    isArchived(&archived);
    if (archived) {
        ERROR_store_initial_error(3, kArchived, id.c_str());
        return nullptr;
    }
    Dataset* made = nullptr;
    {
        // Everything made from here on goes again unless the copy succeeds.
        ae::MarkpointGuard unit;
        if (!unit.placed()) return nullptr;
        made = copyInto(newName, id.c_str());
        // A failure always carries a code, also where a step stored none.
        if (!made || !unit.release()) return ae::withCode(static_cast<Dataset*>(nullptr));
    }
    // The notice goes out once the copy is made; its outcome is not the
    // copy's: a refusal or a throw is dropped.
    try {
        IxarEventManager::postEvent(version0Tag(), IXAR_EVENT_save_as);
    } catch (const Vorn::Error::Exception&) {
    }
    return made;
}

Dataset* Dataset::copyInto(const char* newName, const char* id) {
    // The references to files the copy must not share, one per file.
    SortedCollection readOnly(compareReferencedTags);
    readOnly.set_managed(1);

    tag_t copyTag = WorkspaceObject::copy();
    if (copyTag == NULLTAG) return nullptr;
    Dataset* made = nullptr;
    if (Tag(copyTag).object(pomClassName(), &made) != status_t::OK || !made) return nullptr;
    // The holder, not the renaming of a chain: the copy is not in one yet.
    if (newName && made->objectName(newName) != status_t::OK) return nullptr;
    if (made->revision(0) != status_t::OK) return nullptr;
    made->realRevision(0);

    if (!cachedClassId(Form::pomClassName(), &formClassId, "Error getting the 'Form' Class Id") ||
        !cachedClassId(IxarFile::pomClassName(), &fileClassId, "Error getting the 'IxarFile' Class Id"))
        return nullptr;

    // Each reference is looked at for real: a step that fails fails the
    // copy, rather than leaving it quietly sharing the source's object.
    int count = 0;
    if (AE_ask_dataset_ref_count(copyTag, &count) != 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        int storedType = 0;
        if (made->ref_types.at(i, &storedType) != status_t::OK) return nullptr;
        if (storedType < 0) continue;  // a hidden reference stays as it is
        char refName[kRefNameSize] = {0};
        int refType = 0;
        tag_t target = NULLTAG;
        if (AE_find_dataset_named_ref(copyTag, i, refName, &refType, &target) != 0) return nullptr;
        if (target == NULLTAG) continue;
        int cls = 0;
        if (POM_class_of_instance(target, &cls) != 0) {
            ERROR_lprintf("Error getting the Reference's Class Id");
            return nullptr;
        }
        logical isForm = 0, isFile = 0;
        if (POM_is_descendant(formClassId, cls, &isForm) != 0) return nullptr;
        if (!isForm && POM_is_descendant(fileClassId, cls, &isFile) != 0) return nullptr;

        if (isForm) {
            Form* form = nullptr;
            if (Tag(target).object(Form::pomClassName(), &form) != status_t::OK || !form) return nullptr;
            // A form named after the source takes the copy's new name.
            const bool namedAfterSource = std::strcmp(text(form->name()), id) == 0;
            WorkspaceObject* copied = form->copy(namedAfterSource ? newName : nullptr);
            Form* formCopy = dynamic_cast<Form*>(copied);
            if (!formCopy) return nullptr;
            // The completion saves the form copy with data of its own, so
            // that it shares nothing with the source's form.
            if (formCopy->completeCopy() != status_t::OK) {
                ERROR_lprintf("Error Saving the New Form.");
                return nullptr;
            }
            // A copy still pointing at the source's form would be no copy:
            // the re-pointing must have reached this index.
            if (AE_replace_dataset_named_ref(copyTag, target, refName, refType, formCopy->tag()) != 0 ||
                made->ref_list.at(i) != formCopy->tag())
                return nullptr;
            const tag_t formCopyTag = formCopy->tag();
            if (formCopy->unlock() != status_t::OK) return nullptr;
            Tag(target).unload();
            Tag(formCopyTag).unload();
            continue;
        }
        if (!isFile) continue;

        POMObject* file = nullptr;
        if (Tag(target).object(&file) != status_t::OK || !file) return nullptr;
#if AE_EARLIER_BUILD
        const bool onlyRemote = true;
#else
        bool released = false;
        if (isReleased(&released) != status_t::OK) return nullptr;
        const bool onlyRemote = !released;
#endif
        if (onlyRemote) {
            // Then only a file that lives at another site may not be written here.
            if (file->refreshLocation() != status_t::OK) return nullptr;
            if (file->location() == POMImc::local()) continue;
        }
        std::unique_ptr<AENamedReference> ref(made->reference(i));
        if (!ref) return ae::withCode(static_cast<Dataset*>(nullptr));
        if (holdsSameObject(readOnly, ref.get())) continue;
        if (readOnly.add(ref.get()) != status_t::OK) return nullptr;
        ref.release();
    }

    // The new chain keeps the source chain's limit. One that cannot be read
    // fails the copy: the read would answer 0, and a chain with limit 0 is
    // trimmed to one older version at every save.
    RevisionAnchor* sourceAnchor = anchor();
    if (!sourceAnchor) return nullptr;
    RevisionAnchor* newAnchor = nullptr;
    if (RevisionAnchor::createInstance(sourceAnchor->keepLimit().getValue(), nullptr, nullptr, &newAnchor) !=
            status_t::OK ||
        !newAnchor)
        return nullptr;
    made->anchorCache = newAnchor->tag();
    if (made->rev_chain_anchor.assign(newAnchor->tag()) != status_t::OK) return nullptr;
    RevisionAnchor* own = made->anchor();
    if (!own || own->append(copyTag) != status_t::OK) return nullptr;

    if (createBasedOnReln(Tag(copyTag)) != status_t::OK) return nullptr;

    if (readOnly.count() > 0) {
        ae::ProtectMark discarded;
        if (made->replaceReadOnlyRefs(&readOnly) != status_t::OK)
            ERROR_note(__FILE__, __LINE__, "Unable to copy read-only IxarFile references, ifail = %d",
                       ERROR_store_ask_last_ifail());
    }
    return made;
}

status_t Dataset::replaceReadOnlyRefs(SortedCollection* refs) {
#if AE_EARLIER_BUILD
    logical held = 0;
    int code = loginUser::isByPassPrivilege(&held);
    if (code != 0) {
        ERROR_store(3, code);
        return status_t::NOT_OK;
    }
    bool granted = false;
    if (!held) {
        code = loginUser::grantByPassPrivilege();
        if (code != 0) {
            ERROR_store(3, code);
            return status_t::NOT_OK;
        }
        granted = true;
    }
    status_t s = replaceEachReadOnlyRef(refs);
    if (granted) loginUser::revokeByPassPrivilege();
    return s;
#else
    ae::BypassPrivilegeGuard bypass;
    return replaceEachReadOnlyRef(refs);
#endif
}

status_t Dataset::replaceEachReadOnlyRef(SortedCollection* refs) {
    // All or nothing: a failure leaves every reference as it was and no
    // private copy behind.
    ae::MarkpointGuard unit;
    if (!unit.placed()) return status_t::NOT_OK;
    for (int k = 0; k < refs->count(); ++k) {
        const tag_t shared = static_cast<AENamedReference*>(refs->at(k))->referencedObject;
        tag_t own = NULLTAG;
        // Every index that names the shared file gets the one private copy,
        // under that index's own name and type.
        for (int i = 0; i < size(); ++i) {
            if (ref_list.at(i) != shared) continue;
            int storedType = 0;
            if (ref_types.at(i, &storedType) != status_t::OK) return status_t::NOT_OK;
            if (storedType < 0) continue;  // a hidden reference stays as it is
            if (own == NULLTAG && privateFileCopy(shared, &own) != status_t::OK) return status_t::NOT_OK;
            std::unique_ptr<AENamedReference> here(reference(i));
            if (!here) return ae::withCode(status_t::NOT_OK);
            if (replaceReference(here.get(), here->referenceName, own, here->referenceType) != status_t::OK)
                return status_t::NOT_OK;
        }
    }
    return unit.release() ? status_t::OK : status_t::NOT_OK;
}

status_t Dataset::privateFileCopy(tag_t shared, tag_t* own) {
    *own = NULLTAG;
    IxarFile* old = nullptr;
    if (Tag(shared).object(IxarFile::pomClassName(), &old) != status_t::OK || !old) return status_t::NOT_OK;
    std::unique_ptr<char[]> oldName(old->fileName());
    // Freed also when the creation throws.
    std::unique_ptr<char, void (*)(void*)> newName(USER_rev_file_name(oldName.get()), SM_free);
    oldName.reset();
    IxarFile* copied = nullptr;
    status_t s = IxarFile::createInstance(old->fileType(), newName.get(), &copied);
    newName.reset();
    if (s != status_t::OK || !copied) {
        ERROR_store(3, kNoFileCopy, text(idName()));
        return status_t::NOT_OK;
    }
    *own = copied->tag();
    s = copied->copyIn(old);
    if (s.ok()) s = copied->save();
    if (s.ok()) s = copied->unlock();
    return s;
}
