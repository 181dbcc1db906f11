// The database connection: open and close, settings, the statement cache,
// transactions, uid allocation and the reset of the layer.

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"

#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace pom_internal {

State& state() {
    static State s;
    return s;
}

static const Value kUnset;
const Value& unset_value() { return kUnset; }

bool require_db() {
    if (state().db) return true;
    ERROR_store(3, POM_no_database);
    return false;
}

int db_error(const char* what) {
    State& s = state();
    const char* msg = s.db ? sqlite3_errmsg(s.db) : "no database";
    ERROR_store(3, POM_database_error, what, msg);
    return POM_database_error;
}

static void trace_cb_record(const char* sql) {
    State& s = state();
    if (s.trace) s.sqlLog.push_back(sql);
}

static int trace_cb(unsigned type, void*, void* p, void*) {
    if (type == SQLITE_TRACE_STMT) {
        // The unexpanded text of the statement: placeholders, never values.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql) trace_cb_record(sql);
    }
    return 0;
}

sqlite3_stmt* stmt(const std::string& sql) {
    State& s = state();
    auto it = s.stmts.find(sql);
    if (it != s.stmts.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        db_error(sql.c_str());
        return nullptr;
    }
    s.stmts.emplace(sql, st);
    return st;
}

int exec(const std::string& sql) {
    State& s = state();
    if (!s.db) return POM_no_database;
    sqlite3_stmt* st = stmt(sql);
    if (!st) return POM_database_error;
    int rc = sqlite3_step(st);
    while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return db_error(sql.c_str());
    return 0;
}

std::string quote_ident(const std::string& name) { return "\"" + name + "\""; }

std::string lower(const std::string& in) {
    std::string s = in;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_identifier(const char* s) {
    if (!s || !*s || std::strlen(s) > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (const char* p = s; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    return true;
}

int64_t now_micros() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (static_cast<int64_t>(tv.tv_sec) + state().clockShift) * 1000000 + tv.tv_usec;
}

date_s micros_to_date(int64_t us) {
    time_t t = static_cast<time_t>(us / 1000000);
    struct tm tmv;
    gmtime_r(&t, &tmv);
    date_s d;
    d.year = static_cast<int16_t>(tmv.tm_year + 1900);
    d.month = static_cast<uint8_t>(tmv.tm_mon + 1);
    d.day = static_cast<uint8_t>(tmv.tm_mday);
    d.hour = static_cast<uint8_t>(tmv.tm_hour);
    d.minute = static_cast<uint8_t>(tmv.tm_min);
    d.second = static_cast<uint8_t>(tmv.tm_sec);
    return d;
}

// Dates are stored as the integer YYYYMMDDhhmmss, which sorts like the date.
int64_t date_to_int(const date_s& d) {
    return ((((static_cast<int64_t>(d.year) * 100 + d.month) * 100 + d.day) * 100 + d.hour) * 100 + d.minute) * 100 +
           d.second;
}

date_s int_to_date(int64_t v) {
    date_s d;
    d.second = static_cast<uint8_t>(v % 100); v /= 100;
    d.minute = static_cast<uint8_t>(v % 100); v /= 100;
    d.hour = static_cast<uint8_t>(v % 100); v /= 100;
    d.day = static_cast<uint8_t>(v % 100); v /= 100;
    d.month = static_cast<uint8_t>(v % 100); v /= 100;
    d.year = static_cast<int16_t>(v);
    return d;
}

// Uids come from the counter row of POM_UID in blocks, so processes sharing
// the file never hand out the same uid. A block taken inside a markpoint is
// given back by its rollback.
static const int64_t kUidBlock = 1024;

int64_t alloc_puid() {
    State& s = state();
    if (s.puidNext >= s.puidEnd) {
        int64_t oldNext = s.puidNext, oldEnd = s.puidEnd;
        Txn t;
        if (!t.ok()) return 0;
        sqlite3_stmt* up = stmt("UPDATE POM_UID SET next_uid = next_uid + ?");
        if (!up) return 0;
        sqlite3_bind_int64(up, 1, kUidBlock);
        if (sqlite3_step(up) != SQLITE_DONE) { db_error("uid"); return 0; }
        sqlite3_stmt* q = stmt("SELECT next_uid FROM POM_UID");
        if (!q || sqlite3_step(q) != SQLITE_ROW) { db_error("uid"); return 0; }
        int64_t end = sqlite3_column_int64(q, 0);
        sqlite3_reset(q);
        if (t.commit() != 0) return 0;
        s.puidNext = end - kUidBlock;
        s.puidEnd = end;
        undo_action([oldNext, oldEnd]() {
            state().puidNext = oldNext;
            state().puidEnd = oldEnd;
        });
    }
    return s.puidNext++;
}

Txn::Txn() {
    State& s = state();
    if (!s.db) { ERROR_store(3, POM_no_database); return; }
    savepoint_ = !s.marks.empty() || s.txnDepth > 0;
    // A read transaction held for a run of reads ends before the write and
    // is taken up again after it.
    if (!savepoint_) resumeRead_ = suspend_read_txn();
    if (savepoint_) {
        name_ = "pom_txn" + std::to_string(s.txnDepth);
        ok_ = exec("SAVEPOINT " + name_) == 0;
    } else {
        ok_ = exec("BEGIN IMMEDIATE") == 0;
    }
    if (ok_) s.txnDepth++;
}

int Txn::commit() {
    if (!ok_ || done_) return POM_internal_error;
    int rc = exec(savepoint_ ? "RELEASE " + name_ : std::string("COMMIT"));
    if (rc == 0) {
        done_ = true;
        state().txnDepth--;
        if (resumeRead_) resume_read_txn();
    }
    return rc;
}

Txn::~Txn() {
    if (!ok_ || done_) return;
    if (savepoint_) {
        exec("ROLLBACK TO " + name_);
        exec("RELEASE " + name_);
    } else {
        exec("ROLLBACK");
    }
    state().txnDepth--;
    if (resumeRead_) resume_read_txn();
}

static const char* kMetadata[] = {
    "CREATE TABLE IF NOT EXISTS POM_CLASS (class_id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " parent_id INTEGER, flags INTEGER, schema_name TEXT, table_name TEXT, saved INTEGER)",
    "CREATE TABLE IF NOT EXISTS POM_ATTRIBUTE (attr_id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL, name TEXT NOT NULL,"
    " kind INTEGER, max_len INTEGER, flags INTEGER, ref_kind INTEGER, target_class INTEGER, value_type INTEGER,"
    " initial_value INTEGER, column_name TEXT, list_table TEXT)",
    "CREATE TABLE IF NOT EXISTS POM_INDEX (index_name TEXT PRIMARY KEY, class_id INTEGER, attr_ids TEXT, is_unique INTEGER)",
    "CREATE TABLE IF NOT EXISTS POM_BACKPOINTER (to_uid INTEGER NOT NULL, from_uid INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS POM_BACKPOINTER_to ON POM_BACKPOINTER (to_uid)",
    "CREATE INDEX IF NOT EXISTS POM_BACKPOINTER_from ON POM_BACKPOINTER (from_uid)",
    "CREATE TABLE IF NOT EXISTS POM_UID (next_uid INTEGER NOT NULL)",
    "INSERT INTO POM_UID (next_uid) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM POM_UID)",
};

static void close_db() {
    State& s = state();
    if (!s.db) return;
    if (!s.marks.empty()) exec("ROLLBACK");
    suspend_read_txn();
    s.marks.clear();
    close_lock_file();  // this open's locks go with it
    for (auto& kv : s.stmts) sqlite3_finalize(kv.second);
    s.stmts.clear();
    sqlite3_close(s.db);
    s.db = nullptr;
}

static void reset_state() {
    State& s = state();
    close_db();
    clear_markpoints();
    free_enquiries();
    free_objects();
    free_metadata();
    s.puidNext = s.puidEnd = 0;
    s.heldByOther.clear();
    s.lastLoaded = 0;
    s.txnDepth = 0;
    s.clockShift = 0;
    s.trace = false;
    s.sqlLog.clear();
}

}  // namespace pom_internal

using namespace pom_internal;

static platform_internal::ResetHook persistence_reset([]() {
    pom_internal::reset_state();
    pom_internal::reset_registry();
});

extern "C" {

int POM_open_database(const char* path) {
    if (int rc = platform_internal::fault_rc("POM_open_database")) return rc;
    if (!path) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    State& s = state();
    POM_close_database();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
        ERROR_store(3, POM_database_error, path, db ? sqlite3_errmsg(db) : "open");
        if (db) sqlite3_close(db);
        return POM_database_error;
    }
    s.db = db;
    s.path = path;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_cb, nullptr);
    // WAL: the other process's readers go on while one writes; NORMAL is
    // safe against a crash of the process (WAL), losing at most the last
    // commits on power loss, which a stand-in can afford.
    if (std::strcmp(path, ":memory:") != 0) exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    if (int rc = open_lock_file(path)) { POM_close_database(); return rc; }
    static POM_session_t sessions = 0;
    s.session = ++sessions;
    for (const char* sql : kMetadata)
        if (exec(sql) != 0) { POM_close_database(); return POM_database_error; }
    load_metadata();
    if (!find_class("POM_object")) define_platform_classes();
    platform_internal::objects_database_opened();  // the object services' classes and factories
    platform_internal::log_call("pom", std::string("open ") + path);
    return 0;
}

int POM_close_database(void) {
    State& s = state();
    if (!s.db) return 0;
    close_db();
    clear_markpoints();
    drop_session_enquiries();
    free_enquiries();
    free_objects();
    free_metadata();
    s.puidNext = s.puidEnd = 0;
    s.txnDepth = 0;
    return 0;
}

logical POM_database_is_open(void) { return state().db != nullptr; }

}  // extern "C"
