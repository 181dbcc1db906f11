// The session: the bypass privilege, the user, group and role objects, the
// login name, events and candidate keys.

#include "objects_fixture.h"
#include "platform/candidate_key.h"
#include "platform/events.h"
#include "platform/session.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using SessionTest = ObjectsTest;
using SessionFileTest = ObjectsFileTest;

// The privilege is followed through success and injected failure of all three calls. A call that
// fails must leave the state as it was, and it still appears in the call log.
TEST_F(SessionTest, BypassIsProcessWideAndEachCallCanFail) {
    logical held = 1;
    EXPECT_EQ(0, loginUser::isByPassPrivilege(&held));
    EXPECT_EQ(0, held);
    EXPECT_EQ(0, loginUser::grantByPassPrivilege());
    EXPECT_EQ(0, loginUser::isByPassPrivilege(&held));
    EXPECT_EQ(1, held);
    EXPECT_TRUE(pt::bypass_held());

    // The fault hits only the next revoke: that one returns 515099 and the privilege stays held,
    // then the second revoke goes through.
    pt::inject("loginUser::revokeByPassPrivilege", 1, pt::Fail::Code, 515099);
    EXPECT_EQ(515099, loginUser::revokeByPassPrivilege());
    EXPECT_TRUE(pt::bypass_held());
    EXPECT_EQ(0, loginUser::revokeByPassPrivilege());
    EXPECT_FALSE(pt::bypass_held());
    pt::inject("loginUser::grantByPassPrivilege", 1, pt::Fail::Code, 515098);
    EXPECT_EQ(515098, loginUser::grantByPassPrivilege());
    EXPECT_FALSE(pt::bypass_held());
    pt::inject("loginUser::isByPassPrivilege", 1, pt::Fail::Code, 515097);
    // 7 is neither of the two normal answers, so finding it afterwards shows that a failed query
    // doesn't write its output.
    held = 7;
    EXPECT_EQ(515097, loginUser::isByPassPrivilege(&held));
    EXPECT_EQ(7, held);

    auto calls = pt::bypass_calls();
    std::vector<std::string> seen;
    // Each call becomes name, result and the state after it. The failed revoke reads
    // "revoke:515099:held" because the privilege survived it, while the failed grant has no
    // ":held".
    for (auto& c : calls) seen.push_back(c.call + ":" + std::to_string(c.result) + (c.heldAfter ? ":held" : ""));
    EXPECT_EQ((std::vector<std::string>{"query:0", "grant:0:held", "query:0:held", "revoke:515099:held", "revoke:0",
                                        "grant:515098", "query:515097"}),
              seen);
    // The count includes the grant that failed by injection.
    EXPECT_EQ(2, pt::calls("loginUser::grantByPassPrivilege"));
}

TEST_F(SessionTest, TheInitialBypassStateIsSettable) {
    pt::set_bypass(true);
    logical held = 0;
    EXPECT_EQ(0, loginUser::isByPassPrivilege(&held));
    EXPECT_EQ(1, held);
}

TEST_F(SessionTest, UserGroupAndRoleAreObjectsWithNamesAndId) {
    pt::set_user("jdoe", "jd01");
    pt::set_group("design");
    pt::set_role("checker");
    tag_t u = loginUser::currentUserTag();
    ASSERT_NE(NULLTAG, u);
    // Asking twice must give the same object, not a second one for the same user.
    EXPECT_EQ(u, loginUser::currentUserTag());
    POMUser* user = nullptr;
    ASSERT_TRUE(Tag(u).object("POMUser", &user).ok());
    EXPECT_STREQ("jd01", user->id());
    EXPECT_STREQ("jdoe", user->name());
    POMObject* g = nullptr;
    ASSERT_TRUE(Tag(loginUser::currentGroupTag()).object(&g).ok());
    EXPECT_STREQ("design", g->name());
    POMObject* r = nullptr;
    ASSERT_TRUE(Tag(loginUser::currentRoleTag()).object(&r).ok());
    EXPECT_STREQ("checker", r->name());

    char* id = nullptr;
    ASSERT_EQ(0, POM_get_user_id(&id));
    EXPECT_STREQ("jd01", id);
    // The text returned by POM_get_user_id belongs to the caller and is released with SM_free, as
    // is the group name below.
    SM_free(id);
    char* group = nullptr;
    tag_t gt = NULLTAG;
    ASSERT_EQ(0, POM_ask_group(&group, &gt));
    EXPECT_STREQ("design", group);
    EXPECT_EQ(loginUser::currentGroupTag(), gt);
    SM_free(group);
    // Several lookups of this user have run by now, and there is still just one row with this name
    // and id.
    EXPECT_EQ(1u, rows("SELECT puid FROM POMUser WHERE user_name = ? AND user_id = ?", {"jdoe", "jd01"}));
}

TEST_F(SessionTest, AUserWithoutAnId) {
    pt::set_user("guest", "", false);
    POMUser* user = nullptr;
    ASSERT_TRUE(Tag(loginUser::currentUserTag()).object("POMUser", &user).ok());
    // A missing id looks different at the two levels: the object returns null, while
    // POM_get_user_id succeeds with an empty string that still has to be freed.
    EXPECT_EQ(nullptr, user->id());
    char* id = nullptr;
    ASSERT_EQ(0, POM_get_user_id(&id));
    EXPECT_STREQ("", id);
    SM_free(id);
    pt::set_user("other", "o1");
    EXPECT_NE(user->tag(), loginUser::currentUserTag());
}

TEST_F(SessionFileTest, SessionObjectsAreFoundAgainByName) {
    pt::set_user("jdoe", "jd01");
    loginUser::currentUserTag();
    loginUser::currentGroupTag();
    reopen();
    loginUser::currentUserTag();
    loginUser::currentGroupTag();
    // The platform's own types made at the database's creation belong to
    // the user who opened it first; jdoe is made once.
    EXPECT_EQ(1u, rows("SELECT puid FROM POMUser WHERE user_name = ?", {"jdoe"}));
    EXPECT_EQ(1u, rows("SELECT puid FROM POMGroup"));
    char* id = nullptr;
    ASSERT_EQ(0, POM_get_user_id(&id));
    EXPECT_STREQ("jd01", id);
    SM_free(id);
}

TEST_F(SessionTest, TheDefaultUserIsTheLoginName) {
    // The expected name comes from the password entry of the effective user, so the test needs an
    // account that has one.
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    EXPECT_STREQ(pw->pw_name, MACH_ask_username());
    char* id = nullptr;
    ASSERT_EQ(0, POM_get_user_id(&id));
    EXPECT_STREQ(pw->pw_name, id);
    SM_free(id);
    // A name set this way takes the place of the system login name.
    pt::set_login_name("someone");
    EXPECT_STREQ("someone", MACH_ask_username());
}

// The name is looked up once per effective user: a process that changes its
// effective user gets the new user's name, not the one asked before.
TEST_F(SessionTest, TheLoginNameFollowsTheEffectiveUser) {
    struct passwd* other = getpwnam("nobody");
    if (geteuid() != 0 || !other || other->pw_uid == 0) GTEST_SKIP() << "needs root and a user \"nobody\"";
    std::string otherName = other->pw_name;
    uid_t otherUid = other->pw_uid;
    std::string me = MACH_ask_username();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (me != MACH_ask_username()) code = 1;
        else if (seteuid(otherUid) != 0) code = 2;
        else if (otherName != MACH_ask_username()) code = 3;
        else if (seteuid(0) != 0) code = 4;
        else if (me != MACH_ask_username()) code = 5;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(SessionTest, WithoutADatabaseThereIsNoUser) {
    ASSERT_EQ(0, POM_close_database());
    EXPECT_EQ(NULLTAG, loginUser::currentUserTag());
    // The pointer starts as a non-null dummy, so the null check below proves that the failing call
    // resets the output and doesn't leave the caller with something it might free.
    char* id = reinterpret_cast<char*>(1);
    EXPECT_NE(0, POM_get_user_id(&id));
    EXPECT_EQ(nullptr, id);
}

// The event log is compared entry by entry with the expected calls. Turning the modify switch on
// or off is logged as well, which is why five posts and two switch changes make seven entries.
TEST_F(SessionTest, EventsAreRecordedWithTheModifySwitch) {
    EXPECT_EQ(0, IxarEventManager::postEvent(7, "__Modify"));
    IxarEventManager::setModifyEventEnabled(false);
    EXPECT_FALSE(IxarEventManager::isModifyEventEnabled());
    // With the switch off, a "__Modify" post still returns 0 but is logged as not posted, so the
    // return value doesn't show the suppression. "__Save_As" is not affected.
    EXPECT_EQ(0, IxarEventManager::postEvent(7, "__Modify"));
    EXPECT_EQ(0, IxarEventManager::postEvent(7, "__Save_As"));
    IxarEventManager::setModifyEventEnabled(true);
    EXPECT_EQ(0, IxarEventManager::postDeleteEvent(8, "__Delete", 3, nullptr, "notes", nullptr, "notes/A"));
    // This post fails while the switch is on, so its entry ends up as enabled but not posted.
    pt::inject("IxarEventManager::postEvent", 1, pt::Fail::Code, 77001);
    EXPECT_EQ(77001, IxarEventManager::postEvent(9, "__Modify"));

    auto ev = pt::events();
    ASSERT_EQ(7u, ev.size());
    struct Want {
        const char* call;
        const char* event;
        bool modifyOn;
        bool posted;
    } want[] = {
        {"postEvent", "__Modify", true, true}, {"setModifyEventEnabled", "off", false, true},
        {"postEvent", "__Modify", false, false}, {"postEvent", "__Save_As", false, true},
        {"setModifyEventEnabled", "on", true, true}, {"postDeleteEvent", "__Delete", true, true},
        {"postEvent", "__Modify", true, false},
    };
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(want[i].call, ev[i].call) << i;
        EXPECT_EQ(want[i].event, ev[i].event) << i;
        EXPECT_EQ(want[i].modifyOn, ev[i].modifyEnabled) << i;
        EXPECT_EQ(want[i].posted, ev[i].posted) << i;
    }
    // Entry 5 is the delete event, the only one here that carries a type, a name and an object
    // string.
    EXPECT_EQ(3u, ev[5].type);
    EXPECT_EQ("notes", ev[5].name);
    EXPECT_EQ("notes/A", ev[5].objectString);
}

TEST_F(SessionTest, ACandidateKeyNamesTheObjectAndItsAttribute) {
    POMClass* def = nullptr;
    ASSERT_TRUE(POMObject::restorePomDefinition("Dataset", &def).ok());
    WorkspaceObject* o = new WorkspaceObject;
    // The definition is attached before create(), and the name is given afterwards by
    // initialize().
    o->pomDefinition(def);
    ASSERT_TRUE(o->create().ok());
    ASSERT_TRUE(o->initialize("notes", nullptr).ok());
    // The key is built from the object and one of its attributes, and then reports the object's
    // tag, the attribute's name and its value as text.
    CandidateKey* key = new CandidateKey(o, o->objectName());
    EXPECT_EQ(o->tag(), key->objectTag());
    EXPECT_STREQ("object_name", key->attributeName());
    char* v = key->valueText();
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("notes", v);
    // The value text is the caller's to free, separately from the key itself.
    SM_free(v);
    delete key;
}

}  // namespace
