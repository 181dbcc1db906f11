// The anchor's side of the export and import between sites: which versions
// travel with a chain, the purge before a remote check-in, and the merge of
// an incoming chain into the one kept here (versions in revision order, the
// highest revision never lower, the transferred access bits, location and
// owners, versions owned here marked so, the latest version saved in place).

#include "ae/revisionanchor.h"

#include "ae/dataset.h"
#include "frame/protect_mark.h"
#include "platform/bier.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/persistence.h"
#include "platform/pom_codes.h"
#include "platform/preferences.h"
#include "platform/relations.h"
#include "platform/session.h"
#include "platform/sites.h"

#include <memory>

namespace {

// Whether `t` is in the remembered set; added when asked and absent.
bool findOrAddTag(tag_t t, SortedSet& set, bool insert) {
    for (int i = 0; i < set.count(); ++i) {
        EIMObject* e = set.at(i);
        if (e && e->objectTag() == t) return true;
    }
    if (insert) set.add(new CollectibleTag(t));
    return false;
}

// The bypass privilege for one step of the import: asked (a failed query is
// noted and the step goes on as if it were held), granted when not held,
// revoked at the end only when granted here.
class StepBypass {
public:
    explicit StepBypass(bool wanted = true) {
        if (!wanted) return;
        logical held = 0;
        int rc = loginUser::isByPassPrivilege(&held);
        if (rc != 0) {
            ERROR_note(__FILE__, __LINE__, "Unable to check for bypass privilege, ifail = %d", rc);
            return;
        }
        if (!held) granted_ = loginUser::grantByPassPrivilege() == 0;
    }
    // A revocation that throws while a scope unwinds is the platform's
    // failure and is not let through (the code it stored stays).
    ~StepBypass() {
        if (!granted_) return;
        try {
            loginUser::revokeByPassPrivilege();
        } catch (...) {
        }
    }
    StepBypass(const StepBypass&) = delete;
    StepBypass& operator=(const StepBypass&) = delete;

private:
    bool granted_ = false;
};

tag_t siteOf(POMObject* o) {
    POMImc* s = o ? o->location() : nullptr;
    return s ? s->tag() : NULLTAG;
}

}  // namespace

status_t RevisionAnchor::exportThis(Bier* transfer) {
    if (!POMObject::exportThis(transfer).ok()) return status_t::NOT_OK;
    if (!transfer) return status_t::OK;
#if !AE_EARLIER_BUILD
    if (transfer->option(BIER_OPT_REMOTE_CHECKIN) && !exportThisRemoteCheckin(transfer).ok()) return status_t::NOT_OK;
#endif
    if (transfer->option(BIER_OPT_ALL_VERSIONS))
        return revisions.exportThis(transfer, BIER_EXPORTED_ATTRIBUTE).ok() ? status_t::OK : status_t::NOT_OK;
    // One version: version 0, or the latest when version 0 travels already.
    tag_t one = revisions.at(0);
    if (transfer->contains(one)) one = latestTag();
    return transfer->include(one).ok() ? status_t::OK : status_t::NOT_OK;
}

#if !AE_EARLIER_BUILD
status_t RevisionAnchor::exportThisRemoteCheckin(Bier*) {
    int scope = 0;
    PREF_ask_search_scope(&scope);
    PREF_set_search_scope(0);
    bool purge = Preferences::logicalValueOf("RCICO_purge_local_datasets_before_checkin", false);
    PREF_set_search_scope(scope);
    if (!purge) return status_t::OK;
    bool wasLocked = isLocked();
    status_t s = makeRoomLocalVersions(1, NULLTAG);
    if (s.ok()) {
        s = save();
        if (s.ok() && !wasLocked) s = unlock();
        return s;
    }
    if (!wasLocked && isLocked()) unlock();
    return s;
}
#endif

status_t RevisionAnchor::askRelatedObjects(TagList& related) {
    related.clear();
    return IxarRelation::listRelations(tag(), NULLTAG, NULLTAG, related) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t RevisionAnchor::import(Bier* transfer) {
    // 1. The transferred row.
    if (!POMAppObject::import(transfer).ok()) return status_t::NOT_OK;
    if (!transfer) return status_t::OK;
    tag_t self = tag();
    auto unreadableRevision = [&]() {
        ERROR_store(3, 26003, "revision");
        return status_t::NOT_OK;
    };
    auto pomFail = [&](int rc) {
        pomStoreError(rc);
        return status_t::NOT_OK;
    };
#if !AE_EARLIER_BUILD
    // 2. The attribute identifier of the access bits, looked up for this
    // database at each import (identifiers differ between databases).
    int aclBitsId = 0;
    if (int rc = POM_attr_id_of_attr("acl_bits", "POM_application_object", &aclBitsId)) {
        ERROR_store(3, rc);
        return status_t::NOT_OK;
    }
#endif
    // 3. What came in.
    TagList imported;
    if (!revisions.getValues(imported).ok()) return status_t::NOT_OK;
    const int n = imported.size();
    const int importedHighest = highestRevision();
    logical isNew = 0;
    if (int rc = POM_is_newly_created(self, &isNew)) return pomFail(rc);

    // 4.
    tag_t restoreOwner = NULLTAG, restoreGroup = NULLTAG;
    const bool localRun = transfer->bierProcess() == 0;
    const tag_t siteTag = siteOf(this);
    if (!siteTag) return status_t::NOT_OK;

    // 5. An anchor that existed here: the site's chain, with the transferred
    // location, access bits and owners.
    if (!isNew) {
        tag_t importedOwner = NULLTAG, importedGroup = NULLTAG;
#if !AE_EARLIER_BUILD
        int aclBits = 0;
#endif
        if (localRun) {
#if !AE_EARLIER_BUILD
            logical isNull = 0;
            if (int rc = POM_ask_attr_int(self, aclBitsId, &aclBits, &isNull, nullptr)) return pomFail(rc);
            if (isNull) aclBits = 0;
#endif
            if (int rc = POM_ask_owner(self, &importedOwner, &importedGroup)) return pomFail(rc);
        }
        refresh(1, 0);
        if (siteOf(this) != siteTag)
            if (int rc = POM_set_instance_location(self, siteTag)) return pomFail(rc);
        if (localRun) {
#if !AE_EARLIER_BUILD
            if (int rc = POM_set_attr_int(1, &self, aclBitsId, aclBits)) return pomFail(rc);
#endif
            tag_t owner = NULLTAG, group = NULLTAG;
            if (int rc = POM_ask_owner(self, &owner, &group)) return pomFail(rc);
            if (!transfer->option(BIER_OPT_KEEP_OWNERS) && (owner != importedOwner || group != importedGroup)) {
                StepBypass bypass;
                if (int rc = POM_set_owners(1, &self, importedOwner, importedGroup)) return pomFail(rc);
                restoreOwner = importedOwner;
                restoreGroup = importedGroup;
            }
        }
    } else if (n > 1) {
        // 6. A new anchor keeps version 0; the versions that came in are
        // merged in below.
        int revisionsId = 0;
        if (int rc = POM_attr_id_of_attr("revisions", "RevisionAnchor", &revisionsId)) return pomFail(rc);
        if (int rc = POM_remove_from_attr(1, &self, revisionsId, 1, n - 1)) return pomFail(rc);
    }

    // 7. The versions that were here before (only when owners are restored).
    std::unique_ptr<TagList> before;
    if (restoreOwner || restoreGroup) {
        before.reset(new TagList);
        if (!revisions.getValues(*before).ok()) return status_t::NOT_OK;
    }

    // 8. Whether this site owns the chain.
    bool siteOwned = false;
    if (localRun && !transfer->askRecover()) {
        if (!isNew) {
            siteOwned = siteTag == POMImc::localTag();
        } else {
            int owningSite = 0;
            tag_t named = NULLTAG;
            logical isNull = 1;
            if (POM_attr_id_of_attr("owning_site", "POM_object", &owningSite) == 0 &&
                POM_ask_attr_tag(self, owningSite, &named, &isNull, nullptr) == 0)
                siteOwned = isNull || !named || named == siteTag;
            ERROR_store_clear();
        }
    }
    SortedSet remembered(nullptr, 10);
    remembered.set_managed(1);

    // 9. The merge, in revision order.
    bool scanComplete = false;
    for (int i = 0; i < n; ++i) {
        tag_t t = imported.at(i);
        if (transfer->contains(t)) {
            if (siteOwned) findOrAddTag(t, remembered, true);
            if (!transfer->include(t).ok()) return status_t::NOT_OK;
            if (before && before->contains(t)) before->remove(t);
            int at = -1;
            if (!revisions.index(t, &at).ok()) return status_t::NOT_OK;
            if (at != -1) continue;
            lock(0);
            Tag(t).recordBeingImported();
            WorkspaceObject* incoming = nullptr;
            if (!Tag(t).object<WorkspaceObject>(WorkspaceObject::pomClassName(), &incoming).ok() || !incoming)
                return status_t::NOT_OK;
            // A version whose revision cannot be read (an object the cache
            // could not bind whole) would be put out of order: it fails the import.
            const int incomingRev = incoming->revision();
            if (incomingRev == POM_unset_int) return unreadableRevision();
            bool inserted = false;
            int j = 1;
            for (; j < revisions.length(); ++j) {
                tag_t el = revisions.at(j);
                int code = Tag::isValid(el, WorkspaceObject::pomClassName());
                WorkspaceObject* stored = nullptr;
                if (code == 0 || code == POM_tag_not_available) {
                    if (!Tag(el).object<WorkspaceObject>(&stored).ok() || !stored) code = ERROR_store_ask_last_ifail();
                    else code = 0;
                } else {
                    ERROR_store(3, code);
                }
                if (code == POM_object_deleted) {
                    // A version gone meanwhile neither stops the merge nor gets a site.
                    if (siteOwned && !scanComplete) findOrAddTag(el, remembered, true);
                    ERROR_store_clear();
                    continue;
                }
                if (code != 0) return status_t::NOT_OK;
                if (siteOwned && !scanComplete) {
                    stored->refreshLocation();
                    if (siteOf(stored) == siteTag) findOrAddTag(el, remembered, true);
                }
                if (stored->revision() == POM_unset_int) return unreadableRevision();
                if (stored->revision() >= incomingRev) {
                    if (!revisions.putAt(t, j).ok()) return status_t::NOT_OK;
                    inserted = true;
                    break;
                }
            }
            ERROR_store_clear();
            if (j >= revisions.length() && !inserted) scanComplete = true;
            if (!inserted && !revisions.append(t).ok()) return status_t::NOT_OK;
        } else if (siteOwned) {
            // Listed but not sent: a version this site may own.
            ae::ProtectMark discard;
            POMObject* o = nullptr;
            if (!Tag(t).object(&o).ok() || !o) {
                int code = ERROR_store_ask_last_ifail();
                if (code == POM_tag_not_available || code == POM_object_deleted) findOrAddTag(t, remembered, true);
                else ERROR_note(__FILE__, __LINE__, "Unable to check if dataset revision is local, ifail = %d", code);
            } else {
                o->refreshLocation();
                if (siteOf(o) == siteTag) findOrAddTag(t, remembered, true);
            }
        }
    }

    // 10. The highest revision never goes down.
    if (importedHighest > highestRevision() && !highest_rev.assign(importedHighest).ok()) return status_t::NOT_OK;

    // 11. The merged chain is saved. An anchor that cannot be saved fails the
    // import: a success without it would lose the merge.
    const tag_t latest = latestTag();
    if (!save().ok()) return status_t::NOT_OK;

    // 12. Versions this site owns now are marked so, with their references.
    if (siteOwned) {
        ae::ProtectMark discard;
        StepBypass bypass;
        TagList all;
        revisions.getValues(all);
        for (tag_t el : all.tags()) {
            if (findOrAddTag(el, remembered, false)) continue;
            POMObject* o = nullptr;
            if (!Tag(el).object(&o).ok() || !o) {
                int code = ERROR_store_ask_last_ifail();
                if (code != POM_tag_not_available && code != POM_object_deleted)
                    ERROR_note(__FILE__, __LINE__, "Unable to check if dataset revision is local, ifail = %d", code);
                ERROR_store_clear();
                continue;
            }
            o->refreshLocation();
            if (siteOf(o) == siteTag || !o->areYouA("Dataset")) continue;
            if (int rc = POM_set_instance_location(el, siteTag))
                ERROR_note(__FILE__, __LINE__, "Unable to set dataset revision site ownership, ifail = %d", rc);
            if (!static_cast<Dataset*>(o)->setReferencesSiteOwnership(transfer, siteTag).ok()) {
                ERROR_note(__FILE__, __LINE__,
                           "Unable to set named references site ownership for dataset revision, ifail = %d",
                           ERROR_store_ask_last_ifail());
                ERROR_store_clear();
            }
        }
    }

    // 13. The latest version locked by this process ...
    Dataset* last = nullptr;
    if (!Tag(latest).object<Dataset>("Dataset", &last).ok() || !last) return status_t::NOT_OK;
    if (!last->isLocked()) {
        ae::ProtectMark discard;
        if (!last->lockMe().ok() && !last->isLocal()) {
            ERROR_store_clear();
            StepBypass bypass;
            last->lock(1);
        }
    }
    if (!last->isLocked()) return status_t::NOT_OK;
    // 14. ... and saved in place, so version 0 and the latest stay alike.
    if (!last->saveMe(false).ok()) return status_t::NOT_OK;

    // 15. The versions that were here and did not come in get the owners.
    if (before) {
        ae::ProtectMark discard;
        StepBypass bypass(before->size() > 0);
        for (tag_t t : before->tags()) {
            if (!t) continue;
            bool wasLoaded = Tag(t).isLoaded();
            ERROR_store_clear();
            int code = Tag::isValid(t, "Dataset");
            if (code == POM_tag_wrong_class) continue;
            if (code != 0 && code != POM_tag_not_available) {
                ERROR_note(__FILE__, __LINE__, "Unable to correct dataset revision ownership, ifail = %d", code);
                continue;
            }
            Dataset* d = nullptr;
            if (!Tag(t).object<Dataset>(&d).ok() || !d) {
                code = ERROR_store_ask_last_ifail();
                if (code != POM_tag_not_available && code != POM_object_deleted)
                    ERROR_note(__FILE__, __LINE__, "Unable to correct dataset revision ownership, ifail = %d", code);
                continue;
            }
            bool lockedHere = false;
            if (!d->isLocked()) {
                if (!d->refreshMe(1, 0).ok()) {
                    ERROR_note(__FILE__, __LINE__, "Unable to correct dataset revision ownership, ifail = %d",
                               ERROR_store_ask_last_ifail());
                    if (!wasLoaded) Tag(t).unload();
                    continue;
                }
                lockedHere = true;
            }
            if (!d->synchVersionOwnership().ok())
                ERROR_note(__FILE__, __LINE__, "Unable to correct dataset revision ownership, ifail = %d",
                           ERROR_store_ask_last_ifail());
            if (!wasLoaded) Tag(t).unload();
            else if (lockedHere) d->refreshMe(0, 0);
        }
    }
    return status_t::OK;
}
