// The revision-anchor toolkit: a round trip through every function with the
// journal record of each call, the integer queries' reading of values below
// 1, the class checks, and the named-anchor search's own failure code.
#include "anchor_support.h"

#include "ae/revisionanchor_itk.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using aetest::ChainVersion;
using Lines = std::vector<std::string>;

// Fixture for the toolkit tests: a database with the version class installed, and helpers that
// make versions, save objects and compare journal records.
class AnchorToolkit : public aetest::Database {
protected:
    void SetUp() override {
        aetest::Database::SetUp();
        ChainVersion::install();
        // The list is static and outlives a test, so deletions recorded by an earlier one would
        // otherwise show up here.
        ChainVersion::destroyCalls.clear();
        ERROR_store_clear();
        pt::clear_recorders();
    }

    // Makes a version that is saved and unlocked, and returns its tag. The checks are EXPECT
    // because a failed ASSERT returns without a value, which a function returning a tag does not
    // allow.
    tag_t version(const char* name) {
        ChainVersion* v = static_cast<ChainVersion*>(ChainVersion::make());
        EXPECT_EQ(status_t::OK, v->create());
        EXPECT_EQ(status_t::OK, v->initialize(name, nullptr));
        EXPECT_EQ(status_t::OK, v->save());
        EXPECT_EQ(status_t::OK, v->unlock());
        return v->tag();
    }

    // Saves and unlocks the object behind a tag. A failed ASSERT leaves this helper, not the test
    // that called it.
    static void save(tag_t t) {
        POMObject* o = nullptr;
        ASSERT_EQ(status_t::OK, Tag(t).object(&o));
        ASSERT_EQ(status_t::OK, o->save());
        ASSERT_EQ(status_t::OK, o->unlock());
    }

    // Runs one call with journalling on; its result, and its journal record
    // compared with `expected`.
    static int journalled(const std::function<int()>& call, const Lines& expected) {
        // Journalling is on for the one call and the old records go first, so nothing from
        // versions made or objects saved in between gets into the comparison. The expected lines
        // must not be empty, since the first one labels a failure.
        pt::clear_journal();
        pt::set_journalling(true);
        int rc = call();
        pt::set_journalling(false);
        EXPECT_EQ(expected, pt::journal_lines()) << expected.front();
        return rc;
    }

    // The journal writes tags as decimal numbers.
    static std::string s(tag_t t) { return std::to_string(t); }
};

TEST_F(AnchorToolkit, RoundTripOfTheAnchorFunctionsWithTheirJournalRecords) {
    tag_t a = NULLTAG;
    // The record contains the new tag, which is known only after the call. The helper takes its
    // expected lines before it runs the call, so this one is journalled by hand.
    pt::clear_journal();
    pt::set_journalling(true);
    ASSERT_EQ(0, AE_create_revisionanchor(3, &a));
    pt::set_journalling(false);
    ASSERT_NE(NULLTAG, a);
    EXPECT_EQ((Lines{"routine_start AE_create_revisionanchor", "integer_in 3", "routine_call",
                     "tag_out new_revision_anchor " + s(a), "return_value 0", "routine_end"}),
              pt::journal_lines());

    // A value below 1 is written out and answered with the code last stored.
    ERROR_store(3, 4242);
    int highest = 7;
    // A new anchor has the highest revision -1, which is below 1, so the query returns the 4242
    // stored just above although it has written its output.
    EXPECT_EQ(4242, journalled([&] { return AE_ask_anchor_highest_revision(a, &highest); },
                               {"routine_start AE_ask_anchor_highest_revision", "tag_in " + s(a), "routine_call",
                                "integer_out the_highest_revision -1", "return_value 4242", "routine_end"}));
    EXPECT_EQ(-1, highest);
    ERROR_store_clear();

    // Two of these go into the chain now; r2 and r3 wait for the purges at the end.
    tag_t v0 = version("v0"), r1 = version("r1"), r2 = version("r2"), r3 = version("r3");
    for (tag_t v : {v0, r1})
        EXPECT_EQ(0, journalled([&] { return AE_append_anchor_revision(a, v); },
                                {"routine_start AE_append_anchor_revision", "tag_in " + s(a), "tag_in " + s(v),
                                 "routine_call", "return_value 0", "routine_end"}));
    tag_t at = NULLTAG;
    // Positions count from 0 in the order of appending: v0 is at 0 and r1 at 1. That gives a count
    // of 2 and a highest revision of 1 in the queries below.
    EXPECT_EQ(0, journalled([&] { return AE_ask_anchor_revision(a, 0, &at); },
                            {"routine_start AE_ask_anchor_revision", "tag_in " + s(a), "integer_in 0", "routine_call",
                             "tag_out a_revision " + s(v0), "return_value 0", "routine_end"}));
    int index = -1;
    EXPECT_EQ(0, journalled([&] { return AE_ask_anchor_rev_index(a, r1, &index); },
                            {"routine_start AE_ask_anchor_rev_index", "tag_in " + s(a), "tag_in " + s(r1),
                             "routine_call", "integer_out index 1", "return_value 0", "routine_end"}));
    int count = 0;
    EXPECT_EQ(0, journalled([&] { return AE_count_anchor_revisions(a, &count); },
                            {"routine_start AE_count_anchor_revisions", "tag_in " + s(a), "routine_call",
                             "integer_out revision_count 2", "return_value 0", "routine_end"}));
    EXPECT_EQ(0, journalled([&] { return AE_ask_anchor_highest_revision(a, &highest); },
                            {"routine_start AE_ask_anchor_highest_revision", "tag_in " + s(a), "routine_call",
                             "integer_out the_highest_revision 1", "return_value 0", "routine_end"}));
    int keep = 0;
    // The limit 3 is the one given when the anchor was created.
    EXPECT_EQ(0, journalled([&] { return AE_ask_anchor_keep_limit(a, &keep); },
                            {"routine_start AE_ask_anchor_keep_limit", "tag_in " + s(a), "routine_call",
                             "integer_out current_keep_limit 3", "return_value 0", "routine_end"}));
    EXPECT_EQ(0, journalled([&] { return AE_remove_anchor_revision(a, r1); },
                            {"routine_start AE_remove_anchor_revision", "tag_in " + s(a), "tag_in " + s(r1),
                             "routine_call", "return_value 0", "routine_end"}));
    // A position outside the chain: the list's code.
    EXPECT_EQ(515404, journalled([&] { return AE_ask_anchor_revision(a, 5, &at); },
                                 {"routine_start AE_ask_anchor_revision", "tag_in " + s(a), "integer_in 5",
                                  "routine_call", "tag_out a_revision 0", "return_value 515404", "routine_end"}));
    // A version not in the chain.
    EXPECT_EQ(7006, AE_ask_anchor_rev_index(a, r1, &index));
    // The failed query writes 0, which is also the position of the first version, so the return
    // code must be looked at before the index.
    EXPECT_EQ(0, index);
    ERROR_store_clear();

    // Re-initialising sets the numbering back; the list stays.
    EXPECT_EQ(0, journalled([&] { return AE_initialize_rev_anchor(a, 0); },
                            {"routine_start AE_initialize_rev_anchor", "tag_in " + s(a), "integer_in 0",
                             "routine_call", "return_value 0", "routine_end"}));
    // The same -1 as at the start, but the error store is empty this time, so the answer is 0. A
    // return of 0 from this query does not prove that the number is above 0.
    EXPECT_EQ(0, AE_ask_anchor_highest_revision(a, &highest));
    EXPECT_EQ(-1, highest);
    // Keep limit 0 is stored as given; the query writes it and fails.
    EXPECT_EQ(0, journalled([&] { return AE_set_anchor_keep_limit(a, 0); },
                            {"routine_start AE_set_anchor_keep_limit", "tag_in " + s(a), "integer_in 0",
                             "routine_call", "return_value 0", "routine_end"}));
    // As with the highest revision, a stored code is needed for the query to have something to
    // return for a limit below 1.
    ERROR_store(3, 4243);
    EXPECT_EQ(4243, AE_ask_anchor_keep_limit(a, &keep));
    EXPECT_EQ(0, keep);
    ERROR_store_clear();

    // The purges: keep limit 0 works as 1.
    for (tag_t v : {r1, r2, r3}) ASSERT_EQ(0, AE_append_anchor_revision(a, v));
    save(a);
    // Tells the versions which anchor they belong to; the purges below delete through them.
    ChainVersion::anchor = a;
    EXPECT_EQ(0, journalled([&] { return AE_anchor_make_room(a); },
                            {"routine_start AE_anchor_make_room", "tag_in " + s(a), "routine_call", "return_value 0",
                             "routine_end"}));
    // With one older version to keep, r1 and r2 go, in chain order. The first version v0 and the
    // newest r3 stay.
    EXPECT_EQ((std::vector<tag_t>{r1, r2}), ChainVersion::destroyCalls);
    save(a);
    // Emptied so that deletions by the second purge can be told from those of the first.
    ChainVersion::destroyCalls.clear();
    EXPECT_EQ(0, journalled([&] { return AE_purge_anchor_revisions(a); },
                            {"routine_start AE_purge_anchor_revisions", "tag_in " + s(a), "routine_call",
                             "return_value 0", "routine_end"}));
    // The chain is down to v0 and r3, which the limit allows, so the purge finds nothing to delete
    // and still succeeds.
    EXPECT_TRUE(ChainVersion::destroyCalls.empty());
    EXPECT_EQ(0, AE_count_anchor_revisions(a, &count));
    EXPECT_EQ(2, count);

    tag_t* tags = nullptr;
    // The order differs from the other records here: the output arguments are announced before the
    // call, and their values follow the return value. The tag array is written as its count and
    // then the tags.
    EXPECT_EQ(0, journalled([&] { return AE_revisionanchor_extent(&count, &tags); },
                            {"routine_start AE_revisionanchor_extent", "output_argument n_instances",
                             "output_argument instances", "routine_call", "return_value 0",
                             "integer_out n_instances 1", "tag_array_out instances 1 " + s(a), "routine_end"}));
    // The tag array is in platform memory and the caller frees it.
    SM_free(tags);
}

TEST_F(AnchorToolkit, RoundTripOfTheNamedAnchorFunctionsWithTheirJournalRecords) {
    tag_t n = NULLTAG;
    pt::clear_journal();
    pt::set_journalling(true);
    ASSERT_EQ(0, AE_create_nra("Drawings", &n));
    pt::set_journalling(false);
    ASSERT_NE(NULLTAG, n);
    EXPECT_EQ((Lines{"routine_start AE_create_nra", "string_in Drawings", "routine_call",
                     "tag_out new_named_revision_anchor " + s(n), "return_value 0", "routine_end"}),
              pt::journal_lines());
    // The anchor is saved before the search by name below looks for it.
    save(n);
    int count = -1;
    tag_t* tags = nullptr;
    EXPECT_EQ(0, journalled([&] { return AE_find_nra("Drawings", &count, &tags); },
                            {"routine_start AE_find_nra", "string_in Drawings", "routine_call",
                             "integer_out found_named_revision_anchor 1",
                             "tag_array_out tags_named_revision_anchor 1 " + s(n), "return_value 0", "routine_end"}));
    SM_free(tags);
    // Finding nothing is a success with count 0 and a null array. The pointer still holds the
    // address freed above, so the call must overwrite it.
    EXPECT_EQ(0, journalled([&] { return AE_find_nra("Nobody", &count, &tags); },
                            {"routine_start AE_find_nra", "string_in Nobody", "routine_call",
                             "integer_out found_named_revision_anchor 0", "tag_array_out tags_named_revision_anchor 0",
                             "return_value 0", "routine_end"}));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, tags);
    // The journal name AE_set_name_nra differs from the function's own name, and so does that of
    // the query below. The record must keep these spellings.
    EXPECT_EQ(0, journalled([&] { return AE_set_nra_name(n, "Sheets"); },
                            {"routine_start AE_set_name_nra", "tag_in " + s(n), "string_in Sheets", "routine_call",
                             "return_value 0", "routine_end"}));
    // Filled beforehand so that the test can see the call write into the buffer.
    char name[33] = "junk";
    EXPECT_EQ(0, journalled([&] { return AE_ask_nra_name(n, name); },
                            {"routine_start AE_ask_name_nra", "tag_in " + s(n), "routine_call",
                             "string_out ask_name_named_revision_anchor Sheets", "return_value 0", "routine_end"}));
    EXPECT_STREQ("Sheets", name);
    EXPECT_EQ(0, journalled([&] { return AE_initialize_nra(n, "Plans"); },
                            {"routine_start AE_initialize_nra", "tag_in " + s(n), "string_in Plans", "routine_call",
                             "return_value 0", "routine_end"}));
    int keep = 0;
    EXPECT_EQ(0, AE_ask_anchor_keep_limit(n, &keep));
    // No call in this test sets a limit of 8: a named anchor gets it without being asked, unlike a
    // plain one, whose limit is given on creation.
    EXPECT_EQ(8, keep);

    // A plain anchor fails the named anchor's class check.
    tag_t plain = NULLTAG;
    ASSERT_EQ(0, AE_create_revisionanchor(2, &plain));
    std::strcpy(name, "junk");
    // A failed class check still empties the caller's buffer, so the old "junk" is gone and the
    // journal line ends after the argument's name.
    int rc = journalled([&] { return AE_ask_nra_name(plain, name); },
                        {"routine_start AE_ask_name_nra", "tag_in " + s(plain), "routine_call",
                         "string_out ask_name_named_revision_anchor", "return_value 515403", "routine_end"});
    EXPECT_EQ(515403, rc);
    EXPECT_STREQ("", name);
    EXPECT_EQ(515403, AE_set_nra_name(plain, "x"));
    // The anchor functions take a named anchor.
    EXPECT_EQ(0, AE_append_anchor_revision(n, version("v0")));
}

TEST_F(AnchorToolkit, AFailedNamedSearchIs9252AndNothingIsRecordedWithJournallingOff) {
    // Fails the first creation of an enquiry with 26003. The search answers with its own 9252
    // instead of passing that code on.
    pt::inject("Enquiry::create", 1, pt::Fail::Code, 26003);
    int count = -1;
    // A non-null start value, so that the null checked below must come from the failing call.
    tag_t* tags = reinterpret_cast<tag_t*>(1);
    EXPECT_EQ(9252, AE_find_nra("Drawings", &count, &tags));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, tags);
    // 9252 is just returned and not put in the error store, so a caller who reads the store will
    // not find it there.
    for (const pt::Entry& e : pt::errors()) EXPECT_NE(9252, e.code);

    pt::clear_journal();
    pt::set_journalling(false);
    tag_t a = NULLTAG;
    ASSERT_EQ(0, AE_create_revisionanchor(2, &a));
    EXPECT_EQ(0, AE_append_anchor_revision(a, version("v0")));
    // The injected fault was used up by the first search, so this one succeeds.
    EXPECT_EQ(0, AE_find_nra("Drawings", &count, &tags));
    EXPECT_TRUE(pt::journal().empty());
}

}  // namespace
