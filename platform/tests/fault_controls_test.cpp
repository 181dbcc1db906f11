// The fault controls a sweep stands on: the n-th platform call of any name,
// the n-th SQLite step and the n-th write of the test VFS failing.

#include "persistence_fixture.h"
#include "platform/exception.h"
#include "platform/testing_sqlite.h"

#include <sqlite3.h>

namespace {

using FaultControlsTest = PersistenceFileTest;

TEST_F(FaultControlsTest, TheNthCallOfAnyNameFailsOnceWithEachKind) {
    Widget* w = made("a");
    ASSERT_TRUE(w->save().ok());
    long before = pt::all_calls();
    ASSERT_TRUE(w->label.assign("b").ok());
    ASSERT_TRUE(w->save().ok());
    long perSave = pt::all_calls() - before;
    ASSERT_GT(perSave, 1);

    // The second injectable call of the next save fails, whatever its name.
    pt::inject_any(2, pt::Fail::Code, 515555);
    long start = pt::all_calls();
    EXPECT_FALSE(w->save().ok());
    EXPECT_EQ(515555, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(pt::last_failed_call().empty());
    EXPECT_LE(pt::all_calls() - start, perSave);
    // Spent: the next save passes.
    ERROR_store_clear();
    EXPECT_TRUE(w->save().ok());

    ASSERT_TRUE(w->label.assign("c").ok());
    pt::inject_any(1, pt::Fail::NotOk);
    EXPECT_FALSE(w->save().ok());
    EXPECT_TRUE(w->save().ok());
    ASSERT_TRUE(w->label.assign("d").ok());
    pt::inject_any(1, pt::Fail::Throw, 515556);
    try {
        w->save();
        ADD_FAILURE() << "no exception";
    } catch (const Vorn::Error::Exception& e) {
        EXPECT_EQ(515556, e.code());
    }
    EXPECT_TRUE(w->save().ok());
}

TEST_F(FaultControlsTest, TheNthSqliteStepFailsWithoutRunning) {
    Widget* w = made("a");
    int before = pt::sqlite_steps();
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    int perSave = pt::sqlite_steps() - before;
    ASSERT_GT(perSave, 1);
    // Failing the first step of a save: the save fails with 515408 and writes nothing.
    Widget* x = made("x");
    pt::fail_sqlite_step(1, SQLITE_IOERR);
    EXPECT_FALSE(x->save().ok());
    EXPECT_EQ(POM_database_error, ERROR_store_ask_last_ifail());
    EXPECT_EQ(1, pt::sqlite_faults_answered());
    EXPECT_EQ(1u, rows("SELECT * FROM Widget"));
    ERROR_store_clear();
    EXPECT_TRUE(x->save().ok());
    EXPECT_EQ(2u, rows("SELECT * FROM Widget"));
    pt::clear_sqlite_faults();
    EXPECT_EQ(0, pt::sqlite_steps());
}

// A read that fails is a failure, never fewer rows: the extent's SELECT
// failing, or the extent answering NOT_OK without a stored code.
TEST_F(FaultControlsTest, AFailedExtentReadIsAFailureNotAnEmptyExtent) {
    Widget* w = made("a");
    ASSERT_TRUE(w->save().ok());
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(0, POM_instances_of_class(Widget::def->pomId(), &n, &tags));
    EXPECT_EQ(1, n);
    SM_free(tags);
    pt::fail_sqlite_step(1, SQLITE_IOERR);
    EXPECT_EQ(POM_database_error, POM_instances_of_class(Widget::def->pomId(), &n, &tags));
    EXPECT_EQ(0, n);
    ERROR_store_clear();
    pt::inject("POMObject::extent", 1, pt::Fail::NotOk);
    EXPECT_NE(0, POM_instances_of_class(Widget::def->pomId(), &n, &tags));
    EXPECT_EQ(nullptr, tags);
}

TEST_F(FaultControlsTest, TheTestVfsAnswersDiskFullAtTheNthWrite) {
    pt::use_test_vfs();
    ASSERT_EQ(0, pt::open_fresh_database(path()));
    define_widget_class();
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    Widget* w = made("a");
    int before = pt::writes();
    ASSERT_TRUE(w->save().ok());
    ASSERT_GT(pt::writes(), before);  // the database goes through the test VFS

    // A full disk from the next write on: the save fails with SQLite's message.
    ASSERT_TRUE(w->label.assign("b").ok());
    pt::fail_write(1, true);
    EXPECT_FALSE(w->save().ok());
    bool full = false;
    for (const pt::Entry& e : pt::errors())
        for (const std::string& t : e.texts)
            if (t.find("full") != std::string::npos) full = true;
    EXPECT_TRUE(full);
    pt::clear_sqlite_faults();
    ERROR_store_clear();
    ASSERT_TRUE(w->label.assign("c").ok());
    EXPECT_TRUE(w->save().ok());
    EXPECT_EQ(1u, rows("SELECT * FROM Widget WHERE label = 'c'"));
}

}  // namespace

namespace {

// A new object's lock in the lock file comes with its first save; a first
// save that does not commit, or that a rollback takes back, gives it back.
TEST_F(FaultControlsTest, AFirstSaveThatDoesNotLastKeepsNoLock) {
    Widget* w = made("new");
    pt::inject("POM_commit", 1, pt::Fail::Code, 515408);
    EXPECT_FALSE(w->save().ok());
    EXPECT_TRUE(w->isNew());
    EXPECT_FALSE(pt::holds_lock(w->tag()));

    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_TRUE(w->save().ok());
    EXPECT_TRUE(pt::holds_lock(w->tag()));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_TRUE(w->isNew());
    EXPECT_FALSE(pt::holds_lock(w->tag()));

    // A first save that lasts keeps the lock until the unlock.
    ERROR_store_clear();
    ASSERT_TRUE(w->save().ok());
    EXPECT_TRUE(pt::holds_lock(w->tag()));
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_FALSE(pt::holds_lock(w->tag()));
}

}  // namespace
