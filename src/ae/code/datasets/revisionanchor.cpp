#include "ae/revisionanchor.h"

#include "frame/bypass_privilege_guard.h"
#include "frame/cached_query.h"
#include "frame/class_startup.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_codes.h"
#include "platform/reservation.h"
#include "platform/sites.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const int kReplicaNotModifiable = 515193;
const int kNoMemory = 9304;

// The two cached searches of RevisionAnchor::find.
Enquiry* idQuery = nullptr;
Enquiry* revQuery = nullptr;
ae::DatabaseBound idQueryBound, revQueryBound;

using ae::ProtectMark;

// Failures stored inside the scope are dropped at its end.
using DroppedFailures = ae::ProtectMark;

// How a purge passes over a version that cannot be loaded.
enum class Vanished {
    ClearStore,  // the store holds 515177: the store is cleared
    ForgetLast   // 515177 is the last code: that one entry is forgotten
};

// The object of a version to purge: 1 loaded, 0 gone meanwhile (passed
// over), -1 another failure (on the store).
int loadVersion(tag_t version, bool justLoaded, Vanished rule, POMObject** object) {
    *object = nullptr;
    Tag t(version);
    status_t s = justLoaded ? t.objectJustLoaded(object) : t.object(object);
    if (s == status_t::OK && *object) return 1;
    if (rule == Vanished::ClearStore) {
        if (ERROR_store_ask_had_error(POM_object_deleted)) {
            ERROR_store_clear();
            return 0;
        }
    } else if (ERROR_store_ask_last_ifail() == POM_object_deleted) {
        ERROR_store_forget_last_error(POM_object_deleted);
        return 0;
    }
    return -1;
}

// A purge that fails says why: a failure the platform answered without a
// code is reported as 26003.
status_t withCode(status_t s) {
    if (s != status_t::OK && ERROR_store_ask_last_ifail() == 0) ERROR_store(3, POM_internal_error);
    return s;
}

[[maybe_unused]] const char* printable(const char* text) { return text ? text : ""; }

// One version of a purge, locked for delete and then deleted unless it is the
// version to spare. Every failure is dropped; with `traced` the failures to
// lock or delete are written as trace lines. A version whose deletion fails
// gives back the lock the purge took when it was not held before.
void purgeVersion(POMObject* object, tag_t version, tag_t spare, bool heldBefore, bool traced) {
    DroppedFailures dropped;
    if (object->refresh(1, 1) != status_t::OK) {
        if (traced)
            AE_TRACE("Ignored error code %d while purging: failed to lock Dataset version tag %u [%s]\n",
                     ERROR_store_ask_last_ifail(), version, printable(object->name()));
        return;
    }
    if (version == spare) return;
    if (Tag(version).destroy() == 0) return;
    if (traced)
        AE_TRACE("Ignored error code %d while purging: failed to delete Dataset version tag %u [%s]\n",
                 ERROR_store_ask_last_ifail(), version, printable(object->name()));
    logical modifiable = 0;
    if (!heldBefore && POM_modifiable(version, &modifiable) == 0 && modifiable)
        POM_refresh_instances(1, &version, 0, 0);
}

// Whether each version was modifiable (held by this process) before the
// purge; a failed query counts as held, so its lock is never given back.
std::vector<bool> heldBefore(const tag_t* versions, int n) {
    std::vector<bool> held(static_cast<size_t>(n), true);
    for (int i = 0; i < n; ++i) {
        logical answer = 1;
        POM_modifiable(versions[i], &answer);
        held[static_cast<size_t>(i)] = answer != 0;
    }
    return held;
}

// Makes `cache` the case-blind search of `holder` for `value`; a cached
// search keeps its value when `value` is null. 9304 as the initial error
// when the search cannot be allocated.
status_t prepareSearch(Enquiry*& cache, ae::DatabaseBound& bound, POMAttribute& holder, const char* value) {
    if (!bound.current()) ae::forgetCachedQuery(cache);
    if (cache && !value) return status_t::OK;
    auto build = [&holder, value](Enquiry& query) {
        bool switched = QueryPrefsWindow::ignoreCaseWhenSearch() == 0;
        if (switched) QueryPrefsWindow::ignoreCaseWhenSearchPref(true);
        status_t s = query.create(holder, value, POM_enquiry_equal);
        if (switched) QueryPrefsWindow::ignoreCaseWhenSearchPref(false);
        return s;
    };
    return ae::prepareCachedQuery(cache, bound, value, build, [] { ERROR_store_initial_error(3, kNoMemory); });
}

}  // namespace

POMClass* RevisionAnchor::pomClassDefinition = nullptr;

RevisionAnchor::RevisionAnchor() { RevisionAnchor::bindPomDefinition(); }

RevisionAnchor::~RevisionAnchor() = default;

POMObject* RevisionAnchor::constructor() { return new RevisionAnchor; }

int RevisionAnchor::initializeClass() {
    return ae::startClass("RevisionAnchor", RevisionAnchor::constructor, &pomClassDefinition);
}

const char* RevisionAnchor::className() const { return "RevisionAnchor"; }

int RevisionAnchor::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "RevisionAnchor") == 0) return 1;
    return POMAppObject::areYouA(cls);
}

int RevisionAnchor::areYouA(const int* classIdentifier) const { return POMAppObject::areYouA(classIdentifier); }

status_t RevisionAnchor::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&id, "id"},
                                          {&rev, "rev"},
                                          {&keep_limit, "keep_limit"},
                                          {&highest_rev, "highest_rev"},
                                          {&revisions, "revisions"}};
    // The inherited holders always bind to RevisionAnchor's own definition.
    return ae::bindHolders(this, RevisionAnchor::pomClassDefinition, bindings, true);
}

status_t RevisionAnchor::createInstance(int keepLimit, const char* datasetId, const char* datasetRev,
                                        RevisionAnchor** anchor) {
    RevisionAnchor* created = static_cast<RevisionAnchor*>(constructor());
    *anchor = created;
    if (!created) {
        ERROR_store(3, kNoMemory);
        return status_t::NOT_OK;
    }
    // A new object deleted by its maker leaves the cache: a half-made anchor
    // is never left behind for a later save to find.
    bool made = false;
    try {
        made = created->create() == status_t::OK &&
               created->initialize(keepLimit, datasetId, datasetRev) == status_t::OK;
    } catch (...) {
        // A creation that throws must not leak the object made for it.
        delete created;
        *anchor = nullptr;
        throw;
    }
    if (!made) {
        delete created;
        *anchor = nullptr;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(created);
    return status_t::OK;
}

status_t RevisionAnchor::initialize(int keepLimit, const char* datasetId, const char* datasetRev) {
    // What was there before, put back when an assignment fails, so that a
    // failed initialisation changes nothing.
    bool highestUnset = highest_rev.isNull(), keepUnset = keep_limit.isNull();
    int oldHighest = highest_rev.getValue(), oldKeep = keep_limit.getValue();
    const char* idValue = id.getValue();
    bool idUnset = idValue == nullptr;
    std::string oldId = idValue ? idValue : "";
    auto putBack = [&](int made) {
        if (made >= 1) highestUnset ? highest_rev.setNull() : highest_rev.assign(oldHighest);
        if (made >= 2) keepUnset ? keep_limit.setNull() : keep_limit.assign(oldKeep);
        if (made >= 3) id.assign(idUnset ? nullptr : oldId.c_str());
        return status_t::NOT_OK;
    };
    int made = 0;
    try {
        if (highest_rev.assign(-1) != status_t::OK) return status_t::NOT_OK;
        made = 1;
        if (keep_limit.assign(keepLimit) != status_t::OK) return putBack(made);
        made = 2;
        if (id.assign(datasetId) != status_t::OK) return putBack(made);
        made = 3;
        if (rev.assign(datasetRev) != status_t::OK) return putBack(made);
    } catch (...) {
        putBack(made);
        throw;
    }
    return status_t::OK;
}

String RevisionAnchor::replicaName() {
    POMObject* latest = latestObject();
    if (latest && latest->areYouA("WorkspaceObject")) return String(latest->name());
    return String(realPomClassName());
}

status_t RevisionAnchor::append(tag_t version) {
    if (location() != POMImc::local() && RES_assert_object_modifiable(tag()) != 0) {
        String name = replicaName();
        ERROR_store(3, kReplicaNotModifiable, name.chars());
        return status_t::NOT_OK;
    }
    // An anchor never initialised has handed out no revision yet.
    int highest = highest_rev.isNull() ? -1 : highest_rev.getValue();
    status_t s = revisions.append(version);
    if (s != status_t::OK) return s;
    // The list and the highest revision change together or not at all, so a
    // revision number is never handed out twice.
    bool numbered = false;
    try {
        numbered = highest_rev.assign(highest + 1) == status_t::OK;
    } catch (...) {
        revisions.removeAt(revisions.length() - 1);
        throw;
    }
    if (!numbered) {
        revisions.removeAt(revisions.length() - 1);
        return status_t::NOT_OK;
    }
    return s;
}

status_t RevisionAnchor::insert(tag_t version, int position) {
    if (position >= size()) return append(version);
    return revisions.putAt(version, position);
}

tag_t RevisionAnchor::at(int position) { return revisions.at(position); }

status_t RevisionAnchor::remove(tag_t version) { return revisions.remove(version); }

status_t RevisionAnchor::remove(POMAppObject* version) { return revisions.remove(version ? version->tag() : NULLTAG); }

status_t RevisionAnchor::index(tag_t version, int* position) {
    int found = -1;
    status_t s = revisions.index(version, &found);
    if (position) *position = found;
    if (s != status_t::OK) return s;
    if (found < 0) {
        ERROR_store(3, POM_not_in_list);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

int RevisionAnchor::size() {
    bool modified = false;
    if (isModified(modified) != status_t::OK) return 0;
    // An idle anchor is re-read so that versions saved by others count.
    if (!modified && !isLocked() && refresh(0, 0) != status_t::OK) return 0;
    return revisions.length();
}

int RevisionAnchor::unsafeSize() { return revisions.length(); }

int RevisionAnchor::highestRevision() { return highest_rev.getValue(); }

int RevisionAnchor::setHighest(int value) {
    highest_rev.assign(value);
    return value;
}

POMInteger& RevisionAnchor::keepLimit() { return keep_limit; }

tag_t RevisionAnchor::latestTag() {
    int n = size();
    return n > 0 ? revisions.at(n - 1) : NULLTAG;
}

POMObject* RevisionAnchor::latestObject() {
    tag_t latest = latestTag();
    if (latest == NULLTAG) return nullptr;
    POMObject* object = nullptr;
    if (Tag(latest).object(&object) != status_t::OK) return nullptr;
    return object;
}

POMObject* RevisionAnchor::latestNoRefresh() {
    int n = unsafeSize();
    if (n <= 0) return nullptr;
    POMObject* object = nullptr;
    if (Tag(revisions.at(n - 1)).object(&object) != status_t::OK) return nullptr;
    return object;
}

status_t RevisionAnchor::purge() { return makeRoom(1); }

status_t RevisionAnchor::makeRoom(int saveCount) { return makeRoom(saveCount, NULLTAG); }

status_t RevisionAnchor::lockForPurge() {
    if (isLocked()) return status_t::OK;
    ProtectMark mark;
    if (lockForDelete() == status_t::OK) return status_t::OK;
    if (ERROR_store_ask_had_error(POM_lock_for_delete_refused_anchor)) {
        // This anchor may not be locked for delete: a modify lock serves.
        ERROR_store_clear();
        mark.clear();
        return lock(0);
    }
    // Clearing the mark discards what was stored under it; the caller must
    // still see why the anchor could not be locked.
    int code = ERROR_store_ask_last_ifail();
    mark.clear();
    ERROR_store(3, code ? code : POM_internal_error);
    return status_t::NOT_OK;
}

status_t RevisionAnchor::makeRoom(int saveCount, tag_t currDataset) {
    return withCode(purgeChain(saveCount, currDataset));
}

status_t RevisionAnchor::purgeChain(int saveCount, tag_t currDataset) {
    int keep = saveCount < 1 ? 1 : saveCount;
    int revCount = size();
    AE_TRACE("==> RevisionAnchor::makeRoom(saveCount %d, currDataset %u), current revCount %d\n", saveCount,
             currDataset, revCount);
    if (revCount <= keep) return status_t::OK;

    // The lock stays for the caller, who saves the anchor or refreshes it.
    bool wasLocked = isLocked();
    if (lockForPurge() != status_t::OK) return status_t::NOT_OK;
    if (!wasLocked) AE_TRACE(" auto locked RevisionAnchor %u\n", tag());
    (void)wasLocked;

    TagList chain;
    if (revisions.getValues(chain) != status_t::OK) return status_t::NOT_OK;
    // Elements 1..n are the oldest older versions beyond the limit.
    int n = revCount - keep - 1;
    if (n > chain.size() - 1) n = chain.size() - 1;
    if (n <= 0) return status_t::OK;
    const tag_t* victims = chain.tags().data() + 1;
    std::vector<bool> held = heldBefore(victims, n);

    ae::BypassPrivilegeGuard bypass;
    bool justLoaded = POM_refresh_instances(n, victims, 0, 1) == 0;
#if AE_EARLIER_BUILD
    const Vanished rule = Vanished::ForgetLast;
#else
    const Vanished rule = Vanished::ClearStore;
#endif
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        int loaded = loadVersion(victims[i], justLoaded, rule, &object);
        if (loaded < 0) return status_t::NOT_OK;
        if (loaded == 0) continue;
        purgeVersion(object, victims[i], currDataset, held[static_cast<size_t>(i)], true);
    }
    return status_t::OK;
}

#if !AE_EARLIER_BUILD
status_t RevisionAnchor::makeRoomLocalVersions(int saveCount, tag_t currDataset) {
    return withCode(purgeLocal(saveCount, currDataset));
}

status_t RevisionAnchor::purgeLocal(int saveCount, tag_t currDataset) {
    int keep = saveCount < 1 ? 1 : saveCount;
    if (size() <= keep) return status_t::OK;
    if (lockForPurge() != status_t::OK) return status_t::NOT_OK;

    TagList chain;
    if (revisions.getValues(chain) != status_t::OK) return status_t::NOT_OK;
    // Version 0 is never a candidate.
    std::vector<tag_t> local;
    for (int i = 1; i < chain.size(); ++i) {
        bool isLocal = false;
        if (POMObject::isLocal(chain.at(i), &isLocal) != status_t::OK) return status_t::NOT_OK;
        if (isLocal) local.push_back(chain.at(i));
    }
    int n = static_cast<int>(local.size()) - keep;
    if (n <= 0) return status_t::OK;
    std::vector<bool> held = heldBefore(local.data(), n);

    ae::BypassPrivilegeGuard bypass;
    bool justLoaded = POM_refresh_instances(n, local.data(), 0, 1) == 0;
    for (int i = 0; i < n; ++i) {
        POMObject* object = nullptr;
        int loaded = loadVersion(local[static_cast<size_t>(i)], justLoaded, Vanished::ForgetLast, &object);
        if (loaded < 0) return status_t::NOT_OK;
        if (loaded == 0) continue;
        purgeVersion(object, local[static_cast<size_t>(i)], currDataset, held[static_cast<size_t>(i)], false);
    }
    return status_t::OK;
}
#endif

status_t RevisionAnchor::askDatasetId(String& out) const { return id.getValue(out); }

status_t RevisionAnchor::askDatasetRev(String& out) const { return rev.getValue(out); }

status_t RevisionAnchor::setDatasetId(const char* datasetId) { return id.assign(datasetId); }

status_t RevisionAnchor::setDatasetRev(const char* datasetRev) { return rev.assign(datasetRev); }

status_t RevisionAnchor::find(const char* datasetId, const char* datasetRev, int* count, tag_t** anchors) {
    int scratchCount = 0;
    tag_t* scratchTags = nullptr;
    if (!count) count = &scratchCount;
    if (!anchors) anchors = &scratchTags;
    *count = 0;
    *anchors = nullptr;
    // The scratch anchor's holders name the searched attributes.
    RevisionAnchor scratch;
    if (prepareSearch(idQuery, idQueryBound, scratch.id, datasetId) != status_t::OK) return status_t::NOT_OK;
    if (prepareSearch(revQuery, revQueryBound, scratch.rev, datasetRev) != status_t::OK) return status_t::NOT_OK;

    Enquiry* combined = nullptr;
    Enquiry* search = revQuery;
    if (datasetId && datasetRev) {
        combined = *idQuery & *revQuery;
        if (!combined) {
            ERROR_store_initial_error(3, kNoMemory);
            return status_t::NOT_OK;
        }
        search = combined;
    } else if (datasetId) {
        search = idQuery;
    }
    status_t s = search->execute(count, anchors);
    delete combined;
    if (anchors == &scratchTags) SM_free(scratchTags);
    return s;
}
