// Sites: the database's own identity, uids unique across sites, owning sites
// of objects, seen by a second process on the same database file.

#include "platform_objects_fixture.h"

#include "platform/exception.h"

#include <sys/wait.h>

namespace {

// Starts this same test program again as a second process, limited to the one test that plays the
// child. The exec matters: a plain fork would carry over the parent's open database and cached
// objects, and the child would prove nothing about what is in the file. The caller must pass the
// returned pid to finish().
pid_t spawn_site_child(const std::string& db, long long uid, const char* mode) {
    pid_t pid = fork();
    if (pid == 0) {
        // The settings are made after the fork, so they exist only in the child and the parent's
        // own run of SitesChild still skips.
        setenv("SITE_CHILD_DB", db.c_str(), 1);
        setenv("SITE_CHILD_UID", std::to_string(uid).c_str(), 1);
        setenv("SITE_CHILD_MODE", mode, 1);
        const char* argv[] = {"platform_tests", "--gtest_filter=SitesChild.Run", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        // Reached only if exec fails. _exit leaves without running the exit handlers copied from
        // the parent.
        _exit(127);
    }
    return pid;
}

// Waits for the child and returns its exit code, or -1 if a signal ended it. Waiting here also
// makes the children of a test run one after another.
int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The second process: opens the database and checks or moves one object.
TEST(SitesChild, Run) {
    const char* db = std::getenv("SITE_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the site tests";
    std::string mode = std::getenv("SITE_CHILD_MODE");
    // The child reports through its exit code, with a different number for each failing step, so
    // the parent's failed comparison tells which step it was. 0 means that everything held.
    if (POM_open_database(db) != 0) _exit(10);
    tag_t t = NULLTAG;
    POM_string_to_tag(std::getenv("SITE_CHILD_UID"), &t);
    bool local = true;
    if (!POMObject::isLocal(t, &local).ok()) _exit(11);
    int rc = 0;
    if (mode == "foreign?") {
        rc = local ? 20 : 0;
    } else if (mode == "reserved by alice?") {
        logical reserved = 0;
        char* user = nullptr;
        // The record must be visible here and name alice. The child then becomes bob, so its own
        // checkout has to be refused as another user's.
        if (RES_is_reserved(t, &reserved, &user) != 0 || !reserved || !user || std::string(user) != "alice") rc = 40;
        SM_free(user);
        pt::set_user("bob", "bob");
        if (!rc && RES_checkout(t, "", "", "", 5) != RES_reserved_by_other) rc = 41;
    } else if (mode == "bring_home") {
        // The object must still be foreign at this point, otherwise the move would prove nothing.
        // NULLTAG as the location means the local site.
        if (local) rc = 30;
        else if (POM_set_instance_location(t, NULLTAG) != 0) rc = 31;
    }
    POM_close_database();
    _exit(rc);
}

TEST_F(PlatformObjectsTest, EachDatabaseIsASiteAndItsUidsCarryTheSiteId) {
    tag_t site = NULLTAG;
    int id = 0;
    ASSERT_EQ(0, POM_ask_local_site(&site, &id));
    EXPECT_GE(id, 1);
    // 8388607 is 2^23 - 1, the largest site id.
    EXPECT_LE(id, 8388607);
    Widget* w = made("here");
    ASSERT_TRUE(w->save().ok());
    // The site id sits in the upper bits of the uid, so shifting right by POM_SITE_UID_SHIFT gives
    // it back.
    EXPECT_EQ(id, static_cast<int>(pt::uid_of(w->tag()) >> POM_SITE_UID_SHIFT));
    // The site row is in the database, marked local, and it answers location().
    EXPECT_EQ(1u, rows("SELECT puid FROM POM_imc WHERE site_id = ? AND local_site = ?", {std::to_string(id), "1"}));
    ASSERT_NE(nullptr, w->location());
    EXPECT_EQ(site, w->location()->tag());
    EXPECT_EQ(POMImc::local(), w->location());
    EXPECT_TRUE(w->isLocal());

    // Two new databases with fixed ids hand out disjoint uids; reopening one
    // keeps its identity and its range.
    pt::set_next_site_id(11);
    // The new database takes the id set just before, so the setting has to come ahead of the
    // opening.
    ASSERT_EQ(0, pt::open_fresh_database(dir_ + "/a.db"));
    EXPECT_EQ(11, pt::local_site_id());
    // The fresh database doesn't know the Widget class yet, so it is defined again and Widget::def
    // is fetched anew before a widget is made.
    define_widget_class();
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    Widget* a = made("a");
    ASSERT_TRUE(a->save().ok());
    long long ua = pt::uid_of(a->tag());
    pt::set_next_site_id(12);
    ASSERT_EQ(0, pt::open_fresh_database(dir_ + "/b.db"));
    EXPECT_EQ(12, pt::local_site_id());
    define_widget_class();
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    Widget* b = made("b");
    ASSERT_TRUE(b->save().ok());
    long long ub = pt::uid_of(b->tag());
    EXPECT_EQ(11, ua >> POM_SITE_UID_SHIFT);
    EXPECT_EQ(12, ub >> POM_SITE_UID_SHIFT);
    EXPECT_NE(ua, ub);
    // Opened as an existing file this time. It answers 11 although 12 was set last, so the
    // identity comes from the database, and no second site row is added.
    ASSERT_EQ(0, POM_open_database((dir_ + "/a.db").c_str()));
    EXPECT_EQ(11, pt::local_site_id());
    EXPECT_EQ(1u, rows("SELECT puid FROM POM_imc"));
}

TEST_F(PlatformObjectsTest, AnObjectMovedToAnotherSiteIsForeignUntilMovedBack) {
    tag_t other = pt::add_site("remote", 4242);
    ASSERT_NE(NULLTAG, other);
    EXPECT_EQ(other, pt::add_site("remote again", 4242));  // found by its id
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();

    ASSERT_EQ(0, pt::make_foreign(t, other));
    EXPECT_FALSE(w->isLocal());
    bool local = true;
    ASSERT_TRUE(POMObject::isLocal(t, &local).ok());
    EXPECT_FALSE(local);
    ASSERT_NE(nullptr, w->location());
    EXPECT_EQ(other, w->location()->tag());
    EXPECT_EQ(4242, w->location()->siteId());
    // Written at once, with its back pointer, without saving the object.
    ASSERT_TRUE(w->isLocked());
    EXPECT_EQ(1u, rows("SELECT * FROM POM_object WHERE puid = ? AND owning_site = ?", {uid(t), uid(other)}));
    EXPECT_EQ(1u, rows("SELECT * FROM POM_BACKPOINTER WHERE from_uid = ? AND to_uid = ?", {uid(t), uid(other)}));
    ASSERT_TRUE(w->unlock().ok());
    // With the object unloaded, the next isLocal() has to get its answer from what was written and
    // not from the loaded object.
    ASSERT_TRUE(w->unload().ok());
    ASSERT_TRUE(POMObject::isLocal(t, &local).ok());
    EXPECT_FALSE(local);

    // A rollback undoes a move; the local site or NULLTAG bring it home.
    int mp = 0;
    // The markpoint is placed while the object is foreign, so rolling back to it must bring back
    // both the answer and the owning_site row.
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_EQ(0, POM_set_instance_location(t, POMImc::localTag()));
    ASSERT_TRUE(POMObject::isLocal(t, &local).ok());
    EXPECT_TRUE(local);
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    ASSERT_TRUE(POMObject::isLocal(t, &local).ok());
    EXPECT_FALSE(local);
    EXPECT_EQ(1u, rows("SELECT * FROM POM_object WHERE puid = ? AND owning_site = ?", {uid(t), uid(other)}));

    // Only sites are sites.
    Widget* notASite = made("x");
    EXPECT_EQ(POM_not_a_site, POM_set_instance_location(t, notASite->tag()));
    // The local site's own id can't be given to a new site.
    EXPECT_EQ(POM_invalid_argument, POM_create_site("self", pt::local_site_id(), nullptr));
    // 1 << 23 is 8388608, one more than the largest id allowed.
    EXPECT_EQ(POM_invalid_argument, POM_create_site("too big", 1 << 23, nullptr));
}

TEST_F(PlatformObjectsTest, AnotherProcessSeesAndChangesTheOwningSite) {
    tag_t other = pt::add_site("remote", 77);
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    tag_t t = w->tag();
    ASSERT_EQ(0, pt::make_foreign(t, other));
    EXPECT_EQ(0, finish(spawn_site_child(path(), pt::uid_of(t), "foreign?")));
    EXPECT_EQ(0, finish(spawn_site_child(path(), pt::uid_of(t), "bring_home")));
    EXPECT_FALSE(w->isLocal());  // the cache still holds the old location
    ASSERT_TRUE(w->refreshLocation().ok());
    EXPECT_TRUE(w->isLocal());
    // Back home, the object refers to no site; its owners' rows stay.
    EXPECT_EQ(0u, rows("SELECT * FROM POM_BACKPOINTER WHERE from_uid = ? AND to_uid IN (SELECT puid FROM POM_imc)",
                       {uid(t)}));
    EXPECT_EQ(2u, rows("SELECT * FROM POM_BACKPOINTER WHERE from_uid = ?", {uid(t)}));
}

TEST_F(PlatformObjectsTest, AReservationIsSeenByAnotherProcess) {
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    // The user is set before the checkout because the reservation is recorded under the current
    // name, and the child compares that name.
    pt::set_user("alice", "alice");
    ASSERT_EQ(0, RES_checkout(w->tag(), "Auto Checkout", "", "", 5));
    EXPECT_EQ(0, finish(spawn_site_child(path(), pt::uid_of(w->tag()), "reserved by alice?")));
    // The checkin succeeds because the child's refused checkout left alice's reservation in place.
    ASSERT_EQ(0, RES_checkin(w->tag()));
}

TEST_F(PlatformObjectsTest, TheLocalSiteLookupLeavesNoProtectMarkWhenItThrows) {
    // A first lookup without a fault shows that the site can be found, so the throw below can only
    // come from the injection.
    ASSERT_NE(nullptr, POMImc::local());
    ASSERT_EQ(0, pt::protect_depth());
    pt::inject("Tag::object", 1, pt::Fail::Throw);
    EXPECT_THROW(POMImc::local(), Vorn::Error::Exception);
    // The depth must be back at its starting value even though the exception cut the lookup short;
    // a mark left behind would add up with each failure.
    EXPECT_EQ(0, pt::protect_depth());
    pt::clear_faults();
    EXPECT_NE(nullptr, POMImc::local());
}
