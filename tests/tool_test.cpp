/*
 * Drives Tool objects against a database and checks what each operation leaves behind: getter
 * values, table rows, error codes, log events and allocated blocks. Tests make a tool through
 * newTool or savedTool, often clear the recorders so that set-up does not count, then act and read
 * the recorders. Tools are unsaved until save is called, which matters because find looks at saved
 * ones. The parameterized suite at the end makes a tool and a dataset type over and over, failing
 * one platform call later each round, until a round finishes before its failing call is reached.
 */
#include "ae_fixture.h"

#include "ae/datasettype.h"
#include "ae/tool.h"
#include "platform/exception.h"
#include "platform/testing.h"
#include "platform/candidate_key.h"
#include "platform/dates.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/workspace_info.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

class ToolTest : public aetest::Database {
protected:
    // The tool is returned unsaved. A failure is only recorded, because a fatal gtest assertion
    // needs a void function, so callers check the pointer themselves before using it.
    Tool* newTool(const char* name, const char* symbol = "vi") {
        Tool* tool = nullptr;
        EXPECT_EQ(status_t::OK, Tool::createInstance(symbol, name, "1.0", "an editor", &tool)) << name;
        return tool;
    }

    // A failed save is recorded but the tool is still returned, so a non-null result alone does
    // not prove that the row was written.
    Tool* savedTool(const char* name) {
        Tool* tool = newTool(name);
        EXPECT_NE(nullptr, tool);
        if (tool) {
            EXPECT_EQ(status_t::OK, tool->save());
        }
        return tool;
    }

    // Takes the getter as a member pointer, so that one helper reads the input and output formats,
    // the parameter names and their default values. The getter hands the array and its strings to
    // the caller, and both are released here.
    static std::vector<std::string> strings(status_t (Tool::*getter)(int*, char***), Tool* tool) {
        int n = 0;
        char** values = nullptr;
        EXPECT_EQ(status_t::OK, (tool->*getter)(&n, &values));
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(values[i]);
            // The string was copied into out just before, so it can go now; the array must outlive
            // the loop because the next element is read from it.
            SM_free(values[i]);
        }
        SM_free(values);
        return out;
    }

    // Reads the tables with SQL instead of asking Tool objects, so it shows what was really
    // written. Table and column names come from the platform's schema calls, and the join on puid
    // narrows the workspace objects to those that also have a Tool row.
    std::vector<std::string> toolNamesInDatabase() {
        int classId = 0, attrId = 0;
        char* table = nullptr;
        char* column = nullptr;
        EXPECT_EQ(0, POM_class_id_of_class("WorkspaceObject", &classId));
        EXPECT_EQ(0, POM_attr_id_of_attr("object_name", "WorkspaceObject", &attrId));
        EXPECT_EQ(0, POM_dbname_of_att(classId, attrId, &table, &column));
        int toolClass = 0, symbolAttr = 0;
        char* toolTable = nullptr;
        char* symbolColumn = nullptr;
        EXPECT_EQ(0, POM_class_id_of_class("Tool", &toolClass));
        EXPECT_EQ(0, POM_attr_id_of_attr("symbol_name", "Tool", &symbolAttr));
        // The query needs only the table from this lookup; the column name comes along with it and
        // is freed with the rest.
        EXPECT_EQ(0, POM_dbname_of_att(toolClass, symbolAttr, &toolTable, &symbolColumn));
        std::vector<std::string> names = rows(std::string("SELECT w.") + column + " FROM " + table + " w JOIN " +
                                              toolTable + " t ON t.puid = w.puid ORDER BY w.puid");
        SM_free(table);
        SM_free(column);
        SM_free(toolTable);
        SM_free(symbolColumn);
        return names;
    }
};

TEST_F(ToolTest, CreationInitialisesTheToolAndPostsTheEvent) {
    Tool* tool = newTool("Editor");
    ASSERT_NE(nullptr, tool);
    EXPECT_TRUE(tool->isNew());
    EXPECT_STREQ("Editor", tool->name());
    EXPECT_STREQ("vi", tool->symbolName());
    EXPECT_STREQ("1.0", tool->toolVersion());
    EXPECT_EQ(nullptr, tool->vendorName());
    EXPECT_EQ(nullptr, tool->siteClassification());
    EXPECT_STREQ("Tool", tool->objectType().getValue());
    EXPECT_STREQ("ApplicationEncapsulation", tool->application());
    int method = 0;
    // A new tool starts with load method 1, one of the two values that setLoadMethod accepts.
    EXPECT_EQ(status_t::OK, tool->askLoadMethod(&method));
    EXPECT_EQ(1, method);
    EXPECT_FALSE(tool->isAShell());
    EXPECT_EQ(NULLTAG, tool->shellToolTag());
    // Holds the comparison's result: nonzero is read as different from the null date, in spite of
    // the variable's name. This shows that a date was set, not which one.
    int same = 0;
    ASSERT_EQ(0, POM_compare_dates(tool->installationDate(), POM_null_date(), &same));
    EXPECT_NE(0, same) << "the installation date is the creation time";

    CandidateKey* key = tool->getCandidateKey();
    ASSERT_NE(nullptr, key);
    EXPECT_STREQ("object_name", key->attributeName());
    char* keyValue = key->valueText();
    EXPECT_STREQ("Editor", keyValue);
    SM_free(keyValue);

    // Creation posts two events with the same number, tag and text, and their order counts: the
    // administration log first, then the application log.
    auto events = pt::log_events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("administration", events[0].log);
    EXPECT_EQ("application", events[1].log);
    for (const auto& e : events) {
        EXPECT_EQ(2000, e.event);
        EXPECT_EQ(tool->tag(), e.tag);
        EXPECT_EQ("Editor", e.text);
    }
}

TEST_F(ToolTest, ATakenNameIsRefusedAndNoSecondToolReachesTheDatabase) {
    Tool* first = savedTool("Editor");
    ASSERT_NE(nullptr, first);
    pt::clear_recorders();
    pt::clear_log_events();
    // Starts as a non-null dummy so that the check for nullptr proves that a refused creation
    // resets the output.
    Tool* second = reinterpret_cast<Tool*>(1);
    EXPECT_EQ(status_t::NOT_OK, Tool::createInstance("emacs", "Editor", "2", "other", &second));
    EXPECT_EQ(nullptr, second);
    auto errors = pt::errors();
    // The recorders were cleared after the first tool was made, so the single error belongs to the
    // refusal.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(9057, errors[0].code);
    EXPECT_TRUE(errors[0].initial);
    EXPECT_EQ(std::vector<std::string>{"Editor"}, errors[0].texts);
    EXPECT_TRUE(pt::log_events().empty()) << "a refused tool is not announced";

    // Whatever the caller saves next, one tool of the name stays.
    TagList all;
    // Had the refused object stayed behind where extent lists it, this loop would save it and the
    // table would show the name twice. The results of save are ignored because the table's content
    // decides.
    ASSERT_EQ(status_t::OK, POMObject::extent("Tool", all));
    for (tag_t t : all.tags()) {
        POMObject* o = nullptr;
        ASSERT_EQ(status_t::OK, Tag(t).object(&o));
        o->save();
    }
    EXPECT_EQ(std::vector<std::string>{"Editor"}, toolNamesInDatabase());
}

TEST_F(ToolTest, FindSeesSavedToolsOnly) {
    Tool* unsaved = newTool("Draft");
    ASSERT_NE(nullptr, unsaved);
    // A nonzero start shows that find writes NULLTAG itself. Finding nothing is no error: the
    // status is OK and only the tag tells.
    tag_t found = 1;
    EXPECT_EQ(status_t::OK, Tool::find("Draft", &found));
    EXPECT_EQ(NULLTAG, found);
    ASSERT_EQ(status_t::OK, unsaved->save());
    EXPECT_EQ(status_t::OK, Tool::find("Draft", &found));
    EXPECT_EQ(unsaved->tag(), found);
    // Names are compared with regard to case. The variable still held the tool's tag, so NULLTAG
    // also shows that a miss overwrites an earlier hit.
    EXPECT_EQ(status_t::OK, Tool::find("draft", &found));
    EXPECT_EQ(NULLTAG, found);
}

TEST_F(ToolTest, FormatsArePlacedAndMoved) {
    // One call to inputFormat: the list before it, the format and index passed, and the list
    // expected after it.
    struct Case {
        std::vector<const char*> start;
        const char* format;
        int index;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, "txt", 3, {"txt"}},                            // any index on an empty list appends
        {{"a"}, "b", 0, {"b", "a"}},                        // index 0 on a one-element list
        {{"a", "b", "c"}, "a", -1, {"b", "c", "a"}},        // a present format moves to the end
        {{"a", "b", "c"}, "c", 0, {"c", "a", "b"}},         // and to the front
        {{"a", "b"}, "x", 2, {"a", "b", "x"}},              // the length is the end
        {{"a", "b"}, "x", 5, {"a", "b", "x"}},              // past the end appends
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case gets a name of its own, T0 to T5, because a second tool of a taken name would
        // be refused.
        Tool* tool = newTool(("T" + std::to_string(i++)).c_str());
        ASSERT_NE(nullptr, tool);
        // Index -1 appends, so the start list ends up in the order written in the table.
        for (const char* f : c.start) ASSERT_EQ(status_t::OK, tool->inputFormat(f, -1));
        EXPECT_EQ(status_t::OK, tool->inputFormat(c.format, c.index));
        EXPECT_EQ(c.expected, strings(&Tool::inputFormats, tool)) << c.format << " at " << c.index;
        // The output list is still empty here, so whatever the index, from -1 to 5, it must end up
        // with just this format. That also shows that the two lists are kept apart.
        EXPECT_EQ(status_t::OK, tool->outputFormat(c.format, c.index));
        EXPECT_EQ(std::vector<std::string>{c.format}, strings(&Tool::outputFormats, tool));
        tool->clearOutputFormats();
    }
}

TEST_F(ToolTest, RemovingAParameterKeepsNamesAndDefaultsPaired) {
    Tool* tool = newTool("Editor");
    ASSERT_NE(nullptr, tool);
    ASSERT_EQ(status_t::OK, tool->addParameter("a", "1"));
    ASSERT_EQ(status_t::OK, tool->addParameter("b", "2"));
    // c shares its default with a, so a removal that searched the defaults for "1" would be
    // caught: it would drop a's value and leave "2", "1" beside the names a and c.
    ASSERT_EQ(status_t::OK, tool->addParameter("c", "1"));
    // The caller's value names b's pair by value; the pair at b's position goes.
    EXPECT_EQ(status_t::OK, tool->removeParameter("b", "1"));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), strings(&Tool::toolParameters, tool));
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), strings(&Tool::defaultValues, tool));

    // An unknown name is refused with 7006, and the defaults must stay untouched although "1"
    // occurs among them.
    EXPECT_EQ(status_t::NOT_OK, tool->removeParameter("zz", "1"));
    EXPECT_EQ(7006, ERROR_store_ask_last_ifail());
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), strings(&Tool::defaultValues, tool));
    EXPECT_EQ(status_t::OK, tool->clearParameters());
    EXPECT_TRUE(strings(&Tool::toolParameters, tool).empty());
    EXPECT_TRUE(strings(&Tool::defaultValues, tool).empty());
}

TEST_F(ToolTest, LoadMethodAndShellFlags) {
    Tool* tool = newTool("Editor");
    ASSERT_NE(nullptr, tool);
    // The values just outside the accepted range of 1 to 2, and a negative one.
    for (int bad : {0, 3, -1}) {
        EXPECT_EQ(status_t::NOT_OK, tool->setLoadMethod(bad)) << bad;
        EXPECT_EQ(9052, ERROR_store_ask_last_ifail());
        EXPECT_TRUE(pt::errors().back().initial);
    }
    for (int good : {1, 2}) {
        EXPECT_EQ(status_t::OK, tool->setLoadMethod(good));
        int method = 0;
        tool->askLoadMethod(&method);
        EXPECT_EQ(good, method);
    }
    ASSERT_EQ(status_t::OK, tool->isAShell(true));
    EXPECT_TRUE(tool->isAShell());
    // Writing the translator flag also clears the shell flag: after isAShell(true),
    // isATranslator(false) leaves both false. Called without an argument, the same names read the
    // flags.
    ASSERT_EQ(status_t::OK, tool->isATranslator(false));
    EXPECT_FALSE(tool->isAShell());
    EXPECT_FALSE(tool->isATranslator());
    ASSERT_EQ(status_t::OK, tool->isATranslator(true));
    EXPECT_TRUE(tool->isATranslator());
    EXPECT_FALSE(tool->isAShell());
}

TEST_F(ToolTest, TheShellToolLoadsWithItsClass) {
    Tool* shell = savedTool("Shell");
    Tool* tool = savedTool("Editor");
    ASSERT_TRUE(shell && tool);
    EXPECT_EQ(nullptr, tool->shellTool());
    ASSERT_EQ(status_t::OK, tool->shellTool(shell->tag()));
    // Compares pointers: the tag must resolve to the object already in the session, not to a
    // second copy of it.
    EXPECT_EQ(shell, tool->shellTool());
}

TEST_F(ToolTest, RenamingAToolNoTypeListsSucceedsCleanly) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    // Empties the store so that the count after the rename is its own. For such an unlisted tool
    // datasetTypes stores 9105, and no such code may remain after a successful rename.
    pt::clear_recorders();
    ASSERT_NE(nullptr, tool->name("Writer"));
    EXPECT_STREQ("Writer", tool->name());
    EXPECT_EQ(0, ERROR_store_count());
    EXPECT_EQ(0, pt::protect_depth());
}

TEST_F(ToolTest, RenamingOntoATakenNameIsRefused) {
    savedTool("Editor");
    Tool* tool = savedTool("Writer");
    ASSERT_NE(nullptr, tool);
    // The setter answers null on refusal, and the old name must survive.
    EXPECT_EQ(nullptr, tool->name("Editor"));
    EXPECT_EQ(9057, ERROR_store_ask_last_ifail());
    EXPECT_STREQ("Writer", tool->name());
}

TEST_F(ToolTest, ARealSearchFailureFailsTheRename) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    // Armed after the save, so that the first enquiry from here on fails. The caller sees 9104 as
    // the last code, not the injected one.
    pt::inject("POM_execute_enquiry", 1, pt::Fail::Code, 515408);
    EXPECT_EQ(nullptr, tool->name("Writer"));
    EXPECT_EQ(9104, ERROR_store_ask_last_ifail());  // the search could not run
    EXPECT_STREQ("Editor", tool->name());
    EXPECT_EQ(0, pt::protect_depth());
}

TEST_F(ToolTest, DatasetTypesAnswers9105WhenNoTypeListsTheTool) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    pt::clear_recorders();
    EXPECT_EQ(nullptr, tool->datasetTypes());
    ASSERT_EQ(1, ERROR_store_count());
    EXPECT_EQ(9105, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(pt::errors()[0].initial);
}

TEST_F(ToolTest, DestroyPostsTheDeletionEvent) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    // Read while the object still exists; after destroy the tag serves to show that it no longer
    // resolves.
    tag_t tag = tool->tag();
    pt::clear_log_events();
    EXPECT_EQ(status_t::OK, tool->destroy());
    // Deletion posts a single event, in the administration log only, where creation posts two.
    auto events = pt::log_events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("administration", events[0].log);
    EXPECT_EQ(2003, events[0].event);
    EXPECT_EQ("Editor", events[0].text);
    tag_t found = 1;
    EXPECT_EQ(status_t::OK, Tool::find("Editor", &found));
    EXPECT_EQ(NULLTAG, found);
    POMObject* gone = nullptr;
    EXPECT_EQ(status_t::NOT_OK, Tag(tag).object(&gone));
}

// The tool's addInfo is its own (the platform calls it while it builds the
// descriptor) and passes the descriptor on to the workspace object's.
struct AddInfoOf : Tool {
    using Tool::addInfo;
};
// A member pointer's type names the class that declares the function, even through a using
// declaration. Were addInfo merely inherited by Tool, the type would name the base class and this
// would not compile.
static_assert(std::is_same<decltype(&AddInfoOf::addInfo), status_t (Tool::*)(WSO_descriptor_s*)>::value,
              "Tool overrides addInfo");

TEST_F(ToolTest, TheInformationDescriptorHoldsTheWorkspaceObjectsRows) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    // Taken before the descriptor is built, so that equality after freeInfo, and again after the
    // failed getInfo, means that nothing stayed allocated.
    long blocks = pt::live_blocks();
    pt::clear_call_log();
    WSO_descriptor_s d{-1, nullptr};
    ASSERT_EQ(status_t::OK, tool->getInfo(&d));
    ASSERT_EQ(WSO_own_rows, d.count);
    ASSERT_NE(nullptr, d.entries);
    EXPECT_STREQ("object_name", d.entries[0].label);
    EXPECT_STREQ("Editor", d.entries[0].value);
    EXPECT_STREQ("an editor", d.entries[1].value);
    EXPECT_STREQ("Tool", d.entries[2].value);
    EXPECT_EQ(std::vector<std::string>{"addInfo " + std::to_string(tool->tag()) + " 17"}, pt::call_log("wso"));
    EXPECT_EQ(status_t::OK, tool->freeInfo(&d));
    EXPECT_EQ(0, d.count);
    EXPECT_EQ(nullptr, d.entries);
    EXPECT_EQ(blocks, pt::live_blocks());

    // A failing addInfo fails the descriptor and leaves nothing allocated.
    pt::inject("WorkspaceObject::addInfo", 1, pt::Fail::Code, 4711);
    EXPECT_EQ(status_t::NOT_OK, tool->getInfo(&d));
    EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
    EXPECT_EQ(0, d.count);
    EXPECT_EQ(nullptr, d.entries);
    EXPECT_EQ(blocks, pt::live_blocks());
}

}  // namespace

namespace {

// A platform call failing at each point in turn (with a code, or NOT_OK and
// nothing stored) in the making of a tool and a dataset type that names it
// with a reference declaration: every step that fails leaves a code on the
// error store for a caller that reads the last one.
class CatalogueCodes : public aetest::Database, public ::testing::WithParamInterface<pt::Fail> {};

// Round n lets the n-th platform call fail. If a clean making took 40 calls, rounds 1 to 40 would
// each hit their failure, and round 41 would end after 40 calls, count as not reached and stop the
// loop.
TEST_P(CatalogueCodes, EveryFailedStepLeavesACode) {
    std::string faults;
    for (int n = 1;; ++n) {
        // The number keeps names apart between rounds, since an earlier round may have saved its
        // tool and a repeated name would be refused.
        const std::string toolName = "Pen" + std::to_string(n), typeName = "Ink" + std::to_string(n);
        ERROR_store_clear();
        const long before = pt::all_calls();
        pt::inject_any(n, GetParam());
        const char* failed = nullptr;
        try {
            Tool* tool = nullptr;
            DatasetType* type = nullptr;
            // The chain stops at the first step that fails and names it. OK with a null object
            // counts as failure too.
            if (Tool::createInstance("vi", toolName.c_str(), "1.0", "an editor", &tool) != status_t::OK || !tool)
                failed = "Tool::createInstance";
            else if (tool->save() != status_t::OK)
                failed = "the tool's save";
            else if (DatasetType::createInstance(typeName.c_str(), tool->tag(), &type) != status_t::OK || !type)
                failed = "DatasetType::createInstance";
            else if (type->addReference("Text", "*.txt", 4096) != status_t::OK)
                failed = "the declaration";
            else if (type->save() != status_t::OK)
                failed = "the type's save";
        } catch (const Vorn::Error::Exception&) {
            // Empty but not null: the check for a missing code skips it, while the clean run would
            // still report it as a failure.
            failed = "";  // a thrown failure carries its code
        }
        // Disarms first, so that a failure still pending cannot strike the calls that follow or
        // the next round.
        pt::clear_faults();
        const bool reached = pt::all_calls() - before >= n;
        // A round that succeeds in spite of its failing call is accepted; only a reported failure
        // without a code is noted. Notes are gathered so that one run lists every such call.
        if (failed && *failed && ERROR_store_ask_last_ifail() == 0)
            faults += "\n  call " + std::to_string(n) + " (" + pt::last_failed_call() + "): " + failed + " without a code";
        if (!reached) {
            EXPECT_EQ(nullptr, failed) << "the clean run failed at " << failed;
            break;
        }
        // Ends the test if the making keeps reaching its failing call, which would otherwise loop
        // forever.
        ASSERT_LT(n, 2000) << "the steps never ran clean";
    }
    EXPECT_EQ("", faults);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CatalogueCodes, ::testing::Values(pt::Fail::Code, pt::Fail::NotOk),
                         [](const ::testing::TestParamInfo<pt::Fail>& info) {
                             // Gives the two instances readable suffixes, as in
                             // Kinds/CatalogueCodes.EveryFailedStepLeavesACode/code.
                             return info.param == pt::Fail::Code ? std::string("code") : std::string("notok");
                         });

}  // namespace
