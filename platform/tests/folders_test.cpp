// Folders: inserting as the take-back does (duplicates off, at the end),
// positions, persistence of the order, and the folder's access check.

#include "platform_objects_fixture.h"

#include "platform/folders.h"
#include "platform/session.h"

namespace {
// Reads the folder's entries in their stored order. The list is the caller's and goes back through
// SM_free once it is copied.
std::vector<tag_t> contents(tag_t folder) {
    Folder* f = nullptr;
    EXPECT_TRUE(Tag(folder).object<Folder>(Folder::pomClassName(), &f).ok()) << ERROR_store_ask_last_ifail();
    int n = 0;
    tag_t* list = nullptr;
    EXPECT_TRUE(f->askContents(&n, &list).ok());
    std::vector<tag_t> out(list, list + n);
    SM_free(list);
    return out;
}
}  // namespace

TEST_F(PlatformObjectsTest, InsertAtTheEndWithoutDuplicatesIsWhatASaveKeeps) {
    tag_t ft = pt::make_folder("Home");
    ASSERT_NE(NULLTAG, ft);
    Folder* f = nullptr;
    ASSERT_TRUE(Tag(ft).object<Folder>("Folder", &f).ok());
    EXPECT_TRUE(f->areYouA("Folder"));
    Widget* a = made("a");
    Widget* b = made("b");
    Widget* c = made("c");
    for (Widget* w : {a, b, c}) ASSERT_TRUE(w->save().ok());

    // The second argument 0 turns duplicates off. FL_END_POSITION and -999 both append here.
    ASSERT_TRUE(f->insert(a->tag(), 0, FL_END_POSITION).ok());
    ASSERT_TRUE(f->insert(b->tag(), 0, -999).ok());
    ASSERT_TRUE(f->insert(a->tag(), 0, -999).ok());  // already there: kept where it is
    EXPECT_EQ((std::vector<tag_t>{a->tag(), b->tag()}), contents(ft));
    ASSERT_TRUE(f->insert(c->tag(), 0, 0).ok());      // before the first entry
    // With duplicates allowed a gets its second entry. Position 99 lies beyond the three entries
    // c, a, b, so it goes to the end.
    ASSERT_TRUE(f->insert(a->tag(), 1, 99).ok());     // a second entry, beyond the end: appended
    EXPECT_EQ((std::vector<tag_t>{c->tag(), a->tag(), b->tag(), a->tag()}), contents(ft));
    ASSERT_TRUE(f->remove(a->tag()).ok());
    // Leaves a once, at the end: c, b, a is the order that gets saved.
    ASSERT_TRUE(f->insert(a->tag(), 0, -999).ok());
    ASSERT_TRUE(f->save().ok());
    ASSERT_TRUE(f->unlock().ok());

    // Another open of the database reads the saved order.
    std::vector<std::string> uids;
    // Tags are turned into uid strings before the database closes and looked up again afterwards,
    // so the check does not rely on old tag values. The folder comes first, then its entries in
    // the expected order.
    for (tag_t t : {ft, c->tag(), b->tag(), a->tag()}) uids.push_back(uid(t));
    POM_close_database();
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    std::vector<tag_t> again;
    for (const std::string& u : uids) {
        tag_t t = NULLTAG;
        ASSERT_EQ(0, POM_string_to_tag(u.c_str(), &t));
        again.push_back(t);
    }
    EXPECT_EQ((std::vector<tag_t>{again[1], again[2], again[3]}), contents(again[0]));
}

TEST_F(PlatformObjectsTest, InsertRefusesBadObjectsAndAFolderTheUserMayNotChange) {
    tag_t ft = pt::make_folder("Theirs");
    Folder* f = nullptr;
    ASSERT_TRUE(Tag(ft).object<Folder>("Folder", &f).ok());
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    // A null tag and a tag without an object are refused with different codes.
    EXPECT_FALSE(f->insert(NULLTAG, 0, -999).ok());
    EXPECT_EQ(POM_null_tag, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(f->insert(987654, 0, -999).ok());
    EXPECT_EQ(POM_invalid_tag, ERROR_store_ask_last_ifail());

    // Alice has to be the current user first, because the owner's tags are read from the session.
    pt::set_user("alice", "alice");
    tag_t alice = loginUser::currentUserTag();
    tag_t group = loginUser::currentGroupTag();
    ASSERT_EQ(0, pt::set_owner(ft, alice, group));
    // Bob is not the owner, so the access check refuses him.
    pt::set_user("bob", "bob");
    EXPECT_FALSE(f->insert(w->tag(), 0, -999).ok());
    EXPECT_EQ(AM_no_write_access, ERROR_store_ask_last_ifail());
    pt::set_user("alice", "alice");
    // Alice owns the folder again as current user, so what stops her now is the reservation held
    // by bob.
    ASSERT_EQ(0, pt::reserve_as(ft, "bob"));
    EXPECT_FALSE(f->insert(w->tag(), 0, -999).ok());
    EXPECT_EQ(RES_reserved_by_other, ERROR_store_ask_last_ifail());
    // None of the four refused inserts left an entry.
    EXPECT_TRUE(contents(ft).empty());
}
