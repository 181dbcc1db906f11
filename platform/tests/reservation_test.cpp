// Reservations and the access model behind okToModify.

#include "platform_objects_fixture.h"

#include "platform/session.h"

// Three states are checked in turn: no reservation, one held by this session, and one held by
// someone else. The holder may still modify but not delete, while anyone else is refused both.
TEST_F(PlatformObjectsTest, ReservationsGateModifyAndDelete) {
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    EXPECT_FALSE(w->isReserved());
    EXPECT_TRUE(w->okToModifyRES().ok());
    EXPECT_TRUE(w->okToDeleteRES().ok());

    ASSERT_EQ(0, RES_checkout(t, "Auto Checkout", "", "", 5));
    EXPECT_EQ(0, RES_checkout(t, "again", "", "", 5));  // the holder again: OK
    EXPECT_TRUE(w->isReserved());
    EXPECT_TRUE(w->okToModifyRES().ok());
    EXPECT_TRUE(w->okToModify().ok());
    EXPECT_FALSE(w->okToDeleteRES().ok());
    // The status alone doesn't give the reason, so it is read from the error store straight after
    // the refusal, before another call can change it.
    EXPECT_EQ(RES_reserved, ERROR_store_ask_last_ifail());
    // Two checkouts by the same holder leave one record, so the single checkin below is enough to
    // free the object.
    EXPECT_EQ(1u, rows("SELECT puid FROM ReservationRecord WHERE object_uid = ?", {uid(t)}));
    ASSERT_EQ(0, RES_checkin(t));
    EXPECT_FALSE(w->isReserved());
    EXPECT_EQ(RES_not_reserved, RES_checkin(t));

    // The reservation is entered under another name while the session user stays the same, which
    // turns this session into the non-holder.
    ASSERT_EQ(0, pt::reserve_as(t, "someone else"));
    EXPECT_TRUE(w->isReserved());
    struct Check {
        const char* what;
        status_t got;
    };
    // The three calls run while the array is being filled, so the loop only looks at statuses
    // already returned.
    const Check refused[] = {{"okToModifyRES", w->okToModifyRES()},
                             {"okToModify", w->okToModify()},
                             {"okToDeleteRES", w->okToDeleteRES()}};
    for (const Check& c : refused) EXPECT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(RES_reserved_by_other, RES_checkout(t, "", "", "", 5));
    EXPECT_EQ(RES_reserved_by_other, RES_checkin(t));
    EXPECT_EQ(RES_reserved_by_other, RES_assert_object_modifiable(t));
    EXPECT_NE(0, RES__assert_object_modifiable_legacy(t));
    // The newest entry belongs to the legacy check just above; a failing call placed in between
    // would change what is read here. Its only text is the holder's name.
    pt::Entry last = pt::errors().back();
    EXPECT_EQ((std::vector<std::string>{"someone else"}), last.texts);
}

TEST_F(PlatformObjectsTest, OkToModifyAnswersFromOwnerGroupBitsAndBypass) {
    pt::set_user("alice", "alice");
    pt::set_group("design");
    // The tag getters answer for the current session user and group, so each pair is fetched
    // before the session is switched to the next user.
    tag_t alice = loginUser::currentUserTag();
    tag_t design = loginUser::currentGroupTag();
    pt::set_user("bob", "bob");
    pt::set_group("other");
    tag_t bob = loginUser::currentUserTag();
    tag_t other = loginUser::currentGroupTag();
    ASSERT_NE(NULLTAG, alice);
    ASSERT_NE(NULLTAG, bob);

    struct Case {
        const char* what;
        tag_t owner, group;
        int bits;
        const char* user;
        const char* userGroup;
        bool bypass;
        bool ok;
    };
    // A group bit counts only when the session group equals the object's group: with
    // AM_GROUP_WRITE on a design object, bob passes in design and fails in other. The owner passes
    // with no bits at all.
    const Case cases[] = {
        {"no owner: anyone", NULLTAG, NULLTAG, 0, "bob", "other", false, true},
        {"the owner", alice, design, 0, "alice", "design", false, true},
        {"another user", alice, design, 0, "bob", "other", false, false},
        {"same group, no group bit", alice, design, 0, "bob", "design", false, false},
        {"same group with the group bit", alice, design, AM_GROUP_WRITE, "bob", "design", false, true},
        {"other group with the group bit", alice, design, AM_GROUP_WRITE, "bob", "other", false, false},
        {"world bit", alice, design, AM_WORLD_WRITE, "bob", "other", false, true},
        {"bypass privilege", alice, design, 0, "bob", "other", true, true},
    };
    (void)bob;
    (void)other;
    for (const Case& c : cases) {
        // Bypass and user are reset so that each widget is made and saved by alice without the
        // privilege, whatever the previous row left behind.
        pt::set_bypass(false);
        pt::set_user("alice", "alice");
        Widget* w = made(c.what);
        ASSERT_TRUE(w->save().ok());
        ASSERT_EQ(0, pt::set_owner(w->tag(), c.owner, c.group)) << c.what;
        ASSERT_EQ(0, pt::set_acl_bits(w->tag(), c.bits)) << c.what;
        pt::set_user(c.user, c.user);
        pt::set_group(c.userGroup);
        pt::set_bypass(c.bypass);
        // Allowed rows expect a last error of 0, so anything left by the setup has to go first.
        ERROR_store_clear();
        EXPECT_EQ(c.ok, w->okToModify().ok()) << c.what;
        EXPECT_EQ(c.ok ? 0 : AM_no_write_access, ERROR_store_ask_last_ifail()) << c.what;
        EXPECT_TRUE(w->okToModifyRES().ok()) << c.what;  // no reservation involved
    }
}

TEST_F(PlatformObjectsTest, AReplicaIsModifiableOnlyWhenMadeSo) {
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    EXPECT_EQ(0, RES_assert_object_modifiable(t));
    ASSERT_EQ(0, pt::make_foreign(t, pt::add_site("remote", 99)));
    EXPECT_EQ(RES_replica_not_modifiable, RES_assert_object_modifiable(t));
    EXPECT_EQ(RES_replica_not_modifiable, RES__assert_object_modifiable_legacy(t));
    // This lifts the refusal while the object still belongs to the remote site; nothing moves it
    // home.
    pt::set_replica_modifiable(t, true);
    EXPECT_EQ(0, RES_assert_object_modifiable(t));
    EXPECT_EQ(POM_null_tag, RES_assert_object_modifiable(NULLTAG));
}
