// RevisionAnchor: the persistent chain of versions of one dataset, with its
// keep limit, the highest revision handed out and the dataset identifier and
// revision. Version 0 (the dataset users see) is element 0 of `revisions`,
// the older versions follow oldest first; the last element is the latest
// version (version 0 itself while it is alone).
//
// The anchor side of the chain lives here: the list and its edits, the purge
// of old versions (makeRoom, makeRoomLocalVersions), the search of anchors by
// identifier and revision, and the class frame. The purge never edits the
// list itself: a version leaves the chain through its own deletion, which
// removes it from the anchor and saves the anchor.
#pragma once

#include "ae/export.h"
#include "platform/foundation.h"
#include "platform/pom_object.h"

class AE_API RevisionAnchor : public POMAppObject {
public:
    ~RevisionAnchor() override;

    static POMObject* constructor();
    // The plain start-up: 0, the factory registration's code, or 26003.
    static int initializeClass();

    static const char* pomClassName() { return "RevisionAnchor"; }
    const char* className() const override;
    // True for "RevisionAnchor" (exact), else the answer of POMAppObject.
    int areYouA(const char* classNameText) const override;
    // The class has no identifier of its own: POMAppObject answers.
    int areYouA(const int* classIdentifier) const override;

    // Binds id, rev, keep_limit, highest_rev and revisions, in this order;
    // each holder is bound to the object even when its declaration failed.
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    // A new, registered, unsaved anchor with an empty chain. NOT_OK with the
    // platform's code stored when it cannot be created (*anchor null) or
    // initialised (*anchor is the created object, left in the cache).
    static status_t createInstance(int keepLimit, const char* datasetId, const char* datasetRev,
                                   RevisionAnchor** anchor);
    // highest_rev := -1, then the keep limit, the identifier and the
    // revision (null texts unset them). Stops at the first failed assignment
    // (NOT_OK, the code stored).
    status_t initialize(int keepLimit, const char* datasetId, const char* datasetRev);

    // The chain.
    // Adds a version at the end and raises highest_rev by one. An anchor of
    // another site that the reservation layer refuses: 515193 (the latest
    // version's name, or the class name) and nothing changes.
    virtual status_t append(tag_t version);
    // Puts a version before the element at `index` (highest_rev unchanged);
    // an index >= size appends (the append above, highest_rev raised).
    virtual status_t insert(tag_t version, int index);
    // The element at `index`; the null tag (the list's code stored) outside.
    virtual tag_t at(int index);
    // Removes the first occurrence of the version; 7006 when absent.
    virtual status_t remove(tag_t version);
    status_t remove(POMAppObject* version);
    // makeRoom with 1 and no version to spare.
    virtual status_t purge();
    // The purge: deletes the oldest older versions until at most
    // max(saveCount, 1) remain, sparing `currDataset` (locked for delete, not
    // deleted). Locks the anchor when it is not locked and leaves that lock
    // to the caller. Versions that cannot be locked or deleted are passed
    // over (trace only), versions deleted meanwhile too; NOT_OK only when the
    // anchor cannot be locked, its list read, or a version loaded for another
    // reason than 515177.
    virtual status_t makeRoom(int saveCount, tag_t currDataset);
    virtual status_t makeRoom(int saveCount);
#if !AE_EARLIER_BUILD
    // The purge limited to the older versions owned by this site: the oldest
    // local ones beyond max(saveCount, 1) go; versions of other sites and
    // version 0 are never touched.
    virtual status_t makeRoomLocalVersions(int saveCount, tag_t currDataset);
#endif
    // The position of the version into *position; NOT_OK (7006) when absent.
    virtual status_t index(tag_t version, int* position);
    // The number of elements, after re-reading an anchor that is neither
    // modified nor locked (versions saved by other processes count); 0 when
    // the anchor's state cannot be read or refreshed.
    virtual int size();
    // The number of elements as this object holds them now.
    virtual int unsafeSize();
    virtual int highestRevision();
    // Stores the value in highest_rev unchanged and answers it.
    int setHighest(int value);
    // The latest version: its tag (null for an empty chain), its object (null
    // when it cannot be loaded), and the same without refreshing the anchor.
    virtual POMObject* latestObject();
    virtual POMObject* latestNoRefresh();
    virtual tag_t latestTag();
    // The keep_limit holder; callers read it and assign to it.
    virtual POMInteger& keepLimit();

    // ---- Export and import between sites (the engine of platform/bier.h) ----
    // The anchor's row, then every version (all-versions option) or one:
    // version 0, or the latest when version 0 travels already. In a remote
    // check-in the local versions are purged first. NOT_OK with the code stored.
    status_t exportThis(Bier* transfer) override;
#if !AE_EARLIER_BUILD
    // With "RCICO_purge_local_datasets_before_checkin" set: the local older
    // versions beyond one are purged and the anchor saved. OK when unset.
    status_t exportThisRemoteCheckin(Bier* transfer);
#endif
    // Merges the incoming chain into the one kept here (see the source).
    // NOT_OK with the code stored; the engine then rolls the import back.
    status_t import(Bier* transfer) override;
    // The relations whose primary object is the anchor, of any type.
    status_t askRelatedObjects(TagList& related) override;

    // The dataset identifier and revision.
    status_t askDatasetId(String& out) const;
    status_t askDatasetRev(String& out) const;
    status_t setDatasetId(const char* datasetId);
    status_t setDatasetRev(const char* datasetRev);
    // The saved anchors with this identifier and/or revision (either may be
    // null: the other alone is searched). *count and an SM array the caller
    // frees (null when none). NOT_OK with the code stored (9304 when a query
    // cannot be allocated).
    static status_t find(const char* datasetId, const char* datasetRev, int* count, tag_t** anchors);

    static POMClass* pomClassDefinition;

protected:
    RevisionAnchor();

    POMInteger keep_limit;
    POMInteger highest_rev;
    POMTagList revisions;
    POMString id;
    POMString rev;

private:
    // The anchor's lock for a purge: OK when it is locked already or was
    // locked here (for delete, else for modify when 51010 refuses that).
    status_t lockForPurge();
    // The name that 515193 shows.
    String replicaName();
    // The work of the two purges.
    status_t purgeChain(int saveCount, tag_t currDataset);
#if !AE_EARLIER_BUILD
    status_t purgeLocal(int saveCount, tag_t currDataset);
#endif
};
