// The version chain seen from a dataset: its anchor, version 0, the first,
// previous, next and latest versions, the count of older versions, the trim
// of old versions, the keep limit, and freezing a chain or one version.
//
// The anchor's list holds version 0 at index 0, then the older versions,
// oldest first; the latest version is the last element (version 0 itself
// while the chain holds nothing else).
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "frame/markpoint_guard.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/reservation.h"

namespace {

const char* text(const char* s) { return s ? s : ""; }

}  // namespace

RevisionAnchor* Dataset::anchor(bool* wasLoaded) const {
    if (wasLoaded) *wasLoaded = false;
    if (anchorCache.tag() == NULLTAG) anchorCache = rev_chain_anchor.getValue();
    if (anchorCache.tag() == NULLTAG) {
        ERROR_store(3, 9201);
        return nullptr;
    }
    if (wasLoaded) *wasLoaded = anchorCache.isLoaded();
    RevisionAnchor* a = nullptr;
    if (anchorCache.object("RevisionAnchor", &a) != status_t::OK || !a) {
        ERROR_store(3, 9201);
        return nullptr;
    }
    return a;
}

RevisionAnchor* Dataset::anchor() const { return anchor(nullptr); }

tag_t Dataset::anchorTag() const {
    RevisionAnchor* a = anchor();
    return a ? a->tag() : NULLTAG;
}

int Dataset::count() {
    RevisionAnchor* a = anchor();
    return a ? a->size() - 1 : -1;
}

tag_t Dataset::version0Tag() const {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting the version anchor pointer.  It is NULL");
        ERROR_store(3, 9141);
        return NULLTAG;
    }
    tag_t v0 = a->unsafeSize() > 0 ? a->at(0) : NULLTAG;
    if (v0 == NULLTAG) ERROR_store(3, 9141);
    return v0;
}

void Dataset::settleRealRevision() const {
    if (realRevision_ != -2) return;
    // Settled only against a chain that could be read: an object whose
    // anchor is not there (yet) or cannot be read stays unsettled.
    tag_t v0 = version0Tag();
    if (v0 == NULLTAG) return;
    const_cast<Dataset*>(this)->realRevision_ = tag() == v0 ? 0 : -1;
}

Dataset* Dataset::version0() const {
    Dataset* self = const_cast<Dataset*>(this);
    if (realRevision_ == 0) return self;
    tag_t v0 = version0Tag();
    if (v0 == NULLTAG) {
        // An object that names no anchor has no chain and is its own
        // version 0 for good. One whose chain is named but cannot be read
        // now (its anchor gone or failing to load, as for a version being
        // purged) counts as itself for this call only: settling it as
        // version 0 would have a purged version take itself for the head of
        // its chain and purge again.
        if (anchorCache.tag() == NULLTAG) self->realRevision_ = 0;
        return self;
    }
    if (realRevision_ == -2) {
        if (tag() == v0) {
            self->realRevision_ = 0;
            return self;
        }
        self->realRevision_ = -1;
    }
    Dataset* d = nullptr;
    if (Tag(v0).object("Dataset", &d) != status_t::OK || !d) {
        ERROR_store(3, 9140, text(self->idName()));
        return nullptr;
    }
    return d;
}

Dataset* Dataset::first() {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error: null version anchor for %s.", text(name()));
        return nullptr;
    }
    Dataset* d = nullptr;
    if (Tag(a->at(1)).object("Dataset", &d) != status_t::OK || !d) {
        ERROR_store(3, 9108, text(name()));
        return nullptr;
    }
    return d;
}

Dataset* Dataset::last() {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", text(idName()));
        return nullptr;
    }
    return dynamic_cast<Dataset*>(a->latestObject());
}

status_t Dataset::previous(Dataset** out) {
    *out = nullptr;
    RevisionAnchor* a = anchor();
    const char* id = text(idName());
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", id);
        return status_t::NOT_OK;
    }
    int mine = -1;
    if (a->index(tag(), &mine) != status_t::OK || mine < 0) {
        ERROR_store(3, 9111, id);
        return status_t::NOT_OK;
    }
    if (mine == 1) {
        ERROR_store_initial_error(3, 9112, id);
        return status_t::NOT_OK;
    }
    int latest = -1;
    if (a->index(a->latestTag(), &latest) != status_t::OK || latest < 0) {
        ERROR_store(3, 9111, id);
        return status_t::NOT_OK;
    }
    // Version 0 carries the latest version's content, so its previous
    // version is the one before the latest. Index 0 is version 0 itself and
    // is never an older version: a start below 1 has none.
    int start = realRevision_ == 0 ? latest : mine;
    if (start - 1 < 1) {
        ERROR_store_initial_error(3, 9111, id);
        return status_t::NOT_OK;
    }
    tag_t before = a->at(start - 1);
    if (before == NULLTAG) {
        ERROR_store_initial_error(3, 9111, id);
        return status_t::NOT_OK;
    }
    Dataset* d = nullptr;
    if (Tag(before).object("Dataset", &d) != status_t::OK || !d) {
        ERROR_store(3, 9111, id);
        return status_t::NOT_OK;
    }
    *out = d;
    return status_t::OK;
}

status_t Dataset::next(Dataset** out) {
    *out = nullptr;
    RevisionAnchor* a = anchor();
    const char* id = text(idName());
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", id);
        return status_t::NOT_OK;
    }
    settleRealRevision();
    if (realRevision_ == 0 || tag() == a->latestTag()) {
        ERROR_store_initial_error(3, 9110, id);
        return status_t::NOT_OK;
    }
    int mine = -1;
    if (a->index(tag(), &mine) != status_t::OK || mine < 0) {
        ERROR_store(3, 9109, id);
        return status_t::NOT_OK;
    }
    tag_t after = mine + 1 < a->unsafeSize() ? a->at(mine + 1) : NULLTAG;
    if (after == NULLTAG) {
        ERROR_store_initial_error(3, 9109, id);
        return status_t::NOT_OK;
    }
    Dataset* d = nullptr;
    if (Tag(after).object("Dataset", &d) != status_t::OK || !d) {
        ERROR_store(3, 9109, id);
        return status_t::NOT_OK;
    }
    *out = d;
    return status_t::OK;
}

status_t Dataset::purge() {
    String id(idName());
    settleRealRevision();
    if (okToDelete() != status_t::OK) {
        ERROR_store(3, 9107);
        return status_t::NOT_OK;
    }
    if (RES__assert_object_modifiable_legacy(tag()) != 0) {
        ERROR_store(3, 9137, id.chars());
        return status_t::NOT_OK;
    }
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s. It is NULL", id.chars());
        ERROR_store(3, 9137, id.chars());
        return status_t::NOT_OK;
    }
    status_t s;
    if (realRevision_ == 0) {
        s = a->purge();
    } else {
        int mine = -1;
        s = a->index(tag(), &mine);
        if (s == status_t::OK && mine >= 0) s = a->makeRoom(a->size() - mine);
        else s = status_t::NOT_OK;
    }
    if (s != status_t::OK) {
        ERROR_store(3, 9137, id.chars());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

int Dataset::revisionLimit() const {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_store_forget_last_error(9201);
        return 0;
    }
    return a->keepLimit().getValue();
}

int Dataset::revisionLimit(int value) {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", text(idName()));
        return 0;
    }
    if (WorkspaceObject::revisionLimit(value) > 0) {
        a->keepLimit().assign(value);
        return value;
    }
    return 0;
}

bool Dataset::isFrozen() const {
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_store_forget_last_error(9201);
        return false;
    }
    if (a->isFrozen()) return true;
    return POMObject::isFrozen();
}

namespace {

// Freezes (or unfreezes) every older version of the chain, index 1 to the
// end, each loaded for it and unloaded afterwards.
status_t eachOlderVersion(RevisionAnchor* a, bool freezing) {
    int n = a->unsafeSize();
    for (int i = 1; i < n; ++i) {
        Tag version(a->at(i));
        Dataset* d = nullptr;
        if (version.object("Dataset", &d) != status_t::OK || !d) return status_t::NOT_OK;
        status_t s = freezing ? d->POMAppObject::freeze() : d->WorkspaceObject::unfreeze();
        if (s != status_t::OK) return s;
        version.unload();
    }
    return status_t::OK;
}

}  // namespace

status_t Dataset::freeze() {
    String id(idName());
    if (isFrozen()) return status_t::OK;
    if (isReserved()) {
        ERROR_store_initial_error(3, 9144, id.chars());
        ERROR_store(3, 9047, id.chars());
        return status_t::NOT_OK;
    }
    ae::MarkpointGuard mark;
    if (!mark.placed()) {
        ERROR_store(3, 9047, id.chars());
        return status_t::NOT_OK;
    }
    settleRealRevision();
    status_t s = status_t::OK;
    if (realRevision_ == 0) {
        RevisionAnchor* a = anchor();
        if (!a) {
            ERROR_lprintf("Error getting version anchor for %s. It is NULL", id.chars());
            s = status_t::NOT_OK;
        }
        if (s.ok()) s = POMAppObject::freeze();
        if (s.ok()) s = eachOlderVersion(a, true);
        if (s.ok()) s = a->freeze();
    } else {
        s = POMAppObject::freeze();
    }
    if (!s.ok()) {
        ERROR_store(3, 9047, id.chars());
        return status_t::NOT_OK;  // the guard rolls every step back
    }
    if (!mark.release()) {
        ERROR_store(3, 9047, id.chars());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t Dataset::unfreeze() {
    String id(idName());
    if (!isFrozen()) return status_t::OK;
    if (isReserved()) {
        ERROR_store_initial_error(3, 9144, id.chars());
        ERROR_store(3, 9048, id.chars());
        return status_t::NOT_OK;
    }
    RevisionAnchor* a = anchor();
    if (!a) {
        ERROR_lprintf("Error getting version anchor for %s.  It is NULL", id.chars());
        ERROR_store(3, 9048, id.chars());
        return status_t::NOT_OK;
    }
    // One version of a frozen chain cannot be unfrozen on its own.
    if (realRevision_ != 0 && a->isFrozen()) {
        settleRealRevision();
        if (realRevision_ != 0) {
            ERROR_store_initial_error(3, 9142);
            return status_t::NOT_OK;
        }
    }
    ae::MarkpointGuard mark;
    if (!mark.placed()) {
        ERROR_store(3, 9048, id.chars());
        return status_t::NOT_OK;
    }
    settleRealRevision();
    status_t s = WorkspaceObject::unfreeze();
    if (s.ok() && realRevision_ == 0) {
        s = eachOlderVersion(a, false);
        if (s.ok()) s = a->unfreeze();
    }
    if (!s.ok()) {
        ERROR_store(3, 9048, id.chars());
        return status_t::NOT_OK;  // the guard rolls every step back
    }
    if (!mark.release()) {
        ERROR_store(3, 9048, id.chars());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}
