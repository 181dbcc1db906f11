// Referencer queries agree with noOfReferencers and with Tag::destroy's
// refusal: saved references, this session's unsaved ones, export records.

#include "persistence_fixture.h"
#include "platform/records.h"
#include "platform/sites.h"

// Makes objects that refer to a target in different ways and compares four views of them: the
// list, the count, the report in the error store and the code with which destroy refuses. A
// reference counts while it stands in a saved row or in this session's cache, so clearing a saved
// one takes effect only after a save. Further tests cover bad tags, a failing read and the limit
// on the report.
class ReferencersTest : public PersistenceTest {};

TEST_F(ReferencersTest, QueriesAgreeWithTheCountAndTheRefusal) {
    Widget* target = made("target");
    ASSERT_TRUE(target->save().ok());
    tag_t t = target->tag();
    Widget* savedRef = made();
    ASSERT_TRUE(savedRef->name("saved"));
    ASSERT_TRUE(savedRef->ref.assign(t).ok());
    ASSERT_TRUE(savedRef->save().ok());
    Widget* unsavedRef = made("unsaved");  // new, refers to the target in the cache only
    ASSERT_TRUE(unsavedRef->parts.append(t).ok());
    ASSERT_TRUE(unsavedRef->parts.append(t).ok());  // twice: one referencer
    tag_t site = NULLTAG;
    int siteId = 0;
    ASSERT_EQ(0, POM_ask_local_site(&site, &siteId));
    tag_t ixr = pt::make_export_record(t, site);
    ASSERT_NE(NULLTAG, ixr);

    TagList who;
    ASSERT_TRUE(POMObject::pomWhereReferenced(t, who).ok());
    std::vector<tag_t> expected{savedRef->tag(), unsavedRef->tag(), ixr};
    // The query returns tags in ascending order, so the expected ones are sorted before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, who.tags());
    int n = 0, ignoring = 0;
    ASSERT_TRUE(target->noOfReferencers(&n).ok());
    ASSERT_TRUE(POMObject::noOfReferencersIgnoringIXRs(t, &ignoring).ok());
    EXPECT_EQ(3, n);
    // The export record is the one left out: 3 referencers in all, 2 without it.
    EXPECT_EQ(2, ignoring);

    // Emptied first, so that the entries counted below come from this report alone.
    ERROR_store_clear();
    ASSERT_TRUE(target->whereReferencedToError().ok());
    std::vector<pt::Entry> report = pt::errors();
    ASSERT_EQ(3u, report.size());
    for (const pt::Entry& e : report) {
        EXPECT_EQ(1, e.severity);
        EXPECT_EQ(POM_where_referenced, e.code);
    }
    // Text 1 is the referencer's class and text 2 its name. The saved widget comes first and the
    // export record last.
    EXPECT_EQ("Widget", report[0].texts.at(1));
    EXPECT_EQ("saved", report[0].texts.at(2));
    EXPECT_EQ("IxarExportRecord", report[2].texts.at(1));

    // Taking the references away one by one: each count follows, and the
    // destroy is refused until nothing refers to the target.
    EXPECT_EQ(POM_referenced_in_database, Tag(t).destroy());
    ASSERT_EQ(0, Tag(ixr).destroy());
    ASSERT_TRUE(savedRef->ref.assign(NULLTAG).ok());  // unsaved: the saved row still refers
    ASSERT_TRUE(POMObject::noOfReferencersIgnoringIXRs(t, &ignoring).ok());
    // Still 2: the row of savedRef as last saved, and the unsaved widget.
    EXPECT_EQ(2, ignoring);
    ASSERT_TRUE(savedRef->save().ok());
    ASSERT_TRUE(POMObject::pomWhereReferenced(t, who).ok());
    EXPECT_EQ(std::vector<tag_t>{unsavedRef->tag()}, who.tags());
    // With the saved reference gone only the cached one is left, so the refusal changes from the
    // database code to the session code.
    EXPECT_EQ(POM_referenced_in_session, Tag(t).destroy());
    // Drops both entries for the target at once, which takes the last referencer away.
    ASSERT_TRUE(unsavedRef->parts.clear().ok());
    ASSERT_TRUE(target->noOfReferencers(&n).ok());
    ASSERT_TRUE(POMObject::pomWhereReferenced(t, who).ok());
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, who.size());
    EXPECT_EQ(0, Tag(t).destroy());
}

TEST_F(ReferencersTest, BadTagsAndReadFailuresAreReported) {
    TagList who;
    // Starts at 7, so the first refusal shows that the count is set to 0 on failure.
    int n = 7;
    struct Case {
        tag_t tag;
        int code;
    } cases[] = {{NULLTAG, POM_null_tag}, {4000000, POM_invalid_tag}};
    for (const Case& c : cases) {
        ERROR_store_clear();
        EXPECT_FALSE(POMObject::pomWhereReferenced(c.tag, who).ok());
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        EXPECT_FALSE(POMObject::noOfReferencersIgnoringIXRs(c.tag, &n).ok());
        EXPECT_EQ(0, n);
    }
    Widget* w = made("w");
    ASSERT_TRUE(w->save().ok());
    // Makes the next SQLite step fail, which must surface as a database error and not as an empty
    // list.
    pt::fail_sqlite_step(1);
    EXPECT_FALSE(POMObject::pomWhereReferenced(w->tag(), who).ok());
    EXPECT_EQ(POM_database_error, ERROR_store_ask_last_ifail());
    pt::clear_sqlite_faults();
}

TEST_F(ReferencersTest, TheReportIsBounded) {
    Widget* target = made("target");
    ASSERT_TRUE(target->save().ok());
    for (int i = 0; i < 23; ++i) {
        Widget* r = made("r");
        ASSERT_TRUE(r->ref.assign(target->tag()).ok());
    }
    ERROR_store_clear();
    ASSERT_TRUE(target->whereReferencedToError().ok());
    std::vector<pt::Entry> report = pt::errors();
    // 23 referencers give 20 entries and a closing one whose only text is "3", the number left
    // out.
    ASSERT_EQ(21u, report.size());
    EXPECT_EQ(std::vector<std::string>{"3"}, report.back().texts);
}
