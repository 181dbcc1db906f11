// Test controls of the persistence layer: fresh databases, per-object states
// set behind the cache's back, direct queries of the rows, the session's
// cached enquiries and the statement trace.
#pragma once

#include "platform/types.h"
#include <functional>
#include <string>
#include <vector>

namespace pt {

// Closes any database, removes the file (and its -wal/-shm/-locks companions) unless
// path is ":memory:", and opens a new database with the platform classes.
// 0 or the code of POM_open_database.
int open_fresh_database(const std::string& path = ":memory:");
// Makes every lock, lock for delete, locking refresh and save of the object
// refused as held by another user (POM_locked_by_other), or lifts it.
void set_held_by_other(tag_t tag, bool held);
// True while this process holds the object's lock in the lock file (other
// processes see it); false for ":memory:" databases, which have none.
bool holds_lock(tag_t tag);
// How many object locks this process holds in the lock file.
int held_locks();
// Deletes the object's rows directly in the database (the cache keeps its
// image; a later load, refresh or save answers 515177). 0 or non-zero.
int delete_behind_cache(tag_t tag);
// Sets a string (or, with an integer text, an integer) column of the object
// directly and moves its last-modified stamp one second on. 0 or non-zero.
int change_behind_cache(tag_t tag, const char* attr, const char* value);
// Sets the archived flag of a saved or new object (written at once).
int set_archived(tag_t tag, bool archived);
// The rows of a query on the database; every parameter is bound, NULL reads
// as "(null)".
std::vector<std::vector<std::string>> query_rows(const std::string& sql, const std::vector<std::string>& params = {});
// Runs SQL directly (no parameters). 0 or the SQLite code.
int exec_sql(const std::string& sql);
// The uid of a tag (0 when unknown).
long long uid_of(tag_t tag);
// Drops the session's cached named enquiries and sets every flag handed to
// POM_cache_for_session back to false.
void drop_session_enquiries();
// Records the SQL text of every statement run (placeholders, not values).
void trace_sql(bool on);
std::vector<std::string> sql_log();
// How many objects the cache holds entries for (destroyed ones not let go
// yet included).
size_t cached_entries();
// How many C++ objects the layer holds for the open database: those of its
// cache entries and the unloaded ones kept until the close.
size_t cached_objects();
// Moves the layer's clock (saves, POMDate::setCurrentTime) on.
void advance_clock(int seconds);
// The open database's path ("" when none).
std::string database_path();
// The process kills itself (SIGKILL) at the start of its n-th SQL statement
// from now on (0: never); counting starts anew with each call.
void kill_at_statement(long n);
// The SQL statements started since the last kill_at_statement (or reset).
long statements_started();
// Runs `hook` each time the recovery of volume names (at an open that finds
// sessions that are over, or at a close) is about to list a volume (null:
// none; cleared by reset).
void before_volume_listing(std::function<void()> hook);
// Runs `hook` when this process has made its session marker and is about to
// lock it (null: none; cleared by reset).
void before_marker_lock(std::function<void()> hook);

}  // namespace pt
