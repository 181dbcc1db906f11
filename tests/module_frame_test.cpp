/*
 * Checks three groups of calls: the indexed table of action names, the registry of internal tools
 * and the debug switch taken from the environment. The registry and the switch remember earlier
 * calls, so the order within a test matters. Each switch case also needs a process in which the
 * flag has not been read yet.
 */
#include "ae/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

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
