// The session's user data handed to started programs, privilege questions
// over the access model, and the Windows-call stand-ins.

#include "platform_objects_fixture.h"

#include "platform/privileges.h"
#include "platform/reservation.h"
#include "platform/session.h"
#include "platform/testing_compat.h"
#include "platform/user_data.h"
#include "platform/windows_calls.h"

#include <cstdlib>
#include <string>

namespace {

// Turns a null pointer into the visible text "(null)", so the checks below can tell a missing
// field from an empty one; building a std::string from null is undefined.
std::string text(const char* s) { return s ? s : "(null)"; }

}  // namespace

TEST_F(PlatformObjectsTest, UserDataComesFromTheSessionAndThePasswordSetting) {
    // The variable may be set in the environment that runs the tests, so it is removed before the
    // password is expected to be null.
    unsetenv("IXAR_SESSION_PASSWORD");
    pt::set_user("alice", "alice");
    pt::set_group("design");
    const ITK_user_data_t* ud = ITK__ud1();
    ASSERT_NE(nullptr, ud);
    EXPECT_EQ("alice", text(ud->user_name));
    EXPECT_EQ("(null)", text(ud->password));  // nothing built in
    EXPECT_EQ("design", text(ud->group_name));

    setenv("IXAR_SESSION_PASSWORD", "s3cret word", 1);
    // An empty group name is reported as a null pointer, unlike the password, which stays an empty
    // text when the variable is set but empty.
    pt::set_group("");
    ud = ITK__ud1();
    EXPECT_EQ("s3cret word", text(ud->password));
    EXPECT_EQ("(null)", text(ud->group_name));
    setenv("IXAR_SESSION_PASSWORD", "", 1);
    EXPECT_EQ("", text(ITK__ud1()->password));
    // Unset and empty are different answers: the password was "" one line above and is null from
    // here on. This also leaves no password behind for later tests.
    unsetenv("IXAR_SESSION_PASSWORD");
    EXPECT_EQ(nullptr, ITK__ud1()->password);
}

TEST_F(PlatformObjectsTest, PrivilegeQuestionsFollowTheAccessModel) {
    pt::set_user("alice", "alice");
    pt::set_group("design");
    // Both tags are those of the current session, so they have to be taken before the switch to
    // bob below.
    tag_t alice = loginUser::currentUserTag();
    tag_t design = loginUser::currentGroupTag();
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    // With alice and design as owners, bob in the group "other" is neither the owner nor in the
    // owning group.
    ASSERT_EQ(0, pt::set_owner(w->tag(), alice, design));
    pt::set_user("bob", "bob");
    pt::set_group("other");

    // The rows are asked as bob. WRITE appears twice to show the effect of the bypass: refused
    // without it, granted with it.
    struct Case {
        const char* privilege;
        bool bypass;
        logical granted;
    } cases[] = {
        {"READ", false, 1},  {"COPY", false, 1},  {"WRITE", false, 0},
        {"DELETE", false, 0}, {"WRITE", true, 1}, {"COPY", true, 1},
    };
    for (const Case& c : cases) {
        pt::set_bypass(c.bypass);
        ERROR_store_clear();
        // Starts at 7, which is neither answer, so a call that left the output unwritten would
        // fail the comparison.
        logical granted = 7;
        EXPECT_EQ(0, AM_check_privilege(w->tag(), c.privilege, &granted)) << c.privilege;
        EXPECT_EQ(c.granted, granted) << c.privilege << " bypass " << c.bypass;
        EXPECT_TRUE(pt::errors().empty()) << "a refusal is an answer, not an error: " << c.privilege;
    }
    // The last row left the bypass on. If it stayed on, the WRITE granted to alice below would not
    // show that ownership is enough.
    pt::set_bypass(false);
    pt::set_user("alice", "alice");
    logical granted = 0;
    EXPECT_EQ(0, AM_check_privilege(w->tag(), "WRITE", &granted));
    EXPECT_EQ(1, granted);
    // A denial set on one object holds even for its owner: the answer is 0 although alice was just
    // granted WRITE on the same object.
    pt::deny_privilege(w->tag(), "COPY");
    EXPECT_EQ(0, AM_check_privilege(w->tag(), "COPY", &granted));
    EXPECT_EQ(0, granted);

    // Each row has one thing wrong. Privilege names are case-sensitive, so "write" is unknown
    // although "WRITE" is granted above.
    struct Bad {
        tag_t object;
        const char* privilege;
        logical* out;
        int code;
    } bad[] = {
        {NULLTAG, "COPY", &granted, POM_null_tag},
        {w->tag(), "write", &granted, AM_unknown_privilege},
        {w->tag(), nullptr, &granted, POM_invalid_argument},
        {w->tag(), "COPY", nullptr, POM_invalid_argument},
    };
    for (const Bad& b : bad) {
        // Set to 1 before each call, so the 0 checked below must have been written by the failing
        // call itself.
        granted = 1;
        ERROR_store_clear();
        EXPECT_EQ(b.code, AM_check_privilege(b.object, b.privilege, b.out)) << text(b.privilege);
        EXPECT_EQ(b.code, ERROR_store_ask_last_ifail());
        if (b.out) {
            EXPECT_EQ(0, granted);
        }
    }
    // The last row passed no output pointer, so granted is still 1 here and the 0 below shows that
    // an injected failure clears it too.
    pt::inject("AM_check_privilege", 1, pt::Fail::Code, 26003);
    EXPECT_EQ(26003, AM_check_privilege(w->tag(), "COPY", &granted));
    EXPECT_EQ(0, granted);
}

TEST(WindowsCalls, SocketStartUpAndCleanUpSucceedAndTheTickCountCanBeFixed) {
    pt::reset();
    WSADATA data{};
    EXPECT_EQ(0, WSAStartup(MAKEWORD(2, 0), &data));
    // MAKEWORD puts its first argument in the low byte, so major version 2 and minor version 0
    // read as 0x0002.
    EXPECT_EQ(0x0002, data.wVersion);
    EXPECT_STREQ("Running", data.szSystemStatus);
    EXPECT_EQ(WSAEFAULT, WSAStartup(MAKEWORD(2, 0), nullptr));
    pt::inject("WSAStartup", 1, pt::Fail::Code, 10091);
    EXPECT_EQ(10091, WSAStartup(MAKEWORD(2, 0), &data));
    EXPECT_EQ(0, WSACleanup());

    DWORD a = GetTickCount();
    DWORD b = GetTickCount();
    EXPECT_LE(b - a, 1000u);  // a monotonic clock (the difference also holds across a wrap)
    pt::set_tick_count(0x1234567);
    EXPECT_EQ(0x1234567u, GetTickCount());
    pt::restore_tick_count();
    EXPECT_NE(0x1234567u, GetTickCount());
}
