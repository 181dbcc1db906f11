#include "ae/dataset.h"
#include "ae/module.h"
#include "ae_fixture.h"
#include "catalogue_support.h"
#include "second_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A host that closes the database from an exit handler registered before
// anything was allocated (before or after the open, AE_EXIT_ORDER): the
// handler runs after the statics made later are destroyed, and the close
// frees what the session still holds. The second process works on a dataset
// and its catalogue, then leaves through exit().
TEST(HostExitChild, ClosesTheDatabaseAtExit) {
    const char* db = std::getenv("AE_EXIT_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the exit test";
    const bool afterOpen = std::string(std::getenv("AE_EXIT_ORDER")) == "after-open";
    if (!afterOpen) std::atexit([] { POM_close_database(); });
    if (POM_open_database(db) != 0) _exit(100);
    if (afterOpen) std::atexit([] { POM_close_database(); });
    aetest::defineLibrarySchema();
    if (AE__init_classes() != 0) _exit(101);
    Tool* tool = aetest::savedTool("Editor");
    DatasetType* type = tool ? aetest::newType("Text", tool->tag()) : nullptr;
    if (!type || type->save() != status_t::OK) _exit(102);
#if AE_EARLIER_BUILD
    // The earlier build registers the dataset messages on the types it finds.
    if (Dataset::methodRegisterAllTypes() != 0) _exit(102);
#endif
    Dataset* d = nullptr;
    if (Dataset::createInstance(type->tag(), "notes", "a description", &d) != status_t::OK || d->save() != status_t::OK)
        _exit(103);
    tag_t found = NULLTAG;
    if (Dataset::find("notes", &found) != status_t::OK || found != d->tag()) _exit(104);
    std::fflush(nullptr);
    std::exit(0);
}

TEST(HostExit, ADatabaseClosedByAnExitHandlerEndsTheProcessCleanly) {
    for (const char* order : {"before-open", "after-open"}) {
        char pattern[] = "/tmp/dorvat-exit-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        const std::string dir = pattern;
        EXPECT_EQ(0, aetest::runSecondProcess("HostExitChild.ClosesTheDatabaseAtExit",
                                              {{"AE_EXIT_DB", dir + "/db.sqlite"},
                                               {"AE_EXIT_ORDER", order},
                                               {"QV_GS_INFO", dir},
                                               {"IXAR_NT_GS_INFO", dir}}))
            << order;
        EXPECT_EQ(0, std::system(("rm -rf '" + dir + "'").c_str()));
    }
}

TEST(KnownActions, TableEntriesAndBounds) {
    EXPECT_EQ(14, AE_ask_known_actions_array_size());
    EXPECT_STREQ("", AE_ask_known_actions(0));
    EXPECT_STREQ("create", AE_ask_known_actions(1));
    EXPECT_STREQ("import_to_existing", AE_ask_known_actions(11));
    EXPECT_STREQ("send", AE_ask_known_actions(12));
    // The size of 14 includes index 13, which holds null, so a loop up to the size must be ready
    // for it.
    EXPECT_EQ(nullptr, AE_ask_known_actions(13));
    // Outside the table: no read beyond it, no name.
    EXPECT_EQ(nullptr, AE_ask_known_actions(14));
    EXPECT_EQ(nullptr, AE_ask_known_actions(-1));
    EXPECT_EQ(nullptr, AE_ask_known_actions(1 << 30));
}

TEST(ToolRegistry, NameAndKindIdentifyAnEntry) {
    EXPECT_EQ(0, AE_find_registered_internal_tool("x", 1));
    EXPECT_EQ(0, AE_register_tool("x", 1, 11));
    // Registering the same name and kind again still returns 0, even with another third argument.
    // The find call returns 1 for present, not a status.
    EXPECT_EQ(0, AE_register_tool("x", 1, 22));
    EXPECT_EQ(1, AE_find_registered_internal_tool("x", 1));
    EXPECT_EQ(0, AE_find_registered_internal_tool("x", 2));
    EXPECT_EQ(0, AE_register_tool("x", 2, 33));
    EXPECT_EQ(1, AE_find_registered_internal_tool("x", 2));
    EXPECT_EQ(0, AE_find_registered_internal_tool("X", 1));
    EXPECT_EQ(0, AE_find_registered_internal_tool("x ", 1));
}

#if !AE_EARLIER_BUILD
struct DebugCase {
    const char* value;  // null: unset
    int expected;
};

class DebugSwitch : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugSwitch, ReadsTheEnvironmentOnce) {
    const DebugCase& c = GetParam();
    if (c.value)
        setenv("QV_DATASET_DEBUG", c.value, 1);
    else
        unsetenv("QV_DATASET_DEBUG");
    EXPECT_EQ(c.expected, AE__debug_flag());
    // A later change of the environment has no effect.
    setenv("QV_DATASET_DEBUG", c.expected ? "off" : "on", 1);
    EXPECT_EQ(c.expected, AE__debug_flag());
    AE__set_debug_flag(!c.expected);
    EXPECT_EQ(!c.expected, AE__debug_flag());
}

// Only the exact spellings listed with 0 switch it off: "OFF " with a blank, "oFF" and the empty
// string count as on.
INSTANTIATE_TEST_SUITE_P(Values, DebugSwitch,
                         ::testing::Values(DebugCase{nullptr, 0}, DebugCase{"off", 0}, DebugCase{"OFF", 0},
                                           DebugCase{"Off", 0}, DebugCase{"false", 0}, DebugCase{"False", 0},
                                           DebugCase{"FALSE", 0}, DebugCase{"0", 0}, DebugCase{"OFF ", 1},
                                           DebugCase{"no", 1}, DebugCase{"", 1}, DebugCase{"oFF", 1}),
                         [](const ::testing::TestParamInfo<DebugCase>& info) {
                             // Test names allow no blanks, so the index stands in for values such
                             // as "OFF " or null.
                             return "case" + std::to_string(info.index);
                         });
#endif

}  // namespace
