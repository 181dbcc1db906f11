// Markpoints: nested brackets of changes that a failure rolls back.
//
// The outermost markpoint is an SQLite transaction begun IMMEDIATE (the
// write lock is waited for when it is placed), an inner one a savepoint; each
// has an undo log of the object cache.
// Rolling back to a markpoint undoes, since it was placed, the database
// writes, the cached attribute values, the new, modified, frozen and lock
// states (locks taken after it are released), objects created after it
// (they leave the cache: their tags load with 515177), objects destroyed
// after it (they come back), and the bytes recorded with UNDO_save_bytes.
// Forgetting a markpoint keeps the changes (an outer markpoint can still
// undo them). Outside any markpoint each save call is its own transaction.
// The database stays write-locked for other processes while a markpoint is
// placed.
#pragma once

#include "platform/types.h"

extern "C" {

// Places a markpoint; its number goes to *mp. 0 or the code (stored).
PLATFORM_API int POM_place_markpoint(int* mp);
// Forgets the markpoint (and those placed after it) keeping the changes; the
// outermost commits them. 0, POM_unknown_markpoint (stored), or
// POM_database_error (stored with SQLite's message) when the commit or the
// release fails: everything since the markpoint is then rolled back, in the
// database and in the cache, and the markpoint is gone.
PLATFORM_API int POM_forget_markpoint(int mp);
// Undoes everything since the markpoint was placed and removes it (and those
// placed after it). *scratch (may be null) is set to false. 0, or
// POM_unknown_markpoint (stored).
PLATFORM_API int POM_roll_to_markpoint(int mp, logical* scratch);
// Records the n bytes at addr, so a rollback to a markpoint placed before
// this call writes them back. No effect outside markpoints. 0.
PLATFORM_API int UNDO_save_bytes(void* addr, int n);
// The number of markpoints placed.
PLATFORM_API int POM_markpoint_depth(void);

}  // extern "C"
