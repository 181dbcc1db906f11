// Reservations and the access model behind okToModify.

#include "platform_objects_fixture.h"

#include "platform/persistence.h"
#include "platform/reservation.h"
#include "platform/session.h"

#include <functional>
#include <string>
#include <vector>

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

namespace {

// Who may write an object: its owners and bits, and the session asking.
struct AccessCase {
    const char* what;
    tag_t owner, group;
    int bits;
    const char* user;
    const char* userGroup;
    bool bypass;
    bool ok;
};

std::vector<AccessCase> accessCases(tag_t alice, tag_t design) {
    return {
        {"no owner: anyone", NULLTAG, NULLTAG, 0, "bob", "other", false, true},
        {"the owner", alice, design, 0, "alice", "design", false, true},
        {"another user", alice, design, 0, "bob", "other", false, false},
        {"same group, no group bit", alice, design, 0, "bob", "design", false, false},
        {"same group with the group bit", alice, design, AM_GROUP_WRITE, "bob", "design", false, true},
        {"other group with the group bit", alice, design, AM_GROUP_WRITE, "bob", "other", false, false},
        {"world bit", alice, design, AM_WORLD_WRITE, "bob", "other", false, true},
        {"bypass privilege", alice, design, 0, "bob", "other", true, true},
    };
}

}  // namespace

TEST_F(PlatformObjectsTest, OkToModifyAnswersFromOwnerGroupBitsAndBypass) {
    pt::set_user("alice", "alice");
    pt::set_group("design");
    tag_t alice = loginUser::currentUserTag();
    tag_t design = loginUser::currentGroupTag();
    pt::set_user("bob", "bob");
    pt::set_group("other");
    tag_t bob = loginUser::currentUserTag();
    ASSERT_NE(NULLTAG, alice);
    ASSERT_NE(NULLTAG, bob);

    for (const AccessCase& c : accessCases(alice, design)) {
        pt::set_bypass(false);
        pt::set_user("alice", "alice");
        Widget* w = made(c.what);
        ASSERT_TRUE(w->save().ok());
        ASSERT_EQ(0, pt::set_owner(w->tag(), c.owner, c.group)) << c.what;
        ASSERT_EQ(0, pt::set_acl_bits(w->tag(), c.bits)) << c.what;
        pt::set_user(c.user, c.user);
        pt::set_group(c.userGroup);
        pt::set_bypass(c.bypass);
        ERROR_store_clear();
        EXPECT_EQ(c.ok, w->okToModify().ok()) << c.what;
        EXPECT_EQ(c.ok ? 0 : AM_no_write_access, ERROR_store_ask_last_ifail()) << c.what;
        EXPECT_TRUE(w->okToModifyRES().ok()) << c.what;  // no reservation involved
    }
}

// Every write of a saved object follows the same rule: its lock, a locking
// refresh or load, a save without the lock, a flat save, a freeze and a
// delete; a refused write changes nothing in the database.
TEST_F(PlatformObjectsTest, EveryWriteOfASavedObjectFollowsTheAccessRule) {
    pt::set_user("alice", "alice");
    pt::set_group("design");
    tag_t alice = loginUser::currentUserTag();
    tag_t design = loginUser::currentGroupTag();
    struct Write {
        const char* what;
        std::function<bool(Widget*)> run;
    };
    const Write writes[] = {
        {"lock", [](Widget* w) { return w->lock(0).ok(); }},
        {"lock for delete", [](Widget* w) { return w->lockForDelete().ok(); }},
        {"locking refresh", [](Widget* w) { return w->refresh(1, 0).ok(); }},
        {"locking load", [](Widget* w) {
             tag_t t = w->tag();
             return POM_load_instances(1, &t, 0, 1) == 0;
         }},
        {"save", [](Widget* w) { return w->label.assign("changed").ok() && w->save().ok(); }},
        {"flat save", [](Widget* w) {
             tag_t t = w->tag();
             return w->label.assign("changed").ok() && POM_save_instances(1, &t, 0) == 0;
         }},
        {"freeze", [](Widget* w) { return w->freeze().ok(); }},
        {"delete", [](Widget* w) { return Tag(w->tag()).destroy() == 0; }},
    };
    for (const AccessCase& c : accessCases(alice, design)) {
        for (const Write& write : writes) {
            SCOPED_TRACE(std::string(c.what) + ": " + write.what);
            pt::set_bypass(false);
            pt::set_user("alice", "alice");
            pt::set_group("design");
            Widget* w = made("kept");
            ASSERT_TRUE(w->save().ok());
            ASSERT_EQ(0, pt::set_owner(w->tag(), c.owner, c.group));
            ASSERT_EQ(0, pt::set_acl_bits(w->tag(), c.bits));
            ASSERT_TRUE(w->unlock().ok());
            const auto before = pt::query_rows("SELECT plmd, pfrozen FROM POM_object WHERE puid = ?", {uid(w->tag())});
            ASSERT_EQ(1u, before.size());
            pt::set_user(c.user, c.user);
            pt::set_group(c.userGroup);
            pt::set_bypass(c.bypass);
            ERROR_store_clear();
            EXPECT_EQ(c.ok, write.run(w));
            if (!c.ok) {
                EXPECT_EQ(AM_no_write_access, ERROR_store_ask_last_ifail());
                EXPECT_EQ(before, pt::query_rows("SELECT plmd, pfrozen FROM POM_object WHERE puid = ?", {uid(w->tag())}));
                EXPECT_FALSE(w->isLocked());
            }
        }
    }
}

// The rule reads the owners as saved: a user who may not write an object
// cannot give it to himself in the cache and save it, while the owner may
// give it away and save that.
TEST_F(PlatformObjectsTest, TheRuleReadsTheSavedOwnersNotTheCachedOnes) {
    pt::set_user("alice", "alice");
    tag_t alice = loginUser::currentUserTag();
    tag_t group = loginUser::currentGroupTag();
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    ASSERT_TRUE(w->unlock().ok());
    tag_t t = w->tag();

    pt::set_user("bob", "bob");
    tag_t bob = loginUser::currentUserTag();
    ASSERT_EQ(0, POM_set_owners(1, &t, bob, group));
    EXPECT_EQ(AM_no_write_access, POM_save_instances(1, &t, 0));
    EXPECT_EQ(AM_no_write_access, AM_check_write_access(t));
    ASSERT_TRUE(w->refresh(0, 0).ok());

    pt::set_user("alice", "alice");
    EXPECT_TRUE(w->changeOwner(bob, group).ok());
    tag_t owner = NULLTAG, ownerGroup = NULLTAG;
    ASSERT_EQ(0, POM_ask_owner(t, &owner, &ownerGroup));
    EXPECT_EQ(bob, owner);
    EXPECT_EQ(AM_no_write_access, AM_check_write_access(t));
    EXPECT_FALSE(w->lock(0).ok());
    (void)alice;
}

// Owners from creation: an application object is the session's, saved with
// it; a copy is its maker's; an object outside the application classes has
// none.
TEST_F(PlatformObjectsTest, NewObjectsAndCopiesBelongToTheSession) {
    pt::set_user("alice", "alice");
    pt::set_group("design");
    tag_t alice = loginUser::currentUserTag();
    tag_t design = loginUser::currentGroupTag();
    Widget* w = made("w");
    tag_t owner = NULLTAG, group = NULLTAG;
    ASSERT_EQ(0, POM_ask_owner(w->tag(), &owner, &group));
    EXPECT_EQ(alice, owner);
    EXPECT_EQ(design, group);
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ(1u, rows("SELECT * FROM POM_application_object WHERE puid = ? AND owning_user = ? AND owning_group = ?",
                       {uid(w->tag()), uid(alice), uid(design)}));
    ASSERT_EQ(0, pt::set_acl_bits(w->tag(), AM_WORLD_WRITE));

    pt::set_user("bob", "bob");
    pt::set_group("other");
    tag_t copy = w->copy();
    ASSERT_NE(NULLTAG, copy);
    ASSERT_EQ(0, POM_ask_owner(copy, &owner, &group));
    EXPECT_EQ(loginUser::currentUserTag(), owner);
    EXPECT_EQ(loginUser::currentGroupTag(), group);
    // The rest of the image is the source's, the bits included.
    int bitsId = 0, bits = 0;
    logical isNull = true;
    ASSERT_EQ(0, POM_attr_id_of_attr("acl_bits", "POM_application_object", &bitsId));
    ASSERT_EQ(0, POM_ask_attr_int(copy, bitsId, &bits, &isNull, nullptr));
    EXPECT_EQ(AM_WORLD_WRITE, bits);

    // A user object is no application object: it has no owner.
    EXPECT_EQ(0u, rows("SELECT * FROM POM_application_object WHERE puid = ?", {uid(alice)}));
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
