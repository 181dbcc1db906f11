#include "ae/operation_table.h"
#include "shell/operation_names.h"
#include "platform/collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OperationTable, ActionsAndOperationsMapBothWaysExactly) {
    struct Case {
        const char* action;
        const char* operation;
        int code;
    };
    for (const Case& c : {Case{"print", "Print", 2}, Case{"open", "Open", 3}, Case{"openusing", "Open...", 4},
                          Case{"printusing", "Print...", 9}, Case{"send", "send", 12}}) {
        EXPECT_STREQ(c.operation, GS_check_if_valid_action(c.action));
        // One function name serves two lookups: given a text it turns an operation into its
        // action, given a code it answers the operation text.
        EXPECT_STREQ(c.action, GS_check_if_valid_operation(c.operation));
        EXPECT_STREQ(c.operation, GS_check_if_valid_operation(c.code));
    }
    // Case decides: "Open" is an operation and "open" an action, so each fails in the other's
    // lookup.
    EXPECT_EQ(nullptr, GS_check_if_valid_action("Open"));
    EXPECT_EQ(nullptr, GS_check_if_valid_operation("open"));
    EXPECT_EQ(nullptr, GS_check_if_valid_action(nullptr));
    EXPECT_EQ(nullptr, GS_check_if_valid_operation(static_cast<const char*>(nullptr)));
    // The valid codes 2, 3, 4, 9 and 12 leave gaps, and -12 shows that the sign is not dropped.
    for (int code : {0, 1, 5, 6, 7, 8, 10, 11, 13, -1, -12})
        EXPECT_EQ(nullptr, GS_check_if_valid_operation(code)) << code;
}

TEST(OperationTable, OperationNameIsANewCopy) {
    char* name = ae::GS_operation_name(9);
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("Print...", name);
    name[0] = 'X';  // the caller's own copy
    EXPECT_STREQ("Print...", GS_check_if_valid_operation(9));
    delete[] name;
    EXPECT_EQ(nullptr, ae::GS_operation_name(1));
}

TEST(OperationTable, ValidOperationsInTableOrder) {
    Collection* ops = GS_validOperation();
    ASSERT_NE(nullptr, ops);
    EXPECT_EQ(0, ops->managed());
    std::vector<std::string> texts, names;
    for (EIMObject* e : *ops) {
        auto* c = static_cast<CollectibleChars*>(e);
        texts.push_back(c->asCharPointer());
        names.push_back(c->name() ? c->name() : "");
    }
    std::vector<std::string> expected{"Print", "Open", "Open...", "Print...", "send"};
    EXPECT_EQ(expected, texts);
    EXPECT_EQ(expected, names);
    for (EIMObject* e : *ops) delete e;
    delete ops;
}

}  // namespace
