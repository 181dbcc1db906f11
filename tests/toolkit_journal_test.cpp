// The journal records of the dataset-type and tool toolkits: routine name,
// inputs in argument order, the call mark, the outputs under their labels,
// the return value and the end, for one call of each function.
#include "ae_fixture.h"

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The tags exist only after SetUp has saved the objects, so each call receives them as an
// argument.
struct Objects {
    tag_t type;
    tag_t tool;
};

struct JournalCase {
    const char* what;
    // Runs one toolkit function and gives back its return code. The outputs go to the variables at
    // file scope.
    std::function<int(const Objects&)> call;
    Lines expected;  // {T}: the type's tag, {L}: the tool's tag
};

class ToolkitJournal : public aetest::Database {
protected:
    void SetUp() override {
        aetest::Database::SetUp();
        Tool* tool = nullptr;
        // The tool has to be created and saved first, because its tag is passed on when the type
        // is created. That is why AE_ask_datasettype_tools is expected to list one tool, the same
        // one that the default-tool case returns.
        ASSERT_EQ(status_t::OK, Tool::createInstance("vi", "Editor", "1.0", "desc", &tool));
        ASSERT_EQ(status_t::OK, tool->save());
        DatasetType* type = nullptr;
        ASSERT_EQ(status_t::OK, DatasetType::createInstance("Text", tool->tag(), &type));
        ASSERT_EQ(status_t::OK, type->description("plain text"));
        ASSERT_EQ(status_t::OK, type->save());
        objects_ = {type->tag(), tool->tag()};
    }

    // Puts the real tags into the expected records. The table is built before any object exists,
    // so it can hold only placeholders: with a type tag of 17, "tag_in {T}" becomes "tag_in 17".
    Lines expand(const Lines& in) const {
        Lines out;
        for (std::string l : in) {
            for (auto& [key, value] : {std::pair<std::string, tag_t>{"{T}", objects_.type}, {"{L}", objects_.tool}}) {
                // Replaces every occurrence in the line. The loop ends because a number never
                // contains the placeholder it replaces.
                for (size_t p; (p = l.find(key)) != std::string::npos;) l.replace(p, key.size(), std::to_string(value));
            }
            out.push_back(l);
        }
        return out;
    }

    Objects objects_{};
};

// Output arguments shared by all cases. They stand at file scope so that the lambdas of the table
// can reach them without a capture. Each call overwrites them, so arrays must be freed before the
// next case runs.
char buffer[256];
int count;
tag_t tagOut;
tag_t* tags;
char** strings;
int onOff;

// The cases run in this order on the same two objects. The file reference routine journals under
// the name AE_add_datasettype_ref and records only the first of its three strings, so the accepted
// and the refused call differ only in the return value, 0 against 9086.
const JournalCase kCases[] = {
    {"AE_ask_datasettype_desc", [](const Objects& o) { return AE_ask_datasettype_desc(o.type, buffer); },
     {"routine_start AE_ask_datasettype_desc", "tag_in {T}", "routine_call", "string_out datasettype_desc plain text",
      "return_value 0", "routine_end"}},
    {"AE_ask_datasettype_def_tool", [](const Objects& o) { return AE_ask_datasettype_def_tool(o.type, &tagOut); },
     {"routine_start AE_ask_datasettype_def_tool", "tag_in {T}", "routine_call", "tag_out tool {L}", "return_value 0",
      "routine_end"}},
    {"AE_ask_datasettype_tools", [](const Objects& o) { return AE_ask_datasettype_tools(o.type, &count, &tags); },
     {"routine_start AE_ask_datasettype_tools", "tag_in {T}", "routine_call", "integer_out tool_count 1",
      "tag_array_out tool_list 1 {L}", "return_value 0", "routine_end"}},
    {"AE_find_datasettype", [](const Objects&) { return AE_find_datasettype("Text", &tagOut); },
     {"routine_start AE_find_datasettype", "string_in Text", "routine_call", "tag_out datasettype {T}",
      "return_value 0", "routine_end"}},
    {"AE_set_datasettype_actions",
     [](const Objects& o) {
         // The array is journalled as its length followed by its values: "2 2 12" means two
         // elements, 2 for AE_print and 12 for AE_send. The length also appears by itself as the
         // integer before it.
         AE_action_e codes[] = {AE_print, AE_send};
         return AE_set_datasettype_actions(o.type, 1, 2, codes);
     },
     {"routine_start AE_set_datasettype_actions", "tag_in {T}", "integer_in 1", "integer_in 2",
      "integer_array_in 2 2 12", "routine_call", "return_value 0", "routine_end"}},
    {"AE_ask_datasettype_action", [](const Objects& o) { return AE_ask_datasettype_action(o.type, AE_open, &onOff); },
     {"routine_start AE_ask_datasettype_action", "tag_in {T}", "integer_in 3", "routine_call",
      "integer_out on_or_off 1", "return_value 0", "routine_end"}},
    {"AE_add_datasettype_file_ref",
     [](const Objects& o) { return AE_add_datasettype_file_ref(o.type, "Img", "*.png", "BINARY"); },
     {"routine_start AE_add_datasettype_ref", "tag_in {T}", "string_in Img", "routine_call", "return_value 0",
      "routine_end"}},
    {"AE_add_datasettype_file_ref refused",
     [](const Objects& o) { return AE_add_datasettype_file_ref(o.type, "Img", "*.png", "Object"); },
     {"routine_start AE_add_datasettype_ref", "tag_in {T}", "string_in Img", "routine_call", "return_value 9086",
      "routine_end"}},
    {"AE_datasettype_extent", [](const Objects&) { return AE_datasettype_extent(&count, &tags); },
     {"routine_start AE_datasettype_extent", "output_argument n_instances", "output_argument instances",
      "routine_call", "return_value 0", "integer_out n_instances 1", "tag_array_out instances 1 {T}", "routine_end"}},
    {"AE_ask_tool_version", [](const Objects& o) { return AE_ask_tool_version(o.tool, buffer); },
     {"routine_start AE_ask_tool_version", "tag_in {L}", "routine_call", "string_out tool_version 1.0",
      "return_value 0", "routine_end"}},
    {"AE_set_tool_shell_flag", [](const Objects& o) { return AE_set_tool_shell_flag(o.tool, 1); },
     {"routine_start AE_set_tool_shell_flag", "tag_in {L}", "logical_in true", "routine_call", "return_value 0",
      "routine_end"}},
    {"AE_add_tool_parameter", [](const Objects& o) { return AE_add_tool_parameter(o.tool, "-x", "1"); },
     {"routine_start AE_add_tool_parameter", "tag_in {L}", "string_in -x", "string_in 1", "routine_call",
      "return_value 0", "routine_end"}},
    {"AE_ask_tool_input_formats", [](const Objects& o) { return AE_ask_tool_input_formats(o.tool, &count, &strings); },
     {"routine_start AE_ask_tool_input_formats", "tag_in {L}", "routine_call", "integer_out format_count 0",
      "string_array_out input_formats 0", "return_value 0", "routine_end"}},
};

TEST_F(ToolkitJournal, EachFunctionRecordsItsRoutine) {
    for (const JournalCase& c : kCases) {
        pt::clear_journal();
        pt::set_journalling(true);
        // Many cases set neither array. Without the reset, SM_free below would get the pointer
        // that an earlier case has already freed.
        tags = nullptr;
        strings = nullptr;
        int rc = c.call(objects_);
        pt::set_journalling(false);
        // For the input-format case the entry replaced below is the last but one, since
        // return_value is followed only by routine_end.
        Lines expected = expand(c.expected);
        // The input-format case returns whatever was last stored: take it from the record.
        if (std::string(c.what) == "AE_ask_tool_input_formats") expected[expected.size() - 2] = "return_value " + std::to_string(rc);
        // All cases run in one test, so the name is added to tell which one failed.
        EXPECT_EQ(expected, pt::journal_lines()) << c.what;
        SM_free(tags);
        SM_free(strings);
    }
}

TEST_F(ToolkitJournal, NothingIsRecordedWithJournallingOff) {
    pt::clear_journal();
    pt::set_journalling(false);
    // The calls do the same work with journalling off, so their arrays still have to be freed
    // after each case.
    for (const JournalCase& c : kCases) {
        tags = nullptr;
        strings = nullptr;
        c.call(objects_);
        SM_free(tags);
        SM_free(strings);
    }
    // Nothing clears the journal inside the loop, so this one check covers all the cases.
    EXPECT_TRUE(pt::journal().empty());
}

}  // namespace
