// The object cache: entries, images read from and written to the class
// tables, deletion with the back-pointer check, and the
// class roots POMObject, POMAppObject and WorkspaceObject.

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

namespace pom_internal {

Entry* Access::entry(const POMObject* o) { return o ? o->e_ : nullptr; }
// Ties object and entry together in both directions. The two pointers must change as a pair, since
// the destructor and free_objects reach one side through the other.
void Access::link(POMObject* o, Entry* e) {
    o->e_ = e;
    e->obj = o;
}
// Clears the entry's back link only when it still names this object, so unlinking an old object
// cannot cut the link of a newer one built for the same entry.
void Access::unlink(POMObject* o) {
    if (o->e_ && o->e_->obj == o) o->e_->obj = nullptr;
    o->e_ = nullptr;
}

// Without registered factories make_object falls back to the platform's own root classes.
void reset_registry() { state().factories.clear(); }

Entry* entry_of(tag_t t) {
    State& s = state();
    if (Entry* e = s.entries.find(t)) return e;
    if (t < s.deadBase || t - s.deadBase >= s.deadUids.size() || !s.deadUids[t - s.deadBase]) return nullptr;
    // An object let go answers as a deleted entry without class, image or
    // C++ object, made afresh at each call (a few kept, so that two asked in
    // a row stay apart).
    static Entry dead[8];
    static unsigned next = 0;
    Entry* e = &dead[next++ % 8];
    *e = Entry();
    e->tag = t;
    e->puid = s.deadUids[t - s.deadBase];
    e->st.alive = true;
    e->st.deleted = true;
    return e;
}

// Tests run from the most general failure to the most specific, and the first one decides the
// code: no database, null tag, unknown tag, then dead or deleted. With store false the code is
// only handed back, and code itself may be null.
Entry* live_entry(tag_t t, int* code, bool store) {
    int c = 0;
    Entry* e = nullptr;
    if (!state().db) c = POM_no_database;
    else if (t == NULLTAG) c = POM_null_tag;
    else if (!(e = entry_of(t))) c = POM_invalid_tag;
    else if (!e->st.alive || e->st.deleted) c = POM_object_deleted;
    if (c) {
        if (store) ERROR_store(3, c);
        if (code) *code = c;
        return nullptr;
    }
    if (code) *code = 0;
    return e;
}

static Entry* new_entry(int64_t puid) {
    State& s = state();
    Entry* e = new Entry;
    e->tag = s.nextTag++;
    e->puid = puid;
    s.entries.put(e);
    s.byPuid[puid] = e->tag;
    return e;
}

// Keeps one entry per puid, so a database object has the same tag however often it is met. An
// unknown puid gets a stub with neither class nor image. The entry found may already be marked
// deleted, which callers such as extent check for.
Entry* entry_for_puid(int64_t puid) {
    State& s = state();
    auto it = s.byPuid.find(puid);
    if (it != s.byPuid.end()) return entry_of(it->second);
    Entry* e = new_entry(puid);
    e->st.alive = true;  // known to exist in the database; its class is read on first use
    return e;
}

// Puid 0 stands for no reference and becomes NULLTAG. Any other puid gets a tag without reading
// the object it names, so loading one object does not pull in those it refers to.
tag_t tag_for_puid(int64_t puid) { return puid ? entry_for_puid(puid)->tag : NULLTAG; }

// Must run before the entry's state is changed. The innermost markpoint records a full copy of the
// state once per entry: of two changes under the same markpoint, the first stores the snapshot and
// the second returns at the snapped test, so a rollback restores the state before both. With no
// markpoint there is nothing to restore and nothing is copied.
void touch(Entry* e) {
    State& s = state();
    if (s.marks.empty()) return;
    Markpoint& m = s.marks.back();
    if (!m.snapped.insert(e).second) return;
    UndoItem u;
    u.type = UndoItem::Snapshot;
    u.entry = e;
    u.state = e->st;
    m.undo.push_back(std::move(u));
}

// Reads the class of a stub entry; POM_object_deleted when its row is gone.
static int resolve_class(Entry* e) {
    // The class is kept outside the snapshotted state, so a rollback leaves it known and it is
    // read once per entry.
    if (e->cls) return 0;
    sqlite3_stmt* q = stmt("SELECT pclass FROM \"POM_object\" WHERE puid = ?");
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    int rc = sqlite3_step(q);
    // The column is read before the reset, which ends access to the row.
    int cid = rc == SQLITE_ROW ? sqlite3_column_int(q, 0) : 0;
    sqlite3_reset(q);
    // Only a row or a clean end counts as an answer. Any other result must leave here, or a failed
    // read would mark an existing object as deleted below.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return db_error("class of instance");
    ClassData* c = class_by_id(cid);
    if (!c) {
        // The snapshot comes first so that rolling back the markpoint takes the deleted mark off
        // again.
        touch(e);
        e->st.deleted = true;
        return POM_object_deleted;
    }
    e->cls = c;
    return 0;
}

void read_value(sqlite3_stmt* q, int col, const AttrDef* a, Value& v) {
    // A database NULL leaves the value unset, which bind_value writes back as NULL.
    if (sqlite3_column_type(q, col) == SQLITE_NULL) return;
    v.set = true;
    switch (a->kind) {
        case Kind::String: v.s = reinterpret_cast<const char*>(sqlite3_column_text(q, col)); break;
        case Kind::Date: v.d = int_to_date(sqlite3_column_int64(q, col)); break;
        // The database stores puids and the cache holds session tags; this is the inbound half of
        // that translation, and puid_of_tag is the outbound half.
        case Kind::Tag: v.i = tag_for_puid(sqlite3_column_int64(q, col)); break;
        default: v.i = sqlite3_column_int64(q, col); break;
    }
}

// Appends one element per row, so the caller must supply rows in list order. A NULL element keeps
// its place as an empty string, NULLTAG or 0: tag rows 7, NULL, 9 give the tag of 7, NULLTAG, the
// tag of 9.
void read_list_element(sqlite3_stmt* q, int col, const AttrDef* a, Value& v) {
    if (a->kind == Kind::StringList) {
        const unsigned char* t = sqlite3_column_text(q, col);
        v.sl.push_back(t ? reinterpret_cast<const char*>(t) : "");
    } else if (a->kind == Kind::TagList) {
        v.il.push_back(tag_for_puid(sqlite3_column_int64(q, col)));
    } else {
        v.il.push_back(sqlite3_column_int64(q, col));
    }
}

int read_image(Entry* e) {
    if (int rc = resolve_class(e)) return rc;
    ClassData* c = e->cls;
    std::unordered_map<int, Value> image;
    int64_t lmd = 0;
    bool frozen = false, archived = false;
    for (size_t i = 0; i < c->path.size(); ++i) {
        ClassData* p = c->path[i];
        sqlite3_stmt* q = stmt(c->selectSql[i]);
        if (!q) return POM_database_error;
        sqlite3_bind_int64(q, 1, e->puid);
        int rc = sqlite3_step(q);
        if (rc != SQLITE_ROW) {
            sqlite3_reset(q);
            if (rc != SQLITE_DONE) return db_error("read instance");
            touch(e);
            e->st.deleted = true;
            e->st.imageLoaded = false;
            return POM_object_deleted;
        }
        int col = 1;
        if (i == 0) {
            lmd = sqlite3_column_int64(q, 2);
            frozen = sqlite3_column_int(q, 3) != 0;
            archived = sqlite3_column_int(q, 4) != 0;
            col = 5;
        }
        for (const AttrDef* a : p->own) {
            if (is_list(a->kind)) continue;
            read_value(q, col++, a, image[a->id]);
        }
        sqlite3_reset(q);
    }
    for (const AttrDef* a : c->all) {
        if (!is_list(a->kind)) continue;
        sqlite3_stmt* q = stmt(a->sqlListSelect);
        if (!q) return POM_database_error;
        sqlite3_bind_int64(q, 1, e->puid);
        Value& v = image[a->id];
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            read_list_element(q, 0, a, v);
        }
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("read list");  // a failed read is no empty list
    }
    touch(e);
    e->st.image = std::move(image);
    e->st.imageLoaded = true;
    e->st.modified = false;
    e->st.lmd = lmd;
    e->st.frozen = frozen;
    e->st.archived = archived;
    e->st.currentIn = write_txn_serial();
    return 0;
}

// Leaves a loaded image alone, including one with unsaved changes. A new object has no rows yet,
// and reading it would mark it deleted.
int ensure_image(Entry* e) {
    if (e->st.imageLoaded || e->st.isNew) return 0;
    return read_image(e);
}

// The uid to store for a tag value; POM_invalid_tag for a tag never handed out.
static int puid_of_tag(int64_t t, int64_t* puid) {
    // The null tag becomes puid 0, which the callers store as NULL and give no back pointer.
    if (t == 0) { *puid = 0; return 0; }
    Entry* r = entry_of(static_cast<tag_t>(t));
    if (!r) return POM_invalid_tag;
    *puid = r->puid;
    return 0;
}

// Binds one attribute at the 1-based index idx. Strings are bound without a copy, so the image
// must not change until the statement has been stepped. An error code returned here is not yet on
// the error store; write_entry puts it there.
static int bind_value(sqlite3_stmt* q, int idx, const AttrDef* a, const Value& v) {
    if (!v.set) return sqlite3_bind_null(q, idx) == SQLITE_OK ? 0 : POM_database_error;
    switch (a->kind) {
        case Kind::String: sqlite3_bind_text(q, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_STATIC); break;
        case Kind::Date: sqlite3_bind_int64(q, idx, date_to_int(v.d)); break;
        case Kind::Tag: {
            int64_t p = 0;
            if (int rc = puid_of_tag(v.i, &p)) return rc;
            if (p) sqlite3_bind_int64(q, idx, p);
            else sqlite3_bind_null(q, idx);
            break;
        }
        default: sqlite3_bind_int64(q, idx, v.i); break;
    }
    return 0;
}

// An attribute missing from the image reads as unset. Using find rather than indexing lets this
// work on a const entry and adds nothing to the image.
static const Value& image_value(const Entry* e, const AttrDef* a) {
    auto it = e->st.image.find(a->id);
    return it == e->st.image.end() ? unset_value() : it->second;
}

// For statements that return no rows. The reset happens on success and failure alike, so the
// statement can be bound again, as the list loop in write_entry does for each element.
static int step_done(sqlite3_stmt* q, const char* what) {
    int rc = sqlite3_step(q);
    sqlite3_reset(q);
    return rc == SQLITE_DONE ? 0 : db_error(what);
}

// One element of a list as stored in its table.
struct ListRow {
    bool null = false;
    int64_t num = 0;
    std::string text;
    bool operator==(const ListRow& o) const { return null == o.null && num == o.num && text == o.text; }
};

// The rows of a list value; each referenced uid is added to `refs`.
static int list_rows(const AttrDef* a, const Value& v, std::vector<ListRow>* rows, std::vector<int64_t>* refs) {
    size_t n = a->kind == Kind::StringList ? v.sl.size() : v.il.size();
    rows->resize(n);
    for (size_t k = 0; k < n; ++k) {
        ListRow& r = (*rows)[k];
        if (a->kind == Kind::StringList) {
            r.text = v.sl[k];
        } else if (a->kind == Kind::TagList) {
            int64_t p = 0;
            if (int rc = puid_of_tag(v.il[k], &p)) { ERROR_store(3, rc); return rc; }
            r.null = p == 0;
            r.num = p;
            if (p) refs->push_back(p);
        } else {
            r.num = v.il[k];
        }
    }
    return 0;
}

static void bind_row(sqlite3_stmt* q, int col, const AttrDef* a, const ListRow& r) {
    if (r.null) sqlite3_bind_null(q, col);
    else if (a->kind == Kind::StringList) sqlite3_bind_text(q, col, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
    else sqlite3_bind_int64(q, col, r.num);
}

static int insert_rows(Entry* e, const AttrDef* a, const std::vector<ListRow>& rows, size_t from, size_t to, int64_t seq) {
    if (from >= to) return 0;
    sqlite3_stmt* ins = stmt(a->sqlListInsert);
    if (!ins) return POM_database_error;
    for (size_t k = from; k < to; ++k) {
        sqlite3_bind_int64(ins, 1, e->puid);
        sqlite3_bind_int64(ins, 2, seq++);
        bind_row(ins, 3, a, rows[k]);
        if (int rc = step_done(ins, "list rows")) return rc;
    }
    return 0;
}

// Runs a statement on the rows of the list with pseq in [from, to), binding
// the object, the bounds and (when given) a shift.
static int list_range(const std::string& sql, Entry* e, int64_t from, int64_t to, const int64_t* shift = nullptr) {
    sqlite3_stmt* q = stmt(sql);
    if (!q) return POM_database_error;
    int i = 1;
    if (shift) sqlite3_bind_int64(q, i++, *shift);
    sqlite3_bind_int64(q, i++, e->puid);
    sqlite3_bind_int64(q, i++, from);
    sqlite3_bind_int64(q, i++, to);
    return step_done(q, "list rows");
}

// Writes a list attribute's rows. A saved list is changed by what differs
// from its stored rows (read in this transaction, so another process's
// save is never overwritten unseen): the unchanged head and tail stay, a
// removed run is deleted, the rows after it move up, new rows are inserted.
// A version appended to a long chain is one insert, not the whole list.
static int write_list(Entry* e, const AttrDef* a, const std::vector<ListRow>& now, bool isNew) {
    if (isNew) return insert_rows(e, a, now, 0, now.size(), 0);
    std::vector<ListRow> was;
    sqlite3_stmt* q = stmt(a->sqlListSelect);
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        ListRow r;
        r.null = sqlite3_column_type(q, 0) == SQLITE_NULL;
        if (!r.null && a->kind == Kind::StringList) {
            const unsigned char* t = sqlite3_column_text(q, 0);
            r.text.assign(t ? reinterpret_cast<const char*>(t) : "", static_cast<size_t>(sqlite3_column_bytes(q, 0)));
        } else if (!r.null) {
            r.num = sqlite3_column_int64(q, 0);
        }
        was.push_back(std::move(r));
    }
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) return db_error("list rows");
    const std::string lt = quote_ident(a->listTable);
    const int64_t W = static_cast<int64_t>(was.size()), N = static_cast<int64_t>(now.size());
    // The unchanged head.
    int64_t p = 0;
    while (p < W && p < N && was[p] == now[p]) ++p;
    // After the head, a run of `r` removed rows, the rest of the old rows
    // kept in order as the next rows of the new list, then new rows: the
    // shape of appends, removals and a removal plus an append (a trimmed
    // chain that gained a version).
    int64_t r = -1;
    for (int64_t k = p; k <= W && r < 0; ++k) {
        int64_t kept = W - k;
        if (p + kept > N) continue;
        bool same = true;
        for (int64_t j = 0; j < kept && same; ++j) same = was[k + j] == now[p + j];
        if (same) r = k - p;
    }
    // A list of the same length with some rows changed (a reference put in
    // place of another) is written where it stands, one update per changed
    // row, when that takes fewer statements than the shapes below.
    if (W == N) {
        int64_t changed = 0;
        for (int64_t k = p; k < W; ++k) changed += was[k] == now[k] ? 0 : 1;
        int64_t shaped = N - p + 1;  // the rest deleted, then inserted
        if (r >= 0) {
            const int64_t kept = W - p - r;
            shaped = (r > 0 ? 1 : 0) + (r > 0 && kept > 0 ? 2 : 0) + (N - p - kept);
        }
        if (changed < shaped) {
            sqlite3_stmt* up = stmt("UPDATE " + lt + " SET pvalu_0 = ? WHERE puid = ? AND pseq = ?");
            if (!up) return POM_database_error;
            for (int64_t k = p; k < W; ++k) {
                if (was[k] == now[k]) continue;
                bind_row(up, 1, a, now[k]);
                sqlite3_bind_int64(up, 2, e->puid);
                sqlite3_bind_int64(up, 3, k);
                if (int rc2 = step_done(up, "list rows")) return rc2;
            }
            return 0;
        }
    }
    if (r < 0) {
        // Another shape: the rows after the head are written anew.
        if (p < W)
            if (int rc2 = list_range("DELETE FROM " + lt + " WHERE puid = ? AND pseq >= ? AND pseq < ?", e, p, W)) return rc2;
        return insert_rows(e, a, now, static_cast<size_t>(p), now.size(), p);
    }
    if (r > 0) {
        if (int rc2 = list_range("DELETE FROM " + lt + " WHERE puid = ? AND pseq >= ? AND pseq < ?", e, p, p + r)) return rc2;
        // The kept rows move up by r, through negative positions so that no
        // two rows ever share one (the key is (puid, pseq)).
        if (W > p + r) {
            int64_t shift = -r;
            if (int rc2 = list_range("UPDATE " + lt + " SET pseq = -1 - (pseq + ?) WHERE puid = ? AND pseq >= ? AND pseq < ?",
                                     e, p + r, W, &shift))
                return rc2;
            sqlite3_stmt* back = stmt("UPDATE " + lt + " SET pseq = -1 - pseq WHERE puid = ? AND pseq < 0");
            if (!back) return POM_database_error;
            sqlite3_bind_int64(back, 1, e->puid);
            if (int rc2 = step_done(back, "list rows")) return rc2;
        }
    }
    int64_t kept = W - p - r;
    return insert_rows(e, a, now, static_cast<size_t>(p + kept), now.size(), p + kept);
}

// Writes the object's back pointers: a saved object's stored ones are
// changed by the difference (one row per reference occurrence).
static int write_backpointers(Entry* e, std::vector<int64_t>& now, bool isNew) {
    std::sort(now.begin(), now.end());
    std::vector<int64_t> was;
    if (!isNew) {
        sqlite3_stmt* q = stmt("SELECT to_uid FROM POM_BACKPOINTER WHERE from_uid = ?");
        if (!q) return POM_database_error;
        sqlite3_bind_int64(q, 1, e->puid);
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) was.push_back(sqlite3_column_int64(q, 0));
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("back pointers");
        std::sort(was.begin(), was.end());
    }
    std::vector<int64_t> gone, added;
    std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(gone));
    std::set_difference(now.begin(), now.end(), was.begin(), was.end(), std::back_inserter(added));
    for (int64_t to : gone) {
        sqlite3_stmt* d = stmt("DELETE FROM POM_BACKPOINTER WHERE rowid = (SELECT rowid FROM POM_BACKPOINTER"
                               " WHERE from_uid = ? AND to_uid = ? LIMIT 1)");
        if (!d) return POM_database_error;
        sqlite3_bind_int64(d, 1, e->puid);
        sqlite3_bind_int64(d, 2, to);
        if (int rc = step_done(d, "back pointers")) return rc;
    }
    for (int64_t to : added) {
        sqlite3_stmt* bp = stmt("INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (?, ?)");
        if (!bp) return POM_database_error;
        sqlite3_bind_int64(bp, 1, to);
        sqlite3_bind_int64(bp, 2, e->puid);
        if (int rc = step_done(bp, "back pointers")) return rc;
    }
    return 0;
}

int row_stamp(Entry* e, int64_t* lmd) {
    *lmd = 0;
    if (int rc = resolve_class(e)) { ERROR_store(3, rc); return rc; }
    sqlite3_stmt* q = stmt("SELECT IFNULL(plmd, 0) FROM " + quote_ident(e->cls->path[0]->table) + " WHERE puid = ?");
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    int rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) *lmd = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
    if (rc == SQLITE_ROW) return 0;
    if (rc == SQLITE_DONE) return POM_object_deleted;
    return db_error("read stamp");
}

// Stores and answers the refusal of an image that is no longer the saved row.
static int refuse_stale(Entry* e, int why) {
    if (why == POM_object_deleted) {
        ERROR_store(3, POM_object_deleted);
        return POM_object_deleted;
    }
    if (why == POM_stale_image) ERROR_store(3, POM_stale_image, std::to_string(e->puid).c_str());
    return why;
}

int image_currency(Entry* e) {
    State& s = state();
    // A database no other process can open has no other writer; a new object
    // has no row; an image not read yet is read current.
    if (s.lockFd < 0 || e->st.isNew || !e->st.imageLoaded) return 0;
    int64_t lmd = 0;
    if (int rc = row_stamp(e, &lmd)) return rc;
    return lmd == e->st.lmd ? 0 : POM_stale_image;
}

int write_entry(Entry* e, int64_t* lmdOut) {
    State& s = state();
    ClassData* c = e->cls;
    bool isNew = e->st.isNew;
    // Every save moves the stamp on, also when the clock does not.
    int64_t lmd = now_micros();
    if (!isNew && lmd <= e->st.lmd) lmd = e->st.lmd + 1;
    for (size_t i = 0; i < c->path.size(); ++i) {
        ClassData* p = c->path[i];
        bool root = i == 0;
        sqlite3_stmt* q;
        int idx = 1;
        if (isNew) {
            q = stmt(c->insertSql[i]);
            if (!q) return POM_database_error;
            sqlite3_bind_int64(q, idx++, e->puid);
            if (root) {
                sqlite3_bind_int(q, idx++, c->id);
                sqlite3_bind_int64(q, idx++, lmd);
                sqlite3_bind_int(q, idx++, e->st.frozen);
                sqlite3_bind_int(q, idx++, e->st.archived);
            }
        } else {
            if (c->updateSql[i].empty()) continue;
            q = stmt(c->updateSql[i]);
            if (!q) return POM_database_error;
            if (root) {
                sqlite3_bind_int64(q, idx++, lmd);
                sqlite3_bind_int(q, idx++, e->st.frozen);
                sqlite3_bind_int(q, idx++, e->st.archived);
            }
        }
        for (const AttrDef* a : p->own) {
            if (is_list(a->kind)) continue;
            if (int rc = bind_value(q, idx++, a, image_value(e, a))) {
                sqlite3_reset(q);
                ERROR_store(3, rc);
                return rc;
            }
        }
        if (!isNew) sqlite3_bind_int64(q, idx++, e->puid);
        if (!isNew && root) sqlite3_bind_int64(q, idx++, e->st.lmd);
        if (int rc = step_done(q, "save instance")) return rc;
        if (!isNew && root && sqlite3_changes(s.db) == 0) {
            // No row of the image's stamp: deleted, or saved by another
            // process since this one read it (nothing is written over it).
            int64_t now = 0;
            int why = row_stamp(e, &now);
            return refuse_stale(e, why ? why : POM_stale_image);
        }
    }
    // The rows each list and the back pointers get: a list element as stored
    // (a text, an integer, a referenced uid or null), and every referenced uid.
    std::vector<int64_t> refs;
    for (const AttrDef* a : c->all) {
        const Value& v = image_value(e, a);
        if (a->kind == Kind::Tag) {
            int64_t to = 0;
            if (v.set)
                if (int rc = puid_of_tag(v.i, &to)) { ERROR_store(3, rc); return rc; }
            if (to) refs.push_back(to);
            continue;
        }
        if (!is_list(a->kind)) continue;
        std::vector<ListRow> rows;
        if (int rc = list_rows(a, v, &rows, &refs)) return rc;
        if (int rc = write_list(e, a, rows, isNew)) return rc;
    }
    if (int rc = write_backpointers(e, refs, isNew)) return rc;
    // The creator's lock becomes a lock other processes see with the first save.
    if (isNew && e->st.lockModify)
        if (int rc = take_creator_lock(e)) return rc;
    *lmdOut = lmd;  // the caller commits, then calls after_write
    return 0;
}

void after_write(Entry* e, int64_t lmd) {
    touch(e);
    e->st.isNew = false;
    e->st.modified = false;
    e->st.imageLoaded = true;
    e->st.lmd = lmd;
    e->st.currentIn = write_txn_serial();
}

// While this connection holds the write transaction no other process can
// change a row, so an image read or written in it and not changed since is
// the row's: a refresh then only checks the stamp (a write behind the cache
// on this connection moves it) instead of reading every table and list of
// the object again, as the saves of a versioning save did for the new
// version and the anchor (its whole version list) before their commit.
int refresh_image(Entry* e) {
    const int64_t txn = write_txn_serial();
    if (txn && e->st.currentIn == txn && e->st.imageLoaded && !e->st.modified && !e->st.isNew && !e->st.deleted) {
        int64_t lmd = 0;
        int rc = row_stamp(e, &lmd);
        if (rc == 0 && lmd == e->st.lmd) return 0;
        if (rc != 0 && rc != POM_object_deleted) return rc;
    }
    return read_image(e);
}

// Looks at the cached image alone and reads nothing from the database. It compares tags, because
// images hold references as session tags and not as puids.
static bool image_refers_to(const Entry* x, tag_t t) {
    if (!x->cls) return false;
    for (const AttrDef* a : x->cls->all) {
        if (!is_ref(a->kind)) continue;
        const Value& v = image_value(x, a);
        if (a->kind == Kind::Tag && v.set && v.i == static_cast<int64_t>(t)) return true;
        for (int64_t el : v.il)
            if (el == static_cast<int64_t>(t)) return true;
    }
    return false;
}

int delete_entry(Entry* e) {
    if (e->st.deleted || !e->st.alive) { ERROR_store(3, POM_object_deleted); return POM_object_deleted; }
    if (int rc = lock_refusal(e)) return rc;
    if (int rc = write_refusal(e)) return rc;
    // Saved referencers.
    sqlite3_stmt* q = stmt("SELECT COUNT(*) FROM POM_BACKPOINTER WHERE to_uid = ? AND from_uid <> ?");
    if (!q) return POM_database_error;
    sqlite3_bind_int64(q, 1, e->puid);
    sqlite3_bind_int64(q, 2, e->puid);
    int rc = sqlite3_step(q);
    int n = rc == SQLITE_ROW ? sqlite3_column_int(q, 0) : 0;
    sqlite3_reset(q);
    // A failed count is a failure, never "no referencers".
    if (rc != SQLITE_ROW) return db_error("back pointers");
    if (n > 0) {
        ERROR_store(3, POM_referenced_in_database, std::to_string(n).c_str());
        return POM_referenced_in_database;
    }
    // New or modified referencers in this session's cache: only the dirty
    // entries can hold a reference the back pointers lack (the lowest tag is
    // named).
    tag_t referencer = NULLTAG;
    for (Entry* x : dirty_entries())
        if (x != e && image_refers_to(x, e->tag) && (!referencer || x->tag < referencer)) referencer = x->tag;
    if (referencer) {
        ERROR_store(3, POM_referenced_in_session, std::to_string(referencer).c_str());
        return POM_referenced_in_session;
    }
    if (!e->st.isNew) {
        if (int rc = resolve_class(e)) { ERROR_store(3, rc); return rc; }
        Txn t;
        if (!t.ok()) return POM_database_error;
        ClassData* c = e->cls;
        for (const AttrDef* a : c->all) {
            if (!is_list(a->kind)) continue;
            sqlite3_stmt* d = stmt(a->sqlListDelete);
            if (!d) return POM_database_error;
            sqlite3_bind_int64(d, 1, e->puid);
            if (int rc = step_done(d, "delete")) return rc;
        }
        for (size_t i = c->path.size(); i-- > 0;) {
            sqlite3_stmt* d = stmt("DELETE FROM " + quote_ident(c->path[i]->table) + " WHERE puid = ?");
            if (!d) return POM_database_error;
            sqlite3_bind_int64(d, 1, e->puid);
            if (int rc = step_done(d, "delete")) return rc;
        }
        sqlite3_stmt* d = stmt("DELETE FROM POM_BACKPOINTER WHERE from_uid = ?");
        if (!d) return POM_database_error;
        sqlite3_bind_int64(d, 1, e->puid);
        if (int rc = step_done(d, "delete")) return rc;
        if (t.commit() != 0) return POM_database_error;
    }
    touch(e);
    e->st.deleted = true;
    e->st.lockModify = e->st.lockDelete = false;
    drop_kernel_lock(e->puid);
    // Once the deletion has committed nothing reads the image again (a
    // rollback before that restores it from its own snapshot, and drops this).
    // Destroyed through Tag::destroy (which covers the whole of the object's
    // own destroy) under an outermost markpoint placed outside any destroy
    // (a toolkit call's, a caller's own), its C++ object and entry are let
    // go at the next outermost markpoint placed while no destroy runs: the
    // call that destroyed it is over by then. Otherwise the object stays
    // until the close: a class's destroy called directly may go on using its
    // object after any markpoint, and one running outside markpoints may go
    // on using what it destroyed after a markpoint of its own.
    const State& s = state();
    bool released = !s.marks.empty() && !s.marks.front().inDestroy &&
                    std::find(s.tagDestroys.begin(), s.tagDestroys.end(), e) != s.tagDestroys.end();
    after_commit([e, released]() {
        if (!e->st.deleted) return;
        std::unordered_map<int, Value>().swap(e->st.image);
        e->st.imageLoaded = false;
        if (released) state().graveyard.push_back(e);
    });
    platform_internal::log_call("pom", "delete " + std::to_string(e->tag));
    return 0;
}

// The factory for a class: the nearest registered class on its path, else
// the platform's own root of the right kind.
static POMObject* make_object(ClassData* c) {
    State& s = state();
    // Searches from the exact class upwards, so the closest registration wins. If C derives from B
    // and B from A, and only B is registered, an object of class C is made by B's factory.
    for (ClassData* p = c; p; p = p->parent) {
        auto it = s.factories.find(p->name);
        if (it != s.factories.end() && it->second) return it->second();
    }
    ClassData* wso = find_class("WorkspaceObject");
    ClassData* app = find_class("POM_application_object");
    // Tested before the application object, so a class that descends from both gets the
    // WorkspaceObject.
    if (wso && descends(c, wso)) return new WorkspaceObject;
    if (app && descends(c, app)) return new POMAppObject;
    return new POMObject;
}

// Makes the C++ object for an existing entry and links the two, loading the image too when runLoad
// is set. On success the entry keeps the pointer in obj; on failure nothing stays linked.
int build_object(Entry* e, bool runLoad) {
    if (int rc = resolve_class(e)) { ERROR_store(3, rc); return rc; }
    POMObject* o = make_object(e->cls);
    if (!o) { ERROR_store(3, POM_internal_error, "factory"); return POM_internal_error; }
    Access::link(o, e);
    if (runLoad) {
        status_t st = o->load(0);
        if (!st.ok()) {
            // load reports only success or failure, so the reason is taken from the error store.
            // The fallback below keeps a failure from being returned as 0 when nothing was stored.
            int code = ERROR_store_ask_last_ifail();
            // Unlinked before the delete so that the destructor finds no entry and leaves its
            // state alone.
            Access::unlink(o);
            delete o;
            return code ? code : POM_internal_error;
        }
    }
    state().lastLoaded = e->tag;
    return 0;
}

void free_objects() {
    State& s = state();
    std::vector<POMObject*> objs;
    s.entries.each([&](Entry* e) {
        if (e->obj) {
            objs.push_back(e->obj);
            Access::unlink(e->obj);
        }
    });
    for (POMObject* o : s.detached) objs.push_back(o);
    s.detached.clear();
    for (POMObject* o : objs) delete o;
    s.entries.each([](Entry* e) { delete e; });
    s.dirty.clear();
    s.entries.clear(s.nextTag);
    s.byPuid.clear();
    s.graveyard.clear();
    std::vector<int64_t>().swap(s.deadUids);
    s.deadBase = s.nextTag;  // the tags of the next open start here
}

void release_destroyed() {
    State& s = state();
    if (!s.marks.empty() || s.destroying > 0 || s.graveyard.empty()) return;
    std::vector<Entry*> dead;
    dead.swap(s.graveyard);
    std::vector<POMObject*> objs;
    for (Entry* e : dead) {
        // A rollback brought it back, or it is let go already.
        if (s.entries.find(e->tag) != e || !e->st.deleted) continue;
        if (POMObject* o = e->obj) {
            Access::unlink(o);
            objs.push_back(o);
        }
        s.dirty.erase(e);
        s.entries.erase(e->tag);
        auto p = s.byPuid.find(e->puid);
        if (p != s.byPuid.end() && p->second == e->tag) s.byPuid.erase(p);
        size_t i = e->tag - s.deadBase;
        if (i >= s.deadUids.size()) s.deadUids.resize(i + 1);
        s.deadUids[i] = e->puid;
        delete e;
    }
    // Deleted once the cache is consistent: a class's destructor may call
    // back into the layer.
    for (POMObject* o : objs) delete o;
}


Value* writable(Entry* e, const AttrDef* d, int* code) {
    *code = 0;
    if (!e || !e->st.alive) { *code = POM_not_created; }
    else if (e->st.deleted) { *code = POM_object_deleted; }
    else if (int rc = ensure_image(e)) { *code = rc; }
    else if (!e->cls || !descends(e->cls, d->owner)) { *code = POM_unknown_attribute; }
    if (*code) { ERROR_store(3, *code); return nullptr; }
    // The first change of a saved image is made only on the saved row's
    // current image: a change on what another process has saved over since
    // is refused (the caller refreshes). An object this process has locked
    // cannot have changed since its lock was taken.
    if (!e->st.modified && !e->st.isNew && !state().heldLocks.count(e->puid)) {
        if (int why = image_currency(e)) {
            *code = refuse_stale(e, why);
            return nullptr;
        }
    }
    touch(e);
    e->st.modified = true;
    note_dirty(e);
    return &e->st.image[d->id];
}

}  // namespace pom_internal

using namespace pom_internal;

// --- POMObject ---

static const int pom_object_class_id = 0;

// Starts without an entry, so tag() gives NULLTAG. An entry arrives through create, or through
// build_object for an object that already exists.
POMObject::POMObject() : e_(nullptr), declared_(nullptr) {}

// The entry outlives the object and stays in the cache until free_objects. For a saved object
// nothing but the link is lost.
POMObject::~POMObject() {
    Entry* e = e_;
    if (!e) return;
    Access::unlink(this);
    if (e->st.isNew && e->st.alive && !e->st.deleted) {
        // A new object deleted by its caller (a failed creation) leaves the cache.
        touch(e);
        // Not alive makes live_entry refuse the tag, and dirty_entries drops the entry at its next
        // pass.
        e->st.alive = false;
    }
}

const char* POMObject::className() const { return "POMObject"; }
// The address of the constant identifies the class; its value plays no part.
int POMObject::areYouA(const int* id) const { return id == &pom_object_class_id || EIMObject::areYouA(id); }
// Accepts the C++ name and, once an entry with a class is attached, the name of that class or of
// any class above it.
int POMObject::areYouA(const char* cls) const {
    if (!cls) return 0;
    if (std::strcmp(cls, "POMObject") == 0) return 1;
    if (e_ && e_->cls)
        for (ClassData* p = e_->cls; p; p = p->parent)
            if (p->name == cls) return 1;
    return EIMObject::areYouA(cls);
}
const int* POMObject::classId() const { return &pom_object_class_id; }
const int* POMObject::pomObjectClassId() { return &pom_object_class_id; }

// The class of the entry comes first, then the declared definition, then the C++ class name. The
// last is translated for the two roots whose database names differ from their C++ names.
const char* POMObject::realPomClassName() const {
    if (e_ && e_->cls) return e_->cls->name.c_str();
    if (POMClass* d = pomDefinition()) return d->name();
    const char* n = className();
    if (std::strcmp(n, "POMObject") == 0) return "POM_object";
    if (std::strcmp(n, "POMAppObject") == 0) return "POM_application_object";
    return n;
}

// Once the object has an entry with a known class, that class wins and the declared definition no
// longer counts.
POMClass* POMObject::pomDefinition() const {
    if (e_ && e_->cls) return face_of(e_->cls);
    return declared_;
}
void POMObject::pomDefinition(POMClass* def) { declared_ = def; }
status_t POMObject::bindPomDefinition() { return status_t::OK; }

status_t POMObject::create() {
    if (platform_internal::fault_fails("create")) return status_t::NOT_OK;
    if (!require_db()) return status_t::NOT_OK;
    if (e_) { ERROR_store(3, POM_invalid_argument, "already created"); return status_t::NOT_OK; }
    POMClass* def = pomDefinition();
    ClassData* c = def ? Access::data(def) : find_class(realPomClassName());
    if (!c || !c->saved) { ERROR_store(3, POM_unknown_class, realPomClassName()); return status_t::NOT_OK; }
    // An application object belongs to the session's user and group.
    tag_t owner = NULLTAG, ownerGroup = NULLTAG;
    if (creation_owners(c, &owner, &ownerGroup) != 0) return status_t::NOT_OK;
    int64_t puid = alloc_puid();
    if (!puid) return status_t::NOT_OK;
    Entry* e = nullptr;
    State& s = state();
    e = new Entry;
    e->tag = s.nextTag++;
    e->puid = puid;
    e->cls = c;
    s.entries.put(e);
    s.byPuid[puid] = e->tag;
    touch(e);  // before: not alive, so a rollback takes it out of the cache again
    e->st.alive = true;
    e->st.isNew = true;
    e->st.imageLoaded = true;
    e->st.modified = true;
    e->st.lockModify = true;
    note_dirty(e);
    for (const AttrDef* a : c->all)
        if (a->kind == Kind::Logical) {
            Value& v = e->st.image[a->id];
            v.set = true;
            v.i = a->initialLogical ? 1 : 0;
        }
    if (owner) give_creation_owners(e, owner, ownerGroup);
    Access::link(this, e);
    platform_internal::log_call("pom", "create " + std::to_string(e->tag) + " " + c->name);
    return status_t::OK;
}

// Uses an image that is already in the cache, unlike refresh, which reads it again. With lockIt 0
// an existing lock is left as it is.
status_t POMObject::load(int lockIt) {
    if (platform_internal::fault_fails("load", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    // live_entry was not asked when there is no entry at all, so that case stores its own error.
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return status_t::NOT_OK; }
    if (lockIt && take_lock(e, false) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

status_t POMObject::refresh(int lockIt, int isLockForDelete) {
    if (platform_internal::fault_fails("refresh", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    if (e->st.isNew) return status_t::OK;
    if (lockIt && take_lock(e, isLockForDelete != 0, true) != 0) return status_t::NOT_OK;
    if (int rc = refresh_image(e)) {
        ERROR_store(3, rc);
        if (rc == POM_object_deleted) release_lock(e);
        return status_t::NOT_OK;
    }
    if (!lockIt && release_lock(e) != 0) return status_t::NOT_OK;
    return status_t::OK;
}

status_t POMObject::save() {
    if (platform_internal::fault_fails("save", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    if (int rc = ensure_image(e)) { ERROR_store(3, rc); return status_t::NOT_OK; }
    if (write_refusal(e) != 0) return status_t::NOT_OK;
    bool saved = false;
    {
        Txn t;
        if (t.ok() && lock_refusal(e) == 0) {
            int64_t lmd = 0;
            if (write_entry(e, &lmd) == 0 && t.commit() == 0) {
                after_write(e, lmd);
                saved = true;
            }
        }
    }
    // A first save that failed gives back the creator's lock it took.
    settle_locks();
    if (!saved) return status_t::NOT_OK;
    platform_internal::log_call("save", std::to_string(e->tag));
    return status_t::OK;
}

status_t POMObject::destroy() {
    DestroyRunning running;
    if (platform_internal::fault_fails("destroy", tag())) return status_t::NOT_OK;
    if (!e_) { ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    if (!require_db()) return status_t::NOT_OK;
    return delete_entry(e_) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t POMObject::unload() {
    if (platform_internal::fault_fails("unload", tag())) return status_t::NOT_OK;
    Entry* e = e_;
    if (!e) return status_t::OK;
    if (e->st.alive && !e->st.deleted && (e->st.modified || e->st.lockModify || e->st.isNew)) {
        platform_internal::log_call("pom", "unload kept " + std::to_string(e->tag));
        return status_t::OK;
    }
    touch(e);
    e->st.imageLoaded = false;
    std::unordered_map<int, Value>().swap(e->st.image);
    Access::unlink(this);
    // The C++ object stays valid for its caller until the database closes.
    state().detached.push_back(this);
    platform_internal::log_call("pom", "unload " + std::to_string(e->tag));
    return status_t::OK;
}

// Takes the lock without rereading the image, so values cached earlier may be out of date. refresh
// with lockIt set does both.
status_t POMObject::lock(int isLockForDelete) {
    if (platform_internal::fault_fails("lock", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    return take_lock(e, isLockForDelete != 0) == 0 ? status_t::OK : status_t::NOT_OK;
}

// Gives up the lock but keeps unsaved changes in the cache. For a new object it reports OK and
// changes nothing, as release_lock leaves such an object with its creator.
status_t POMObject::unlock() {
    if (platform_internal::fault_fails("unlock", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    return release_lock(e) == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t POMObject::lockForDelete() {
    if (platform_internal::fault_fails("lockForDelete", tag())) return status_t::NOT_OK;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return status_t::NOT_OK; }
    return take_lock(e, true) == 0 ? status_t::OK : status_t::NOT_OK;
}

tag_t POMObject::copy() {
    if (platform_internal::fault_rc("copy", tag())) return NULLTAG;
    int code = 0;
    Entry* e = e_ ? live_entry(e_->tag, &code) : nullptr;
    if (!e) { if (!e_) ERROR_store(3, POM_not_created); return NULLTAG; }
    if (ensure_image(e) != 0) return NULLTAG;
    POMObject* o = make_object(e->cls);
    if (!o) { ERROR_store(3, POM_internal_error, "factory"); return NULLTAG; }
    o->pomDefinition(face_of(e->cls));
    // A creation that throws must not leak the object made for the copy.
    bool created = false;
    try {
        created = o->create().ok();
    } catch (...) {
        delete o;
        throw;
    }
    if (!created) { delete o; return NULLTAG; }
    Entry* n = o->e_;
    copy_image_keeping_owners(n, e);
    return n->tag;
}

tag_t POMObject::tag() const { return e_ ? e_->tag : NULLTAG; }
bool POMObject::isNew() const { return e_ && e_->st.isNew; }
// A new object counts as modified, since its content is not in the database yet.
bool POMObject::isModified() const { return e_ && (e_->st.modified || e_->st.isNew); }
status_t POMObject::isModified(bool& answer) const {
    answer = false;
    if (platform_internal::fault_fails("isModified", tag())) return status_t::NOT_OK;
    answer = isModified();
    return status_t::OK;
}
// Answers for this session only; a lock held by another process does not show here. New objects
// count as locked.
bool POMObject::isLocked() const { return e_ && (e_->st.isNew || e_->st.lockModify); }
// isLocal, location and refreshLocation: sites.cpp.
int POMObject::equiv(const EIMObject* other) const {
    // Two C++ objects are equivalent when they carry the same tag. Objects without an entry both
    // have NULLTAG and are equal only to themselves.
    if (other == this) return 1;
    return other && tag() != NULLTAG && dynamic_cast<const POMObject*>(other) && other->objectTag() == tag();
}
bool POMObject::isFrozen() const { return e_ && e_->st.frozen; }
void POMObject::pomStoreError(int code) const { ERROR_store(3, code); }
// Returns OK with an empty date when there is no entry, the object is new, or no image has been
// read to supply the time.
status_t POMObject::askDateLastModified(date_s& out) const {
    out = date_s{};
    if (platform_internal::fault_fails("askDateLastModified", tag())) return status_t::NOT_OK;
    if (e_ && !e_->st.isNew && e_->st.lmd) out = micros_to_date(e_->st.lmd);
    return status_t::OK;
}

status_t POMObject::noOfReferencers(int* n) const {
    if (n) *n = 0;
    if (platform_internal::fault_fails("noOfReferencers", tag())) return status_t::NOT_OK;
    if (!e_ || !require_db()) return status_t::NOT_OK;
    // The saved referencers, and (as delete_entry refuses for them) the new or
    // modified objects of this session's cache that refer to this one; an
    // object both saved as a referencer and changed in the cache counts once.
    std::set<int64_t> from;
    sqlite3_stmt* q = stmt("SELECT DISTINCT from_uid FROM POM_BACKPOINTER WHERE to_uid = ? AND from_uid <> ?");
    if (!q) return status_t::NOT_OK;
    sqlite3_bind_int64(q, 1, e_->puid);
    sqlite3_bind_int64(q, 2, e_->puid);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) from.insert(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    if (rc != SQLITE_DONE) {
        db_error("noOfReferencers");
        return status_t::NOT_OK;
    }
    for (Entry* x : dirty_entries())
        if (x != e_ && image_refers_to(x, e_->tag)) from.insert(x->puid);
    if (n) *n = static_cast<int>(from.size());
    return status_t::OK;
}

status_t POMObject::restorePomDefinition(const char* cls, POMClass** def) {
    if (platform_internal::fault_fails("restorePomDefinition")) return status_t::NOT_OK;
    if (def) *def = nullptr;
    if (!require_db()) return status_t::NOT_OK;
    ClassData* c = find_class(cls);
    if (!c || !c->saved) { ERROR_store(3, POM_unknown_class, cls); return status_t::NOT_OK; }
    if (def) *def = face_of(c);
    return status_t::OK;
}

// Lists the saved objects of a class and its subclasses, since an object has a row in each table
// on its class path. Objects created but not yet saved are absent.
status_t POMObject::extent(const char* cls, TagList& out) {
    out.clear();
    if (platform_internal::fault_fails("POMObject::extent")) return status_t::NOT_OK;
    if (!require_db()) return status_t::NOT_OK;
    ClassData* c = find_class(cls);
    if (!c || !c->saved) { ERROR_store(3, POM_unknown_class, cls); return status_t::NOT_OK; }
    sqlite3_stmt* q = stmt("SELECT puid FROM " + quote_ident(c->table) + " ORDER BY puid");
    if (!q) return status_t::NOT_OK;
    // All puids are collected and the statement is reset before entries are made, so out stays
    // empty if the read fails.
    std::vector<int64_t> puids;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) puids.push_back(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    // A read that fails is a failure, not a shorter extent.
    if (rc != SQLITE_DONE) {
        db_error("extent");
        return status_t::NOT_OK;
    }
    for (int64_t p : puids) {
        // Makes stubs where needed, so a large extent costs no read per object. Entries this
        // session has marked deleted are passed over.
        Entry* e = entry_for_puid(p);
        if (e->st.alive && !e->st.deleted) out.add(e->tag);
    }
    return status_t::OK;
}

// --- CXPOM ---

int CXPOM::registerConstructor(const char* cls, Factory factory) {
    if (int rc = platform_internal::fault_rc("registerConstructor")) return rc;
    if (!cls || !factory) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    auto& f = state().factories;
    // The first registration for a class stays in force. A second is refused rather than replacing
    // it, even when it names the same factory.
    if (f.count(cls)) {
        ERROR_store(3, POM_constructor_registered, cls);
        return POM_constructor_registered;
    }
    f[cls] = factory;
    platform_internal::log_call("pom", std::string("registerConstructor ") + cls);
    return 0;
}

// Adds the object to no list; it only confirms that the object has an entry, which create or
// build_object must have attached.
int CXPOM::registerObject(POMObject* obj) {
    if (int rc = platform_internal::fault_rc("registerObject")) return rc;
    if (!obj || !Access::entry(obj)) { ERROR_store(3, POM_not_created); return POM_not_created; }
    return 0;
}
