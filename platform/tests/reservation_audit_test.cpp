// The reservation audit file and its relationship, check-out and check-in
// all or nothing, and a reservation taken by another user in another process.

#include "platform_objects_fixture.h"

#include "platform/session.h"

#include <sys/wait.h>

namespace {

// Follows a reservation through check-out and check-in and reads the audit records they leave
// behind. A check-out creates the audit file and the relationship tying it to the object, and
// later check-outs and check-ins add entries to that same file. The helpers read the entry count
// and the last entry by attribute name. One test makes platform calls fail in turn and compares
// the state before and after; another lets a second process reserve the object as a different
// user.
int audit_entries(tag_t file) {
    int id = 0, n = 0;
    logical isNull = 0;
    EXPECT_EQ(0, POM_attr_id_of_attr("entry_count", "RESAuditFile", &id));
    EXPECT_EQ(0, POM_ask_attr_int(file, id, &n, &isNull, nullptr));
    return isNull ? 0 : n;
}

// The attribute id is looked up by name first. The text is copied before it is freed, and a null
// text reads as empty.
std::string last_entry(tag_t file) {
    int id = 0;
    char* text = nullptr;
    EXPECT_EQ(0, POM_attr_id_of_attr("last_entry", "RESAuditFile", &id));
    EXPECT_EQ(0, POM_ask_attr_string(file, id, &text, nullptr, nullptr));
    std::string out = text ? text : "";
    SM_free(text);
    return out;
}

}  // namespace

TEST_F(PlatformObjectsTest, TheAuditFileFollowsEveryCheckoutAndCheckinUntilItsRelationshipGoes) {
    pt::set_user("alice", "alice");
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    // Starts as a junk number, so the null tag below must come from the call.
    tag_t file = 1234;
    ASSERT_EQ(0, RES_ask_audit_file(t, &file));
    EXPECT_EQ(NULLTAG, file);  // never checked out

    ASSERT_EQ(0, RES_checkout(t, "Auto Checkout", "", "", 5));
    ASSERT_EQ(0, RES_ask_audit_file(t, &file));
    ASSERT_NE(NULLTAG, file);
    EXPECT_EQ(1, audit_entries(file));
    EXPECT_EQ("checkout alice: Auto Checkout", last_entry(file));
    ASSERT_EQ(0, RES_checkin(t));
    ASSERT_EQ(0, RES_checkout(t, "second", "", "", 5));
    tag_t again = NULLTAG;
    ASSERT_EQ(0, RES_ask_audit_file(t, &again));
    EXPECT_EQ(file, again);  // one file for the object's whole history
    // Check-out, check-in, check-out: three entries. Asking for the file adds none.
    EXPECT_EQ(3, audit_entries(file));
    ASSERT_EQ(0, RES_checkin(t));
    EXPECT_EQ("checkin alice", last_entry(file));
    EXPECT_EQ(1u, rows("SELECT puid FROM RESAuditFile WHERE object_uid = ?", {uid(t)}));

    // While the relationship holds the file, the file cannot go.
    EXPECT_NE(0, Tag(file).destroy());
    EXPECT_EQ(POM_referenced_in_database, ERROR_store_ask_last_ifail());
    // A real object that is not the audit file of t, so no relationship joins the two.
    tag_t stranger = pt::make_release_status("x");
    EXPECT_EQ(RES_no_audit_relationship, RES__delete_audit_relationship(t, stranger));
    // The relationship has to go first, since it is the saved reference that blocks destroying the
    // file.
    ASSERT_EQ(0, RES__delete_audit_relationship(t, file));
    ASSERT_EQ(0, Tag(file).destroy());
    ASSERT_EQ(0, RES_ask_audit_file(t, &again));
    EXPECT_EQ(NULLTAG, again);
    EXPECT_EQ(0u, rows("SELECT puid FROM RESAuditRelation"));
    EXPECT_EQ(RES_no_audit_relationship, RES__delete_audit_relationship(t, file));
}

// Each platform call of a first checkout, a checkin and a later checkout
// failing in turn (first to fourth call of its name): the reservation and
// the audit records are as before.
TEST_F(PlatformObjectsTest, CheckoutAndCheckinAreAllOrNothing) {
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    const char* calls[] = {"RES_checkout", "RES_checkin", "RES_is_reserved", "POM_place_markpoint",
                           "POM_forget_markpoint", "POM_commit", "create", "POMString::assign",
                           "POMInteger::assign", "POMTag::assign", "save", "unlock", "refresh", "destroy",
                           "Tag::destroy", "Tag::object"};
    // What a failed step must leave untouched: the reservation and the rows of all three record
    // classes. The last query catches an entry count that moves to or from 2, which the number of
    // rows would not show.
    auto state = [&]() {
        return std::make_tuple(w->isReserved(), rows("SELECT puid FROM ReservationRecord"),
                               rows("SELECT puid FROM RESAuditFile"), rows("SELECT puid FROM RESAuditRelation"),
                               rows("SELECT puid FROM RESAuditFile WHERE entry_count = 2"));
    };
    enum Step { FirstCheckout, Checkin, LaterCheckout };
    for (Step step : {FirstCheckout, Checkin, LaterCheckout}) {
        for (const char* call : calls)
            for (int nth = 1; nth <= 4; ++nth) {
                pt::clear_faults();
                ERROR_store_clear();
                // Taken anew for every case, because undoing a step adds audit entries and an
                // older picture would no longer match.
                auto before = state();
                pt::inject(call, nth, pt::Fail::Code, 26003);
                int rc = step == Checkin ? RES_checkin(t) : RES_checkout(t, "c", "", "", 5);
                // Cleared before anything else runs: comparing the state and undoing the step go
                // through platform calls too, and could run into a fault still waiting.
                pt::clear_faults();
                std::string where = std::to_string(step) + " / " + call + " #" + std::to_string(nth);
                // Holds after success and failure alike: no markpoint may be left open.
                EXPECT_EQ(0, POM_markpoint_depth()) << where;
                if (rc != 0) {
                    EXPECT_EQ(before, state()) << where;
                    continue;
                }
                // The fault was not reached: undo the step for the next case.
                if (step == Checkin) ASSERT_EQ(0, RES_checkout(t, "c", "", "", 5)) << where;
                else ASSERT_EQ(0, RES_checkin(t)) << where;
                // If the nth call of this name was not reached, a later one will not be either.
                // With two such calls, 1 and 2 fail, 3 succeeds and 4 is skipped.
                break;
            }
        pt::clear_faults();
        // The cases leave the object as the step found it, so the step is now done for good and
        // the next one starts from its result: out, in, out.
        if (step == Checkin) ASSERT_EQ(0, RES_checkin(t));
        else ASSERT_EQ(0, RES_checkout(t, "c", "", "", 5));
    }
    EXPECT_TRUE(w->isReserved());
    EXPECT_EQ(1u, rows("SELECT puid FROM RESAuditFile"));
}

namespace {

// Returns as soon as the child is started. The caller passes the pid to finish, which waits for
// it; the two processes must not overlap, as each test step builds on the child's result.
pid_t spawn_reserver(const std::string& db, tag_t t, const char* mode) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("RES_CHILD_DB", db.c_str(), 1);
        setenv("RES_CHILD_UID", std::to_string(pt::uid_of(t)).c_str(), 1);
        setenv("RES_CHILD_MODE", mode, 1);
        const char* argv[] = {"platform_tests", "--gtest_filter=ReservationChild.Run", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

// Blocks until the child ends; -1 means that it did not exit normally.
int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The second process: carol checks the object out, or checks her reservation in.
TEST(ReservationChild, Run) {
    const char* db = std::getenv("RES_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the reservation tests";
    std::string mode = std::getenv("RES_CHILD_MODE");
    // Set before the database is opened, so that what follows is done as carol.
    pt::set_user("carol", "carol");
    if (POM_open_database(db) != 0) _exit(10);
    tag_t t = NULLTAG;
    POM_string_to_tag(std::getenv("RES_CHILD_UID"), &t);
    int rc = 0;
    if (mode == "checkout" && RES_checkout(t, "by carol", "", "", 5) != 0) rc = 20;
    if (mode == "checkin" && RES_checkin(t) != 0) rc = 21;
    // Closed on failure as well: rc keeps the verdict, 20 for a failed check-out and 21 for a
    // failed check-in.
    POM_close_database();
    _exit(rc);
}

TEST_F(PlatformObjectsTest, AReservationByAnotherUserInAnotherProcessMakesTheObjectReadOnlyHere) {
    pt::set_user("alice", "alice");
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    ASSERT_EQ(0, finish(spawn_reserver(path(), t, "checkout")));
    // w was loaded before carol's process ran and is not reloaded by the test, yet it must report
    // her reservation.
    EXPECT_TRUE(w->isReserved());
    EXPECT_FALSE(w->okToModifyRES().ok());
    EXPECT_EQ(RES_reserved_by_other, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(w->okToModify().ok());
    EXPECT_EQ(RES_reserved_by_other, RES_checkout(t, "mine", "", "", 5));
    // Another user can neither take the object over nor check it in.
    EXPECT_EQ(RES_reserved_by_other, RES_checkin(t));
    tag_t file = NULLTAG;
    ASSERT_EQ(0, RES_ask_audit_file(t, &file));
    EXPECT_NE(NULLTAG, file);
    // Carol checks in from her process: the object is free here again.
    ASSERT_EQ(0, finish(spawn_reserver(path(), t, "checkin")));
    EXPECT_FALSE(w->isReserved());
    EXPECT_TRUE(w->okToModify().ok());
    ASSERT_EQ(0, RES_checkout(t, "mine", "", "", 5));
}
