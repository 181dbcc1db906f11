// SQL-level access of the persistence layer: a persistent identifier as text
// and back. An identifier is the object's puid in decimal, the key of its row
// in every class table (column "puid").
#pragma once

#include "platform/types.h"

// Longest identifier text, with its terminating NUL.
#define EIM_UID_BUFFER_SIZE 32

// Writes the identifier of `tag` into `buffer` (EIM_UID_BUFFER_SIZE bytes):
// "0" for NULLTAG. An unknown tag stores and returns POM_invalid_tag with the
// buffer emptied.
PLATFORM_API int EIM_uid_of_tag(tag_t tag, char* buffer);
// The tag of an identifier text; NULLTAG (and 0) when the text names no saved
// object's row.
PLATFORM_API int EIM_tag_of_uid(const char* uid, tag_t* tag);

// ---- SQL access: read-only queries over the persistence layer's own
// connection, so administration queries written against its tables (a table
// per class keyed by puid, a table per list attribute with puid, pseq and
// pvalu_0, POM_BACKPOINTER with to_uid and from_uid) run unchanged. The
// values of a row are texts, as SQLite renders them (NULL stays null). ----

// The statement is not one read-only statement (a write, DDL, transaction
// control, or more than one statement).
#define EIM_not_read_only 515530
// EIM_find_value: the result has no column of that name or position.
#define EIM_no_such_column 515531

// One row of a result; the rows form a list, each naming the next.
struct EIM_row_s {
    struct EIM_row_s* next;  // null after the last row
    char** values;           // one text per column of the result (null for NULL)
};
typedef struct EIM_row_s EIM_row_t;
// A query's result: its column names and the rows. Opaque to callers.
typedef struct EIM_result_s* EIM_result_t;

extern "C" {

// Starts the caller's transaction: a read transaction on the connection, so
// that the queries until EIM_commit_transaction see one state of the
// database. Inside a markpoint or another transaction the queries run in
// that one and nothing is started. Calls nest; only the outermost start and
// commit act. 0, or the code (stored): POM_no_database, POM_database_error.
// Injectable as "EIM_start_transaction".
PLATFORM_API int EIM_start_transaction(void);
// Ends the transaction EIM_start_transaction started. `context` names the
// work in the error text of a failure. 0 (also without a start), or the code
// (stored, texts: context, SQLite's message).
PLATFORM_API int EIM_commit_transaction(const char* context);
// Runs one read-only SQL statement (no parameters) and hands out its result
// and its first row (null when no row); `maxRows` 0 reads every row, a
// positive value at most that many. `file` and `line` name the caller: the
// run is recorded on the "eim" call log as "<file>:<line> <rows> rows
// <microseconds> us". On failure both outputs are null and nothing is kept;
// the code is stored (POM_invalid_argument for a null argument,
// EIM_not_read_only, POM_database_error with SQLite's message) and
// remembered for EIM_check_error. Injectable as "EIM__exec_sql_timing".
PLATFORM_API int EIM__exec_sql_timing(const char* file, int line, const char* sql, EIM_result_t* result,
                                      EIM_row_t** firstRow, int maxRows);
// The code of the first failed EIM SQL call since the last check (0 when
// none), and forgets it. `context` names the work: a failure writes
// "<context>: SQL error <code>" to the platform log. Nothing more is stored.
PLATFORM_API int EIM_check_error(const char* context);
// The text of a row's value: the column named `column`, or, when `column`
// is null or empty, the column at position `index` (0 first). *value points
// into the row (valid until EIM_free_result) and is null for SQL NULL. 0, or
// EIM_no_such_column / POM_invalid_argument (stored, *value null).
PLATFORM_API int EIM_find_value(EIM_result_t result, const EIM_row_t* row, const char* column, int index,
                                const char** value);
// Releases a result and its rows (both may be null). 0.
PLATFORM_API int EIM_free_result(EIM_result_t result, EIM_row_t* firstRow);

}  // extern "C"
