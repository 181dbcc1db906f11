// The toolkit's copy, deletion and file exchange: Save As with an
// identifier for the new chain (the source keeps its own), the name asked of
// the user exit, the obsolete form and its nested journal record, the
// deletion of every version, and the journal records of the exchanges.
#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "platform/testing.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Calls the toolkit's C entry points for copy, deletion and import/export, then compares their
// return codes, the error store and the journal they write. A test typically builds a dataset with
// the fixture, writes it through and runs one call inside `journalled`, which hands back the raw
// journal lines. `outer` then strips those to the outermost routine's own records, so routines
// called on the way do not disturb the comparison. Expected records are built after the call,
// since a new tag is not known before it.
class CopyToolkit : public aetest::DatasetFixture {
protected:
    static std::string s(tag_t t) { return std::to_string(t); }

    static Lines journalled(const std::function<int()>& call, int* rc) {
        // Clearing first and journalling only around the call keeps set-up work and earlier cases
        // out of the returned lines. The call's own result goes out through `rc`, as the return
        // value is taken by the lines.
        pt::clear_journal();
        pt::set_journalling(true);
        *rc = call();
        pt::set_journalling(false);
        return pt::journal_lines();
    }

    // The records of the outermost routine: its start, what lies directly in
    // it (inner routines left out) and its end.
    static Lines outer(const Lines& lines) {
        Lines out;
        int depth = 0;
        for (const std::string& l : lines) {
            // A start is counted before the depth test and an end after it, so both brackets of a
            // routine are judged at that routine's own depth. With start A, x, start B, y, end, z,
            // end, the depth is 2 from start B to its end, and what remains is start A, x, z, end.
            if (l.rfind("routine_start", 0) == 0) ++depth;
            if (depth <= 1) out.push_back(l);
            if (l == "routine_end") --depth;
        }
        return out;
    }

    std::string idOf(tag_t dataset) {
        // Each buffer holds 32 characters and a terminator. A failed lookup only records a test
        // failure and still returns a string, so the buffers are zeroed to be readable in that
        // case too.
        char id[33] = {0}, rev[33] = {0};
        EXPECT_EQ(status_t::OK, Dataset::askIdRev(dataset, id, rev));
        return std::string(id) + "/" + rev;
    }
};

TEST_F(CopyToolkit, TheNewChainTakesTheIdentifierAndTheSourceKeepsItsOwn) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    Dataset* src = newDataset("bracket", NULLTAG, "000100", "A");
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(status_t::OK, writeThrough(src));
    tag_t copy = NULLTAG;
    int rc = -1;
    Lines lines = journalled([&] { return AE_copy_dataset_with_id(src->tag(), "bracket-2", "000200", "B", &copy); },
                             &rc);
    ASSERT_EQ(0, rc) << ERROR_store_ask_last_ifail();
    ASSERT_NE(NULLTAG, copy);
    EXPECT_EQ("000200/B", idOf(copy));
    EXPECT_EQ("000100/A", idOf(src->tag()));
    // The journal carries the name AE_copy_dataset although the routine called is
    // AE_copy_dataset_with_id.
    EXPECT_EQ((Lines{"routine_start AE_copy_dataset", "tag_in " + s(src->tag()), "string_in bracket-2",
                     "string_in 000200", "string_in B", "routine_call", "tag_out new_dataset " + s(copy),
                     "return_value 0", "routine_end"}),
              outer(lines));

    // A pair another chain of the type holds already is refused.
    tag_t again = 77;
    // The requested pair is the source's own, so the clash is with the very dataset being copied.
    // The check after it shows that the refusal left the source's pair alone.
    EXPECT_EQ(9301, AE_copy_dataset_with_id(src->tag(), "bracket-3", "000100", "A", &again));
    EXPECT_EQ("000100/A", idOf(src->tag()));
}

TEST_F(CopyToolkit, AnEmptyNameIsAskedOfTheUserExit) {
    Dataset* src = newDataset("bracket");
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(status_t::OK, writeThrough(src));
    struct Case {
        const char* what;
        pt::NameScript script;
        int rc;
        const char* name;  // of the copy; null when none is made
    };
    pt::NameScript failing;
    failing.code = 515001;
    pt::NameScript empty;
    empty.answer = pt::NameAnswer::Empty;
    pt::NameScript named;
    named.answer = pt::NameAnswer::Text;
    named.name = "from the exit";
    const std::vector<Case> cases = {
        {"no name", pt::NameScript{}, 9164, nullptr},
        {"an empty name", empty, 9164, nullptr},
        {"the exit fails", failing, 9164, nullptr},
        {"a name", named, 0, "from the exit"},
    };
    // The case that succeeds comes last on purpose: the refused cases expect an extent of exactly
    // 1, the source alone, and a copy made earlier would be counted there too.
    for (const Case& c : cases) {
        pt::script_copied_dataset_name(c.script);
        ERROR_store_clear();
        // The arbitrary non-null start value makes the later NULLTAG check meaningful: the failing
        // call itself must have reset the output.
        tag_t copy = 77;
        EXPECT_EQ(c.rc, AE_copy_dataset_with_id(src->tag(), "", nullptr, nullptr, &copy)) << c.what;
        if (c.name) {
            ASSERT_NE(NULLTAG, copy) << c.what;
            Dataset* d = nullptr;
            ASSERT_EQ(status_t::OK, Tag(copy).object("Dataset", &d));
            EXPECT_STREQ(c.name, d->name()) << c.what;
        } else {
            EXPECT_EQ(NULLTAG, copy) << c.what;
            // The last code is 9164 even when the exit fails with 515001, so the exit's code is
            // not what the caller finds on top.
            EXPECT_EQ(9164, ERROR_store_ask_last_ifail()) << c.what;
            int n = 0;
            tag_t* all = nullptr;
            ASSERT_EQ(0, AE_dataset_extent(&n, &all));
            SM_free(all);
            EXPECT_EQ(1, n) << c.what << ": nothing is copied";
        }
    }
}

TEST_F(CopyToolkit, TheObsoleteCopyIsTheCopyWithoutIdentifier) {
    Dataset* src = newDataset("bracket");
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(status_t::OK, writeThrough(src));
    tag_t copy = NULLTAG;
    int rc = -1;
    Lines lines = journalled([&] { return AE_copy_dataset(src->tag(), "bracket-2", &copy); }, &rc);
    ASSERT_EQ(0, rc);
    ASSERT_NE(NULLTAG, copy);
    int obsolete = 0;
    for (const pt::LogEvent& e : pt::log_events())
        if (e.log == "obsolete" &&
            e.text == "AE_copy_dataset obsolete since V7.0, removed in V9.0, use AE_copy_dataset_with_id")
            ++obsolete;
    // Exactly one entry: the inner call to the newer routine must not log itself as obsolete.
    EXPECT_EQ(1, obsolete);
    // The inner call writes its whole record inside the outer one.
    ASSERT_GE(lines.size(), 12u);
    // The first ten lines are four of the outer call followed by six of the inner one, whose
    // missing identifier and revision appear as <null>. The size check above keeps `begin() + 10`
    // within the vector.
    EXPECT_EQ((Lines{"routine_start AE_copy_dataset", "tag_in " + s(src->tag()), "string_in bracket-2",
                     "routine_call", "routine_start AE_copy_dataset", "tag_in " + s(src->tag()),
                     "string_in bracket-2", "string_in <null>", "string_in <null>", "routine_call"}),
              Lines(lines.begin(), lines.begin() + 10));
    // The last six lines close the two records from the inside out, three lines each, and both
    // report the same new tag. Lines between the head and this tail are not compared, so deeper
    // routines may write there.
    EXPECT_EQ((Lines{"tag_out new_dataset " + s(copy), "return_value 0", "routine_end",
                     "tag_out new_dataset " + s(copy), "return_value 0", "routine_end"}),
              Lines(lines.end() - 6, lines.end()));
    // A failure is the code the inner call left.
    tag_t none = 77;
    rc = AE_copy_dataset(tool_->tag(), "x", &none);
    EXPECT_NE(0, rc);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), rc);
    EXPECT_EQ(NULLTAG, none);
}

TEST_F(CopyToolkit, DeletingAllVersionsRemovesTheChain) {
    std::vector<Dataset*> chain{newDataset("plan")};
    ASSERT_NE(nullptr, chain[0]);
    for (int i = 0; i < 2; ++i) chain.push_back(appendVersion(chain[0]));
    // Versions carry their type's name, as a versioning save leaves them
    // (the earlier build finds the deletion's handler by it).
    for (Dataset* d : chain) d->objectType();
    for (Dataset* d : chain) ASSERT_EQ(status_t::OK, writeThrough(d));
    // The qualified call runs the base class's refresh directly, whatever a derived class
    // overrides.
    for (Dataset* d : chain) ASSERT_EQ(status_t::OK, d->POMObject::refresh(0, 0));
    ASSERT_EQ(status_t::OK, chain[0]->anchor()->POMObject::refresh(0, 0));
    // Deletion is started from an older version, so the routine has to reach the whole chain from
    // any member, not just from version 0. The tag is copied out beforehand because the objects in
    // `chain` must not be touched once they are deleted.
    const tag_t older = chain[2]->tag();
    int rc = -1;
    Lines lines = journalled([&] { return AE_delete_all_dataset_revs(older); }, &rc);
    ASSERT_EQ(0, rc) << ERROR_store_ask_last_ifail();
    EXPECT_EQ((Lines{"routine_start AE_delete_all_dataset_revs", "tag_in " + s(older), "routine_call",
                     "return_value 0", "routine_end"}),
              outer(lines));
    int n = -1;
    tag_t* all = nullptr;
    ASSERT_EQ(0, AE_dataset_extent(&n, &all));
    SM_free(all);
    EXPECT_EQ(0, n);
    // Not a dataset: the class check's code.
    EXPECT_NE(0, AE_delete_all_dataset_revs(tool_->tag()));
}

TEST_F(CopyToolkit, TheExchangesRecordTheDatasetTheNameAndWhetherTheyWorked) {
    volumeAndDeclarations({{"Text", "*.txt", 4096}});
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, writeThrough(d));
    const std::string in = dir_ + "/in.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import reads it.
    std::ofstream(in) << "hello\n";
    struct Case {
        const char* routine;
        const char* label;
        std::function<int()> call;
    };
    const std::string out = dir_ + "/out.txt";
    // The import stands first because the export asks for the same "Text" reference. The lambdas
    // capture by reference and run in the loop below, while `d`, `in` and `out` are still alive.
    const std::vector<Case> cases = {
        {"AE_import_named_ref", "import successful:",
         [&] { return AE_import_named_ref(d->tag(), "Text", in.c_str(), "in.txt", 4096); }},
        {"AE_export_named_ref", "export successful:",
         [&] { return AE_export_named_ref(d->tag(), "Text", out.c_str()); }},
    };
    for (const Case& c : cases) {
        int rc = -1;
        Lines lines = journalled(c.call, &rc);
        // The logical and the return value are derived from `rc`, so the record must agree with
        // whatever the call answered: 0 gives "true", any other code gives "false" and must also
        // be the last code in the error store.
        EXPECT_EQ((Lines{std::string("routine_start ") + c.routine, "tag_in " + s(d->tag()), "string_in Text",
                         "routine_call", std::string("logical_out ") + c.label + (rc == 0 ? " true" : " false"),
                         "return_value " + std::to_string(rc), "routine_end"}),
                  outer(lines))
            << c.routine;
        if (rc != 0) {
            EXPECT_EQ(rc, ERROR_store_ask_last_ifail()) << c.routine;
        }
    }
}

}  // namespace
