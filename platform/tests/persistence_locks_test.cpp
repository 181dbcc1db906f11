// Locks seen by other processes on the same database file.
// The second process is this test program run again (fork and exec), with
// the helper test below selected and told what to do through its environment.

#include "platform/session.h"
#include "persistence_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

bool wait_for(const std::string& p) {
    for (int i = 0; i < 1000 && !exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exists(p);
}

void touch_file(const std::string& p) {
    FILE* f = std::fopen(p.c_str(), "w");
    if (f) std::fclose(f);
}

// Starts the helper in another process; returns its pid. `extra` holds
// further NAME=value settings for it.
pid_t spawn(const std::string& db, const std::string& dir, long long uid, const char* mode,
            const std::vector<std::string>& extra = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("POM_CHILD_DB", db.c_str(), 1);
        setenv("POM_CHILD_DIR", dir.c_str(), 1);
        setenv("POM_CHILD_UID", std::to_string(uid).c_str(), 1);
        setenv("POM_CHILD_MODE", mode, 1);
        for (const std::string& kv : extra) putenv(const_cast<char*>(kv.c_str()));
        const char* argv[] = {"platform_tests", "--gtest_filter=PersistenceChild.Run", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// Every locking call, the save and the destroy of the object are refused
// with 515405 and change nothing; 0 or the number of the first wrong answer.
int refused_everything(Widget* w, const char* label) {
    tag_t t = w->tag();
    if (w->lock(0).ok()) return 1;
    if (ERROR_store_ask_last_ifail() != POM_locked_by_other) return 2;
    if (w->refresh(1, 0).ok()) return 3;
    if (POM_refresh_instances(1, &t, 0, 1) != POM_locked_by_other) return 4;
    if (POM_load_instances(1, &t, 0, 1) != POM_locked_by_other) return 5;
    if (w->lockForDelete().ok()) return 6;
    if (w->save().ok() || ERROR_store_ask_last_ifail() != POM_locked_by_other) return 7;
    if (POM_save_instances(1, &t, 0) != POM_locked_by_other) return 8;
    if (Tag(t).destroy() != POM_locked_by_other) return 9;
    if (std::string(w->label.getValue()) != label) return 10;
    logical mod = 1;
    if (POM_modifiable(t, &mod) != 0 || mod) return 11;
    return 0;
}

// One racer: for the given time, locks and unlocks the object as often as it
// can; while it holds the lock it counts itself in the shared counter and
// notes an overlap when someone else is counted there too. Writes
// "<acquisitions> <overlaps>" to its result file.
int race(Widget* w, const std::string& dir, int ms) {
    int fd = open((dir + "/counter").c_str(), O_RDWR);
    if (fd < 0) return 60;
    void* map = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 61;
    int* inside = static_cast<int*>(map);
    touch_file(dir + "/ready." + std::to_string(getpid()));
    if (!wait_for(dir + "/go")) return 62;
    long acquired = 0, overlaps = 0;
    // Races for `ms`, and on until it has won a few times (a loaded machine
    // may not schedule it in the window), but never longer than 10 s.
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::milliseconds(ms);
    auto hardEnd = start + std::chrono::seconds(10);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= hardEnd || (now >= end && acquired >= 20)) break;
        if (!w->lock(0).ok()) {
            if (ERROR_store_ask_last_ifail() != POM_locked_by_other) return 63;
            ERROR_store_clear();
            continue;
        }
        ++acquired;
        if (__atomic_fetch_add(inside, 1, __ATOMIC_SEQ_CST) != 0) ++overlaps;
        for (int i = 0; i < 50; ++i) sched_yield();  // holds it for a while
        __atomic_fetch_sub(inside, 1, __ATOMIC_SEQ_CST);
        if (!w->unlock().ok()) return 64;
        std::this_thread::sleep_for(std::chrono::microseconds(20));  // lets the others in
    }
    munmap(map, sizeof(int));
    FILE* f = std::fopen((dir + "/result." + std::to_string(getpid())).c_str(), "w");
    if (!f) return 65;
    std::fprintf(f, "%ld %ld\n", acquired, overlaps);
    std::fclose(f);
    return 0;
}

// One counter: adds 1 to the object's count `times` times, each time on
// the image in hand (with `lock`, under a lock taken first). A refused change
// or save must be POM_stale_image (or, with others holding the lock,
// POM_locked_by_other): the counter refreshes and tries again. Writes
// "<refusals>" to its result file.
int count_up(Widget* w, const std::string& dir, int times, bool lock) {
    touch_file(dir + "/ready." + std::to_string(getpid()));
    if (!wait_for(dir + "/go")) return 70;
    long refusals = 0;
    for (int done = 0; done < times;) {
        bool ok = !lock || w->lock(0).ok();
        if (ok) ok = w->count.assign(w->count.getValue() + 1).ok() && w->save().ok();
        if (lock) w->unlock();
        if (ok) {
            ++done;
            continue;
        }
        int code = ERROR_store_ask_last_ifail();
        if (code != POM_stale_image && code != POM_locked_by_other) return 71;
        ++refusals;
        ERROR_store_clear();
        if (!w->refresh(0, 0).ok()) return 72;
    }
    FILE* f = std::fopen((dir + "/result." + std::to_string(getpid())).c_str(), "w");
    if (!f) return 73;
    std::fprintf(f, "%ld\n", refusals);
    std::fclose(f);
    return 0;
}

}  // namespace

// The helper: opens the database in its own process and acts on one object
// (with POM_CHILD_MARK=1 inside a markpoint of its own).
TEST(PersistenceChild, Run) {
    const char* db = std::getenv("POM_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the lock tests";
    std::string dir = std::getenv("POM_CHILD_DIR");
    std::string mode = std::getenv("POM_CHILD_MODE");
    bool inMark = env_flag("POM_CHILD_MARK");
    int rc = 0;
    if (POM_open_database(db) != 0) _exit(10);
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    CXPOM::registerConstructor("Widget", &Widget::make);
    tag_t t = 0;
    POM_string_to_tag(std::getenv("POM_CHILD_UID"), &t);
    Widget* w = nullptr;
    if (!Tag(t).object("Widget", &w).ok()) _exit(11);
    int mp = 0;
    if (inMark && POM_place_markpoint(&mp) != 0) _exit(12);
    if (mode == "try") {
        // Another process holds the lock.
        rc = refused_everything(w, "v1");
        if (rc) rc += 20;
    } else if (mode == "take") {
        // Nobody holds it any more.
        if (!w->lock(0).ok()) rc = 35;
    } else if (mode == "save_and_die") {
        if (!w->lock(0).ok()) rc = 30;
        else if (!w->label.assign("from child").ok() || !w->save().ok()) rc = 31;
        std::fflush(nullptr);
        _exit(rc);  // ends without unlocking or closing: the kernel drops its lock
    } else if (mode == "hold") {
        if (!w->lock(0).ok()) _exit(40);
        touch_file(dir + "/held");
        if (!wait_for(dir + "/release")) rc = 41;
        if (inMark && POM_forget_markpoint(mp) != 0) rc = 42;
        POM_close_database();  // releases the lock
        _exit(rc);
    } else if (mode == "hold_until_killed") {
        // This object and the next one (POM_CHILD_UID2), one for delete.
        tag_t t2 = 0;
        POM_string_to_tag(std::getenv("POM_CHILD_UID2"), &t2);
        Widget* w2 = nullptr;
        if (!Tag(t2).object("Widget", &w2).ok()) _exit(43);
        if (!w->lock(0).ok() || !w2->lockForDelete().ok()) _exit(44);
        touch_file(dir + "/held");
        for (;;) pause();
    } else if (mode == "race") {
        rc = race(w, dir, std::atoi(std::getenv("POM_CHILD_MS")));
    } else if (mode == "count") {
        rc = count_up(w, dir, std::atoi(std::getenv("POM_CHILD_TIMES")), env_flag("POM_CHILD_LOCK"));
    }
    if (inMark && POM_roll_to_markpoint(mp, nullptr) != 0 && rc == 0) rc = 13;
    _exit(rc);
}

TEST_F(PersistenceFileTest, LocksAreHonouredAcrossProcesses) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    EXPECT_FALSE(pt::holds_lock(t));  // the creator's lock is the cache's until the first save
    ASSERT_TRUE(w->save().ok());  // saved and still locked by this process
    EXPECT_TRUE(pt::holds_lock(t));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "try")));

    // Released here, the other process locks, saves and ends without
    // unlocking; its lock dies with it and its save is seen after a refresh.
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_FALSE(pt::holds_lock(t));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "save_and_die")));
    EXPECT_STREQ("v1", w->label.getValue());
    ASSERT_TRUE(w->refresh(1, 0).ok());
    EXPECT_STREQ("from child", w->label.getValue());
    EXPECT_TRUE(w->isLocked());
    ASSERT_TRUE(w->unlock().ok());

    // A lock held by a live process is refused until it lets go.
    pid_t holder = spawn(path(), dir_, pt::uid_of(t), "hold");
    ASSERT_TRUE(wait_for(dir_ + "/held"));
    EXPECT_EQ(0, refused_everything(w, "from child"));
    touch_file(dir_ + "/release");
    EXPECT_EQ(0, finish(holder));
    EXPECT_TRUE(w->lock(0).ok());
    std::remove((dir_ + "/held").c_str());
    std::remove((dir_ + "/release").c_str());
}

// A held lock refuses the other process whether the holder, the other, both
// or neither are inside a markpoint.
TEST_F(PersistenceFileTest, LocksHoldInsideAndOutsideMarkpoints) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    const std::string noMark = "POM_CHILD_MARK=0", mark = "POM_CHILD_MARK=1";
    for (bool holderMark : {false, true})
        for (bool otherMark : {false, true}) {
            SCOPED_TRACE(std::string("holder in markpoint ") + (holderMark ? "yes" : "no") + ", other " +
                         (otherMark ? "yes" : "no"));
            // This process holds; the other tries.
            int mp = 0;
            if (holderMark) {
                ASSERT_EQ(0, POM_place_markpoint(&mp));
            }
            ASSERT_TRUE(w->lock(0).ok());
            EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "try", {otherMark ? mark : noMark})));
            if (holderMark) {
                ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));  // gives the lock back
            } else {
                ASSERT_TRUE(w->unlock().ok());
            }
            EXPECT_FALSE(pt::holds_lock(t));

            // The other process holds; this one tries.
            pid_t holder = spawn(path(), dir_, pt::uid_of(t), "hold", {holderMark ? mark : noMark});
            ASSERT_TRUE(wait_for(dir_ + "/held"));
            if (otherMark) {
                ASSERT_EQ(0, POM_place_markpoint(&mp));
            }
            EXPECT_EQ(0, refused_everything(w, "v1"));
            if (otherMark) {
                ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
            }
            touch_file(dir_ + "/release");
            EXPECT_EQ(0, finish(holder));
            std::remove((dir_ + "/held").c_str());
            std::remove((dir_ + "/release").c_str());
        }
    EXPECT_TRUE(w->lock(0).ok());
}

// Inside a markpoint a released lock stays held until the outermost
// markpoint ends, since a rollback would give it back; a lock taken inside
// a rolled-back markpoint is gone with it.
TEST_F(PersistenceFileTest, MarkpointsSettleLocksWhenTheyEnd) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    int outer = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_EQ(0, POM_place_markpoint(&inner));
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_FALSE(w->isLocked());
    ASSERT_EQ(0, POM_forget_markpoint(inner));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "try")));
    ASSERT_EQ(0, POM_roll_to_markpoint(outer, nullptr));
    EXPECT_TRUE(w->isLocked());  // the rollback gave it back
    EXPECT_TRUE(pt::holds_lock(t));

    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_TRUE(w->unlock().ok());
    ASSERT_EQ(0, POM_forget_markpoint(outer));
    EXPECT_FALSE(pt::holds_lock(t));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "take")));

    // Taken inside, then rolled back; and a destroyed, locked object brought
    // back by a rollback comes back unlocked, as before the markpoint.
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_TRUE(w->lock(0).ok());
    EXPECT_EQ(0, Tag(t).destroy());
    ASSERT_EQ(0, POM_roll_to_markpoint(outer, nullptr));
    EXPECT_FALSE(w->isLocked());
    EXPECT_FALSE(pt::holds_lock(t));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "take")));

    // A destroy outside markpoints drops its lock at once.
    ASSERT_TRUE(w->lock(0).ok());
    EXPECT_EQ(0, Tag(t).destroy());
    EXPECT_FALSE(pt::holds_lock(t));
}

// The kernel drops a killed holder's locks: nothing waits for its pid to be
// seen dead, and a later process with the same pid could not inherit them.
TEST_F(PersistenceFileTest, AKilledHoldersLocksGo) {
    Widget* a = made("v1");
    Widget* b = made("v1");
    tag_t both[] = {a->tag(), b->tag()};
    ASSERT_EQ(0, POM_save_instances(2, both, 0));
    ASSERT_TRUE(a->unlock().ok());
    ASSERT_TRUE(b->unlock().ok());
    pid_t holder = spawn(path(), dir_, pt::uid_of(a->tag()), "hold_until_killed",
                         {"POM_CHILD_UID2=" + std::to_string(pt::uid_of(b->tag()))});
    ASSERT_TRUE(wait_for(dir_ + "/held"));
    EXPECT_EQ(0, refused_everything(a, "v1"));
    EXPECT_EQ(0, refused_everything(b, "v1"));
    ASSERT_EQ(0, kill(holder, SIGKILL));
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(a->lock(0).ok());
    EXPECT_TRUE(b->lockForDelete().ok());
    EXPECT_EQ(0, Tag(b->tag()).destroy());
    std::remove((dir_ + "/held").c_str());
}

// Two and four processes lock and unlock one object as fast as they can:
// never two holders at once.
TEST_F(PersistenceFileTest, RacingProcessesNeverShareALock) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    for (int n : {2, 4}) {
        SCOPED_TRACE(std::to_string(n) + " processes");
        {
            FILE* f = std::fopen((dir_ + "/counter").c_str(), "w");
            ASSERT_NE(nullptr, f);
            int zero = 0;
            std::fwrite(&zero, sizeof zero, 1, f);
            std::fclose(f);
        }
        std::vector<pid_t> pids;
        for (int i = 0; i < n; ++i) pids.push_back(spawn(path(), dir_, pt::uid_of(t), "race", {"POM_CHILD_MS=1000"}));
        for (pid_t p : pids) ASSERT_TRUE(wait_for(dir_ + "/ready." + std::to_string(p)));
        touch_file(dir_ + "/go");
        long acquired = 0, overlaps = 0;
        int winners = 0;
        for (pid_t p : pids) {
            EXPECT_EQ(0, finish(p));
            std::string result = dir_ + "/result." + std::to_string(p);
            FILE* f = std::fopen(result.c_str(), "r");
            ASSERT_NE(nullptr, f);
            long a = 0, o = 0;
            EXPECT_EQ(2, std::fscanf(f, "%ld %ld", &a, &o));
            std::fclose(f);
            if (a > 0) ++winners;
            acquired += a;
            overlaps += o;
            std::remove(result.c_str());
            std::remove((dir_ + "/ready." + std::to_string(p)).c_str());
        }
        EXPECT_EQ(0, overlaps) << "of " << acquired << " acquisitions";
        // The lock changed hands: the processes really raced (the kernel
        // promises no fairness, so one of them may starve).
        EXPECT_GE(winners, 2);
        std::remove((dir_ + "/go").c_str());
        std::remove((dir_ + "/counter").c_str());
    }
}

// An image another process has saved over since it was read is never
// written back: its first change and its save are refused with
// POM_stale_image, a lock reads an unchanged image again, and a changed one
// cannot be locked or saved until it is refreshed.
TEST_F(PersistenceFileTest, AStaleImageIsNeverWrittenOver) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    ASSERT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "save_and_die")));

    // Unchanged here: a change and a save are refused, a lock reads it again.
    EXPECT_FALSE(w->label.assign("mine").ok());
    EXPECT_EQ(POM_stale_image, ERROR_store_ask_last_ifail());
    EXPECT_STREQ("v1", w->label.getValue());
    EXPECT_FALSE(w->save().ok());
    EXPECT_EQ(POM_stale_image, ERROR_store_ask_last_ifail());
    EXPECT_EQ(POM_stale_image, POM_save_instances(1, &t, 0));
    ASSERT_TRUE(w->lock(0).ok());
    EXPECT_STREQ("from child", w->label.getValue());
    ASSERT_TRUE(w->label.assign("mine").ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());

    // Changed here on an image that goes stale: no lock, no save, until a
    // refresh drops the change.
    ASSERT_TRUE(w->label.assign("lost").ok());
    ASSERT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "save_and_die")));
    ERROR_store_clear();
    EXPECT_FALSE(w->lock(0).ok());
    EXPECT_EQ(POM_stale_image, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(pt::holds_lock(t));
    EXPECT_FALSE(w->save().ok());
    EXPECT_EQ(POM_stale_image, ERROR_store_ask_last_ifail());
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));  // inside a markpoint alike, and nothing stays
    EXPECT_EQ(POM_stale_image, POM_save_instances(1, &t, 0));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    ASSERT_TRUE(w->refresh(1, 0).ok());
    EXPECT_STREQ("from child", w->label.getValue());
    ASSERT_TRUE(w->unlock().ok());
}

// Two and four processes add to one counter, without and with locks, each
// refused change refreshed and tried again: no addition is lost.
TEST_F(PersistenceFileTest, RacingCountersLoseNoSave) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->count.assign(0).ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    const int times = 60;
    int expected = 0;
    for (bool lock : {false, true})
        for (int n : {2, 4}) {
            SCOPED_TRACE(std::to_string(n) + " processes" + (lock ? ", locking" : ""));
            std::vector<pid_t> pids;
            for (int i = 0; i < n; ++i)
                pids.push_back(spawn(path(), dir_, pt::uid_of(t), "count",
                                     {"POM_CHILD_TIMES=" + std::to_string(times),
                                      std::string("POM_CHILD_LOCK=") + (lock ? "1" : "0")}));
            for (pid_t p : pids) ASSERT_TRUE(wait_for(dir_ + "/ready." + std::to_string(p)));
            touch_file(dir_ + "/go");
            for (pid_t p : pids) {
                EXPECT_EQ(0, finish(p));
                std::remove((dir_ + "/result." + std::to_string(p)).c_str());
                std::remove((dir_ + "/ready." + std::to_string(p)).c_str());
            }
            std::remove((dir_ + "/go").c_str());
            expected += n * times;
            ASSERT_TRUE(w->refresh(0, 0).ok());
            EXPECT_EQ(expected, w->count.getValue());
        }
}

TEST_F(PersistenceTest, HeldByAnotherUserAndNewObjectLocks) {
    Widget* n = made("new");
    EXPECT_TRUE(n->lock(0).ok());  // new objects are their creator's
    logical mod = 0;
    EXPECT_EQ(0, POM_modifiable(n->tag(), &mod));
    EXPECT_TRUE(mod);
    ASSERT_TRUE(n->save().ok());
    ASSERT_TRUE(n->unlock().ok());

    Widget* a = made("a");
    Widget* b = made("b");
    ASSERT_TRUE(a->save().ok());
    ASSERT_TRUE(b->save().ok());
    ASSERT_TRUE(a->unlock().ok());
    ASSERT_TRUE(b->unlock().ok());
    pt::set_held_by_other(b->tag(), true);
    tag_t both[] = {a->tag(), b->tag()};
    // All or nothing: a stays unlocked when b cannot be locked.
    EXPECT_EQ(POM_locked_by_other, POM_refresh_instances(2, both, 0, 1));
    EXPECT_FALSE(a->isLocked());
    EXPECT_FALSE(b->lockForDelete().ok());
    // The user's bypass privilege lifts "held by another user" while it is held.
    ASSERT_EQ(0, loginUser::grantByPassPrivilege());
    EXPECT_TRUE(b->lock(0).ok());
    EXPECT_TRUE(b->unlock().ok());
    ASSERT_EQ(0, loginUser::revokeByPassPrivilege());
    EXPECT_FALSE(b->lock(0).ok());
    pt::set_held_by_other(b->tag(), false);
    EXPECT_EQ(0, POM_refresh_instances(2, both, 0, 1));
    EXPECT_TRUE(a->isLocked() && b->isLocked());
    EXPECT_EQ(0, POM_refresh_instances_any_class(2, both, 0));
    EXPECT_FALSE(a->isLocked() || b->isLocked());
    POMObject* o = nullptr;
    EXPECT_TRUE(Tag(a->tag()).objectJustLoaded(&o).ok());
    EXPECT_EQ(a, o);

    // Injected refusals carry the caller's code.
    pt::inject("lockForDelete", 1, pt::Fail::NotOk, POM_lock_for_delete_refused_anchor, false, a->tag());
    EXPECT_FALSE(a->lockForDelete().ok());
    EXPECT_EQ(POM_lock_for_delete_refused_anchor, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(a->lock(0).ok());
}
