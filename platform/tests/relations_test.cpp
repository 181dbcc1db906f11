// Relations: creation with its refusals, the lists by primary, secondary and
// type as this session sees them, the two ends, and based-on relations seen
// by a second process on the same database file.

#include "persistence_fixture.h"
#include "platform/relations.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Creates relations between widgets and checks how they are listed by either end and by type, in
// this session and in a second process. The helpers look up types, create relations and turn tags
// into uid text. For the second process, child_sees starts the test program again with only
// RelationsChild.Run selected, hands over its arguments in environment variables and reads the
// verdict from the exit code. The child sees just what has been saved, so the order of saving,
// destroying and asking matters in those tests.
tag_t relation_type(const char* name) {
    tag_t t = NULLTAG;
    EXPECT_EQ(0, REL_find_relation_type(name, &t));
    EXPECT_NE(NULLTAG, t) << name;
    return t;
}

// A new relation; saved unless `save` is false. NULLTAG on failure.
tag_t relate(tag_t primary, tag_t secondary, tag_t type, bool save = true) {
    IxarRelation* r = new IxarRelation;
    // A relation whose create failed has no tag and is deleted here. Once created it is left alive
    // and reached through its tag.
    if (!r->create(primary, secondary, type).ok()) {
        delete r;
        return NULLTAG;
    }
    if (save && !r->save().ok()) return NULLTAG;
    return r->tag();
}

std::vector<tag_t> tags(const TagList& l) { return l.tags(); }

std::string uid_text(tag_t t) {
    char* s = POM_tag_to_string(t);
    // The text is copied before the allocated string is freed; a null result becomes an empty
    // string.
    std::string out = s ? s : "";
    SM_free(s);
    return out;
}

}  // namespace

class RelationsTest : public PersistenceTest {
protected:
    // The save is checked without stopping the test, so the tag is returned even when the save
    // fails and the failure is reported.
    tag_t saved_widget(const char* label) {
        Widget* w = made(label);
        EXPECT_TRUE(w->save().ok());
        return w->tag();
    }
};

TEST_F(RelationsTest, ListsByEndAndTypeSeeSavedAndNewRelations) {
    tag_t a = saved_widget("a"), b = saved_widget("b"), c = saved_widget("c");
    tag_t basedOn = relation_type("IXAR_based_on"), rendering = relation_type("IXAR_Rendering"),
          drawing = relation_type("IXAR_Drawing");
    // The layout is a to b, a to c and c to b, each of another type. So a is primary twice and b
    // secondary twice, and adding a type narrows each pair to one relation or none.
    tag_t r1 = relate(a, b, basedOn, false);  // new, unsaved
    tag_t r2 = relate(a, c, rendering);
    tag_t r3 = relate(c, b, drawing);
    ASSERT_NE(NULLTAG, r1);
    ASSERT_NE(NULLTAG, r2);
    ASSERT_NE(NULLTAG, r3);

    TagList out;
    // A null type stands for any type: a yields r1 and r2, while basedOn leaves r1.
    ASSERT_TRUE(IxarRelation::listPrimaryRelations(a, NULLTAG, out).ok());
    EXPECT_EQ((std::vector<tag_t>{r1, r2}), tags(out));
    ASSERT_TRUE(IxarRelation::listPrimaryRelations(a, basedOn, out).ok());
    EXPECT_EQ(std::vector<tag_t>{r1}, tags(out));
    ASSERT_TRUE(IxarRelation::listSecondaryRelations(b, NULLTAG, out).ok());
    EXPECT_EQ((std::vector<tag_t>{r1, r3}), tags(out));
    ASSERT_TRUE(IxarRelation::listSecondaryRelations(b, rendering, out).ok());
    EXPECT_TRUE(tags(out).empty());
    // A null end likewise leaves that end open: the first call filters by secondary and type, the
    // second by both ends. Each of them leaves r3 alone.
    ASSERT_EQ(0, IxarRelation::listRelations(NULLTAG, b, drawing, out));
    EXPECT_EQ(std::vector<tag_t>{r3}, tags(out));
    ASSERT_EQ(0, IxarRelation::listRelations(c, b, NULLTAG, out));
    EXPECT_EQ(std::vector<tag_t>{r3}, tags(out));

    IxarRelation* rel = nullptr;
    ASSERT_TRUE(Tag(r2).object<IxarRelation>(&rel).ok());
    tag_t p = 0, s = 0, t = 0;
    EXPECT_EQ(0, rel->askPrimary(&p));
    EXPECT_EQ(0, rel->askSecondary(&s));
    EXPECT_EQ(0, rel->askRelationType(&t));
    // Compared as one list in the order primary, secondary, type, so swapped ends would show.
    EXPECT_EQ((std::vector<tag_t>{a, c, rendering}), (std::vector<tag_t>{p, s, t}));

    // A destroyed relation leaves every list at once, a saved one too.
    ASSERT_EQ(0, Tag(r1).destroy());
    ASSERT_EQ(0, Tag(r3).destroy());
    ASSERT_TRUE(IxarRelation::listSecondaryRelations(b, NULLTAG, out).ok());
    EXPECT_TRUE(tags(out).empty());
    ASSERT_TRUE(IxarRelation::listPrimaryRelations(a, NULLTAG, out).ok());
    EXPECT_EQ(std::vector<tag_t>{r2}, tags(out));
}

TEST_F(RelationsTest, CreateRefusesAMissingEndOrType) {
    tag_t a = saved_widget("a"), gone = saved_widget("gone");
    ASSERT_EQ(0, Tag(gone).destroy());
    tag_t basedOn = relation_type("IXAR_based_on");
    // Each case has one thing wrong, so its code has one cause. A bad end is null, destroyed or a
    // number that names no object; a bad type is null or a live widget that is no relation type.
    struct Case {
        tag_t primary, secondary, type;
        int code;
    } cases[] = {
        {NULLTAG, a, basedOn, REL_invalid_end},
        {a, NULLTAG, basedOn, REL_invalid_end},
        {a, gone, basedOn, REL_invalid_end},
        {a, 4000000, basedOn, REL_invalid_end},
        {a, a, NULLTAG, REL_no_relation_type},
        {a, a, a, REL_no_relation_type},
    };
    for (const Case& c : cases) {
        ERROR_store_clear();
        IxarRelation* r = new IxarRelation;
        EXPECT_FALSE(r->create(c.primary, c.secondary, c.type).ok());
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail()) << c.primary << " " << c.secondary << " " << c.type;
        // A refused create leaves the relation without a tag, so it can simply be deleted.
        EXPECT_EQ(NULLTAG, r->tag());
        delete r;
    }
    TagList out;
    ASSERT_EQ(0, IxarRelation::listRelations(NULLTAG, NULLTAG, NULLTAG, out));
    // Six refusals have left no relation behind.
    EXPECT_EQ(0, out.size());
}

TEST_F(RelationsTest, ListingAndAskingFailuresAreReported) {
    tag_t a = saved_widget("a"), b = saved_widget("b");
    tag_t r = relate(a, b, relation_type("IXAR_based_on"));
    TagList out;
    // Every fault below names one function, fires on its first call and carries its own code, so a
    // code left from an earlier fault cannot pass for the expected one.
    pt::inject("IxarRelation::listPrimaryRelations", 1, pt::Fail::Code, 4711);
    EXPECT_FALSE(IxarRelation::listPrimaryRelations(a, NULLTAG, out).ok());
    EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
    pt::inject("IxarRelation::listSecondaryRelations", 1, pt::Fail::Code, 4712);
    EXPECT_FALSE(IxarRelation::listSecondaryRelations(b, NULLTAG, out).ok());
    pt::inject("IxarRelation::listRelations", 1, pt::Fail::Code, 4713);
    EXPECT_EQ(4713, IxarRelation::listRelations(a, NULLTAG, NULLTAG, out));
    IxarRelation* rel = nullptr;
    ASSERT_TRUE(Tag(r).object<IxarRelation>(&rel).ok());
    pt::inject("IxarRelation::askSecondary", 1, pt::Fail::Code, 4714);
    // Starts at 99, so the null tag below must have been written by the failing call.
    tag_t s = 99;
    EXPECT_EQ(4714, rel->askSecondary(&s));
    EXPECT_EQ(NULLTAG, s);
    // Never passed through create, so asking for an end is an error of its own kind.
    IxarRelation never;
    EXPECT_EQ(POM_not_created, never.askPrimary(&s));
}

// ---- the second process ----

class RelationsFileTest : public PersistenceFileTest {};

namespace {

// Runs the child below on the database: it checks that `derived` is based on
// `source` (expect 1) or on nothing (expect 0). Its exit code.
int child_sees(const std::string& db, tag_t derived, tag_t source, int expect) {
    // The two objects travel as uid text, which the child turns back into tags of its own session.
    std::string d = uid_text(derived), s = uid_text(source);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("REL_CHILD_DB", db.c_str(), 1);
        setenv("REL_CHILD_DERIVED", d.c_str(), 1);
        setenv("REL_CHILD_SOURCE", s.c_str(), 1);
        setenv("REL_CHILD_EXPECT", std::to_string(expect).c_str(), 1);
        const char* argv[] = {"platform_tests", "--gtest_filter=RelationsChild.Run", nullptr};
        // /proc/self/exe is the running test program. Replacing the process image means the child
        // opens the database itself and does not carry on with the parent's connection and cache.
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        // Reached only if execv fails. _exit ends the forked copy at once, without running the
        // parent's exit handlers or going on with its tests.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no normal exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Skipped in an ordinary run, when the variable is unset. Otherwise every path ends in _exit: 0 if
// all is as expected, or a number from 10 to 20 that tells the parent which step failed.
TEST(RelationsChild, Run) {
    const char* db = std::getenv("REL_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the relation tests";
    if (POM_open_database(db) != 0) _exit(10);
    // The class definition and its constructor have to be in place before the tags below can be
    // loaded as Widget objects.
    if (!POMObject::restorePomDefinition("Widget", &Widget::def).ok()) _exit(11);
    CXPOM::registerConstructor("Widget", &Widget::make);
    tag_t derived = 0, source = 0, basedOn = 0;
    POM_string_to_tag(std::getenv("REL_CHILD_DERIVED"), &derived);
    POM_string_to_tag(std::getenv("REL_CHILD_SOURCE"), &source);
    bool expect = std::atoi(std::getenv("REL_CHILD_EXPECT")) == 1;
    if (REL_find_relation_type("IXAR_based_on", &basedOn) != 0 || !basedOn) _exit(12);
    TagList primary, secondary;
    if (!IxarRelation::listPrimaryRelations(derived, basedOn, primary).ok()) _exit(13);
    if (!IxarRelation::listSecondaryRelations(source, basedOn, secondary).ok()) _exit(14);
    // The relation must show from both ends or from neither: one hit in each list, or none.
    if (primary.size() != (expect ? 1 : 0) || secondary.size() != (expect ? 1 : 0)) _exit(15);
    Widget* d = nullptr;
    Widget* s = nullptr;
    if (!Tag(derived).object<Widget>(&d).ok() || !Tag(source).object<Widget>(&s).ok()) _exit(16);
    Tag on;
    TagList derivedList;
    // The same fact asked through the widgets: what the derived one is based on, and what derives
    // from the source.
    if (!d->askBasedOn(on).ok() || !s->listDerivedWsos(derivedList).ok()) _exit(17);
    if (expect) {
        IxarRelation* r = nullptr;
        tag_t end = 0;
        // The derived object is the primary end and the source the secondary, so this end must be
        // the source.
        if (!Tag(primary.at(0)).object<IxarRelation>(&r).ok() || r->askSecondary(&end) != 0 || end != source) _exit(18);
        if (on.tag() != source || derivedList.tags() != std::vector<tag_t>{derived}) _exit(19);
    } else if (on.tag() != NULLTAG || derivedList.size() != 0) {
        _exit(20);
    }
    POM_close_database();
    _exit(0);
}

TEST_F(RelationsFileTest, ASecondProcessSeesBasedOnRelationsComeAndGo) {
    Widget* source = made("source");
    Widget* derived = made("derived");
    ASSERT_TRUE(source->save().ok());
    ASSERT_TRUE(derived->save().ok());
    // Three runs of the child follow with the relation unsaved, saved and destroyed, expecting 0,
    // 1 and 0 relations. The outer 0 is the child's exit code, meaning that it saw what it was
    // told to expect.
    tag_t r = relate(derived->tag(), source->tag(), relation_type("IXAR_based_on"), false);
    ASSERT_NE(NULLTAG, r);
    // Unsaved, the relation is this session's alone.
    EXPECT_EQ(0, child_sees(path(), derived->tag(), source->tag(), 0));
    tag_t rt = r;
    ASSERT_EQ(0, POM_save_instances(1, &rt, 0));
    EXPECT_EQ(0, child_sees(path(), derived->tag(), source->tag(), 1));
    ASSERT_EQ(0, Tag(r).destroy());
    EXPECT_EQ(0, child_sees(path(), derived->tag(), source->tag(), 0));
}

// The query a saving chain runs for its pending based-on relation: relations
// of this session not saved yet, by primary and type, through the enquiry
// calls of the persistence layer.
TEST_F(RelationsTest, ASessionScopedEnquiryFindsTheUnsavedRelationOnly) {
    tag_t a = saved_widget("a"), b = saved_widget("b");
    tag_t basedOn = relation_type("IXAR_based_on");
    int cls = 0, primaryAttr = 0, typeAttr = 0;
    ASSERT_EQ(0, POM_class_id_of_class("IxarRelation", &cls));
    ASSERT_EQ(0, POM_attr_id_of_attr("primary_object", "IxarRelation", &primaryAttr));
    ASSERT_EQ(0, POM_attr_id_of_attr("relation_type", "IxarRelation", &typeAttr));
    tag_t value = a;
    POM_enquiry_t byPrimary = 0, byType = 0, both = 0;
    ASSERT_EQ(0, POM_create_old_enquiry_on_tag(cls, primaryAttr, 8, &value, &byPrimary));
    ASSERT_EQ(0, POM_create_old_enquiry_on_tag(cls, typeAttr, 8, &basedOn, &byType));
    ASSERT_EQ(0, POM_old_combine_enquiries(byPrimary, 2, byType, &both));
    POM_enquiry_t parts[] = {byPrimary, byType};
    // The combined enquiry outlives its two parts: it is still scoped and run after they are
    // deleted.
    ASSERT_EQ(0, POM_old_delete_enquiries(2, parts));
    POM_session_t session = 0;
    ASSERT_EQ(0, POM_ask_session(&session));
    ASSERT_EQ(0, POM_scope_enquiry(both, session));
    // Runs the same enquiry each time it is called. The hits are copied into a vector before the
    // allocated array is freed, and no hits give an empty vector.
    auto run = [&]() {
        int n = 0;
        tag_t* hits = nullptr;
        EXPECT_EQ(0, POM_old_execute_enquiry(both, &n, &hits));
        std::vector<tag_t> out(hits, hits + n);
        SM_free(hits);
        return out;
    };
    // The saved widgets alone give no hit. The next run finds r, and once r is saved the last run
    // is empty again.
    EXPECT_TRUE(run().empty());
    tag_t r = relate(a, b, basedOn, false);
    tag_t other = relate(b, a, basedOn, false);  // another primary: not a hit
    ASSERT_NE(NULLTAG, other);
    EXPECT_EQ(std::vector<tag_t>{r}, run());
    ASSERT_EQ(0, POM_save_instances(1, &r, 0));
    EXPECT_TRUE(run().empty());
    POM_enquiry_t done[] = {both};
    POM_old_delete_enquiries(1, done);
}
