// The dataset's side of the export and import between sites: its named
// references registered with the engine, shared files and part-attribute
// forms replaced by private copies before ownership moves, replica
// references of a remote check-in, the site of references that follow a
// version, archiving, and the question of what changed since the last export.

#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "frame/bypass_privilege_guard.h"
#include "frame/protect_mark.h"
#include "platform/bier.h"
#include "platform/collections.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/journal.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_codes.h"
#include "platform/records.h"
#include "platform/sites.h"
#include "platform/user_exits.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Stored at severity 3 with idName() by the fail helper of exportThis, and also handed to the
// transfer's report when a private copy cannot be made.
const int kExportFailed = 9165;
const int kRepointFailed = 9166;

// A null value matches nothing, so an object without a type simply fails the test and callers need
// no null check of their own.
bool isExactly(const char* value, const char* expected) { return value && std::strcmp(value, expected) == 0; }

// Gives null for a null object and for one that is not a WorkspaceObject; isExactly then reads
// that null as no match.
const char* typeOf(POMObject* o) {
    WorkspaceObject* w = o && o->areYouA("WorkspaceObject") ? static_cast<WorkspaceObject*>(o) : nullptr;
    return w ? w->objectType().getValue() : nullptr;
}

// Any one of the three options asks for registration. The skip-copy option therefore still
// registers the references and only turns off the private copies made later in exportThis.
bool anyNamedRefOption(const Bier* b) {
    return b->option(BIER_OPT_NAMED_REFS) || b->option(BIER_OPT_NAMED_REFS_SKIP_COPY) ||
           b->option(BIER_OPT_NAMED_REFS_REPORT);
}

// Registers the referenced objects as named-reference files, optional when
// version 0 of the chain is.
status_t registerReferences(Bier* transfer, Dataset* v0, const std::vector<tag_t>& refs, bool examineOptional,
                            bool* optional) {
    *optional = false;
    // The optional flag is asked of version 0 and applied to all the references, so without that
    // version nothing can be registered.
    if (!v0) return status_t::NOT_OK;
    status_t asked = transfer->askOptional(v0->tag(), optional);
    // Export passes examineOptional as true and stops when the question fails; import passes false
    // and carries on with whatever the flag holds.
    if (examineOptional && !asked.ok()) return status_t::NOT_OK;
    for (tag_t t : refs) {
        if (!t) continue;
        if (!transfer->addNamedReferenceFile(t).ok()) return status_t::NOT_OK;
        // An optional reference is registered twice, first as a named-reference file and then as
        // an optional one. Null tags were skipped above and reach neither list.
        if (*optional && !transfer->addOptionalFile(t).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

// The referenced objects in reference order, hidden references included.
std::vector<tag_t> referencedTags(const Dataset*, const POMTagList& list) {
    // Returns a snapshot in list order, null tags included, so callers that cannot take a null
    // must test for it.
    std::vector<tag_t> out;
    for (int i = 0; i < list.length(); ++i) out.push_back(list.at(i));
    return out;
}

// The object of a referenced tag: 1 with *o set, 0 when it was deleted (the
// reference is passed over, nothing left on the error store), -1 on failure.
int referencedObject(tag_t t, POMObject** o) {
    *o = nullptr;
    // A load that reports success but yields no object does not count as found; it falls through
    // to the check of the last error code.
    if (Tag(t).object(o).ok() && *o) return 1;
    // The decision rests on the last code on the store, so nothing may store another error between
    // the load and this test. Codes other than a deleted object are left there for the caller.
    if (ERROR_store_ask_last_ifail() == POM_object_deleted) {
        ERROR_store_clear();
        return 0;
    }
    return -1;
}

}  // namespace

// Works in five ordered steps: register the references, replace shared objects by copies, exclude
// what must not travel, push replica references, then run the base export. The base call comes
// last because the earlier steps settle what the transfer contains. A null transfer goes straight
// to the base class.
status_t Dataset::exportThis(Bier* transfer) {
    if (!transfer) return WorkspaceObject::exportThis(transfer);
    const bool report = transfer->option(BIER_OPT_NAMED_REFS_REPORT);
    bool optional = false;
    // The flag is captured by reference, so the report carries the value registration found. A
    // NULLTAG suppresses the report line but not the stored error. Callers pass
    // ERROR_store_ask_last_ifail() as an argument, which is evaluated before kExportFailed is
    // stored, so the report shows the cause and not this code.
    auto fail = [&](tag_t reportTag, int reportCode) {
        if (report && reportTag) transfer->addToReport(reportTag, reportCode, optional, nullptr);
        ERROR_store(3, kExportFailed, idName());
        return status_t::NOT_OK;
    };

    // 1. Registration of the named references.
    if (anyNamedRefOption(transfer) && (transfer->askExpDatasetRefs() || transfer->transferring()) &&
        !registerReferences(transfer, version0(), referencedTags(this, ref_list), true, &optional).ok())
        return status_t::NOT_OK;

    // 2. Shared files and part-attribute forms become private copies before
    // ownership moves, so the transfer never carries another chain's object.
    if (transfer->transferring()) {
        // Forms are candidates for copying only when this dataset is itself a KXMASTER; files are
        // candidates in a dataset of any type.
        const bool master = size() > 0 && isExactly(objectType().getValue(), "KXMASTER");
        // The index serves both ref_list and reference(i), so the two must stay in the same order.
        // The list is read live because the loop body repoints entries.
        for (int i = 0; i < ref_list.length(); ++i) {
            tag_t candidate = ref_list.at(i);
            POMObject* o = nullptr;
            if (!Tag(candidate).object(&o).ok() || !o) {
                if (ERROR_store_ask_last_ifail() == POM_object_deleted) {
                    ERROR_store_clear();
                    continue;
                }
                return fail(tag(), ERROR_store_ask_last_ifail());
            }
            // Tested after the load on purpose or not, the order matters: a reference whose target
            // fails to load for a reason other than deletion still fails the export, even when no
            // copies are wanted.
            if (transfer->option(BIER_OPT_NAMED_REFS_SKIP_COPY)) continue;
            if (transfer->isExportForRemoteCheckin()) {
                bool local = false;
                if (!POMObject::isLocal(candidate, &local).ok()) return status_t::NOT_OK;
                // In a remote check-in, an object of another site is copied only when the transfer
                // already includes it as a replica reference.
                if (!local && !transfer->isIncludedReplicaTagReference(candidate)) continue;
            }
            const bool isFile = o->areYouA("IxarFile") != 0;
            const bool isForm = !isFile && master && o->areYouA("Form") && isExactly(typeOf(o), "KXPartAttributesForm");
            if (!isFile && !isForm) continue;
            TagList referencers;
            if (!POMObject::pomWhereReferenced(candidate, referencers).ok()) return fail(NULLTAG, 0);
            // With at most one referencer no second object can share the candidate, so the
            // referencers need not be loaded.
            if (referencers.size() <= 1) continue;
            // Sharing means use by another chain. A file named by versions 1 and 2 of this chain
            // has two referencers with the same anchor, so the flag stays false and no copy is
            // made; one dataset with a different anchor sets it.
            bool shared = false;
            for (tag_t r : referencers.tags()) {
                POMObject* ro = nullptr;
                if (!Tag(r).object(&ro).ok() || !ro) return fail(NULLTAG, 0);
                if (!ro->areYouA("Dataset")) continue;
                // For a form, only KXMASTER datasets count as sharers; datasets of other types
                // that name it do not force a copy.
                if (isForm && !isExactly(typeOf(ro), "KXMASTER")) continue;
                if (static_cast<Dataset*>(ro)->anchorTag() != anchorTag()) shared = true;
            }
            if (!shared) continue;

            // The private copy.
            tag_t copyTag = NULLTAG;
            if (isFile) {
                IxarFile* old = static_cast<IxarFile*>(o);
                // The two names have different owners' rules: the old one is released with
                // delete[], the new one with SM_free. Both are released before the result is
                // tested, so the failure return leaks neither.
                char* oldName = old->fileName();
                char* newName = USER_rev_file_name(oldName);
                IxarFile* made = nullptr;
                status_t s = IxarFile::createInstance(old->fileType(), newName, &made);
                delete[] oldName;
                SM_free(newName);
                if (!s.ok() || !made) return fail(candidate, kExportFailed);
                // Content first, then save, then unlock; a failed step skips the ones after it and
                // its status reaches the check below.
                s = made->copyIn(old);
                if (s.ok()) s = made->save();
                if (s.ok()) s = made->unlock();
                if (!s.ok()) return fail(candidate, ERROR_store_ask_last_ifail());
                copyTag = made->tag();
            } else {
                // The cast gives the null a definite pointer type, which selects the copy overload
                // taking a string.
                WorkspaceObject* made = static_cast<WorkspaceObject*>(o)->copy(static_cast<const char*>(nullptr));
                if (!made || !made->areYouA("Form") || !static_cast<Form*>(made)->completeCopy().ok() ||
                    !made->unlock().ok())
                    return fail(candidate, kExportFailed);
                copyTag = made->tag();
            }

            // This version names the copy, then every other version of the chain.
            status_t s = status_t::NOT_OK;
            {
                // The braces limit the guard to the repointing of references; it ends before the
                // result is checked and the export goes on.
                ae::BypassPrivilegeGuard bypass;
#if AE_EARLIER_BUILD
                if (bypass.code() != 0) return fail(NULLTAG, 0);
#endif
                // The caller owns the object reference(i) returns, hence the unique_ptr. If it is
                // null, s keeps its initial NOT_OK and the export fails below.
                std::unique_ptr<AENamedReference> ref(reference(i));
                if (ref) {
#if AE_EARLIER_BUILD
                    status_t locked = lock(0);
#else
                    // A dataset owned by another site is locked through lockForDelete instead of
                    // the ordinary lock.
                    status_t locked = isLocal() ? lock(0) : lockForDelete();
#endif
                    if (locked.ok()) {
                        s = replaceReference(ref.get(), ref->referenceName, copyTag, ref->referenceType);
                        if (s.ok()) s = saveMe(true);
                        // Runs after a failed replacement or save as well, so a lock obtained here
                        // is given back while s keeps the failure.
                        unlock();
                    }
                    // The other versions are touched only once this one is saved. The chain walk
                    // compares tags, so entries that already name the copy are passed over.
                    if (s.ok() && !replaceOtherRefsOnExport(candidate, copyTag).ok()) s = status_t::NOT_OK;
                }
            }
            if (!s.ok()) return fail(candidate, ERROR_store_ask_last_ifail());
            // The changed references travel.
            if (!transfer->dataFile()->add(tag()).ok()) return fail(NULLTAG, 0);
        }
    }

    // 3. Neither ownership nor dataset references travel: the referenced
    // objects stay out of the transfer.
    if (!transfer->transferring() && !transfer->askExpDatasetRefs()) {
        Collection excluded(32);
        excluded.set_managed(1);
        for (tag_t t : referencedTags(this, ref_list))
            if (t) excluded.add(new CollectibleTag(t));
        // The transfer is called only when there is something to exclude; a dataset with no
        // references skips it.
        if (!excluded.isEmpty() && !transfer->excludeObjects(excluded).ok()) return status_t::NOT_OK;
    }

    // 4. A remote check-in: the anchor and the references of other sites
    // travel as included replica references.
    int pushedAt = -1;
#if !AE_EARLIER_BUILD
    if (transfer->isExportForRemoteCheckin()) {
        bool checkedOut = false;
        if (!transfer->isRemoteCheckout(anchorTag(), &checkedOut).ok()) return status_t::NOT_OK;
        // Replica references are gathered only if the anchor, which stands for the whole chain, is
        // remotely checked out.
        if (checkedOut) {
            Collection refs(32);
            refs.set_managed(1);
            refs.add(new CollectibleTag(anchorTag()));
            // A flag carries the failure out of the loop and the inner block, so the return
            // happens after the mark's scope has closed.
            bool failed = false;
            {
                ae::ProtectMark discard;
                for (tag_t t : referencedTags(this, ref_list)) {
                    POMObject* o = nullptr;
                    int found = referencedObject(t, &o);
                    if (found == 0) continue;
                    if (found < 0) {
                        failed = true;
                        break;
                    }
                    bool local = false;
                    if (!POMObject::isLocal(t, &local).ok()) {
                        failed = true;
                        break;
                    }
                    // Three kinds stay out: local objects, files, and references the transfer
                    // already includes, which would otherwise be pushed a second time.
                    if (!local && !o->areYouA("IxarFile") && !transfer->isIncludedReplicaTagReference(t))
                        refs.add(new CollectibleTag(t));
                }
            }
            if (failed) return status_t::NOT_OK;
            // The returned position is kept for the matching pop; a value below zero means there
            // is nothing to pop.
            pushedAt = transfer->pushIncludedReplicaTagReferences(refs);
        }
    }
#endif

    // 5. The platform's own export.
    status_t s = WorkspaceObject::exportThis(transfer);
    // Popped whether or not the base export succeeded, so the pushed references do not outlast
    // this dataset's export. The status returned is still that of the export.
    if (pushedAt >= 0) transfer->popIncludedReplicaTagReferences(pushedAt);
    return s;
}

// Registration comes before the base import and uses the same options as export. A null transfer
// skips it. Any base status other than OK is reduced to NOT_OK.
status_t Dataset::import(Bier* transfer) {
    JOURNAL_comment("Dataset::import");
    bool optional = false;
    if (transfer && anyNamedRefOption(transfer) &&
        !registerReferences(transfer, version0(), referencedTags(this, ref_list), false, &optional).ok())
        return status_t::NOT_OK;
    return WorkspaceObject::import(transfer).ok() ? status_t::OK : status_t::NOT_OK;
}

// Repoints the versions listed by the anchor from the old object to the new one, keeping each
// reference's name and type. It stops at the first version that cannot be loaded, locked, changed
// or saved.
status_t Dataset::replaceOtherRefsOnExport(tag_t oldObject, tag_t newObject) {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_store(3, kRepointFailed);
        return status_t::NOT_OK;
    }
    for (int v = 0; v < a->size(); ++v) {
        Dataset* version = nullptr;
        if (!Tag(a->at(v)).object<Dataset>("Dataset", &version).ok() || !version) {
            ERROR_store(3, kRepointFailed);
            return status_t::NOT_OK;
        }
        for (int i = 0; i < version->ref_list.length(); ++i) {
            // The tag is read afresh at each index, so a version naming the old object at indexes
            // 0 and 2 has both entries examined.
            if (version->ref_list.at(i) != oldObject) continue;
            std::unique_ptr<AENamedReference> ref(version->reference(i));
            // Starts as a failure, so a missing reference or a refused lock is reported without a
            // branch of its own.
            status_t s = status_t::NOT_OK;
            if (ref && version->lock(0).ok()) {
                s = version->replaceReference(ref.get(), ref->referenceName, newObject, ref->referenceType);
                if (s.ok()) s = version->saveMe(true);
                version->unlock();
            }
            if (!s.ok()) {
                ERROR_store(3, kRepointFailed);
                return status_t::NOT_OK;
            }
        }
    }
    return status_t::OK;
}

status_t Dataset::setReferencesSiteOwnership(Bier*, tag_t site) {
    for (tag_t t : referencedTags(this, ref_list)) {
        POMObject* o = nullptr;
        int found = referencedObject(t, &o);
        if (found == 0) continue;
        if (found < 0) return status_t::NOT_OK;
        POMImc* where = o->location();
        // An object already at the target site is left alone; one without a location, or at
        // another site, is moved. The transfer argument plays no part.
        if (!where || where->tag() != site) {
            int rc = POM_set_instance_location(t, site);
            if (rc != 0) {
                ERROR_store(3, rc);
                return status_t::NOT_OK;
            }
        }
    }
    return status_t::OK;
}

status_t Dataset::updateArchived(Bier* transfer) {
    RevisionAnchor* a = anchor();
    if (!a) return status_t::NOT_OK;
    // One collection gathers from all versions. It is handed on only after the last version
    // succeeded, so a failure midway returns before deleteArchived is reached.
    Collection archived(32);
    archived.set_managed(1);
    for (int v = 0; v < a->size(); ++v) {
        POMObject* o = nullptr;
        if (!Tag(a->at(v)).object(&o).ok() || !o || !o->areYouA("Dataset")) return status_t::NOT_OK;
        if (!static_cast<Dataset*>(o)->updateArchivedVersion(transfer, &archived).ok()) return status_t::NOT_OK;
    }
    // Handed to the platform, then emptied with the collection's end.
    if (!archived.isEmpty()) deleteArchived(&archived);
    return status_t::OK;
}

// Locks the version, updates its attributes and archive information, saves, then unlocks. The
// transfer must not be null, since it is dereferenced here.
status_t Dataset::updateArchivedVersion(Bier* transfer, Collection* archived) {
    // The version's lock is given back on every way out (a failure used to
    // leave it locked).
    status_t s = refreshMe(1, 0);
    if (s.ok()) s = updateArchivedAttr(transfer, archived);
    if (s.ok()) s = updateArchiveInfo(transfer->archiveInfo(), transfer->archiveDate());
    if (!s.ok()) {
        // The result of this release is ignored so that the caller gets the status of the step
        // that failed.
        refreshMe(0, 0);
        return s;
    }
    s = saveMe(false);
    if (!s.ok()) {
        refreshMe(0, 0);
        return s;
    }
    return refreshMe(0, 0);
}

// Finds the latest matching export record for each target site, then compares the dates of the
// anchor and of the references with those records.
status_t Dataset::modifiedSinceLastExport(Bier* transfer, TagList& modified) {
    if (!WorkspaceObject::modifiedSinceLastExport(transfer, modified).ok()) return status_t::NOT_OK;
    TagList sites;
    if (!transfer->askTargetSites(sites).ok()) return status_t::NOT_OK;
    TagList records;
    auto note = [&](tag_t t) {
        // The index test keeps duplicates out of the caller's list, while the transfer is told on
        // every call.
        if (modified.index(t) < 0) modified.add(t);
        return transfer->addToModifiedSinceLastExportList(t);
    };
    for (tag_t site : sites.tags()) {
        TagList mine;
        if (!IxarExportRecord::find(tag(), mine).ok()) return status_t::NOT_OK;
        tag_t found = NULLTAG;
        for (tag_t r : mine.tags()) {
            IxarExportRecord* x = nullptr;
            if (!Tag(r).object<IxarExportRecord>(&x).ok()) return status_t::NOT_OK;
            // There is no break, so the last match wins: with records for sites 5, 8 and 5, site 5
            // gets the third.
            if (x->targetSite() == site) found = r;
        }
        // No record means the dataset was never recorded as exported to that site. The dataset
        // itself is noted and the search ends, since no export date exists to compare with.
        if (!found) {
            note(tag());
            return status_t::OK;
        }
        records.add(found);
    }
    // The anchor's modification date answers for the chain, and it is the anchor that is noted,
    // not this version.
    RevisionAnchor* a = anchor();
    bool changed = false;
    if (!a || !modifiedSinceLastDSExport(a, records, &changed).ok()) return status_t::NOT_OK;
    if (changed) note(a->tag());
    Set refs(32);
    if (!getReferences(&refs).ok()) return status_t::NOT_OK;
    for (int i = 0; i < refs.count(); ++i) {
        EIMObject* e = refs.at(i);
        POMObject* o = nullptr;
        if (!e || !Tag(e->objectTag()).object(&o).ok() || !o) return status_t::NOT_OK;
        if (o->areYouA("WorkspaceObject")) {
            // A workspace object answers for itself and adds to the same list, so its own class
            // decides what counts as changed.
            static_cast<WorkspaceObject*>(o)->modifiedSinceLastExport(transfer, modified);
            continue;
        }
        // The date comparison needs a POMAppObject; this test makes the cast below valid and
        // passes over objects of other kinds.
        if (!o->areYouA("POM_application_object")) continue;
        bool refChanged = false;
        if (!modifiedSinceLastDSExport(static_cast<POMAppObject*>(o), records, &refChanged).ok()) return status_t::NOT_OK;
        if (refChanged) note(o->tag());
    }
    return status_t::OK;
}

// True when the object changed after at least one of the recorded exports. With no records, as
// when there are no target sites, the answer is false.
status_t Dataset::modifiedSinceLastDSExport(POMAppObject* object, TagList records, bool* modified) {
    *modified = false;
    date_s changed{};
    if (!object->askDateLastModified(changed).ok()) return status_t::NOT_OK;
    int n = 0;
    tag_t* list = nullptr;
    // The array belongs to this method from here on, so each return below frees it first.
    if (!records.list(&n, &list).ok()) return status_t::NOT_OK;
    for (int i = 0; i < n; ++i) {
        IxarExportRecord* x = nullptr;
        if (!Tag(list[i]).object<IxarExportRecord>(&x).ok()) {
            SM_free(list);
            return status_t::NOT_OK;
        }
        date_s exported{};
        if (!x->askLastExportDate(exported).ok()) {
            SM_free(list);
            return status_t::NOT_OK;
        }
        int order = 0;
        POM_compare_dates(changed, exported, &order);
        // Only a strictly later change counts. Changed at 12:00 and exported at 13:00 and 11:00,
        // the first record decides nothing and the second sets the flag; equal times give 0 and
        // leave it false.
        if (order > 0) {
            *modified = true;
            SM_free(list);
            return status_t::OK;
        }
    }
    SM_free(list);
    return status_t::OK;
}
