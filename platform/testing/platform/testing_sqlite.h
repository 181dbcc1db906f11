// Test controls below the persistence layer: the N-th SQLite step failing,
// and a test VFS wrapping SQLite's default one whose N-th write answers
// "disk full". Both count from the last pt::reset() (or clear) on.
//
// The step control interposes sqlite3_step: this library, loaded before
// libsqlite3, defines it and forwards to SQLite's own, so every statement
// the stand-in runs is counted without the stand-in knowing.
// The VFS is registered as SQLite's default at the first use of any of its
// controls (pt::use_test_vfs, pt::fail_write, pt::writes): databases opened
// after that go through it; one opened before keeps the VFS it had.
#pragma once

namespace pt {

// The nth sqlite3_step from now on (1 = the next) answers `code` without
// running the statement (a persistent fault: every step from the nth on).
void fail_sqlite_step(int nth, int code = 10 /* SQLITE_IOERR */, bool persistent = false);
// sqlite3_step calls since the last reset (or clear_sqlite_faults).
int sqlite_steps();

// Makes the test VFS the default for databases opened from now on.
void use_test_vfs();
// The nth write through the test VFS from now on (any file: database, WAL,
// journal) answers SQLITE_FULL without writing; `persistent`: every write
// from the nth on (the disk stays full).
void fail_write(int nth, bool persistent = false);
// Writes through the test VFS since the last reset (or clear_sqlite_faults).
int writes();

// True when the open database's connection is inside a transaction (a
// markpoint or a save left it open).
bool transaction_open();

// Drops both kinds of fault and zeroes both counters.
void clear_sqlite_faults();
// How many step and write faults have been answered since the last clear.
int sqlite_faults_answered();

}  // namespace pt
