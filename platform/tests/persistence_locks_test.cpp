// Locks recorded in the database, seen by a second process on the same file.
// The second process is this test program run again (fork and exec), with
// the helper test below selected and told what to do through its environment.

#include "platform/session.h"
#include "persistence_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

// Starts the helper in another process; returns its pid.
pid_t spawn(const std::string& db, const std::string& dir, long long uid, const char* mode) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("POM_CHILD_DB", db.c_str(), 1);
        setenv("POM_CHILD_DIR", dir.c_str(), 1);
        setenv("POM_CHILD_UID", std::to_string(uid).c_str(), 1);
        setenv("POM_CHILD_MODE", mode, 1);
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

}  // namespace

// The helper: opens the database in its own process and acts on one object.
TEST(PersistenceChild, Run) {
    const char* db = std::getenv("POM_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the lock tests";
    std::string dir = std::getenv("POM_CHILD_DIR");
    std::string mode = std::getenv("POM_CHILD_MODE");
    int rc = 0;
    if (POM_open_database(db) != 0) _exit(10);
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    CXPOM::registerConstructor("Widget", &Widget::make);
    tag_t t = 0;
    POM_string_to_tag(std::getenv("POM_CHILD_UID"), &t);
    Widget* w = nullptr;
    if (!Tag(t).object("Widget", &w).ok()) _exit(11);
    if (mode == "try") {
        // The parent holds the lock: every locking call is refused.
        if (w->lock(0).ok()) rc = 20;
        else if (ERROR_store_ask_last_ifail() != POM_locked_by_other) rc = 21;
        else if (w->refresh(1, 0).ok()) rc = 22;
        else if (POM_refresh_instances(1, &t, 0, 1) == 0) rc = 23;
        else if (w->lockForDelete().ok()) rc = 24;
        else if (w->save().ok()) rc = 25;
        else if (Tag(t).destroy() == 0) rc = 26;
        else if (std::string(w->label.getValue()) != "v1") rc = 27;
    } else if (mode == "save_and_die") {
        if (!w->lock(0).ok()) rc = 30;
        else if (!w->label.assign("from child").ok() || !w->save().ok()) rc = 31;
        std::fflush(nullptr);
        _exit(rc);  // ends without closing: its lock row stays behind
    } else if (mode == "hold") {
        if (!w->lock(0).ok()) _exit(40);
        touch_file(dir + "/held");
        if (!wait_for(dir + "/release")) rc = 41;
        POM_close_database();  // releases the lock
    }
    _exit(rc);
}

TEST_F(PersistenceFileTest, LocksAreHonouredAcrossProcesses) {
    Widget* w = made("v1");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());  // saved and still locked by this process
    ASSERT_EQ(1u, rows("SELECT * FROM POM_LOCK WHERE puid = ?", {uid(t)}));
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "try")));

    // Released here, the other process locks, saves and ends without
    // unlocking; its lock dies with it and its save is seen after a refresh.
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_EQ(0, finish(spawn(path(), dir_, pt::uid_of(t), "save_and_die")));
    EXPECT_STREQ("v1", w->label.getValue());
    ASSERT_TRUE(w->refresh(1, 0).ok());
    EXPECT_STREQ("from child", w->label.getValue());
    EXPECT_TRUE(w->isLocked());
    ASSERT_TRUE(w->unlock().ok());

    // A lock held by a live process is refused until it lets go.
    pid_t holder = spawn(path(), dir_, pt::uid_of(t), "hold");
    ASSERT_TRUE(wait_for(dir_ + "/held"));
    EXPECT_FALSE(w->lock(0).ok());
    EXPECT_EQ(POM_locked_by_other, ERROR_store_ask_last_ifail());
    EXPECT_NE(0, POM_refresh_instances(1, &t, 0, 1));
    logical mod = 1;
    EXPECT_EQ(0, POM_modifiable(t, &mod));
    EXPECT_FALSE(mod);
    touch_file(dir_ + "/release");
    EXPECT_EQ(0, finish(holder));
    EXPECT_TRUE(w->lock(0).ok());
    std::remove((dir_ + "/held").c_str());
    std::remove((dir_ + "/release").c_str());
}

TEST_F(PersistenceTest, HeldByAnotherUserAndNewObjectLocks) {
    Widget* n = made("new");
    EXPECT_TRUE(n->lock(0).ok());  // new objects are their creator's
    logical mod = 0;
    EXPECT_EQ(0, POM_modifiable(n->tag(), &mod));
    EXPECT_TRUE(mod);
    EXPECT_EQ(0u, rows("SELECT * FROM POM_LOCK"));  // no database row for it yet
    ASSERT_TRUE(n->save().ok());
    EXPECT_EQ(1u, rows("SELECT * FROM POM_LOCK"));  // the first save records it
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
