// The dataset toolkit: every flat function on a dataset and on a tag of
// another class, with its journal record; the functions' own rules (search
// failures, the unnamed creation, the reference walks, the text limits, the
// uniqueness test) and the file-name listing.
#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "ae/revisionanchor_itk.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Exercises the flat dataset functions against real saved datasets, types and files, checking
// return codes, output arguments and the journal lines they write. The set-up adds a volume and
// two reference names to the fixture's type, and the tests then attach files and other objects
// under those names. Calls whose journal matters go through journalled, which records just that
// one call and hands back its lines, with the return code passed out by pointer. Error store and
// recorders are cleared after the set-up, so that its own traffic does not show up in a test.
class DatasetToolkit : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_NE(NULLTAG, pt::make_volume(dir_ + "/volume"));
        // The type is refreshed with (1, 0) before it is changed and saved afterwards; the
        // datasets below follow the same refresh, change, save sequence.
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        ASSERT_EQ(status_t::OK, type_->addReference("Text", "*.txt", 4096));
        // "Any" accepts every file pattern and is also used below for an object that is not a
        // file, while "Text" is tied to *.txt.
        ASSERT_EQ(status_t::OK, type_->addReference("Any", "*", 0));
        ASSERT_EQ(status_t::OK, type_->save());
        ERROR_store_clear();
        pt::clear_recorders();
    }

    // Clears the journal before the call, not after it, so the lines can still be read from the
    // platform once this returns. Journalling is on only around the call, which keeps set-up work
    // out of the record.
    static Lines journalled(const std::function<int()>& call, int* rc) {
        pt::clear_journal();
        pt::set_journalling(true);
        *rc = call();
        pt::set_journalling(false);
        return pt::journal_lines();
    }

    static std::string s(tag_t t) { return std::to_string(t); }
};

// One call of every function: on version 0 of a saved chain with two older
// versions and a file reference, and on a tool's tag. On the dataset each
// answers its expected code; on the tool each fails the class check with the
// code stored for it; both records run from the routine start through the
// call mark to the return value and the end.
TEST_F(DatasetToolkit, EveryFunctionOnADatasetAndOnATagOfAnotherClass) {
    // Two older versions make three elements: index 0 is version 0, and the older versions follow.
    std::vector<Dataset*> chain = savedChain("Notes", 2);
    ASSERT_EQ(3u, chain.size());
    IxarFile* file = savedFile("notes.txt", 4096);
    ASSERT_NE(nullptr, file);
    Dataset* v0 = chain[0];
    ASSERT_EQ(status_t::OK, v0->refresh(1, 0));
    ASSERT_EQ(status_t::OK, v0->associate("Text", file->tag(), 1));
    ASSERT_EQ(status_t::OK, v0->save());
    const tag_t fileTag = file->tag();
    const tag_t toolTag = tool_->tag();
    const tag_t typeTag = type_->tag();

    // These outputs are shared by the calls in the table; the table checks return codes and
    // journal lines, not the values left here.
    char text[64];
    tag_t t = NULLTAG;
    int n = 0, type = 0;
    tag_t* tags = nullptr;
    char** names = nullptr;
    char* id = nullptr;
    char* rev = nullptr;
    // Releases whatever the last call returned and resets the pointers to null, so a later call
    // that fails without writing them cannot cause a second release. The names loop relies on n
    // still holding the count from the same call, so this must run before another call changes n.
    auto freeAll = [&]() {
        SM_free(tags);
        tags = nullptr;
        if (names)
            for (int i = 0; i < n; ++i) SM_free(names[i]);
        SM_free(names);
        names = nullptr;
        SM_free(id);
        SM_free(rev);
        id = rev = nullptr;
    };

    // journalName is the name written in the record, which can differ from the function called:
    // AE_ask_dataset_num_revs journals itself as AE_count_dataset_revs.
    struct Case {
        const char* journalName;
        std::function<int(tag_t)> call;
        int onDataset;  // expected result on the dataset; -1: any
        int onTool = 0;  // expected result on the tool; 0: the code stored for the class check
    };
    // The rows run in this order on one dataset, so each sees what the earlier ones left. The
    // "Any" references are added and inserted before the row that removes one by object, the
    // queries on "Text" come before "Text" is removed, and the purge of older versions comes last.
    // Asking for the version after version 0 gives 9110, because nothing is newer.
    const std::vector<Case> cases = {
        {"AE_ask_dataset_anchor", [&](tag_t d) { return AE_ask_dataset_anchor(d, &t); }, 0},
        {"AE_ask_dataset", [&](tag_t d) { return AE_ask_dataset(d, &t); }, 0},
        {"AE_count_dataset_revs", [&](tag_t d) { return AE_ask_dataset_num_revs(d, &n); }, 0},
        {"AE_ask_dataset_at", [&](tag_t d) { return AE_ask_dataset_at(d, 2, &t); }, 0},
        {"AE_ask_dataset_first_rev", [&](tag_t d) { return AE_ask_dataset_first_rev(d, &t); }, 0},
        {"AE_ask_dataset_latest_rev", [&](tag_t d) { return AE_ask_dataset_latest_rev(d, &t); }, 0},
        {"AE_ask_dataset_next_rev", [&](tag_t d) { return AE_ask_dataset_next_rev(d, &t); }, 9110},
        {"AE_ask_dataset_prev_rev", [&](tag_t d) { return AE_ask_dataset_prev_rev(d, &t); }, 0},
        {"AE_ask_dataset_tool", [&](tag_t d) { return AE_ask_dataset_tool(d, &t); }, -1},
        {"AE_ask_dataset_datasettype", [&](tag_t d) { return AE_ask_dataset_datasettype(d, &t); }, 0},
        {"AE_set_dataset_format", [&](tag_t d) { return AE_set_dataset_format(d, "TXT"); }, 0},
        {"AE_ask_dataset_format", [&](tag_t d) { return AE_ask_dataset_format(d, text); }, 0},
        {"AE_set_dataset_siteclass", [&](tag_t d) { return AE_set_dataset_siteclass(d, "Public"); }, 0},
        {"AE_ask_dataset_siteclass", [&](tag_t d) { return AE_ask_dataset_siteclass(d, text); }, 0},
        {"AE_set_dataset_tool", [&](tag_t d) { return AE_set_dataset_tool(d, toolTag); }, 0},
        {"AE_set_dataset_datasettype", [&](tag_t d) { return AE_set_dataset_datasettype(d, typeTag); }, 0},
        {"AE_is_dataset_ok_to_modify", [&](tag_t d) { return AE_is_dataset_ok_to_modify(d); }, 0},
        {"AE_save_myself", [&](tag_t d) { return AE_save_myself(d); }, 0},
        {"AE_set_dataset_id_rev", [&](tag_t d) { return AE_set_dataset_id_rev(d, "", ""); }, 0},
        {"AE_add_dataset_named_ref", [&](tag_t d) { return AE_add_dataset_named_ref(d, "Any", 1, fileTag); }, 0},
        {"AE_insert_dataset_named_ref",
         [&](tag_t d) { return AE_insert_dataset_named_ref(d, 0, "Any", 1, fileTag); }, 0},
        {"AE_replace_dataset_named_ref",
         [&](tag_t d) { return AE_replace_dataset_named_ref(d, fileTag, "Text", 1, fileTag); }, 0},
        {"AE_find_dataset_named_ref", [&](tag_t d) { return AE_find_dataset_named_ref(d, 0, text, &type, &t); }, 0},
        {"AE_ask_dataset_named_ref", [&](tag_t d) { return AE_ask_dataset_named_ref(d, "Text", &type, &t); }, 0},
        {"AE_ask_dataset_ref_count", [&](tag_t d) { return AE_ask_dataset_ref_count(d, &n); }, 0},
        {"AE_ask_all_dataset_named_refs",
         [&](tag_t d) {
             // The code is kept before the release, and the release happens inside the row because
             // the same row runs again for the tool's tag.
             int rc = AE_ask_all_dataset_named_refs(d, "Text", &n, &tags);
             freeAll();
             return rc;
         },
         0},
        {"AE_ask_dataset_named_refs",
         [&](tag_t d) {
             int rc = AE_ask_dataset_named_refs(d, &n, &tags);
             freeAll();
             return rc;
         },
         0},
        {"AE_ask_dataset_file_names",
         [&](tag_t d) {
             // File names come back as an array of separately allocated strings, so both the
             // strings and the array have to be released.
             int rc = AE_ask_dataset_file_names(d, &n, &names);
             freeAll();
             return rc;
         },
         0},
        {"AE_remove_dataset_named_ref_by_tag",
         [&](tag_t d) { return AE_remove_dataset_named_ref_by_tag(d, "Any", fileTag); }, 0},
        {"AE_remove_dataset_named_ref", [&](tag_t d) { return AE_remove_dataset_named_ref(d, "Text"); }, 0},
        {"AE_ask_dataset_id_rev",
         [&](tag_t d) {
             int rc = AE_ask_dataset_id_rev(d, &id, &rev);
             freeAll();
             return rc;
         },
         -1, 9040},
        {"AE_initialize_dataset_with_id",
         [&](tag_t d) { return AE_initialize_dataset_with_id(d, typeTag, "Notes", "again", nullptr, nullptr); }, 0},
        {"AE_initialize_dataset",
         [&](tag_t d) { return AE_initialize_dataset(d, typeTag, "Notes", "a description"); }, 0},
        {"AE_purge_dataset_revs", [&](tag_t d) { return AE_purge_dataset_revs(d); }, -1},
    };
    for (const Case& c : cases) {
        // The dataset goes first, then the tool's tag. The error store is cleared for each, so the
        // code compared below comes from this call and not from the one before.
        for (tag_t target : {v0->tag(), toolTag}) {
            ERROR_store_clear();
            int rc = -2;
            Lines lines = journalled([&] { return c.call(target); }, &rc);
            const bool onDataset = target == v0->tag();
            if (onDataset && c.onDataset >= 0) {
                EXPECT_EQ(c.onDataset, rc) << c.journalName;
            }
            if (!onDataset) {
                EXPECT_NE(0, rc) << c.journalName;
                // Normally the returned code must equal the last one stored. A row with its own
                // onTool value, such as 9040 for AE_ask_dataset_id_rev, is compared with that
                // value instead.
                EXPECT_EQ(c.onTool ? c.onTool : ERROR_store_ask_last_ifail(), rc) << c.journalName;
            }
            // Fatal, because the checks below index lines[1] and the last two entries. Four is the
            // smallest record with a start, a tag, a return value and an end.
            ASSERT_GE(lines.size(), 4u) << c.journalName;
            EXPECT_EQ(std::string("routine_start ") + c.journalName, lines.front()) << c.journalName;
            EXPECT_EQ("tag_in " + s(target), lines[1]) << c.journalName;
            EXPECT_EQ("routine_end", lines.back()) << c.journalName;
            EXPECT_EQ("return_value " + std::to_string(rc), lines[lines.size() - 2]) << c.journalName;
            // Only a lower bound is checked, since a function that calls other toolkit functions
            // has their call marks inside its own record.
            int calls = 0;
            for (const std::string& l : lines) calls += l == "routine_call";
            EXPECT_LE(1, calls) << c.journalName;
        }
    }
}

TEST_F(DatasetToolkit, FullRecordsOfAQueryAFailedClassCheckAndANestedCall) {
    std::vector<Dataset*> chain = savedChain("Notes", 1);
    ASSERT_EQ(2u, chain.size());
    // Saved tags are taken up front so that the expected lines can be built from them; r1 is the
    // single older version.
    const tag_t v0 = chain[0]->tag(), r1 = chain[1]->tag(), anchor = chain[0]->anchorTag();
    int rc = -1;
    int count = -1;
    // Version 0 is not counted: a chain of two objects reports one revision.
    EXPECT_EQ((Lines{"routine_start AE_count_dataset_revs", "tag_in " + s(v0), "routine_call",
                     "integer_out number_revisions 1", "return_value 0", "routine_end"}),
              journalled([&] { return AE_ask_dataset_num_revs(v0, &count); }, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, count);

    // A tool's tag: the cleared buffer is recorded with the stored code.
    char format[33] = "stale";
    // The tool's tag fails the class check after the call mark, so the record still has its output
    // and return lines, and the code varies with the store rather than being fixed here.
    Lines failed = journalled([&] { return AE_ask_dataset_format(tool_->tag(), format); }, &rc);
    EXPECT_NE(0, rc);
    EXPECT_EQ('\0', format[0]);
    EXPECT_EQ((Lines{"routine_start AE_ask_dataset_format", "tag_in " + s(tool_->tag()), "routine_call",
                     "string_out format_name", "return_value " + std::to_string(rc), "routine_end"}),
              failed);

    // The element at an index: each inner call writes its whole record inside.
    tag_t at = NULLTAG;
    // The first version is fetched as index 1. That inner call asks for the anchor of v0, then
    // asks the anchor for revision 1, and each of those records closes before the outer one writes
    // its own outputs. The result r1 therefore appears three times, as a_revision,
    // dataset_at_index and first_dataset.
    EXPECT_EQ((Lines{"routine_start AE_ask_dataset_first_rev", "tag_in " + s(v0), "routine_call",
                     "routine_start AE_ask_dataset_at", "tag_in " + s(v0), "integer_in 1", "routine_call",
                     "routine_start AE_ask_dataset_anchor", "tag_in " + s(v0), "routine_call",
                     "tag_out revision_anchor " + s(anchor), "return_value 0", "routine_end",
                     "routine_start AE_ask_anchor_revision", "tag_in " + s(anchor), "integer_in 1", "routine_call",
                     "tag_out a_revision " + s(r1), "return_value 0", "routine_end", "integer_out index 1",
                     "tag_out dataset_at_index " + s(r1), "return_value 0", "routine_end",
                     "tag_out first_dataset " + s(r1), "return_value 0", "routine_end"}),
              journalled([&] { return AE_ask_dataset_first_rev(v0, &at); }, &rc));
    EXPECT_EQ(r1, at);

    // Journal module 7 off: nothing is recorded.
    pt::set_journal_module(7, false);
    journalled([&] { return AE_ask_dataset_num_revs(v0, &count); }, &rc);
    EXPECT_TRUE(pt::journal_lines().empty());
    // The module switch belongs to the platform, not to this test, so it is turned on again for
    // the journal checks that may follow.
    pt::set_journal_module(7, true);
}

TEST_F(DatasetToolkit, LookupCreationAndUniqueness) {
    // Starting from 99 shows that the function itself writes NULLTAG. Finding no dataset is a
    // normal answer with code 0, not an error.
    tag_t found = 99;
    EXPECT_EQ(0, AE_find_dataset("Nobody", &found));
    EXPECT_EQ(NULLTAG, found);

    // An unnamed creation whose user exit yields no name creates nothing.
    pt::script_new_dataset_name(pt::NameScript{});
    tag_t created = 99;
    // An empty name sends the creation to the user exit, which has been scripted with no answer;
    // the call fails with 9163 and clears the output tag.
    EXPECT_EQ(9163, AE_create_dataset_with_id(type_->tag(), "", "d", nullptr, nullptr, &created));
    EXPECT_EQ(NULLTAG, created);
    int count = -1;
    tag_t* all = nullptr;
    // The extent lists the datasets that exist, so a count of 0 proves that the failed creation
    // left no half-made object behind.
    ASSERT_EQ(0, AE_dataset_extent(&count, &all));
    EXPECT_EQ(0, count);
    SM_free(all);
    // A name from the user exit is used.
    pt::NameScript named;
    named.answer = pt::NameAnswer::Text;
    named.name = "FromExit";
    pt::script_new_dataset_name(named);
    // A null name reaches the user exit just as the empty one did above, and this time the
    // scripted text becomes the dataset's name.
    EXPECT_EQ(0, AE_create_dataset(type_->tag(), nullptr, "d", &created));
    ASSERT_NE(NULLTAG, created);
    Dataset* fromExit = nullptr;
    ASSERT_EQ(status_t::OK, Tag(created).object(&fromExit));
    EXPECT_STREQ("FromExit", fromExit->name());

    // Version 0 and two older versions bearing one name: unique; a second chain of the name: not.
    std::vector<Dataset*> chain = savedChain("Shared", 2);
    ASSERT_EQ(3u, chain.size());
    // It starts as false so that the true expected below must have been written by the call.
    logical unique = false;
    EXPECT_EQ(0, AE_is_dataset_unique("Shared", &unique));
    EXPECT_TRUE(unique);
    Dataset* other = newDataset("Shared");
    ASSERT_NE(nullptr, other);
    // The second dataset is saved before the test is repeated. Uniqueness goes by chain, not by
    // object: three versions named "Shared" in one chain pass, and one more dataset outside it
    // makes the name ambiguous.
    ASSERT_EQ(status_t::OK, other->save());
    EXPECT_EQ(0, AE_is_dataset_unique("Shared", &unique));
    EXPECT_FALSE(unique);

    int limit = 0;
    EXPECT_EQ(0, AE_ask_dataset_def_rev_limit(&limit));
    EXPECT_EQ(8, limit);
}

TEST_F(DatasetToolkit, NamedReferenceRulesAndFileNames) {
    Dataset* d = newDataset("Refs");
    ASSERT_NE(nullptr, d);
    IxarFile* a = savedFile("a.txt", 4096);
    IxarFile* b = savedFile("b.txt", 4096);
    ASSERT_TRUE(a && b);
    IxarFile* unused = savedFile("c.txt", 4096);
    ASSERT_NE(nullptr, unused);
    const tag_t ds = d->tag();
    ASSERT_EQ(0, AE_add_dataset_named_ref(ds, "Text", 1, a->tag()));
    ASSERT_EQ(0, AE_add_dataset_named_ref(ds, "Any", 1, type_->tag()));  // an object of another class
    // The list is now a under "Text", the type object under "Any", and b under "Text"; the counts
    // and positions below follow from this order.
    ASSERT_EQ(0, AE_add_dataset_named_ref(ds, "Text", 1, b->tag()));

    // Both outputs start at 5 to show that an unknown reference name clears them, while the call
    // still returns 0.
    int type = 5;
    tag_t object = 5;
    EXPECT_EQ(0, AE_ask_dataset_named_ref(ds, "Missing", &type, &object));
    EXPECT_EQ(0, type);
    EXPECT_EQ(NULLTAG, object);
    // The file is attached, but under "Text". Name and object must match the same reference,
    // otherwise the removal gives 9037 and stores that code too.
    EXPECT_EQ(9037, AE_remove_dataset_named_ref_by_tag(ds, "Any", a->tag()));
    EXPECT_EQ(9037, ERROR_store_ask_last_ifail());
    // A null name is refused with 7007, as is a null old object in the replacement below, before
    // the list is changed.
    EXPECT_EQ(7007, AE_remove_dataset_named_ref_by_tag(ds, nullptr, a->tag()));
    EXPECT_EQ(7007, AE_replace_dataset_named_ref(ds, NULLTAG, "Text", 1, b->tag()));
    // Replacing an object that is not in the list returns 0 and changes nothing: the count stays
    // at 3 and "Text" still lists a and b.
    EXPECT_EQ(0, AE_replace_dataset_named_ref(ds, unused->tag(), "Text", 1, b->tag()));
    int refs = 0;
    EXPECT_EQ(0, AE_ask_dataset_ref_count(ds, &refs));
    EXPECT_EQ(3, refs);

    int n = 0;
    tag_t* objects = nullptr;
    ASSERT_EQ(0, AE_ask_all_dataset_named_refs(ds, "Text", &n, &objects));
    ASSERT_EQ(2, n);
    // Objects come back in list order, with the "Any" reference between them left out.
    EXPECT_EQ(a->tag(), objects[0]);
    EXPECT_EQ(b->tag(), objects[1]);
    SM_free(objects);

    char** names = nullptr;
    ASSERT_EQ(0, AE_ask_dataset_file_names(ds, &n, &names));
    // Three references give two names, because the type object under "Any" is not a file and is
    // skipped.
    ASSERT_EQ(2, n);
    EXPECT_STREQ("a.txt", names[0]);
    EXPECT_STREQ("b.txt", names[1]);
    for (int i = 0; i < n; ++i) SM_free(names[i]);
    SM_free(names);

    // The replacement takes the old object's place; the removal by name and object.
    ASSERT_EQ(0, AE_replace_dataset_named_ref(ds, a->tag(), "Text", 1, unused->tag()));
    // One more byte than the 32 characters a reference name can hold here, for the terminator.
    char name[33];
    ASSERT_EQ(0, AE_find_dataset_named_ref(ds, 0, name, &type, &object));
    EXPECT_STREQ("Text", name);
    // Index 0 held a before the replacement, so finding the new file there shows that the position
    // was kept and not moved to the end.
    EXPECT_EQ(unused->tag(), object);
    EXPECT_EQ(0, AE_remove_dataset_named_ref_by_tag(ds, "Text", b->tag()));
    EXPECT_EQ(0, AE_ask_dataset_ref_count(ds, &refs));
    // Removing the matching pair takes out just b: 3 - 1 = 2, leaving the replacement file and the
    // type object.
    EXPECT_EQ(2, refs);
}

TEST_F(DatasetToolkit, TextsAreCutTo32CharactersAndIdentifiersComeBackPersistent) {
    Dataset* d = newDataset("Texts");
    ASSERT_NE(nullptr, d);
    const std::string forty(40, 'f');
    ASSERT_EQ(0, AE_set_dataset_format(d->tag(), forty.c_str()));
    // The buffer has room for all 40 characters, so a missing cut would show up as a longer text
    // instead of running past the end.
    char format[64] = {0};
    ASSERT_EQ(0, AE_ask_dataset_format(d->tag(), format));
    EXPECT_EQ(forty.substr(0, 32), format);

    char* id = nullptr;
    char* rev = nullptr;
    EXPECT_EQ(0, AE_ask_dataset_id_rev(d->tag(), &id, &rev));
    // This dataset was created without an identifier, yet both texts are allocated, so callers get
    // pointers they can read and must release.
    EXPECT_NE(nullptr, id);
    EXPECT_NE(nullptr, rev);
    SM_free(id);
    SM_free(rev);
}

}  // namespace
