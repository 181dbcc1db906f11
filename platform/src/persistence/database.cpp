// The database connection: open and close, settings, the statement cache,
// transactions, uid allocation and the reset of the layer.

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"

#include <sys/time.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pom_internal {


State& state() {
    static State* s = new State;  // never destroyed: usable from exit handlers
    return *s;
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
        State& s = state();
        // Test control: the process dies at the start of its n-th statement.
        ++s.statements;
        if (s.killAtStatement && s.statements == s.killAtStatement) raise(SIGKILL);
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
        if (sqlite3_step(up) != SQLITE_DONE) { db_error("uid"); sqlite3_reset(up); return 0; }
        sqlite3_reset(up);
        sqlite3_stmt* q = stmt("SELECT next_uid FROM POM_UID");
        if (!q) return 0;
        if (sqlite3_step(q) != SQLITE_ROW) { db_error("uid"); sqlite3_reset(q); return 0; }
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

int commit_step(const std::string& sql) {
    platform_internal::Fault f;
    if (platform_internal::fault_check("POM_commit", 0, &f)) {
        ERROR_store(3, POM_database_error, sql.c_str(), "injected failure of the commit");
        return POM_database_error;
    }
    return exec(sql);
}

void rollback_transaction() {
    State& s = state();
    // A failed commit may have been rolled back by SQLite already (a full
    // disk, an I/O error): only a transaction still open is rolled back.
    if (s.db && !sqlite3_get_autocommit(s.db)) exec("ROLLBACK");
}

int64_t write_txn_serial() {
    State& s = state();
    return s.db && sqlite3_txn_state(s.db, "main") == SQLITE_TXN_WRITE ? s.txnSerial : 0;
}

static int count_commit(void*) {
    ++state().txnSerial;
    return 0;
}

static void count_rollback(void*) { ++state().txnSerial; }

Txn::Txn() {
    State& s = state();
    if (!s.db) { ERROR_store(3, POM_no_database); return; }
    if (begin_markpoints() != 0) return;
    // A read transaction held for a run of reads ends before the write and
    // is taken up again after it.
    if (s.marks.empty() && s.txnDepth == 0) resumeRead_ = suspend_read_txn();
    savepoint_ = !s.marks.empty() || s.txnDepth > 0 || !sqlite3_get_autocommit(s.db);
    if (savepoint_) {
        name_ = "pom_txn" + std::to_string(s.txnDepth);
        ok_ = exec("SAVEPOINT " + name_) == 0;
    } else {
        // IMMEDIATE: the write lock is taken at the start, where the busy
        // timeout applies, not when a read turns into a write.
        ok_ = exec("BEGIN IMMEDIATE") == 0;
    }
    if (ok_) s.txnDepth++;
}

int Txn::commit() {
    if (!ok_ || done_) return POM_internal_error;
    int rc = commit_step(savepoint_ ? "RELEASE " + name_ : std::string("COMMIT"));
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
        State& s = state();
        if (s.db && !sqlite3_get_autocommit(s.db)) {
            exec("ROLLBACK TO " + name_);
            exec("RELEASE " + name_);
        }
    } else {
        rollback_transaction();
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
    // An object's own back pointers are read by its uid on every save of it:
    // with the target in the index the read never visits the table (an
    // anchor's thousand versions are a thousand table lookups otherwise).
    // It takes the place of the index of the uid alone made by earlier opens.
    "CREATE INDEX IF NOT EXISTS POM_BACKPOINTER_from_to ON POM_BACKPOINTER (from_uid, to_uid)",
    "DROP INDEX IF EXISTS POM_BACKPOINTER_from",
    "CREATE TABLE IF NOT EXISTS POM_UID (next_uid INTEGER NOT NULL)",
};

// The uid counter, made after the platform's classes: a counter row lost to
// a damaged database starts above every saved uid.
static const char* kUidCounter =
    "INSERT INTO POM_UID (next_uid) SELECT COALESCE((SELECT MAX(puid) FROM \"POM_object\"), 0) + 1"
    " WHERE NOT EXISTS (SELECT 1 FROM POM_UID)";

static void close_db() {
    State& s = state();
    if (!s.db) return;
    suspend_read_txn();
    rollback_transaction();
    s.marks.clear();
    close_lock_file();  // this open's locks go with it
    s.schemaReady = false;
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
    s.statements = 0;
    s.killAtStatement = 0;
    s.beforeVolumeListing = nullptr;
    s.beforeMarkerLock = nullptr;
}

// Another process holds the write lock: retry every millisecond for up to
// 5 s. Short, even retries keep a waiting process from being overtaken for
// ever by one that writes in a loop (SQLite's own timeout sleeps up to
// 100 ms between tries).
static int busy_wait(void*, int tries) {
    static thread_local std::chrono::steady_clock::time_point start;
    auto now = std::chrono::steady_clock::now();
    if (tries == 0) start = now;
    if (now - start >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    usleep(1000);
    return 1;
}

void wait_when_busy(bool on) {
    State& s = state();
    if (s.db) sqlite3_busy_handler(s.db, on ? busy_wait : nullptr, nullptr);
}

// The durability of a commit: FULL unless POM_SYNCHRONOUS says NORMAL (ASCII
// case ignored), read at each open.
static const char* synchronous_setting() {
    const char* v = std::getenv("POM_SYNCHRONOUS");
    return v && lower(v) == "normal" ? "NORMAL" : "FULL";
}

// WAL for a file (readers of other processes go on while one writes), and the
// durability of commits. A file that cannot be put in WAL mode is refused.
static int apply_settings(const char* path) {
    State& s = state();
    if (std::strcmp(path, ":memory:") != 0) {
        sqlite3_stmt* q = stmt("PRAGMA journal_mode=WAL");
        if (!q) return POM_database_error;
        int rc = sqlite3_step(q);
        const unsigned char* m = rc == SQLITE_ROW ? sqlite3_column_text(q, 0) : nullptr;
        std::string mode = m ? reinterpret_cast<const char*>(m) : "";
        sqlite3_reset(q);
        if (rc != SQLITE_ROW) return db_error("PRAGMA journal_mode=WAL");
        if (lower(mode) != "wal") {
            ERROR_store(3, POM_journal_mode_refused, path, mode.c_str());
            return POM_journal_mode_refused;
        }
    }
    const char* sync = synchronous_setting();
    if (exec(std::string("PRAGMA synchronous=") + sync) != 0) return POM_database_error;
    s.synchronous = sync;
    platform_internal::log_call("pom", std::string("synchronous ") + sync);
    return 0;
}

// The pages a transaction changes while a savepoint is open (every markpoint
// inside the outermost one, every save call inside a markpoint) are copied
// into SQLite's sub-journal, which goes to a temporary file once it passes
// 64 KiB: a versioning save of a dataset with a few references made,
// wrote and removed one at every save. Up to this size it stays in memory.
// The setting is SQLite's, for the process, and only takes when made before
// SQLite starts (the first open, unless the host used SQLite before).
constexpr int kSubJournalInMemory = 4 << 20;

static void keep_sub_journal_in_memory() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kSubJournalInMemory);
}

// The metadata tables and the platform's classes, made, completed or checked
// in one transaction: an open that dies half-way leaves nothing of its work,
// and two first opens do not both build the schema.
static int open_schema() {
    Txn t;
    if (!t.ok()) return POM_database_error;
    for (const char* sql : kMetadata)
        if (exec(sql) != 0) return POM_database_error;
    if (int rc = load_metadata()) return rc;
    if (int rc = ensure_platform_classes()) return rc;
    if (exec(kUidCounter) != 0) return POM_database_error;
    if (int rc = platform_internal::objects_database_opened()) return rc;  // the object services' classes and factories
    if (int rc = ensure_search_indexes()) return rc;
    return t.commit();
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
    keep_sub_journal_in_memory();
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path, &db, flags, nullptr) != SQLITE_OK) {
        ERROR_store(3, POM_database_error, path, db ? sqlite3_errmsg(db) : "open");
        if (db) sqlite3_close(db);
        return POM_database_error;
    }
    s.db = db;
    s.path = path;
    wait_when_busy(true);
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_cb, nullptr);
    sqlite3_commit_hook(db, count_commit, nullptr);
    sqlite3_rollback_hook(db, count_rollback, nullptr);
    static POM_session_t sessions = 0;
    s.session = ++sessions;
    if (int rc = apply_settings(path)) { POM_close_database(); return rc; }
    if (int rc = open_lock_file(path)) { POM_close_database(); return rc; }
    if (int rc = open_schema()) { POM_close_database(); return rc; }
    s.schemaReady = true;
    platform_internal::files_recover_after_open();
    platform_internal::log_call("pom", std::string("open ") + path);
    return 0;
}

int POM_close_database(void) {
    State& s = state();
    if (!s.db) return 0;
    platform_internal::files_database_closing();
    close_db();
    clear_markpoints();
    drop_after_commit();
    drop_session_enquiries();
    free_enquiries();
    free_objects();
    free_metadata();
    s.puidNext = s.puidEnd = 0;
    s.txnDepth = 0;
    return 0;
}

logical POM_database_is_open(void) { return state().db != nullptr; }

unsigned int POM_database_generation(void) { return state().db ? state().session : 0; }

}  // extern "C"
