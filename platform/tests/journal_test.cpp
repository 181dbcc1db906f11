/*
 * Pins down what the journal calls record and when a record is kept or written out. The tests call
 * the JOURNAL_ functions or let a scoped Journal object call for them, then read the result back
 * through the pt:: helpers, as structured records or as one flattened line per record. The
 * journalling switch, the module switches and the recorded entries live outside the fixture, so
 * the order of reset and switch calls matters. Journal objects obey those switches, while the
 * plain functions still record in memory with journalling off.
 */
#include "platform/journal.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the reset, which reads this variable to decide whether journalling
        // starts on and which file it writes.
        unsetenv("PLATFORM_JOURNAL_FILE");
        pt::reset();
        // With no file named, the reset leaves journalling off, and Journal objects would then
        // record nothing.
        pt::set_journalling(true);
    }
};

using Lines = std::vector<std::string>;

TEST_F(JournalTest, FlatRoutinesRecordKindLabelAndValueInCallOrder) {
    const int codes[] = {1, 3, 12};
    const tag_t tags[] = {5, 9};
    const char* names[] = {"a", nullptr};
    date_s d{2024, 3, 7, 13, 5, 9};
    JOURNAL_routine_start("AE_set_datasettype_actions");
    JOURNAL_tag_in(42);
    // Null and empty stay distinguishable: null is recorded as "<null>", while an empty string
    // leaves the bare kind with no trailing space.
    JOURNAL_string_in(nullptr);
    JOURNAL_string_in("");
    JOURNAL_integer_in(-3);
    JOURNAL_integer_array_in(3, codes);
    // A logical is recorded by truth, not by number, so 7 comes out as "true".
    JOURNAL_logical_in(7);
    JOURNAL_date_in(d);
    JOURNAL_output_argument("n_instances");
    JOURNAL_routine_call();
    JOURNAL_string_out("datasettype_name", "");
    JOURNAL_integer_out("number found:", 2);
    JOURNAL_tag_out("tool", 0);
    JOURNAL_logical_out("result", 0);
    // A zeroed date is formatted field by field like a real one, giving "0000-00-00 00:00:00"
    // instead of a marker for "no date".
    JOURNAL_date_out("install_date", date_s{});
    JOURNAL_tag_array_out("instances", 2, tags);
    JOURNAL_string_array_out("ref_list", 2, names);
    JOURNAL_return_value(9093);
    JOURNAL_routine_end();
    JOURNAL_comment("Failed to allocate memory for the refObject array");
    EXPECT_EQ((Lines{"routine_start AE_set_datasettype_actions",
                     "tag_in 42",
                     "string_in <null>",
                     "string_in",
                     "integer_in -3",
                     "integer_array_in 3 1 3 12",
                     "logical_in true",
                     "date_in 2024-03-07 13:05:09",
                     "output_argument n_instances",
                     "routine_call",
                     "string_out datasettype_name",
                     "integer_out number found: 2",
                     "tag_out tool 0",
                     "logical_out result false",
                     "date_out install_date 0000-00-00 00:00:00",
                     "tag_array_out instances 2 5 9",
                     "string_array_out ref_list 2 a <null>",
                     "return_value 9093",
                     "routine_end",
                     "comment Failed to allocate memory for the refObject array"}),
              pt::journal_lines());
    // The label of an output is kept byte for byte, apart from the value.
    auto records = pt::journal();
    EXPECT_EQ("number found:", records[11].label);
    EXPECT_EQ("2", records[11].value);
    EXPECT_EQ("", records[10].value);
}

// An object built with a module needs both the global switch and that module's switch, while one
// built without a module needs just the global one. So with journalling on and module 7 off, the
// module form records 0 entries and the plain form 4.
TEST_F(JournalTest, JournalObjectWritesOnlyWhenItsConditionHolds) {
    struct Case {
        bool journalling;
        bool module7;
        bool useModule;
        // Four when active: the start, one input, the return value and the end written by the
        // destructor.
        size_t records;
    } cases[] = {
        {false, true, false, 0}, {false, true, true, 0}, {true, true, true, 4},
        {true, false, true, 0},  {true, false, false, 4},
    };
    for (const Case& c : cases) {
        pt::clear_journal();
        pt::set_journalling(c.journalling);
        pt::set_journal_module(7, c.module7);
        {
            // The inner block destroys the object before the records are counted. Counting while
            // it was alive would miss the routine_end and give 3.
            auto j = c.useModule ? std::make_unique<Journal>(JOURNAL_module_ae_datasets, "X")
                                 : std::make_unique<Journal>("X");
            j->in(5u);
            j->returnValue(0);
            EXPECT_EQ(c.records != 0, j->active());
        }
        EXPECT_EQ(c.records, pt::journal().size()) << c.journalling << c.module7 << c.useModule;
    }
}

// Has no explicit end call on either path. The destructor of the local object writes routine_end
// after the return value has been recorded, so a new early return needs just its returnValue call.
int earlyReturn(int fail) {
    Journal j("GS_open");
    j.in("name");
    j.call();
    if (fail) {
        j.returnValue(fail);
        return fail;
    }
    j.out("count", 3);
    j.returnValue(0);
    return 0;
}

TEST_F(JournalTest, JournalObjectEndsItsRoutineOnEveryReturnPath) {
    earlyReturn(9081);
    EXPECT_EQ((Lines{"routine_start GS_open", "string_in name", "routine_call", "return_value 9081", "routine_end"}),
              pt::journal_lines());
}

// The argument's static type picks the recorded kind: 7u is unsigned and becomes a tag, -1 is an
// int and becomes an integer. Changing a literal's suffix therefore changes the expected record.
TEST_F(JournalTest, JournalObjectMembersRecordEachKind) {
    char a[] = "x", b[] = "y";
    char* texts[] = {a, b};
    int flags[] = {1, 0};
    int local = 0;
    {
        Journal j(JOURNAL_module_ae_type_hierarchy, "DatasetType__set_parent_type");
        j.in(7u);
        j.in(-1);
        j.in(static_cast<const void*>(nullptr));
        j.in(static_cast<const void*>(&local));
        j.call();
        j.out("parent_type", 9u);
        j.out("count", 2);
        j.out("ref_names", 2, texts);
        j.out("export_flags", 2, flags);
        j.returnValue(0);
    }
    auto r = pt::journal();
    // One start, four inputs, the call, four outputs, the return value and the end make 12, so the
    // outputs sit at indexes 6 to 9.
    ASSERT_EQ(12u, r.size());
    EXPECT_EQ("tag_in", r[1].kind);
    EXPECT_EQ("integer_in", r[2].kind);
    EXPECT_EQ("pointer_in", r[3].kind);
    // A null pointer is written as a bare "0", whereas other addresses get a "0x" prefix and
    // lowercase hex digits.
    EXPECT_EQ("0", r[3].value);
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(&local));
    EXPECT_EQ(expected, r[4].value);
    EXPECT_EQ("tag_out parent_type 9", pt::journal_lines()[6]);
    EXPECT_EQ("integer_out count 2", pt::journal_lines()[7]);
    EXPECT_EQ("string_array_out ref_names 2 x y", pt::journal_lines()[8]);
    EXPECT_EQ("integer_array_out export_flags 2 1 0", pt::journal_lines()[9]);
}

// Starts and ends are not paired or balanced: two starts with a single end stay as they are, and a
// start without an end gets none added. The two objects in the block are destroyed in reverse
// order, so the inner routine's end comes first, though the entries carry no name to show it.
TEST_F(JournalTest, NestedRoutinesAndRoutinesWithoutEndAreKeptAsTheyCome) {
    JOURNAL_routine_start("AE_create_dataset");
    JOURNAL_routine_start("AE_create_dataset");
    JOURNAL_routine_end();
    {
        Journal j(JOURNAL_module_ae_subtypes, "AE_add_datasettype_subtype");
        Journal k(JOURNAL_module_ae_type_hierarchy, "DatasetType::addSubType");
    }
    JOURNAL_routine_start("AE_find_dataset");  // never ended
    EXPECT_EQ((Lines{"routine_start AE_create_dataset", "routine_start AE_create_dataset", "routine_end",
                     "routine_start AE_add_datasettype_subtype", "routine_start DatasetType::addSubType",
                     "routine_end", "routine_end", "routine_start AE_find_dataset"}),
              pt::journal_lines());
}

TEST_F(JournalTest, ModulesAreOnUntilSwitchedAndSwitchIndependently) {
    EXPECT_TRUE(Journal::journalModule(5));
    EXPECT_TRUE(Journal::journalModule(123));
    pt::set_journal_module(7, false);
    EXPECT_FALSE(Journal::journalModule(7));
    EXPECT_TRUE(Journal::journalModule(5));
    EXPECT_TRUE(Journal::journalModule(34));
    // A reset also turns switched-off modules on again, which keeps one test's module settings out
    // of the next.
    pt::reset();
    EXPECT_TRUE(Journal::journalModule(7));
}

TEST_F(JournalTest, JournallingStartsFromTheEnvironmentAndIsWrittenToItsFile) {
    char path[] = "/tmp/journal_testXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Just the unique name is needed, since the journal opens the file itself from the environment
    // variable.
    close(fd);

    pt::reset();
    EXPECT_FALSE(Nurvane::journalling());  // no file named: off
    JOURNAL_routine_start("off");          // still kept in memory, not written

    setenv("PLATFORM_JOURNAL_FILE", path, 1);
    // Setting the variable has no effect by itself. The reset picks it up, switches journalling on
    // and starts writing to the file.
    pt::reset();
    EXPECT_TRUE(Nurvane::journalling());
    JOURNAL_routine_start("AE_init_module");
    JOURNAL_return_value(0);
    JOURNAL_routine_end();
    pt::set_journalling(false);
    JOURNAL_comment("after switching off");
    pt::reset();  // closes the file

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Entries inside a routine are indented by two spaces in the file, unlike the lines from
    // journal_lines(). Neither the "off" routine nor the later comment appears, because
    // journalling was off for both.
    EXPECT_EQ("routine_start AE_init_module\n  return_value 0\nroutine_end\n", text.str());
    unsetenv("PLATFORM_JOURNAL_FILE");
    std::remove(path);
}

// The injection hits the first call alone, so the second succeeds and leaves the single record.
// The call counter still includes the failed call, hence 2 calls against 1 record.
TEST_F(JournalTest, InjectedFailureReturnsItsCodeAndRecordsNothing) {
    pt::inject("JOURNAL_routine_start", 1, pt::Fail::Code, 26003);
    EXPECT_EQ(26003, JOURNAL_routine_start("AE_find_tool"));
    EXPECT_EQ(0, JOURNAL_routine_start("AE_find_tool"));
    EXPECT_EQ(1u, pt::journal().size());
    EXPECT_EQ(2, pt::calls("JOURNAL_routine_start"));
}

}  // namespace
