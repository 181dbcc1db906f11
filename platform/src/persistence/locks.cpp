// Object locks: an exclusive fcntl byte-range lock on the byte at offset
// puid of the lock file beside the database ("<database>-locks").
//
// Taking a lock is one F_SETLK: the check and the take are one atomic step
// in the kernel, so two processes never hold one lock. Locks belong to the
// process and the kernel drops them when it ends, however it ends, so a dead
// holder never keeps one and a reused pid cannot inherit one. Nothing is
// written to the database, so locking costs no commit.
//
// fcntl locks are per process and closing any descriptor of the file drops
// every lock the process has on it: the layer opens the lock file once per
// database open, keeps that descriptor until the database closes, and never
// opens the file anywhere else. The descriptor is close-on-exec so started
// programs do not carry it.
//
// ":memory:" (and SQLite's private temporary "") databases cannot be shared
// by another process: their locks are the cache's own flags.

#include "persistence/internal.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "platform/error_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pom_internal {

namespace {

int lock_file_error(const char* what, int err) {
    ERROR_store(3, POM_database_error, what, std::strerror(err));
    return POM_database_error;
}

struct flock byte_of(int64_t puid, short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(puid);
    fl.l_len = 1;
    return fl;
}

// F_SETLK on one byte: 0, POM_locked_by_other (not stored) or the stored error.
int kernel_take(int64_t puid) {
    State& s = state();
    struct flock fl = byte_of(puid, F_WRLCK);
    for (;;) {
        if (fcntl(s.lockFd, F_SETLK, &fl) == 0) {
            s.heldLocks.insert(puid);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EACCES || errno == EAGAIN) return POM_locked_by_other;
        return lock_file_error("lock", errno);
    }
}

void kernel_release(int64_t puid) {
    State& s = state();
    struct flock fl = byte_of(puid, F_UNLCK);
    // Unlocking a byte this process may hold cannot be refused by another
    // process; an interrupted call is repeated.
    while (fcntl(s.lockFd, F_SETLK, &fl) != 0 && errno == EINTR) {
    }
    s.heldLocks.erase(puid);
}

// True when this open keeps the kernel lock of the entry.
bool entry_wants_lock(int64_t puid) {
    State& s = state();
    auto it = s.byPuid.find(puid);
    if (it == s.byPuid.end()) return false;
    Entry* e = entry_of(it->second);
    // A new object never committed is its creator's without a kernel lock:
    // no other process can see it.
    return e && e->st.alive && !e->st.deleted && !e->st.isNew && e->st.lockModify;
}

}  // namespace

int open_lock_file(const std::string& dbPath) {
    State& s = state();
    s.lockFd = -1;
    s.heldLocks.clear();
    s.pendingLocks.clear();
    if (dbPath.empty() || dbPath == ":memory:") return 0;  // private to this connection
    // The lock file gets the database file's permissions, so whoever may
    // write the database may lock its objects.
    mode_t mode = 0644;
    struct stat st;
    if (stat(dbPath.c_str(), &st) == 0) mode = st.st_mode & 0666;
    std::string lockPath = dbPath + "-locks";
    int fd = -1;
    do {
        fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return lock_file_error(lockPath.c_str(), errno);
    s.lockFd = fd;
    return 0;
}

void close_lock_file() {
    State& s = state();
    // Closing the descriptor drops every lock of this process on the file.
    if (s.lockFd >= 0) close(s.lockFd);
    s.lockFd = -1;
    s.heldLocks.clear();
    s.pendingLocks.clear();
}

int lock_refusal(Entry* e) {
    State& s = state();
    // "Another user" holding the object is the stand-in's own state: the
    // user's bypass privilege lifts it. Locks of other processes stay real.
    if (s.heldByOther.count(e->tag)) {
        if (platform_internal::bypass_in_effect()) return 0;
        ERROR_store(3, POM_locked_by_other);
        return POM_locked_by_other;
    }
    if (e->st.isNew || s.lockFd < 0 || s.heldLocks.count(e->puid)) return 0;
    // F_GETLK answers the lock of another process only: this process's own
    // locks never conflict with it.
    struct flock fl = byte_of(e->puid, F_WRLCK);
    int rc;
    while ((rc = fcntl(s.lockFd, F_GETLK, &fl)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return lock_file_error("lock check", errno);
    if (fl.l_type == F_UNLCK) return 0;
    ERROR_store(3, POM_locked_by_other);
    return POM_locked_by_other;
}

int take_lock(Entry* e, bool forDelete, bool rereads) {
    State& s = state();
    bool del = forDelete || (e->st.lockModify && e->st.lockDelete);
    if (e->st.isNew) {
        touch(e);
        e->st.lockModify = true;
        e->st.lockDelete = del;
        return 0;
    }
    if (s.heldByOther.count(e->tag))
        if (int rc = lock_refusal(e)) return rc;
    if (int rc = write_refusal(e)) return rc;
    if (s.lockFd >= 0 && !s.heldLocks.count(e->puid)) {
        int rc = kernel_take(e->puid);
        if (rc == POM_locked_by_other) ERROR_store(3, POM_locked_by_other);
        if (rc) return rc;
        // A lock hands out the saved row's current image: an unchanged image
        // another process saved over is read again; a changed one is refused,
        // since its changes were made on what is no longer there.
        int why = rereads ? 0 : image_currency(e);
        if (why == POM_stale_image && !e->st.modified) why = read_image(e);
        if (why) {
            kernel_release(e->puid);  // taken just now, held by nothing else
            if (why == POM_stale_image) ERROR_store(3, POM_stale_image, std::to_string(e->puid).c_str());
            else if (why == POM_object_deleted) ERROR_store(3, POM_object_deleted);
            return why;
        }
    }
    touch(e);
    e->st.lockModify = true;
    e->st.lockDelete = del;
    if (!s.marks.empty()) s.pendingLocks.insert(e->puid);  // a rollback takes it back
    platform_internal::log_call("lock", "lock " + std::to_string(e->tag) + (forDelete ? " delete" : ""));
    return 0;
}

int take_creator_lock(Entry* e) {
    State& s = state();
    if (s.lockFd < 0 || s.heldLocks.count(e->puid)) return 0;
    int rc = kernel_take(e->puid);
    if (rc == POM_locked_by_other) ERROR_store(3, POM_locked_by_other);
    // Pending also outside markpoints: when the save's commit fails, the
    // object stays new and settle_locks gives the lock back.
    if (rc == 0) s.pendingLocks.insert(e->puid);
    return rc;
}

int release_lock(Entry* e) {
    if (e->st.isNew) return 0;  // a new object stays its creator's
    if (!e->st.lockModify) return 0;
    touch(e);
    e->st.lockModify = false;
    e->st.lockDelete = false;
    drop_kernel_lock(e->puid);
    platform_internal::log_call("lock", "unlock " + std::to_string(e->tag));
    return 0;
}

void drop_kernel_lock(int64_t puid) {
    State& s = state();
    if (s.lockFd < 0 || !s.heldLocks.count(puid)) return;
    // Inside a markpoint a rollback may give the lock back: the kernel keeps
    // it until the outermost markpoint ends.
    if (!s.marks.empty()) s.pendingLocks.insert(puid);
    else kernel_release(puid);
}

void settle_locks() {
    State& s = state();
    if (!s.marks.empty()) return;
    for (int64_t puid : s.pendingLocks)
        if (s.heldLocks.count(puid) && !entry_wants_lock(puid)) kernel_release(puid);
    s.pendingLocks.clear();
}

}  // namespace pom_internal
