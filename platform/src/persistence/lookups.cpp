// Keyed lookups of the layer: the set of this session's new and modified
// entries (so that lookups never walk the whole cache), the making of the
// equality indexes the schema declares, one read transaction around a run of
// reads, and the set-based read of many images at once.

#include "persistence/internal.h"

#include "platform/error_store.h"

#include <string>
#include <unordered_map>

namespace pom_internal {

std::vector<Entry*> dirty_entries() {
    State& s = state();
    std::vector<Entry*> out;
    out.reserve(s.dirty.size());
    // Clean and dead entries are forgotten here; a markpoint rollback that
    // makes one new or modified again puts it back.
    for (auto it = s.dirty.begin(); it != s.dirty.end();) {
        Entry* e = *it;
        bool live = e->st.alive && !e->st.deleted;
        if (live && (e->st.isNew || e->st.modified)) {
            out.push_back(e);
            ++it;
        } else {
            it = s.dirty.erase(it);
        }
    }
    return out;
}

namespace {

// Forgets what a quiet step stored on the error store.
struct QuietErrors {
    int before = ERROR_store_count();
    ~QuietErrors() {
        while (ERROR_store_count() > before) ERROR_store_forget_last_error();
    }
};

bool index_recorded(const AttrDef* a) {
    sqlite3_stmt* q = stmt("SELECT attr_ids FROM POM_INDEX WHERE class_id = ?");
    if (!q) return false;
    sqlite3_bind_int(q, 1, a->owner->id);
    std::string id = std::to_string(a->id);
    bool found = false;
    while (!found && sqlite3_step(q) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(q, 0);
        std::string ids = t ? reinterpret_cast<const char*>(t) : "";
        // The index serves the search when the attribute is its first column.
        found = ids == id || ids.compare(0, id.size() + 1, id + ",") == 0;
    }
    sqlite3_reset(q);
    return found;
}

}  // namespace

int make_equality_index(AttrDef* a, const std::string& name) {
    if (index_recorded(a)) return 0;
    bool list = is_list(a->kind);
    const std::string& table = list ? a->listTable : a->owner->table;
    std::string column = list ? std::string("pvalu_0") : a->column;
    if (int rc = exec("CREATE INDEX IF NOT EXISTS " + quote_ident(name) + " ON " + quote_ident(table) + " (" +
                      quote_ident(column) + ")"))
        return rc;
    sqlite3_stmt* ins = stmt("INSERT OR REPLACE INTO POM_INDEX (index_name, class_id, attr_ids, is_unique) VALUES (?, ?, ?, 0)");
    if (!ins) return POM_database_error;
    sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 2, a->owner->id);
    sqlite3_bind_text(ins, 3, std::to_string(a->id).c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(ins);
    sqlite3_reset(ins);
    return rc == SQLITE_DONE ? 0 : db_error("index");
}

ReadTxn::ReadTxn() {
    State& s = state();
    if (!s.db || s.readTxn || s.txnDepth > 0 || !s.marks.empty() || !sqlite3_get_autocommit(s.db)) return;
    QuietErrors quiet;
    if (exec("BEGIN") == 0) {
        own_ = true;
        s.readTxn = true;
    }
}

ReadTxn::~ReadTxn() {
    if (!own_) return;
    State& s = state();
    if (s.readTxn) suspend_read_txn();
}

bool suspend_read_txn() {
    State& s = state();
    if (!s.readTxn) return false;
    s.readTxn = false;
    if (!s.db || sqlite3_get_autocommit(s.db)) return true;
    QuietErrors quiet;
    // Nothing was written in it: ending it cannot lose anything.
    if (exec("COMMIT") != 0) exec("ROLLBACK");
    return true;
}

void resume_read_txn() {
    State& s = state();
    if (!s.db || s.readTxn || s.txnDepth > 0 || !s.marks.empty() || !sqlite3_get_autocommit(s.db)) return;
    QuietErrors quiet;
    if (exec("BEGIN") == 0) s.readTxn = true;
}

namespace {

struct Pending {
    Entry* e;
    std::unordered_map<int, Value> image;
    int64_t lmd = 0;
    bool frozen = false, archived = false;
    size_t rows = 0;  // path tables that had the object's row
};

// The images of the objects of exact class `c` among `byPuid`: each table on
// the class path and each list table read joined to the class's own table
// (rows of subclasses' objects are skipped by the lookup in byPuid).
int preload_class(ClassData* c, std::unordered_map<int64_t, Pending>& byPuid) {
    const std::string own = quote_ident(c->table);
    for (size_t i = 0; i < c->path.size(); ++i) {
        ClassData* p = c->path[i];
        std::string cols = "p.puid";
        if (i == 0) cols += ", p.pclass, p.plmd, p.pfrozen, p.parchived";
        for (const AttrDef* a : p->own)
            if (!is_list(a->kind)) cols += ", p." + quote_ident(a->column);
        std::string sql = "SELECT " + cols + " FROM ";
        sql += p == c ? own + " p" : own + " x JOIN " + quote_ident(p->table) + " p ON p.puid = x.puid";
        sqlite3_stmt* q = stmt(sql);
        if (!q) return POM_database_error;
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            auto it = byPuid.find(sqlite3_column_int64(q, 0));
            if (it == byPuid.end()) continue;
            Pending& pd = it->second;
            int col = 1;
            if (i == 0) {
                pd.lmd = sqlite3_column_int64(q, 2);
                pd.frozen = sqlite3_column_int(q, 3) != 0;
                pd.archived = sqlite3_column_int(q, 4) != 0;
                col = 5;
            }
            for (const AttrDef* a : p->own) {
                if (is_list(a->kind)) continue;
                read_value(q, col++, a, pd.image[a->id]);
            }
            pd.rows++;
        }
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("read instances");
    }
    for (const AttrDef* a : c->all) {
        if (!is_list(a->kind)) continue;
        sqlite3_stmt* q = stmt("SELECT l.puid, l.pvalu_0 FROM " + own + " x JOIN " + quote_ident(a->listTable) +
                               " l ON l.puid = x.puid ORDER BY l.puid, l.pseq");
        if (!q) return POM_database_error;
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            auto it = byPuid.find(sqlite3_column_int64(q, 0));
            if (it == byPuid.end()) continue;
            read_list_element(q, 1, a, it->second.image[a->id]);
        }
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("read instances");
    }
    // Every list attribute has its (possibly empty) value in the image.
    for (auto& kv : byPuid)
        for (const AttrDef* a : c->all)
            if (is_list(a->kind)) kv.second.image[a->id];
    return 0;
}

}  // namespace

int preload_images(ClassData* cls, const std::vector<Entry*>& entries) {
    if (!cls || !cls->saved) return 0;
    // The exact classes of stubs, in one statement.
    bool stubs = false;
    for (Entry* e : entries)
        if (!e->cls) stubs = true;
    if (stubs) {
        std::unordered_map<int64_t, Entry*> byPuid;
        for (Entry* e : entries)
            if (!e->cls) byPuid[e->puid] = e;
        sqlite3_stmt* q = stmt("SELECT o.puid, o.pclass FROM \"POM_object\" o JOIN " + quote_ident(cls->table) +
                               " t ON t.puid = o.puid");
        if (!q) return POM_database_error;
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            auto it = byPuid.find(sqlite3_column_int64(q, 0));
            if (it == byPuid.end()) continue;
            if (ClassData* c = class_by_id(sqlite3_column_int(q, 1))) it->second->cls = c;
        }
        sqlite3_reset(q);
        if (rc != SQLITE_DONE) return db_error("classes of instances");
    }
    std::unordered_map<ClassData*, std::unordered_map<int64_t, Pending>> groups;
    for (Entry* e : entries) {
        if (!e->cls || e->st.imageLoaded || e->st.isNew || !e->st.alive || e->st.deleted) continue;
        Pending pd;
        pd.e = e;
        groups[e->cls].emplace(e->puid, std::move(pd));
    }
    for (auto& g : groups) {
        if (int rc = preload_class(g.first, g.second)) return rc;
        for (auto& kv : g.second) {
            Pending& pd = kv.second;
            if (pd.rows != g.first->path.size()) continue;  // the per-object read decides
            Entry* e = pd.e;
            touch(e);
            e->st.image = std::move(pd.image);
            e->st.imageLoaded = true;
            e->st.modified = false;
            e->st.lmd = pd.lmd;
            e->st.frozen = pd.frozen;
            e->st.archived = pd.archived;
        }
    }
    return 0;
}

}  // namespace pom_internal
