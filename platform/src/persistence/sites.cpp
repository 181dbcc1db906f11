// Sites: the site objects, the database's own site and its uid range, and the
// owning site of every object (its "owning_site" attribute).

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/sites.h"

#include <cstring>
#include <memory>
#include <random>

namespace pi = platform_internal;
using namespace pom_internal;

namespace {

const char* kSite = "POM_imc";
// Highest site id, 8388607. Ids start at 1 because a nextSiteId of 0 means that no id was set.
const int kMaxSiteId = (1 << 23) - 1;

struct SiteState {
    tag_t local = NULLTAG;
    int nextSiteId = 0;  // test control: the id of the next database created
};
SiteState& ss() {
    static SiteState* s = new SiteState;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook siteReset([]() { ss() = SiteState(); });

POMObject* make_site() { return new POMImc; }

// Hands out the id set by set_next_site_id once and clears it, so the database created after that
// gets a random id again.
int draw_site_id() {
    if (int id = ss().nextSiteId) {
        ss().nextSiteId = 0;
        return id;
    }
    std::random_device rd;
    std::uniform_int_distribution<int> d(1, kMaxSiteId);
    return d(rd);
}

// The tag of the saved site marked local, NULLTAG when there is none.
tag_t find_local_site(int* code) {
    // A missing class or attribute counts as "no local site" and leaves *code untouched. A query
    // that can't be prepared sets *code, so callers must start it at 0 to tell the two apart.
    ClassData* c = find_class(kSite);
    const AttrDef* a = c ? find_attr(c, "local_site") : nullptr;
    if (!a) return NULLTAG;
    // The order by puid makes the answer repeatable should several rows be marked local.
    sqlite3_stmt* q = stmt("SELECT puid FROM " + quote_ident(c->table) + " WHERE " + quote_ident(a->column) +
                           " = ? ORDER BY puid LIMIT 1");
    if (!q) { *code = POM_database_error; return NULLTAG; }
    sqlite3_bind_int(q, 1, 1);
    int64_t puid = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_reset(q);
    return puid ? tag_for_puid(puid) : NULLTAG;
}

// Makes the database's own site: moves the uid counter into the site's range
// and saves the site object, in one transaction (a second process opening the
// new file at the same time waits and then finds the site made).
tag_t create_local_site() {
    Txn t;
    if (!t.ok()) return NULLTAG;
    int code = 0;
    // Looks again inside the transaction, because the caller's own lookup ran before it began. If
    // another process has made the site meanwhile, the commit closes a transaction that wrote
    // nothing.
    if (tag_t found = find_local_site(&code)) return t.commit() == 0 ? found : NULLTAG;
    int id = draw_site_id();
    // The cast comes before the shift so that a large id is shifted in 64 bits instead of
    // overflowing int.
    int64_t base = static_cast<int64_t>(id) << POM_SITE_UID_SHIFT;
    // Adds the base and keeps the count reached so far: with site id 3 and next_uid 40, the
    // counter becomes 3 * 2^POM_SITE_UID_SHIFT + 40. The WHERE clause matches a counter still
    // below the first site's range, so one that was already moved is not moved again.
    sqlite3_stmt* up = stmt("UPDATE POM_UID SET next_uid = ? + next_uid WHERE next_uid < ?");
    if (!up) return NULLTAG;
    sqlite3_bind_int64(up, 1, base);
    sqlite3_bind_int64(up, 2, int64_t(1) << POM_SITE_UID_SHIFT);
    int rc = sqlite3_step(up);
    sqlite3_reset(up);
    if (rc != SQLITE_DONE) { db_error("site uid range"); return NULLTAG; }
    State& s = state();
    s.puidNext = s.puidEnd = 0;  // the next uid comes from the site's range
    POMImc* site = new POMImc;
    site->pomDefinition(pi::saved_class(kSite));
    if (!site->create().ok()) { delete site; return NULLTAG; }
    POMInteger idHolder;
    POMString nameHolder;
    POMLogical localHolder;
    pi::bind_holder(idHolder, kSite, "site_id", site);
    pi::bind_holder(nameHolder, kSite, "site_name", site);
    pi::bind_holder(localHolder, kSite, "local_site", site);
    std::string name = "site" + std::to_string(id);
    // The chain stops at the first failure, so the commit is tried only after the three values are
    // assigned and the object is saved and unlocked.
    if (!idHolder.assign(id).ok() || !nameHolder.assign(name.c_str()).ok() || !localHolder.assign(true).ok() ||
        !site->save().ok() || !site->unlock().ok() || t.commit() != 0) {
        // Uids taken since the counter moved belong to a range whose move was not committed.
        // Emptying the block makes the next uid come from the counter in the database.
        s.puidNext = s.puidEnd = 0;
        return NULLTAG;
    }
    pi::log_call("sites", "created local site " + std::to_string(id));
    return site->tag();
}

// Returns the entry when the tag is live and its class descends from the site class. Otherwise the
// result is null with *code set; an image that can't be loaded is reported as POM_not_a_site too.
Entry* site_entry_checked(tag_t site, int* code) {
    Entry* e = live_entry(site, code);
    if (!e) return nullptr;
    if (ensure_image(e) != 0 || !e->cls || !descends(e->cls, find_class(kSite))) {
        ERROR_store(3, POM_not_a_site, std::to_string(site).c_str());
        *code = POM_not_a_site;
        return nullptr;
    }
    return e;
}

// Null when the root class or its attribute is not defined. stored_site reads that as unset, while
// write_site and refreshLocation fail.
const AttrDef* owning_site_attr() {
    ClassData* root = find_class("POM_object");
    return root ? find_attr(root, "owning_site") : nullptr;
}

// The site tag stored for an object (NULLTAG: unset, this site).
tag_t stored_site(Entry* e) {
    // A failed image load also ends as NULLTAG here, which reads as "this site". Callers that must
    // report such a failure call ensure_image themselves first.
    const AttrDef* a = owning_site_attr();
    if (!a || ensure_image(e) != 0) return NULLTAG;
    auto it = e->st.image.find(a->id);
    return it != e->st.image.end() && it->second.set ? static_cast<tag_t>(it->second.i) : NULLTAG;
}

// Sets the cached owning site; a saved object's row and back pointer are
// written at once, so the move holds without a save of the object.
int write_site(Entry* e, tag_t site) {
    // Expects a site that the caller has checked, with the local site already turned into NULLTAG.
    // The database is written first and the cached image last, so a failed write leaves the cached
    // value as it was.
    const AttrDef* a = owning_site_attr();
    if (!a) return POM_internal_error;
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return rc; }
    // Must be read before the image changes, as it tells which back pointer has to go.
    tag_t old = stored_site(e);
    // A new object has no saved row to update, so only its image is changed.
    if (!e->st.isNew) {
        Entry* oldE = old ? entry_of(old) : nullptr;
        Entry* newE = site ? entry_of(site) : nullptr;
        Txn t;
        if (!t.ok()) return ERROR_store_ask_last_ifail();
        sqlite3_stmt* q = stmt("UPDATE \"POM_object\" SET " + quote_ident(a->column) + " = ? WHERE puid = ?");
        if (!q) return POM_database_error;
        // An unset owner is stored as NULL, which refreshLocation reads back as puid 0 and turns
        // into NULLTAG.
        if (newE) sqlite3_bind_int64(q, 1, newE->puid);
        else sqlite3_bind_null(q, 1);
        sqlite3_bind_int64(q, 2, e->puid);
        int rc = sqlite3_step(q);
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("owning_site");
        if (oldE) {
            // Removes a single row even when several link the same pair, since another reference
            // from this object to that site would have its own row. With two rows from 10 to 7,
            // one stays. The subselect carries the LIMIT because SQLite accepts it directly on
            // DELETE only in special builds.
            sqlite3_stmt* d = stmt(
                "DELETE FROM POM_BACKPOINTER WHERE rowid IN (SELECT rowid FROM POM_BACKPOINTER WHERE from_uid = ? AND "
                "to_uid = ? LIMIT 1)");
            if (!d) return POM_database_error;
            sqlite3_bind_int64(d, 1, e->puid);
            sqlite3_bind_int64(d, 2, oldE->puid);
            rc = sqlite3_step(d);
            sqlite3_reset(d);
            if (rc != SQLITE_DONE) return db_error("owning_site back pointer");
        }
        if (newE) {
            sqlite3_stmt* ins = stmt("INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (?, ?)");
            if (!ins) return POM_database_error;
            sqlite3_bind_int64(ins, 1, newE->puid);
            sqlite3_bind_int64(ins, 2, e->puid);
            rc = sqlite3_step(ins);
            sqlite3_reset(ins);
            if (rc != SQLITE_DONE) return db_error("owning_site back pointer");
        }
        // The image below is changed only after this commit has succeeded; otherwise the cache
        // could name a site that the row does not.
        if (int c = t.commit()) return c;
    }
    touch(e);
    Value& v = e->st.image[a->id];
    v.set = site != NULLTAG;
    v.i = site;
    return 0;
}

}  // namespace

namespace platform_internal {

// Runs at each opening of a database, in a fixed order: forget the previous local tag, register
// the factory, complete the class, then find or create the local site. If a step fails, the cached
// tag stays NULLTAG.
int sites_database_opened() {
    ss().local = NULLTAG;
    // Registered before any site is looked up, so that site objects are built as POMImc, the type
    // that local() and POM_create_site ask for.
    state().factories[kSite] = make_site;
    if (!classDefined(kSite)) {
        // A class left under definition by an open that did not finish is
        // handed back by definePOMClass and completed here.
        POMClass* c = definePOMClass(kSite, "POM_object", 0, "POM");
        if (!c || !definePOMInteger("site_id", c, 0) || !definePOMString("site_name", c, 64, 0))
            return last_code_or_internal();
        POMLogical* local = definePOMLogical("local_site", c, 0);
        if (!local) return last_code_or_internal();
        // POM_create_site does not assign local_site. This initial value keeps the sites it makes
        // from being taken for the database's own one by find_local_site.
        local->setInitialValue(false);
        if (!savePOMClass(c).ok()) return last_code_or_internal();
    }
    int code = 0;
    tag_t local = find_local_site(&code);
    // A failed query must end here. Taken for "no site", it would lead on to creating another
    // local site.
    if (code) return code;
    if (!local) local = create_local_site();
    if (!local) return last_code_or_internal();
    ss().local = local;
    return 0;
}

void set_next_site_id(int id) { ss().nextSiteId = id; }

}  // namespace platform_internal

// ---- POMImc ----

POMImc::POMImc() {
    // The holders are tied to this object even when the class is not saved yet; bind_holder then
    // just skips the declaration.
    pi::bind_holder(siteId_, kSite, "site_id", this);
    pi::bind_holder(siteName_, kSite, "site_name", this);
    pi::bind_holder(localSite_, kSite, "local_site", this);
}
POMImc::~POMImc() = default;
const char* POMImc::className() const { return "POMImc"; }
int POMImc::areYouA(const char* cls) const { return (cls && std::strcmp(cls, "POMImc") == 0) || POMObject::areYouA(cls); }

// The cached tag counts only while a database is open, so the open database is checked first.
tag_t POMImc::localTag() { return state().db ? ss().local : NULLTAG; }

POMImc* POMImc::local() {
    tag_t t = localTag();
    if (!t) return nullptr;
    POMImc* site = nullptr;
    ErrorStoreProtectMark mark;
    Tag(t).object<POMImc>(&site);
    return site;
}

int POMImc::siteId() const { return siteId_.getValue(); }
const char* POMImc::siteName() const { return siteName_.getValue(); }
// Without the first test, an object with no tag would pass as the local site whenever localTag is
// NULLTAG.
bool POMImc::isLocalSite() const { return tag() && tag() == localTag(); }

// ---- locations of objects ----

POMImc* POMObject::location() const {
    // Null means no open database or a site that could not be loaded. An object without an entry
    // or without a stored owner is located at the local site.
    if (!state().db) return nullptr;
    Entry* e = Access::entry(this);
    tag_t site = e ? stored_site(e) : NULLTAG;
    if (!site || site == ss().local) return POMImc::local();
    POMImc* o = nullptr;
    if (!Tag(site).object<POMImc>(kSite, &o).ok()) return nullptr;
    return o;
}

// An object that was not created, or one asked about with no database open, counts as local.
bool POMObject::isLocal() const {
    Entry* e = Access::entry(this);
    if (!e || !state().db) return true;
    tag_t site = stored_site(e);
    return !site || site == ss().local;
}

// Unlike the member without arguments, this one reports failures. The answer is false in that case
// too, so the status must be checked before it is used.
status_t POMObject::isLocal(tag_t t, bool* answer) {
    if (answer) *answer = false;
    if (pi::fault_fails("isLocal", t)) return status_t::NOT_OK;
    int code = 0;
    Entry* e = live_entry(t, &code);
    if (!e) return status_t::NOT_OK;
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return status_t::NOT_OK; }
    tag_t site = stored_site(e);
    if (answer) *answer = !site || site == ss().local;
    return status_t::OK;
}

// Reads the owner again from the object's row, which picks up a move made by another process. For
// a new object there is no row to read, and the call succeeds without a change.
status_t POMObject::refreshLocation() {
    if (pi::fault_fails("refreshLocation", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    if (e->st.isNew) return status_t::OK;
    const AttrDef* a = owning_site_attr();
    if (!a) return status_t::NOT_OK;
    sqlite3_stmt* q = stmt("SELECT " + quote_ident(a->column) + " FROM \"POM_object\" WHERE puid = ?");
    if (!q) return status_t::NOT_OK;
    sqlite3_bind_int64(q, 1, e->puid);
    int rc = sqlite3_step(q);
    int64_t puid = rc == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_reset(q);
    if (rc != SQLITE_ROW) { ERROR_store(3, POM_object_deleted); return status_t::NOT_OK; }
    // The whole image is loaded before one attribute in it is replaced, so the other values are
    // there beside it.
    if (ensure_image(e) != 0) return status_t::NOT_OK;
    touch(e);
    Value& v = e->st.image[a->id];
    v.i = puid ? tag_for_puid(puid) : NULLTAG;
    v.set = v.i != 0;
    return status_t::OK;
}

extern "C" {

int POM_set_instance_location(tag_t object, tag_t site) {
    if (int rc = pi::fault_rc("POM_set_instance_location", object)) return rc;
    if (!require_db()) return POM_no_database;
    int code = 0;
    Entry* e = live_entry(object, &code);
    if (!e) return code;
    // NULLTAG is accepted as a site and means this database's own one; any other tag has to be a
    // live site object.
    if (site && !site_entry_checked(site, &code)) return code;
    // The local site is stored as unset, so objects owned here have one form in the row and need
    // no back pointer to the site.
    if (site == ss().local) site = NULLTAG;
    if (int rc = write_site(e, site)) return rc;
    pi::log_call("sites", "location " + std::to_string(object) + " " + std::to_string(site));
    return 0;
}

int POM_ask_instance_location(tag_t object, tag_t* site) {
    if (site) *site = NULLTAG;
    if (int rc = pi::fault_rc("POM_ask_instance_location", object)) return rc;
    int code = 0;
    Entry* e = live_entry(object, &code);
    if (!e) return code;
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return rc; }
    tag_t s = stored_site(e);
    // Turns the unset form back into the local site's tag, so callers don't see NULLTAG for an
    // object owned here.
    if (site) *site = s ? s : ss().local;
    return 0;
}

int POM_ask_local_site(tag_t* site, int* siteId) {
    if (site) *site = NULLTAG;
    if (siteId) *siteId = 0;
    if (int rc = pi::fault_rc("POM_ask_local_site")) return rc;
    if (!require_db()) return POM_no_database;
    POMImc* s = POMImc::local();
    if (!s) { ERROR_store(3, POM_not_a_site, "local"); return POM_not_a_site; }
    if (site) *site = s->tag();
    if (siteId) *siteId = s->siteId();
    return 0;
}

int POM_create_site(const char* name, int siteId, tag_t* site) {
    if (site) *site = NULLTAG;
    if (int rc = pi::fault_rc("POM_create_site")) return rc;
    if (!require_db()) return POM_no_database;
    POMImc* local = POMImc::local();
    if (siteId < 1 || siteId > kMaxSiteId || !name || !*name || (local && local->siteId() == siteId)) {
        ERROR_store(3, POM_invalid_argument, "site");
        return POM_invalid_argument;
    }
    TagList all;
    if (!POMObject::extent(kSite, all).ok()) return ERROR_store_ask_last_ifail();
    for (tag_t t : all.tags()) {
        POMImc* o = nullptr;
        if (Tag(t).object<POMImc>(&o).ok() && o->siteId() == siteId) {
            if (site) *site = t;
            return 0;
        }
    }
    // Owned here until create() hands it to the cache (also when it throws).
    std::unique_ptr<POMImc> made(new POMImc);
    if (!made) { ERROR_store(3, POM_internal_error, "out of memory"); return POM_internal_error; }
    made->pomDefinition(pi::saved_class(kSite));
    if (!made->create().ok()) return ERROR_store_ask_last_ifail();
    POMImc* s = made.release();
    POMInteger idHolder;
    POMString nameHolder;
    pi::bind_holder(idHolder, kSite, "site_id", s);
    pi::bind_holder(nameHolder, kSite, "site_name", s);
    if (!idHolder.assign(siteId).ok() || !nameHolder.assign(name).ok() || !s->save().ok() || !s->unlock().ok()) {
        int rc = ERROR_store_ask_last_ifail();
        s->destroy();
        return rc ? rc : POM_internal_error;
    }
    if (site) *site = s->tag();
    return 0;
}

}  // extern "C"
