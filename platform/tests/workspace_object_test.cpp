// The workspace object's platform defaults: texts, type, descriptor,
// statuses, based-on relations, projects, the named copy, the parent stamp.

#include "platform_objects_fixture.h"

#include "platform/dates.h"
#include "platform/events.h"
#include "platform/fl_columns.h"
#include "platform/relations.h"
#include "platform/types_service.h"
#include "platform/workspace_info.h"

namespace {
using Rows = std::vector<std::vector<std::string>>;
// The definition is looked up by name on each call; a failed lookup is noted as a test failure and
// gives null.
POMClass* pt_folder_class() {
    POMClass* c = nullptr;
    EXPECT_TRUE(POMObject::restorePomDefinition("Folder", &c).ok());
    return c;
}
}  // namespace

TEST_F(PlatformObjectsTest, TextsThatNameAnObjectAndItsType) {
    Widget* w = made();
    EXPECT_STREQ("", w->idName());
    // The two texts differ for an object without a name: idName stays empty, while idString falls
    // back to the uid, which is not the session tag.
    EXPECT_EQ(std::to_string(pt::uid_of(w->tag())), w->idString());  // no name: the uid
    ASSERT_TRUE(w->objectName("bracket").ok());
    EXPECT_STREQ("bracket", w->idName());
    EXPECT_STREQ("bracket", w->idString());
    EXPECT_STREQ("bracket", w->objectString());
    EXPECT_STREQ("", w->type());
    EXPECT_EQ(NULLTAG, w->askType());
    // The object stores its type as a name. askType can give a tag only once a type object of that
    // name exists and the object names it.
    tag_t type = pt::make_type("Drawing", "Widget");
    ASSERT_TRUE(w->objectType().assign("Drawing").ok());
    EXPECT_STREQ("Drawing", w->type());
    EXPECT_EQ(type, w->askType());
    EXPECT_STREQ("/", FLColumns::ivfCatSeparator);
    EXPECT_STREQ("-", FLColumns::objCatSeparator);
    // The buffer starts with "x", so the empty text afterwards was written by the call. Without an
    // application the return value is null; with one it is the caller's own buffer.
    char buffer[33] = "x";
    EXPECT_EQ(nullptr, w->application(buffer));
    EXPECT_STREQ("", buffer);
    ASSERT_TRUE(w->setApplication("Modeller").ok());
    EXPECT_EQ(buffer, w->application(buffer));
    EXPECT_STREQ("Modeller", buffer);
}

// Only an editable row that the caller marked changed is written back.
TEST_F(PlatformObjectsTest, SetInfoWritesBackTheRowsTheCallerChanged) {
    Widget* w = made();
    ASSERT_TRUE(w->objectName("bracket").ok());
    ASSERT_TRUE(w->setDescription(String("a part")).ok());
    ASSERT_TRUE(w->setApplication("Modeller").ok());
    // Counted before getInfo, whose texts are allocated. The equal count at the end proves that
    // freeInfo releases them.
    long before = pt::live_blocks();
    WSO_descriptor_s d{};
    ASSERT_TRUE(w->getInfo(&d).ok());
    ASSERT_EQ(WSO_own_rows, d.count);
    EXPECT_STREQ("bracket", d.entries[0].value);
    // The caller's new texts live in its own buffers; the flags choose the rows.
    char name[] = "renamed", desc[] = "not marked", app[] = "Drafter";
    // The pointers from getInfo are set aside, because the rows are about to point to the arrays
    // above, which freeInfo must not try to free.
    char* kept[] = {d.entries[0].value, d.entries[1].value, d.entries[3].value};
    d.entries[0].value = name;
    d.entries[0].second_flag = 1;
    d.entries[1].value = desc;
    d.entries[3].value = app;
    d.entries[3].second_flag = 1;
    ASSERT_TRUE(w->setInfo(&d).ok());
    EXPECT_STREQ("renamed", w->name());
    // Row 1 had a new text but no second_flag, so the description is unchanged.
    EXPECT_STREQ("a part", w->description());
    EXPECT_STREQ("Drafter", w->application());
    d.entries[3].first_flag = 0;  // a row that may not be edited stays
    // The second_flag of this row is still set and its value now differs from the stored one, so
    // the cleared first_flag is the one reason left for it to stay.
    d.entries[3].value = name;
    ASSERT_TRUE(w->setInfo(&d).ok());
    EXPECT_STREQ("Drafter", w->application());
    // Must come before freeInfo. Otherwise it would be given arrays on the stack, and the
    // allocated texts would be lost.
    d.entries[0].value = kept[0];
    d.entries[1].value = kept[1];
    d.entries[3].value = kept[2];
    ASSERT_TRUE(w->freeInfo(&d).ok());
    EXPECT_EQ(before, pt::live_blocks());
}

TEST_F(PlatformObjectsTest, ReleaseStatusesArePersistentAndDecideReleased) {
    tag_t approved = pt::make_release_status("Approved");
    tag_t frozen = pt::make_release_status("Frozen");
    ASSERT_NE(NULLTAG, approved);
    Widget* w = made("w");
    bool released = true;
    ASSERT_TRUE(w->isReleased(&released).ok());
    EXPECT_FALSE(released);
    ASSERT_TRUE(w->addStatus(approved, true).ok());
    ASSERT_TRUE(w->addStatus(approved, true).ok());  // held once
    ASSERT_TRUE(w->addStatus(frozen, false).ok());
    // The object's own tag is a valid tag but names no release status, so it must be refused and
    // not end up in the list.
    EXPECT_FALSE(w->addStatus(w->tag(), false).ok());  // not a status
    ASSERT_TRUE(w->save().ok());
    // One row for Approved, although it was added twice, and one for Frozen.
    EXPECT_EQ(2u, rows("SELECT * FROM WorkspaceObject_release_status_list WHERE puid = ?", {uid(w->tag())}));
    ASSERT_TRUE(w->isReleased(&released).ok());
    EXPECT_TRUE(released);

    bool renamed = false;
    int n = 0;
    tag_t* list = nullptr;
    Date when;
    // The rename acts on the status object itself. Its tag stays the same and comes back in the
    // list, which the caller frees, and the new name is found in the table of statuses.
    ASSERT_TRUE(w->renameStatus("Approved", "Released", &renamed, &n, &list, when).ok());
    EXPECT_TRUE(renamed);
    ASSERT_EQ(1, n);
    EXPECT_EQ(approved, list[0]);
    SM_free(list);
    EXPECT_FALSE(when.isNull());
    EXPECT_EQ(1u, rows("SELECT * FROM ReleaseStatus WHERE name = ?", {"Released"}));
    // n is still 1 and list still holds the freed address. When no status has the old name, the
    // call succeeds but has to reset both.
    ASSERT_TRUE(w->renameStatus("Nothing", "Else", true, &renamed, &n, &list, when).ok());
    EXPECT_FALSE(renamed);
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, list);

    // The status is removed by its new name. Frozen is left, so the object still counts as
    // released until removeAllStatus empties the list.
    ASSERT_TRUE(w->removeStatus("Released", false).ok());
    ASSERT_TRUE(w->removeStatus("absent", false).ok());
    ASSERT_TRUE(w->isReleased(&released).ok());
    EXPECT_TRUE(released);
    ASSERT_TRUE(w->removeAllStatus().ok());
    ASSERT_TRUE(w->isReleased(&released).ok());
    EXPECT_FALSE(released);
}

// A test class whose protected relation calls are reachable.
class Derivable : public Widget {
public:
    using WorkspaceObject::createBasedOnReln;
    using WorkspaceObject::removeBasedOnReln;
    static POMObject* make() { return new Derivable; }
};

TEST_F(PlatformObjectsTest, BasedOnRelationsJoinDerivedAndSourceObjects) {
    for (const char* n : {"IXAR_based_on", "IXAR_Rendering", "IXAR_Drawing"}) {
        tag_t type = NULLTAG;
        // The test has created nothing yet, so these relation types must be there from the start,
        // each with exactly one saved row.
        ASSERT_EQ(0, REL_find_relation_type(n, &type));
        EXPECT_NE(NULLTAG, type) << n;
        EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_name = ? AND type_class = ?", {n, "IxarRelation"}));
    }
    Derivable* source = new Derivable;
    ASSERT_TRUE(source->create().ok());
    Derivable* copy1 = new Derivable;
    ASSERT_TRUE(copy1->create().ok());
    Derivable* copy2 = new Derivable;
    ASSERT_TRUE(copy2->create().ok());
    Tag basedOn;
    ASSERT_TRUE(copy1->askBasedOn(basedOn).ok());
    EXPECT_EQ(NULLTAG, basedOn.tag());

    // Called on the source with the derived object as argument. Asking for the origin goes the
    // other way: the copy is asked and answers with the source.
    ASSERT_TRUE(source->createBasedOnReln(Tag(copy1->tag())).ok());
    ASSERT_TRUE(source->createBasedOnReln(Tag(copy2->tag())).ok());
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarRelation"));  // unsaved, in the session
    ASSERT_TRUE(copy1->askBasedOn(basedOn).ok());
    EXPECT_EQ(source->tag(), basedOn.tag());
    TagList derived;
    ASSERT_TRUE(source->listDerivedWsos(derived).ok());
    // The derived objects are expected in the order their relations were created.
    EXPECT_EQ((std::vector<tag_t>{copy1->tag(), copy2->tag()}), derived.tags());

    // Called on a derived object, this cuts its own link to the source and leaves the link of
    // copy2 alone.
    ASSERT_TRUE(copy1->removeBasedOnReln().ok());
    ASSERT_TRUE(source->listDerivedWsos(derived).ok());
    EXPECT_EQ((std::vector<tag_t>{copy2->tag()}), derived.tags());
    ASSERT_TRUE(source->removeBasedOnReln().ok());  // the other direction
    ASSERT_TRUE(source->listDerivedWsos(derived).ok());
    EXPECT_EQ(0, derived.size());
}

TEST_F(PlatformObjectsTest, NamedCopyProjectsAndExportDefaults) {
    Widget* w = made("original");
    ASSERT_TRUE(w->label.assign("payload").ok());
    ASSERT_TRUE(w->save().ok());
    // The copy takes over the attribute values but carries the name given here. It is a new,
    // unsaved object even though the original is saved.
    WorkspaceObject* c = w->copy("duplicate");
    ASSERT_NE(nullptr, c);
    EXPECT_TRUE(c->isNew());
    EXPECT_STREQ("duplicate", c->name());
    EXPECT_STREQ("payload", static_cast<Widget*>(c)->label.getValue());
    TagList list;
    // The list is filled before each question, so a size of 0 shows that the default answer
    // empties the caller's list instead of leaving or extending it.
    list.add(1);
    EXPECT_TRUE(w->askProjectList(list, false).ok());
    EXPECT_EQ(0, list.size());
    list.add(1);
    EXPECT_TRUE(w->askProjectObjectRelationList(list).ok());
    EXPECT_EQ(0, list.size());
    list.add(1);
    EXPECT_TRUE(w->askRelatedObjects(list).ok());
    EXPECT_EQ(0, list.size());
    // The default versions of these calls do nothing with the null they are given and report
    // success.
    EXPECT_TRUE(w->exportThis(nullptr).ok());
    EXPECT_TRUE(w->import(nullptr).ok());
    EXPECT_TRUE(w->updateArchived(nullptr).ok());
    EXPECT_TRUE(w->modifiedSinceLastExport(nullptr, list).ok());
    pt::inject("WorkspaceObject::copy", 1, pt::Fail::Code, 26003);
    // copy returns a pointer and not a status, so null is how the caller learns of a failure.
    EXPECT_EQ(nullptr, w->copy("again"));
}

TEST_F(PlatformObjectsTest, TheParentsModificationDateFollowsAChange) {
    Widget* w = made("child");
    ASSERT_TRUE(w->save().ok());
    POMObject* folder = nullptr;
    {
        WorkspaceObject* f = new WorkspaceObject;
        f->pomDefinition(pt_folder_class());
        ASSERT_TRUE(f->create().ok());
        // The list is a local object and not a member of f, so it must be bound to the attribute
        // of the class and then to the instance before anything is appended. The folder is saved
        // while the list still exists.
        POMTagList contents;
        contents.pomDeclare(pt_folder_class(), "contents");
        contents.pomInstance(f);
        ASSERT_TRUE(contents.append(w->tag()).ok());
        ASSERT_TRUE(f->save().ok());
        // Given up here so that the stamp has to take the lock itself; the later check can then
        // show that it was released again.
        ASSERT_TRUE(f->unlock().ok());
        folder = f;
    }
    // Read from the database and not from the object, so a new date held only in the session would
    // not satisfy the comparison.
    Rows before = pt::query_rows("SELECT last_mod_date FROM WorkspaceObject WHERE puid = ?", {uid(folder->tag())});
    // The clock is moved by an hour so that the new stamp cannot equal the old one, however fast
    // the test runs.
    pt::advance_clock(3600);
    // The switch is static and applies beyond this object, so it is turned back on right after the
    // call. Its state at the time of the call is part of the expected log line.
    IxarEventManager::setModifyEventEnabled(false);
    ASSERT_TRUE(w->updateLastModDateOnParent().ok());
    IxarEventManager::setModifyEventEnabled(true);
    Rows after = pt::query_rows("SELECT last_mod_date FROM WorkspaceObject WHERE puid = ?", {uid(folder->tag())});
    EXPECT_NE(before, after);
    EXPECT_FALSE(folder->isLocked());  // the lock taken for the stamp is let go
    std::vector<std::string> calls = pt::call_log("wso");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("updateLastModDateOnParent " + std::to_string(w->tag()) + " modify events off", calls.back());
    pt::inject("WorkspaceObject::updateLastModDateOnParent", 1, pt::Fail::Code, 26003);
    EXPECT_FALSE(w->updateLastModDateOnParent().ok());
}
