// Markpoints: SQLite savepoints paired with an undo log of the object cache.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"

#include <cstring>

namespace pom_internal {

void undo_action(std::function<void()> fn) {
    State& s = state();
    if (s.marks.empty()) return;
    UndoItem u;
    u.type = UndoItem::Action;
    u.action = std::move(fn);
    s.marks.back().undo.push_back(std::move(u));
}

void clear_markpoints() {
    State& s = state();
    s.marks.clear();
}

int begin_markpoints() {
    State& s = state();
    for (Markpoint& m : s.marks) {
        if (m.begun) continue;
        if (int rc = exec(m.outer ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + m.savepoint)) return rc;
        m.begun = true;
    }
    return 0;
}

static int find_mark(int mp) {
    State& s = state();
    for (size_t i = 0; i < s.marks.size(); ++i)
        if (s.marks[i].id == mp) return static_cast<int>(i);
    return -1;
}

static void undo(Markpoint& m) {
    for (size_t i = m.undo.size(); i-- > 0;) {
        UndoItem& u = m.undo[i];
        switch (u.type) {
            case UndoItem::Snapshot:
                u.entry->st = std::move(u.state);
                // Back to new or modified: the lookups must see it again.
                if (u.entry->st.isNew || u.entry->st.modified) note_dirty(u.entry);
                break;
            case UndoItem::Bytes: std::memcpy(u.addr, u.bytes.data(), u.bytes.size()); break;
            case UndoItem::Action: u.action(); break;
        }
    }
}

// Rolls the database back to markpoint i (the transaction, for the outermost)
// and undoes the cache from the innermost markpoint down to i, removing them.
static int roll_back_from(int i) {
    State& s = state();
    const Markpoint& target = s.marks[static_cast<size_t>(i)];
    int rc = 0;
    if (!target.begun) {
        // Nothing was written under it (markpoints begin outermost first).
    } else if (target.outer) {
        if (!sqlite3_get_autocommit(s.db)) rc = exec("ROLLBACK");
    } else if (!sqlite3_get_autocommit(s.db)) {
        rc = exec("ROLLBACK TO " + target.savepoint);
        if (rc == 0) rc = exec("RELEASE " + target.savepoint);
    }
    while (static_cast<int>(s.marks.size()) > i) {
        Markpoint m = std::move(s.marks.back());
        s.marks.pop_back();
        undo(m);
    }
    return rc;
}

}  // namespace pom_internal

using namespace pom_internal;

extern "C" {

int POM_place_markpoint(int* mp) {
    if (int rc = platform_internal::fault_rc("POM_place_markpoint")) return rc;
    if (!require_db()) return POM_no_database;
    State& s = state();
    // Between two outermost markpoints nothing of the last one's work is
    // held for a rollback: what it destroyed is let go now (unless a
    // destroy is running).
    release_destroyed();
    Markpoint m;
    m.id = s.nextMark++;
    // Named by depth, which is unique among the markpoints open at once: the
    // statement cache then holds one SAVEPOINT, RELEASE and ROLLBACK TO per
    // depth instead of three more for every markpoint ever placed.
    m.savepoint = "pom_mark" + std::to_string(s.marks.size());
    suspend_read_txn();  // a markpoint is never nested in a read transaction
    // The outermost markpoint begins the write transaction at once, so a
    // second process waits for the write lock here (the busy timeout
    // applies) instead of failing when its first read turns into a write.
    // The outermost markpoint owns the write transaction, but begins it only
    // at the first write under it (BEGIN IMMEDIATE, where the busy wait
    // applies). Until then it holds no database lock, so markpoints that only
    // read or take object locks never make other processes wait. A markpoint
    // placed once writing has begun is a savepoint at once.
    m.outer = s.marks.empty() && s.txnDepth == 0 && sqlite3_get_autocommit(s.db);
    m.inDestroy = s.destroying > 0;
    const bool writing = !m.outer && (s.marks.empty() || s.marks.back().begun);
    if (writing) {
        if (int rc = exec("SAVEPOINT " + m.savepoint)) return rc;
        m.begun = true;
    }
    s.marks.push_back(std::move(m));
    if (mp) *mp = s.marks.back().id;
    platform_internal::log_call("markpoint", "place " + std::to_string(s.marks.back().id) + " depth " +
                                                 std::to_string(s.marks.size()));
    return 0;
}

int POM_forget_markpoint(int mp) {
    if (int rc = platform_internal::fault_rc("POM_forget_markpoint")) return rc;
    State& s = state();
    int i = find_mark(mp);
    if (i < 0) { ERROR_store(3, POM_unknown_markpoint, std::to_string(mp).c_str()); return POM_unknown_markpoint; }
    const Markpoint& target = s.marks[static_cast<size_t>(i)];
    // A markpoint under which nothing was written has nothing to commit.
    if (int rc = !target.begun ? 0 : commit_step(target.outer ? std::string("COMMIT") : "RELEASE " + target.savepoint)) {
        // A commit that fails keeps nothing: everything since the markpoint
        // is rolled back, in the database and in the cache, and the markpoint
        // (with those placed after it) is gone. SQLite's refusal is stored.
        roll_back_from(i);
        settle_locks();
        platform_internal::log_call("markpoint", "forget " + std::to_string(mp) + " failed");
        return rc;
    }
    // The undo items go to the enclosing markpoint, which can still undo them;
    // an entry it has already recorded keeps its older snapshot there.
    while (static_cast<int>(s.marks.size()) > i) {
        Markpoint m = std::move(s.marks.back());
        s.marks.pop_back();
        if (s.marks.empty()) continue;
        Markpoint& parent = s.marks.back();
        for (UndoItem& u : m.undo) {
            if (u.type == UndoItem::Snapshot && !parent.snapped.insert(u.entry).second) continue;
            parent.undo.push_back(std::move(u));
        }
    }
    settle_locks();
    if (s.marks.empty()) run_after_commit();
    platform_internal::log_call("markpoint", "forget " + std::to_string(mp));
    return 0;
}

int POM_roll_to_markpoint(int mp, logical* scratch) {
    if (scratch) *scratch = 0;
    if (int rc = platform_internal::fault_rc("POM_roll_to_markpoint")) return rc;
    int i = find_mark(mp);
    if (i < 0) { ERROR_store(3, POM_unknown_markpoint, std::to_string(mp).c_str()); return POM_unknown_markpoint; }
    int rc = roll_back_from(i);
    settle_locks();
    platform_internal::log_call("markpoint", "roll " + std::to_string(mp));
    return rc;
}

int UNDO_save_bytes(void* addr, int n) {
    if (int rc = platform_internal::fault_rc("UNDO_save_bytes")) return rc;
    State& s = state();
    if (!addr || n <= 0 || s.marks.empty()) return 0;
    UndoItem u;
    u.type = UndoItem::Bytes;
    u.addr = addr;
    u.bytes.assign(static_cast<unsigned char*>(addr), static_cast<unsigned char*>(addr) + n);
    s.marks.back().undo.push_back(std::move(u));
    platform_internal::log_call("undo", "save " + std::to_string(n));
    return 0;
}

int POM_markpoint_depth(void) { return static_cast<int>(state().marks.size()); }

}  // extern "C"
