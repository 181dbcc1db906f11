// SQL access over the persistence layer's connection: one read-only statement
// at a time, its rows copied out as texts, inside a read transaction of the
// caller's when one was started. Only statements SQLite itself judges
// read-only are run, so a query text can never change the database.
#include "platform/eim.h"

#include "internal/core.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/pom_codes.h"

#include <sqlite3.h>

#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct EIM_result_s {
    std::vector<std::string> columns;
};

namespace {

using pom_internal::state;

struct SqlState {
    int depth = 0;            // EIM_start_transaction calls not yet committed
    bool ownRead = false;     // the outermost start opened the read transaction
    sqlite3* openedOn = nullptr;
    int pending = 0;          // the first failure since the last EIM_check_error
};

SqlState& sql() {
    static SqlState* s = new SqlState;  // never destroyed: usable from exit handlers
    return *s;
}

void resetSql() { sql() = SqlState(); }
platform_internal::ResetHook resetHook(resetSql);

int remember(int code) {
    if (code != 0 && sql().pending == 0) sql().pending = code;
    return code;
}

int fail(int code, const char* t1 = nullptr, const char* t2 = nullptr) {
    ERROR_store(3, code, t1, t2);
    return remember(code);
}

char* copyText(const unsigned char* text, int length) {
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!out) return nullptr;
    std::memcpy(out, text, static_cast<size_t>(length));
    out[length] = '\0';
    return out;
}

void freeRows(EIM_row_t* row, size_t columns) {
    while (row) {
        EIM_row_t* next = row->next;
        if (row->values)
            for (size_t i = 0; i < columns; ++i) std::free(row->values[i]);
        std::free(row->values);
        std::free(row);
        row = next;
    }
}

// True when only white space (or nothing) follows the first statement.
bool onlyOneStatement(const char* tail) {
    for (; tail && *tail; ++tail)
        if (!std::strchr(" \t\r\n;", *tail)) return false;
    return true;
}

// True for a query: SELECT or WITH first. SQLite counts BEGIN, ATTACH and
// some pragmas as read-only too, and those change the connection.
bool isQuery(const char* text) {
    while (*text && std::strchr(" \t\r\n", *text)) ++text;
    for (const char* word : {"SELECT", "WITH"}) {
        size_t n = std::strlen(word);
        if (strncasecmp(text, word, n) == 0 && !std::isalnum(static_cast<unsigned char>(text[n])) && text[n] != '_')
            return true;
    }
    return false;
}

}  // namespace

int EIM_start_transaction(void) {
    if (int rc = platform_internal::fault_rc("EIM_start_transaction")) return remember(rc);
    pom_internal::State& s = state();
    if (!s.db) return fail(POM_no_database);
    SqlState& q = sql();
    if (q.depth > 0 && q.openedOn != s.db) q = SqlState();  // the database was closed meanwhile
    if (q.depth++ > 0) return 0;
    q.openedOn = s.db;
    // Inside a markpoint, a write or another read transaction the queries
    // see that one's state; nothing of ours is started.
    if (s.readTxn || s.txnDepth > 0 || !s.marks.empty() || !sqlite3_get_autocommit(s.db)) return 0;
    if (sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        q.depth = 0;
        return fail(POM_database_error, "EIM_start_transaction", sqlite3_errmsg(s.db));
    }
    // Held as the layer's read transaction: a write started meanwhile ends
    // it first and resumes it afterwards.
    s.readTxn = true;
    q.ownRead = true;
    return 0;
}

int EIM_commit_transaction(const char* context) {
    SqlState& q = sql();
    pom_internal::State& s = state();
    if (q.depth == 0) return 0;
    if (--q.depth > 0) return 0;
    bool own = q.ownRead && q.openedOn == s.db;
    q.ownRead = false;
    q.openedOn = nullptr;
    if (!own || !s.db || !s.readTxn) return 0;
    s.readTxn = false;
    if (sqlite3_get_autocommit(s.db)) return 0;
    if (sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        int rc = fail(POM_database_error, context ? context : "", sqlite3_errmsg(s.db));
        // Nothing was written in it: ending it any way loses nothing.
        sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }
    return 0;
}

int EIM__exec_sql_timing(const char* file, int line, const char* sqlText, EIM_result_t* result,
                         EIM_row_t** firstRow, int maxRows) {
    if (result) *result = nullptr;
    if (firstRow) *firstRow = nullptr;
    if (!sqlText || !result || !firstRow || maxRows < 0) return fail(POM_invalid_argument);
    if (int rc = platform_internal::fault_rc("EIM__exec_sql_timing")) return remember(rc);
    pom_internal::State& s = state();
    if (!s.db) return fail(POM_no_database);
    auto started = std::chrono::steady_clock::now();

    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(s.db, sqlText, -1, &st, &tail) != SQLITE_OK)
        return fail(POM_database_error, sqlText, sqlite3_errmsg(s.db));
    if (!st || !isQuery(sqlText) || !sqlite3_stmt_readonly(st) || !onlyOneStatement(tail)) {
        sqlite3_finalize(st);
        return fail(EIM_not_read_only, sqlText);
    }

    EIM_result_s* out = new (std::nothrow) EIM_result_s;
    if (!out) {
        sqlite3_finalize(st);
        return fail(POM_internal_error, "EIM__exec_sql_timing");
    }
    const int columns = sqlite3_column_count(st);
    for (int i = 0; i < columns; ++i) {
        const char* n = sqlite3_column_name(st, i);
        out->columns.push_back(n ? n : "");
    }
    EIM_row_t* first = nullptr;
    EIM_row_t** at = &first;
    long rows = 0;
    int rc = SQLITE_ROW;
    int code = 0;
    while ((maxRows == 0 || rows < maxRows) && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        EIM_row_t* row = static_cast<EIM_row_t*>(std::calloc(1, sizeof(EIM_row_t)));
        if (row) row->values = static_cast<char**>(std::calloc(columns > 0 ? columns : 1, sizeof(char*)));
        if (!row || !row->values) {
            std::free(row);
            code = POM_internal_error;
            break;
        }
        *at = row;
        at = &row->next;
        ++rows;
        for (int i = 0; i < columns && code == 0; ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            if (!t) continue;
            row->values[i] = copyText(t, sqlite3_column_bytes(st, i));
            if (!row->values[i]) code = POM_internal_error;
        }
        if (code) break;
    }
    std::string message = sqlite3_errmsg(s.db);
    sqlite3_finalize(st);
    if (code == 0 && rc != SQLITE_ROW && rc != SQLITE_DONE) code = POM_database_error;
    if (code != 0) {
        freeRows(first, static_cast<size_t>(columns));
        delete out;
        return fail(code, sqlText, code == POM_database_error ? message.c_str() : "out of memory");
    }
    long micros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
    platform_internal::log_call("eim", std::string(file ? file : "") + ":" + std::to_string(line) + " " +
                                           std::to_string(rows) + " rows " + std::to_string(micros) + " us");
    *result = out;
    *firstRow = first;
    return 0;
}

int EIM_check_error(const char* context) {
    int code = sql().pending;
    sql().pending = 0;
    if (code != 0) ERROR_lprintf("%s: SQL error %d\n", context ? context : "", code);
    return code;
}

int EIM_find_value(EIM_result_t result, const EIM_row_t* row, const char* column, int index, const char** value) {
    if (value) *value = nullptr;
    if (!result || !row || !value) return fail(POM_invalid_argument);
    int at = -1;
    if (column && *column) {
        for (size_t i = 0; i < result->columns.size(); ++i)
            if (result->columns[i] == column) {
                at = static_cast<int>(i);
                break;
            }
    } else if (index >= 0 && static_cast<size_t>(index) < result->columns.size()) {
        at = index;
    }
    if (at < 0) return fail(EIM_no_such_column, column && *column ? column : std::to_string(index).c_str());
    *value = row->values[at];
    return 0;
}

int EIM_free_result(EIM_result_t result, EIM_row_t* firstRow) {
    freeRows(firstRow, result ? result->columns.size() : 0);
    delete result;
    return 0;
}
