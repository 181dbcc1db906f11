/*
 * Exercises the AE_ functions for tools, which name a tool by its tag, answer an integer status (0
 * for success) and return results through pointers. The tests look at the status, at what happens
 * to the caller's variables on failure, at the journal lines and at who frees the returned arrays.
 * Output variables are often preset to odd values, so that a function which leaves them alone is
 * told from one that clears them. Some tests first store the code 4242, to recognise it when a
 * function answers the last stored code.
 */
#include "ae_fixture.h"

#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ToolToolkit : public aetest::Database {
protected:
    // Creates a tool through AE_create_tool and saves the object behind its tag, since the
    // creation alone does not save it. The checks are EXPECT because gtest's ASSERT macros need a
    // function that returns void.
    tag_t createTool(const char* name) {
        tag_t tool = NULLTAG;
        EXPECT_EQ(0, AE_create_tool("vi", name, "1.0", "an editor", &tool));
        POMObject* o = nullptr;
        EXPECT_EQ(status_t::OK, Tag(tool).object(&o));
        if (o) {
            EXPECT_EQ(status_t::OK, o->save());
        }
        return tool;
    }

    // Frees each string and then the array. The count must be that array's own length, which for
    // default values can differ from the number of parameters.
    static void freeStrings(int n, char** values) {
        for (int i = 0; i < n; ++i) SM_free(values[i]);
        SM_free(values);
    }

    static std::string t(tag_t tag) { return std::to_string(tag); }
};

// Journalling is switched on before the creation, so the helper createTool is not used here. The
// expected lines form one block per function: start, inputs, routine_call, the resulting tag,
// return value and end. The save between the two calls adds no line.
TEST_F(ToolToolkit, CreateAndFindJournalTheirRecords) {
    pt::set_journalling(true);
    tag_t tool = NULLTAG;
    ASSERT_EQ(0, AE_create_tool("vi", "Editor", "1.0", "an editor", &tool));
    ASSERT_NE(NULLTAG, tool);
    POMObject* o = nullptr;
    ASSERT_EQ(status_t::OK, Tag(tool).object(&o));
    ASSERT_EQ(status_t::OK, o->save());
    tag_t found = NULLTAG;
    ASSERT_EQ(0, AE_find_tool("Editor", &found));
    EXPECT_EQ(tool, found);
    EXPECT_EQ((Lines{"routine_start AE_create_tool", "string_in vi", "string_in Editor", "string_in 1.0",
                     "string_in an editor", "routine_call", "tag_out tool_tag " + t(tool), "return_value 0",
                     "routine_end", "routine_start AE_find_tool", "string_in Editor", "routine_call",
                     "tag_out tool_tag " + t(tool), "return_value 0", "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolToolkit, FindingAnUnknownNameIsNoFailureAndAFailedSearchIs9039) {
    // Preset to a value that is not the null tag: both the empty result and the failed search must
    // overwrite it. Only the status tells the two apart, 0 against 9039, and the injected 515408
    // is not what the caller gets.
    tag_t found = 77;
    EXPECT_EQ(0, AE_find_tool("nobody", &found));
    EXPECT_EQ(NULLTAG, found);
    pt::inject("Enquiry::execute", 1, pt::Fail::Code, 515408);
    found = 77;
    EXPECT_EQ(9039, AE_find_tool("nobody", &found));
    EXPECT_EQ(NULLTAG, found);
}

TEST_F(ToolToolkit, ADuplicateCreateReturns9057AndTheNullTag) {
    createTool("Editor");
    tag_t second = 99;
    // Symbol, version and description differ from the first tool's; the equal name alone causes
    // the refusal.
    EXPECT_EQ(9057, AE_create_tool("emacs", "Editor", "2", "", &second));
    EXPECT_EQ(NULLTAG, second);
}

TEST_F(ToolToolkit, StringQueriesCopyOrKeepTheCallersBuffer) {
    tag_t tool = createTool("Editor");
    ASSERT_EQ(0, AE_set_tool_vendor(tool, "Acme"));
    char buffer[33];
    ASSERT_EQ(0, AE_ask_tool_symbol_name(tool, buffer));
    EXPECT_STREQ("vi", buffer);
    ASSERT_EQ(0, AE_ask_tool_version(tool, buffer));
    EXPECT_STREQ("1.0", buffer);
    ASSERT_EQ(0, AE_ask_tool_vendor(tool, buffer));
    EXPECT_STREQ("Acme", buffer);
    // A marker text: when there is no value to copy, or the tool cannot be loaded, the buffer must
    // keep what the caller had in it.
    std::strcpy(buffer, "kept");
    ERROR_store(3, 4242);
    EXPECT_EQ(4242, AE_ask_tool_classification(tool, buffer));  // unset: the last stored code
    EXPECT_STREQ("kept", buffer);
    std::strcpy(buffer, "kept");
    EXPECT_NE(0, AE_ask_tool_version(NULLTAG, buffer));
    EXPECT_STREQ("kept", buffer);
}

TEST_F(ToolToolkit, AToolWithoutInputFormatsReturnsTheLastCodeAndNullFormats) {
    tag_t tool = createTool("Editor");
    int n = -1;
    // An invalid pointer, to prove that the function writes a null array when there are no
    // formats.
    char** formats = reinterpret_cast<char**>(1);
    ERROR_store(3, 4242);
    EXPECT_EQ(4242, AE_ask_tool_input_formats(tool, &n, &formats));
    EXPECT_EQ(nullptr, formats);
    EXPECT_EQ(0, n);

    ASSERT_EQ(0, AE_add_tool_input_format(tool, "txt"));
    ASSERT_EQ(0, AE_add_tool_input_format(tool, "doc"));
    ASSERT_EQ(0, AE_add_tool_input_format(tool, "txt"));  // moves to the end
    ASSERT_EQ(0, AE_ask_tool_input_formats(tool, &n, &formats));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("doc", formats[0]);
    EXPECT_STREQ("txt", formats[1]);
    freeStrings(n, formats);
}

TEST_F(ToolToolkit, ANeverSetInstallDateIsTheNullDateAndAFailure) {
    // Made with the constructor and create() instead of createInstance, which would set the
    // creation time as the installation date.
    Tool* bare = static_cast<Tool*>(Tool::constructor());
    ASSERT_EQ(status_t::OK, bare->create());
    date_s date;
    std::memset(&date, 0x5a, sizeof date);
    ERROR_store(3, 4242);
    EXPECT_EQ(4242, AE_ask_tool_install_date(bare->tag(), &date));
    // POM_compare_dates answers 0 for equal dates, so the preset 1 cannot pass for a match.
    int same = 1;
    ASSERT_EQ(0, POM_compare_dates(date, POM_null_date(), &same));
    EXPECT_EQ(0, same);

    tag_t tool = createTool("Editor");
    date_s set{2026, 12, 18, 10, 30, 0};
    ASSERT_EQ(0, AE_set_tool_install_date(tool, set));
    ASSERT_EQ(0, AE_ask_tool_install_date(tool, &date));
    EXPECT_EQ(0, std::memcmp(&set, &date, sizeof date));
}

TEST_F(ToolToolkit, ShellAndShellFlag) {
    tag_t tool = createTool("Editor");
    tag_t shell = createTool("Shell");
    tag_t asked = 5;
    EXPECT_EQ(0, AE_ask_tool_shell(tool, &asked));
    // Having no shell is a success with the null tag, unlike an unset string or date, where the
    // last stored code comes back.
    EXPECT_EQ(NULLTAG, asked);
    ASSERT_EQ(0, AE_set_tool_shell(tool, shell));
    EXPECT_EQ(0, AE_ask_tool_shell(tool, &asked));
    EXPECT_EQ(shell, asked);
    logical flag = 1;
    ASSERT_EQ(0, AE_ask_tool_shell_flag(tool, &flag));
    // Naming a shell tool does not make the tool a shell itself: the flag is still 0 until it is
    // set.
    EXPECT_EQ(0, flag);
    ASSERT_EQ(0, AE_set_tool_shell_flag(tool, 1));
    ASSERT_EQ(0, AE_ask_tool_shell_flag(tool, &flag));
    EXPECT_EQ(1, flag);
}

TEST_F(ToolToolkit, ParametersAreJournalledNoFurtherThanTheDefaultsGo) {
    tag_t tool = createTool("Editor");
    ASSERT_EQ(0, AE_add_tool_parameter(tool, "a", "1"));
    ASSERT_EQ(0, AE_add_tool_parameter(tool, "b", "2"));
    // One default value fewer than parameters, written behind the class's back.
    int attrId = 0;
    ASSERT_EQ(0, POM_attr_id_of_attr("default_values", "Tool", &attrId));
    // Removes one value at position 1, counted from 0: the defaults go from 1, 2 to just 1, while
    // the parameters stay a, b.
    ASSERT_EQ(0, POM_remove_from_attr(1, &tool, attrId, 1, 1));

    pt::set_journalling(true);
    int n = 0;
    char** names = nullptr;
    char** defaults = nullptr;
    ASSERT_EQ(0, AE_ask_tool_parameters(tool, &n, &names, &defaults));
    ASSERT_EQ(2, n);
    EXPECT_STREQ("b", names[1]);
    EXPECT_STREQ("1", defaults[0]);
    // The mismatch is recorded as an internal error, yet the call still answers 0 and the full
    // parameter count.
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_EQ("inconsistent n 1 and parameterCount 2", pt::internal_errors()[0].text);
    Lines lines = pt::journal_lines();
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("integer_out parameter_count 2", lines[3]);
    EXPECT_EQ("string_array_out parameters 2 a b", lines[4]);
    // The first 1 is the number of values, the second the value. Journalling two defaults here
    // would read past the end of the array.
    EXPECT_EQ("string_array_out default_values 1 1", lines[5]);
    freeStrings(n, names);
    freeStrings(1, defaults);

    // Takes out a with its default 1, the only one left, so b remains without a default.
    ASSERT_EQ(0, AE_remove_tool_parameter(tool, "a", "1"));
    ASSERT_EQ(0, AE_ask_tool_parameters(tool, &n, &names, &defaults));
    ASSERT_EQ(1, n);
    EXPECT_STREQ("b", names[0]);
    freeStrings(n, names);
    SM_free(defaults);  // no defaults left: a null array
}

TEST_F(ToolToolkit, AWrongClassGivesTheLoadCode) {
    tag_t tool = createTool("Editor");
    int rc = AE_set_tool_vendor(NULLTAG, "x");
    EXPECT_NE(0, rc);
    // The answer for a tag that cannot be loaded is the code that the failed load left in the
    // error store.
    EXPECT_EQ(ERROR_store_ask_last_ifail(), rc);
    // Initialising an existing tool again under the name it already has is accepted, and its
    // symbol changes from vi to ed.
    EXPECT_EQ(0, AE_initialize_tool(tool, "ed", "Editor", "2.0", "line editor"));
    char buffer[33];
    ASSERT_EQ(0, AE_ask_tool_symbol_name(tool, buffer));
    EXPECT_STREQ("ed", buffer);
}

}  // namespace
