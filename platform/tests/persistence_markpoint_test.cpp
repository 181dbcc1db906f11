// Markpoints: rollback restores the database rows and the object cache
// together, nested, with the bytes recorded by UNDO_save_bytes.

#include "persistence_fixture.h"

using Rows = std::vector<std::vector<std::string>>;

namespace {
// Reads the label from the table row instead of the cached object, so a test can compare both
// sides. A missing row gives "(no row)", which keeps it apart from an empty label.
std::string label_row(tag_t t) {
    Rows r = pt::query_rows("SELECT label FROM Widget WHERE puid = ?", {std::to_string(pt::uid_of(t))});
    return r.empty() ? "(no row)" : r[0][0];
}
}  // namespace

// Label values by level: v0 is saved before both marks, v1 inside the outer one, v2 inside the
// inner one, and "v3 unsaved" exists in the cache alone. Rolling back the inner mark has to give
// v1, and the outer one v0.
TEST_F(PersistenceTest, NestedRollbackRestoresRowsAndCachedValues) {
    Widget* w = made("v0");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    void* handle = nullptr;

    int outer = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_TRUE(w->label.assign("v1").ok());
    ASSERT_TRUE(w->names.append("in outer").ok());
    ASSERT_TRUE(w->save().ok());
    Widget* n = made("created in outer");
    tag_t nt = n->tag();
    ASSERT_TRUE(n->save().ok());

    ASSERT_EQ(0, POM_place_markpoint(&inner));
    EXPECT_EQ(2, POM_markpoint_depth());
    // The bytes must be recorded while handle is still null. The next line stores an arbitrary
    // non-null pointer, and the rollback puts the recorded null back.
    ASSERT_EQ(0, UNDO_save_bytes(&handle, sizeof handle));
    handle = &handle;
    ASSERT_TRUE(w->label.assign("v2").ok());
    ASSERT_TRUE(w->save().ok());
    // Left unsaved so that cache and row differ (v3 against v2) when the rollback starts; both
    // have to end at v1.
    ASSERT_TRUE(w->label.assign("v3 unsaved").ok());
    EXPECT_EQ("v2", label_row(t));

    // Starts at 1 so that the false seen afterwards must have been written by the call.
    logical scratch = 1;
    ASSERT_EQ(0, POM_roll_to_markpoint(inner, &scratch));
    EXPECT_FALSE(scratch);
    EXPECT_EQ(1, POM_markpoint_depth());
    EXPECT_EQ(nullptr, handle);
    EXPECT_STREQ("v1", w->label.getValue());  // the outer change stays
    EXPECT_EQ("v1", label_row(t));
    // v1 had been saved before the inner mark was placed, so the restored object matches its row
    // and does not count as modified.
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ("created in outer", label_row(nt));

    ASSERT_EQ(0, POM_roll_to_markpoint(outer, nullptr));
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_STREQ("v0", w->label.getValue());
    // The list element was saved after the outer mark, so it has to leave the holder and the list
    // table.
    EXPECT_EQ(0, w->names.length());
    EXPECT_EQ("v0", label_row(t));
    EXPECT_EQ(0u, rows("SELECT * FROM Widget_names"));
    // The object created after the mark left the cache and the database.
    EXPECT_EQ("(no row)", label_row(nt));
    POMObject* o = nullptr;
    EXPECT_FALSE(Tag(nt).object(&o).ok());
    EXPECT_EQ(POM_object_deleted, ERROR_store_ask_last_ifail());
    // A rollback uses up its markpoint, so the same id is refused the second time.
    EXPECT_EQ(POM_unknown_markpoint, POM_roll_to_markpoint(outer, nullptr));
}

// The object is created before the mark and first saved after it. The rollback therefore takes
// away the row but keeps the object, with its values, as new and modified.
TEST_F(PersistenceTest, RolledBackFirstSaveLeavesTheObjectNew) {
    Widget* w = made("first");
    ASSERT_TRUE(w->names.append("x").ok());
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_TRUE(w->save().ok());
    EXPECT_FALSE(w->isNew());
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_TRUE(w->isNew());
    EXPECT_TRUE(w->isModified());
    EXPECT_STREQ("first", w->label.getValue());
    EXPECT_EQ(1, w->names.length());
    EXPECT_EQ(0u, rows("SELECT * FROM Widget"));
    logical b = 0;
    EXPECT_EQ(0, POM_is_newly_created(w->tag(), &b));
    EXPECT_TRUE(b);
    // The next save outside any markpoint is its own transaction and stays.
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ("first", label_row(w->tag()));
}

// Forgetting an inner mark does not make its changes final: they pass to the outer mark, whose
// rollback still takes "inner" back to "base".
TEST_F(PersistenceTest, ForgottenInnerChangesAreUndoneByTheOuterRollback) {
    Widget* w = made("base");
    ASSERT_TRUE(w->save().ok());
    int outer = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_EQ(0, POM_place_markpoint(&inner));
    ASSERT_TRUE(w->label.assign("inner").ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_EQ(0, POM_forget_markpoint(inner));
    EXPECT_STREQ("inner", w->label.getValue());
    EXPECT_EQ("inner", label_row(w->tag()));
    ASSERT_EQ(0, POM_roll_to_markpoint(outer, nullptr));
    EXPECT_STREQ("base", w->label.getValue());
    EXPECT_EQ("base", label_row(w->tag()));

    // Forgetting the outermost markpoint commits.
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_TRUE(w->label.assign("kept").ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_EQ(0, POM_forget_markpoint(outer));
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_EQ("kept", label_row(w->tag()));
}

TEST_F(PersistenceTest, RollbackBringsBackDestroyedObjectsAndReleasesNewLocks) {
    Widget* w = made("victim");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    // The creator's lock is given up before the mark. Otherwise the lock would be older than the
    // mark, and the isLocked check at the end would say nothing about locks taken after it.
    ASSERT_TRUE(w->unlock().ok());
    Widget* frozen = made("frozen");
    ASSERT_TRUE(frozen->save().ok());
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_TRUE(frozen->freeze().ok());
    EXPECT_TRUE(frozen->isFrozen());
    ASSERT_TRUE(w->lock(0).ok());
    EXPECT_TRUE(w->isLocked());
    EXPECT_EQ(0, Tag(t).destroy());
    EXPECT_EQ("(no row)", label_row(t));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_EQ("victim", label_row(t));
    POMObject* o = nullptr;
    EXPECT_TRUE(Tag(t).object(&o).ok());
    // The same pointer w is used again here, so the C++ object has to outlive its destroy inside
    // the markpoint.
    EXPECT_FALSE(w->isLocked());
    EXPECT_FALSE(frozen->isFrozen());
    EXPECT_EQ((Rows{{"0"}}), pt::query_rows("SELECT pfrozen FROM POM_object WHERE puid = ?", {uid(frozen->tag())}));
}

TEST_F(PersistenceTest, RollbackDeletesEnquiriesWithAnUndoHandler) {
    static Enquiry* cached = nullptr;
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    // Recorded while the static is null, before the enquiry is allocated. The recorded bytes reset
    // the pointer and the undo handler deletes the object, so both are needed.
    ASSERT_EQ(0, UNDO_save_bytes(&cached, sizeof cached));
    cached = new Enquiry;
    ASSERT_NE(nullptr, cached);
    ASSERT_TRUE(cached->placeUndoHandler().ok());
    Widget scratch;
    ASSERT_TRUE(cached->create(scratch.label, "x", POM_enquiry_equal).ok());
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    // The static is null again and the enquiry was deleted (no leak).
    EXPECT_EQ(nullptr, cached);
    // Outside markpoints the handler has no effect.
    cached = new Enquiry;
    ASSERT_TRUE(cached->placeUndoHandler().ok());
    // No markpoint is open, so no rollback will delete this enquiry and the test has to do it.
    delete cached;
    cached = nullptr;
}

TEST_F(PersistenceTest, MarkpointCallsAreInjectableAndLogged) {
    pt::clear_call_log();
    // Makes one call fail: the first place returns 515600 and leaves the depth at 0, the second
    // one works.
    pt::inject("POM_place_markpoint", 1, pt::Fail::Code, 515600);
    int mp = 0;
    EXPECT_EQ(515600, POM_place_markpoint(&mp));
    EXPECT_EQ(0, POM_markpoint_depth());
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_EQ(0, POM_forget_markpoint(mp));
    // Two entries are expected for three calls, because the injected failure is not logged.
    EXPECT_EQ((std::vector<std::string>{"place " + std::to_string(mp) + " depth 1", "forget " + std::to_string(mp)}),
              pt::call_log("markpoint"));
}
