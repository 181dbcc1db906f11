// Items and their revisions, and the WSOM_/AOM_ calls on workspace objects.

#include "platform_objects_fixture.h"

#include "platform/items.h"
#include "platform/session.h"
#include "platform/wsom.h"

TEST_F(PlatformObjectsTest, ARevisionLeadsToItsItemAndEachAnswersItsId) {
    pt::ItemAndRevision p = pt::make_item("P100", "A");
    ASSERT_NE(NULLTAG, p.item);
    ASSERT_NE(NULLTAG, p.revision);
    // One buffer takes both revision ids and item ids; the extra char is for the terminator.
    char id[ITEM_id_size_c + 1];
    ASSERT_EQ(0, ITEM_ask_rev_id(p.revision, id));
    EXPECT_STREQ("A", id);
    tag_t item = NULLTAG;
    ASSERT_EQ(0, ITEM_ask_item_of_rev(p.revision, &item));
    EXPECT_EQ(p.item, item);
    ASSERT_EQ(0, ITEM_ask_id(item, id));
    EXPECT_STREQ("P100", id);
    // The link is stored on the revision's row, and exactly one row points to the new item, so
    // making it left a single revision.
    EXPECT_EQ(1u, rows("SELECT puid FROM ItemRevision WHERE items_tag = ?", {uid(p.item)}));

    // A saved object that is neither item nor revision: its tag is valid, so the refusal must come
    // from the class check and not from the tag lookup.
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    struct Case {
        const char* what;
        int rc;
        int expected;
    };
    // The calls run here, in order, while the array is filled; the loop below only compares the
    // stored codes.
    const Case cases[] = {
        {"rev id of an item", ITEM_ask_rev_id(p.item, id), ITEM_not_a_revision},
        {"item of an item", ITEM_ask_item_of_rev(p.item, &item), ITEM_not_a_revision},
        {"id of a revision", ITEM_ask_id(p.revision, id), ITEM_not_an_item},
        {"id of a widget", ITEM_ask_id(w->tag(), id), ITEM_not_an_item},
        {"null tag", ITEM_ask_id(NULLTAG, id), POM_null_tag},
        {"unknown tag", ITEM_ask_rev_id(987654, id), POM_invalid_tag},
        {"null output", ITEM_ask_item_of_rev(p.revision, nullptr), POM_invalid_argument},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.rc) << c.what;
}

TEST_F(PlatformObjectsTest, WorkspaceObjectNamesRevisionsAndSearch) {
    pt::set_user("alice", "alice");
    tag_t alice = loginUser::currentUserTag();
    auto make = [&](const char* name, const char* type, tag_t owner) {
        Widget* w = made();
        EXPECT_TRUE(w->objectName(name).ok());
        EXPECT_TRUE(w->objectType().assign(type).ok());
        EXPECT_TRUE(w->save().ok());
        // Made by alice; one of them is then left without an owner.
        EXPECT_EQ(0, pt::set_owner(w->tag(), owner, owner ? loginUser::currentGroupTag() : NULLTAG));
        return w->tag();
    };
    // Each of the other three differs from this one in a single field (type, owner or name), so a
    // search result shows which criterion let an object through.
    tag_t mine = make("bracket", "KXPART", alice);
    tag_t otherType = make("bracket", "Text", alice);
    tag_t nobodys = make("bracket", "KXPART", NULLTAG);
    tag_t otherName = make("plate", "KXPART", alice);

    char name[WSO_name_size_c + 1];
    ASSERT_EQ(0, WSOM_ask_name(mine, name));
    EXPECT_STREQ("bracket", name);
    // Starts at -1 so that the 0 below proves the call wrote its output.
    int rev = -1;
    ASSERT_EQ(0, WSOM_ask_revision(mine, &rev));
    EXPECT_EQ(0, rev);  // never set
    Widget* w = nullptr;
    ASSERT_TRUE(Tag(mine).object("Widget", &w).ok());
    // No save follows, yet the next call answers 4: it sees the change on the loaded object.
    ASSERT_TRUE(w->revision(4).ok());
    ASSERT_EQ(0, WSOM_ask_revision(mine, &rev));
    EXPECT_EQ(4, rev);
    EXPECT_EQ(POM_null_tag, WSOM_ask_revision(NULLTAG, &rev));
    EXPECT_EQ(POM_null_tag, WSOM_ask_name(NULLTAG, name));

    WSO_search_criteria_t c;
    // Filled with junk first, so the empty type and null owner below can only come from the
    // clearing call.
    std::memset(&c, 'x', sizeof c);
    ASSERT_EQ(0, WSOM_clear_search_criteria(&c));
    EXPECT_STREQ("", c.object_type);
    EXPECT_EQ(NULLTAG, c.owner);
    std::snprintf(c.object_type, sizeof c.object_type, "KXPART");
    std::snprintf(c.name, sizeof c.name, "bracket");
    int n = 0;
    tag_t* found = nullptr;
    ASSERT_EQ(0, WSOM_search(&c, &n, &found));
    // The owner is still NULLTAG, which leaves owners unfiltered: alice's object and the ownerless
    // one both match. Comparing vectors also fixes their order.
    EXPECT_EQ((std::vector<tag_t>{mine, nobodys}), std::vector<tag_t>(found, found + n));
    SM_free(found);
    c.owner = alice;
    ASSERT_EQ(0, WSOM_search(&c, &n, &found));
    EXPECT_EQ((std::vector<tag_t>{mine}), std::vector<tag_t>(found, found + n));
    SM_free(found);
    std::snprintf(c.name, sizeof c.name, "nothing");
    // Before this call n is 1 and found holds the pointer just freed, so the checks below show
    // that a search without hits resets both.
    ASSERT_EQ(0, WSOM_search(&c, &n, &found));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, found);
    // A criterion that fills its field without a terminator is cut to the field.
    std::memset(c.name, 'y', sizeof c.name);
    // With the owner filter off again, only the overlong name can keep mine and nobodys out.
    c.owner = NULLTAG;
    ASSERT_EQ(0, WSOM_search(&c, &n, &found));
    EXPECT_EQ(0, n);
    (void)otherType;
    (void)otherName;
}

TEST_F(PlatformObjectsTest, AomCallsLoadRefreshSaveAndDelete) {
    Widget* w = made("first");
    ASSERT_TRUE(w->save().ok());
    // Gives up the lock first, so that the refresh with 1 is what takes it back.
    ASSERT_TRUE(w->unlock().ok());
    tag_t t = w->tag();
    ASSERT_EQ(0, AOM_load(t));
    ASSERT_EQ(0, AOM_refresh(t, 1));
    EXPECT_TRUE(w->isLocked());
    ASSERT_TRUE(w->label.assign("second").ok());
    ASSERT_EQ(0, AOM_save(t));
    // Asks the table, not the object, so the new label must have reached the database.
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE label = ?", {"second"}));
    ASSERT_EQ(0, AOM_refresh(t, 0));
    EXPECT_FALSE(w->isLocked());
    ASSERT_EQ(0, AOM_delete(t));
    EXPECT_EQ(0u, rows("SELECT puid FROM Widget"));
    // The tag outlives its object and gets a code of its own, unlike a tag that was never given
    // out, which answers POM_invalid_tag.
    EXPECT_EQ(POM_object_deleted, AOM_load(t));
    EXPECT_EQ(POM_null_tag, AOM_save(NULLTAG));
}
