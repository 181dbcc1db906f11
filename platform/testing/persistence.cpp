#include "platform/testing_persistence.h"

#include "persistence/internal.h"

#include <dirent.h>
#include <unistd.h>

namespace pt {

namespace pi = pom_internal;

int open_fresh_database(const std::string& path) {
    POM_close_database();
    if (path != ":memory:") {
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        unlink((path + "-locks").c_str());
        // A fresh database has no sessions: markers of an earlier one go.
        std::string sessions = path + "-sessions";
        if (DIR* d = opendir(sessions.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((sessions + "/" + e->d_name).c_str());
            closedir(d);
            rmdir(sessions.c_str());
        }
    }
    return POM_open_database(path.c_str());
}

void set_held_by_other(tag_t tag, bool held) {
    if (held) pi::state().heldByOther.insert(tag);
    else pi::state().heldByOther.erase(tag);
}

bool holds_lock(tag_t tag) {
    pi::Entry* e = pi::entry_of(tag);
    // heldLocks is keyed by puid, not by tag, so the entry is needed first; an unknown tag answers
    // false.
    return e && pi::state().heldLocks.count(e->puid) != 0;
}

int held_locks() { return static_cast<int>(pi::state().heldLocks.size()); }

static sqlite3* db() { return pi::state().db; }

static int run(const std::string& sql, const std::vector<std::string>& params) {
    if (!db()) return SQLITE_MISUSE;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    // SQLite numbers parameters from 1, hence i + 1, and SQLITE_TRANSIENT makes it copy each text.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    // A finished statement ends in SQLITE_DONE, which is turned into 0 so that callers can test
    // for non-zero.
    return rc == SQLITE_DONE ? 0 : rc;
}

int delete_behind_cache(tag_t tag) {
    pi::Entry* e = pi::entry_of(tag);
    if (!e || !e->cls) return 1;
    std::string uid = std::to_string(e->puid);
    // An object has a row in the table of each class on its path, so all of them are deleted,
    // followed by the back pointers that start from it.
    for (pi::ClassData* c : e->cls->path)
        if (int rc = run("DELETE FROM " + pi::quote_ident(c->table) + " WHERE puid = ?", {uid})) return rc;
    return run("DELETE FROM POM_BACKPOINTER WHERE from_uid = ?", {uid});
}

int change_behind_cache(tag_t tag, const char* attr, const char* value) {
    pi::Entry* e = pi::entry_of(tag);
    if (!e || !e->cls) return 1;
    const pi::AttrDef* a = pi::find_attr(e->cls, attr);
    if (!a || pi::is_list(a->kind)) return 2;
    std::string uid = std::to_string(e->puid);
    // The attribute may belong to a class further along the path, so the table is its owner's.
    // Identifiers cannot be bound and are quoted instead; a null value is stored as empty text,
    // not as NULL.
    if (int rc = run("UPDATE " + pi::quote_ident(a->owner->table) + " SET " + pi::quote_ident(a->column) +
                         " = ? WHERE puid = ?",
                     {value ? value : "", uid}))
        return rc;
    // The stamp is in POM_object whichever table holds the attribute, so it needs its own update:
    // 5000000 becomes 6000000, one second later.
    return run("UPDATE \"POM_object\" SET plmd = plmd + 1000000 WHERE puid = ?", {uid});
}

int set_archived(tag_t tag, bool archived) {
    pi::Entry* e = pi::entry_of(tag);
    if (!e) return 1;
    return pi::set_state_flag(e, false, archived);
}

std::vector<std::vector<std::string>> query_rows(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<std::vector<std::string>> out;
    if (!db()) return out;
    sqlite3_stmt* st = nullptr;
    // SQL that does not compile gives the same empty result as a query without matches.
    if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char* t = sqlite3_column_text(st, c);
            row.push_back(t ? reinterpret_cast<const char*>(t) : "(null)");
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

int exec_sql(const std::string& sql) { return run(sql, {}); }

long long uid_of(tag_t tag) {
    pi::Entry* e = pi::entry_of(tag);
    return e ? e->puid : 0;
}

void drop_session_enquiries() { pi::drop_session_enquiries(); }

void trace_sql(bool on) {
    pi::state().trace = on;
    // The log is emptied only when tracing starts, so it can still be read after tracing is turned
    // off.
    if (on) pi::state().sqlLog.clear();
}

std::vector<std::string> sql_log() { return pi::state().sqlLog; }

size_t cached_entries() { return pi::state().entries.size(); }

size_t cached_objects() {
    size_t n = pi::state().detached.size();
    pi::state().entries.each([&](pi::Entry* e) {
        if (e->obj) ++n;
    });
    return n;
}

// Shifts add up: 10 and then 5 leave the clock 15 seconds ahead.
void advance_clock(int seconds) { pi::state().clockShift += seconds; }

std::string database_path() { return db() ? pi::state().path : std::string(); }

void kill_at_statement(long n) {
    pi::state().statements = 0;
    pi::state().killAtStatement = n;
}

long statements_started() { return pi::state().statements; }

void before_volume_listing(std::function<void()> hook) { pi::state().beforeVolumeListing = std::move(hook); }

void before_marker_lock(std::function<void()> hook) { pi::state().beforeMarkerLock = std::move(hook); }

}  // namespace pt
