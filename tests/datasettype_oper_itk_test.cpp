/*
 * Exercises the toolkit functions that edit and query a dataset type's tool entries: references,
 * parameters, pre-actions and post-actions per tool and operation. Tests seed entries directly
 * through the classes, call the toolkit by tag, and compare a text dump of the whole type, so that
 * entry order and untouched neighbours are checked too. Others compare the journal, the log or the
 * error store, which is why recorders are cleared after setup. The last fixture lets the final
 * append of an edit fail and expects the old entry to survive.
 */
#include "descriptor_test_support.h"

#include "ae/datasettype_oper_itk.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_codes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using aetest::dumpType;

// A dataset type whose declarations can be taken away on their own.
class OperType : public aetest::ScratchType {
public:
    // The caller owns the result and keeps it in a unique_ptr. A failure is recorded in the test,
    // yet the object is still returned, so callers need no null check.
    static OperType* make(const char* typeName) {
        OperType* t = new OperType;
        if (t->create() != status_t::OK || t->datasettype_name.assign(typeName) != status_t::OK)
            ADD_FAILURE() << "cannot make a dataset type " << typeName;
        return t;
    }
    // Clearing the pointer after the delete leaves the type with no declaration list at all, the
    // state in which reference names are accepted unchecked.
    void dropDeclarations() {
        delete reference_descriptions;
        reference_descriptions = nullptr;
    }
};

// One tool-data entry to put in place: tool, operation, parameters,
// references with their export flags, pre-action tool and its parameters.
struct Seed {
    // The defaults allow short seeds such as {"Viewer", "Open"}. The tool, operation and
    // pre-action names are kept as plain pointers, so they must outlive the seed, as string
    // literals do. Pre-action parameters are used only when a pre-action tool is given.
    Seed(const char* tool_, const char* op_, std::vector<std::string> params_ = {},
         std::vector<std::pair<std::string, int>> refs_ = {}, const char* pre_ = nullptr,
         std::vector<std::string> preParams_ = {})
        : tool(tool_), op(op_), params(std::move(params_)), refs(std::move(refs_)), pre(pre_),
          preParams(std::move(preParams_)) {}
    const char* tool;
    const char* op;
    std::vector<std::string> params;
    std::vector<std::pair<std::string, int>> refs;
    const char* pre;
    std::vector<std::string> preParams;
};

// Fixture with four saved tools and one dataset type that it leaves unsaved. Entries name their
// tools by text while the toolkit takes tags, so both forms must refer to the same tool.
class ToolOperations : public aetest::Database {
protected:
    void SetUp() override {
        aetest::Database::SetUp();
        editor_ = createTool("Editor");
        viewer_ = createTool("Viewer");
        checker_ = createTool("Checker");
        stamper_ = createTool("Stamper");
        type_.reset(OperType::make("Drawing"));
        // Gives the type an action list with nothing switched on. Without one, the functions that
        // walk the registered actions fail with 9054.
        ASSERT_EQ(status_t::OK, type_->initActions(0));
        // Drops what the setup itself recorded, so that tests can compare complete logs.
        pt::clear_recorders();
    }

    // The type goes before the database closes.
    void TearDown() override {
        type_.reset();
        aetest::Database::TearDown();
    }

    // Creates the tool through the toolkit and saves it through its object. The "run" argument is
    // the same for all the tools; the tests tell them apart by name.
    tag_t createTool(const char* name) {
        tag_t tool = NULLTAG;
        EXPECT_EQ(0, AE_create_tool("run", name, "1", "", &tool));
        POMObject* o = nullptr;
        EXPECT_EQ(status_t::OK, Tag(tool).object(&o));
        if (o) {
            EXPECT_EQ(status_t::OK, o->save());
        }
        return tool;
    }

    // Builds one entry from the inside out: parameters and references go into the parameter
    // description, which is then filed in the entry under the operation's name, and the filled
    // entry is appended to the type. Entries therefore stand in the order of the seed calls. A
    // failed assertion leaves only this function, not the calling test.
    static void seed(DatasetType* type, const Seed& s) {
        OperationDesc* od = new OperationDesc(s.tool);
        ParameterDesc* pd = new ParameterDesc(s.op);
        for (const std::string& p : s.params) ASSERT_EQ(status_t::OK, pd->addParameter(p.c_str()));
        for (const auto& r : s.refs) ASSERT_EQ(status_t::OK, pd->addReference(r.first.c_str(), r.second));
        ASSERT_EQ(status_t::OK, od->addOperationDesc(s.op, pd));
        // The operation name is set on the entry as well as used as the key of its description;
        // the dump shows both, as "op=Open" and "op Open".
        od->operName(s.op);
        if (s.pre) {
            od->preAction(s.pre);
            for (const std::string& p : s.preParams) ASSERT_EQ(status_t::OK, od->addPreActionParameter(p.c_str()));
        }
        ASSERT_EQ(status_t::OK, type->addToolData(od));
    }
    void seed(const Seed& s) { seed(type_.get(), s); }

    // Switches on the given operations for the type. The functions that take no operation code,
    // such as AE_add_tool_ref, work through this list.
    void registerActions(std::vector<AE_action_e> codes) {
        ASSERT_EQ(status_t::OK, type_->setActions(1, static_cast<int>(codes.size()), codes.data()));
    }

    std::string dump() const { return dumpType(*type_); }
    tag_t type() const { return type_->tag(); }
    static std::string t(tag_t tag) { return std::to_string(tag); }
    // Frees the strings before the array that holds them. A null array is accepted even with a
    // positive count, since the loop tests the pointer first.
    static void freeStrings(int n, char** values) {
        for (int i = 0; values && i < n; ++i) SM_free(values[i]);
        SM_free(values);
    }

    tag_t editor_ = NULLTAG, viewer_ = NULLTAG, checker_ = NULLTAG, stamper_ = NULLTAG;
    std::unique_ptr<OperType> type_;
};

// ---- adding references and parameters ----

TEST_F(ToolOperations, AddToolRefRebuildsTheRegisteredOperationsInOrderAtTheEnd) {
    // Open is registered first on purpose, to show that the handling order follows the codes and
    // not the registration.
    registerActions({AE_open, AE_print});
    seed({"Editor", "Open", {"-r"}, {}, "Checker", {"-q"}});
    seed({"Viewer", "Print", {"-p"}, {}});
    // Editor has no Print entry, so one is made with the reference alone. Its Open entry is then
    // rebuilt behind it, while Viewer's entry, seeded second, moves up to the front.
    ASSERT_EQ(0, AE_add_tool_ref(type(), editor_, "KXPART", 1));
    // Print (code 2) is handled before Open (code 3); the rebuilt Open entry
    // keeps its parameters but not its pre-action.
    EXPECT_EQ(
        "entry tool=Viewer op=Print pre=<null> post=<null>\n  op Print p:-p\n  pre \n  post \n"
        "entry tool=Editor op=Print pre=<null> post=<null>\n  op Print r:KXPART=1\n  pre \n  post \n"
        "entry tool=Editor op=Open pre=<null> post=<null>\n  op Open p:-r r:KXPART=1\n  pre \n  post \n",
        dump());
}

TEST_F(ToolOperations, AddToolRefChecksTheDeclarationsOnlyWhenTheTypeHasThem) {
    registerActions({AE_open});
    // One declaration is enough to turn the name check on; from here a reference must match a
    // declared name exactly.
    ASSERT_EQ(status_t::OK, type_->addReference("KXPART", "*.prt", AE_REF_FORMAT_BINARY));
    std::string before = dump();
    EXPECT_EQ(9083, AE_add_tool_ref(type(), editor_, "OTHER", 1));
    EXPECT_EQ(9083, AE_add_tool_ref(type(), editor_, "kxpart", 1));  // exact names
    EXPECT_EQ(before, dump());
    EXPECT_EQ(0, AE_add_tool_ref(type(), editor_, "KXPART", 0));

    // With the list gone, any name is accepted. The KXPART added before stays in front, with its
    // export flag of 0.
    type_->dropDeclarations();
    EXPECT_EQ(0, AE_add_tool_ref(type(), editor_, "ANYTHING", 1));
    EXPECT_NE(std::string::npos, dump().find("op Open r:KXPART=0 r:ANYTHING=1"));
}

TEST_F(ToolOperations, AddToolParamOnAnUnreadableActionListPrintsAndReturnsTheStoredCode) {
    std::unique_ptr<OperType> bare(OperType::make("Bare"));  // no action list at all
    // The message goes to standard output and not to the log recorder, so it has to be captured
    // there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(9054, AE_add_tool_param(bare->tag(), editor_, "-x"));
    EXPECT_EQ("\nError actionRegistered function failed\n", testing::internal::GetCapturedStdout());
}

TEST_F(ToolOperations, ARefusedAdditionStopsAndLeavesTheEntryAsItWas) {
    registerActions({AE_open, AE_print});
    seed({"Editor", "Open", {"-r"}, {}});
    std::string before = dump();
    // Print is handled before Open and Editor has no Print entry, so the unchanged dump also
    // proves that a refused text leaves no empty new entry behind.
    EXPECT_EQ(9081, AE_add_tool_param(type(), editor_, std::string(133, 'p').c_str()));
    EXPECT_EQ(9081, AE_add_tool_oper_param(type(), editor_, AE_open, ""));
    EXPECT_EQ(9083, AE_add_tool_oper_ref(type(), editor_, AE_open, std::string(33, 'r').c_str(), 1));
    EXPECT_EQ(before, dump());
}

TEST_F(ToolOperations, AddToolOperParamDropsThePreActionAndRemoveKeepsIt) {
    seed({"Editor", "Open", {"-r", "-s"}, {}, "Checker", {"-q"}});
    // Removal copies the pre-action and its parameters into the edited entry. The addition below
    // rebuilds the entry without them, so Checker and "-q" both disappear from the dump.
    ASSERT_EQ(0, AE_remove_tool_oper_param(type(), editor_, AE_open, "-s"));
    EXPECT_EQ("entry tool=Editor op=Open pre=Checker post=<null>\n  op Open p:-r\n  pre p:-q\n  post \n", dump());
    ASSERT_EQ(0, AE_add_tool_oper_param(type(), editor_, AE_open, "-w"));
    EXPECT_EQ("entry tool=Editor op=Open pre=<null> post=<null>\n  op Open p:-r p:-w\n  pre \n  post \n", dump());
}

TEST_F(ToolOperations, AddToolOperRefMakesAnEntryAndLogsTheDeclaredNamesOnAMiss) {
    ASSERT_EQ(status_t::OK, type_->addReference("KXPART", "*.prt", AE_REF_FORMAT_BINARY));
    ASSERT_EQ(status_t::OK, type_->addReference("MESH", "*.msh", AE_REF_FORMAT_BINARY));
    // No operation is registered in this test: a function that is given the operation code edits
    // that entry without looking for it among the registered actions. The code AE_openusing
    // belongs to the operation named "Open...".
    ASSERT_EQ(0, AE_add_tool_oper_ref(type(), editor_, AE_openusing, "MESH", 1));
    EXPECT_EQ(
        "decl\tBINARY\t\"KXPART\"\t*.prt\t-1\ndecl\tBINARY\t\"MESH\"\t*.msh\t-1\n"
        "entry tool=Editor op=Open... pre=<null> post=<null>\n  op Open... r:MESH=1\n  pre \n  post \n",
        dump());
    // 9130 of the missing entry was dropped from the store.
    EXPECT_EQ(0, ERROR_store_ask_last_ifail());

    // Clears the recorders so that the comparison sees the lines of the miss alone. The known
    // names are logged in the order they were declared.
    pt::clear_recorders();
    EXPECT_EQ(9083, AE_add_tool_oper_ref(type(), editor_, AE_open, "PDF", 1));
    EXPECT_EQ((Lines{"AE_add_tool_oper_ref failed to find reference type PDF in datasettype Drawing\n",
                     "   known reference types are:-\n", "   KXPART\n", "   MESH\n"}),
              pt::log_lines());
}

// Every function that names an operation refuses a code without one.
TEST_F(ToolOperations, ACodeWithoutAnOperationIsRefused) {
    ASSERT_EQ(status_t::OK, type_->addReference("KXPART", "*.prt", AE_REF_FORMAT_BINARY));
    seed({"Editor", "Open", {"-r"}, {{"KXPART", 1}}, "Checker"});
    // These outputs are shared by the queries below. Their starting values show which queries
    // clear their outputs on failure and which leave them as given.
    int count = 7;
    char** names = nullptr;
    int* flags = nullptr;
    tag_t action = 42;
    // The calls run while the array is being filled, in the order written, so all of them are done
    // before the loop compares a single code. The first case shows that an undeclared reference
    // name is refused before the operation code is looked at. Removing a parameter answers 9150
    // where the others answer 9135.
    struct Case {
        const char* what;
        int rc;
        int expected;
    } cases[] = {
        {"add_tool_oper_ref, checked name first", AE_add_tool_oper_ref(type(), editor_, 5, "OTHER", 1), 9083},
        {"add_tool_oper_ref", AE_add_tool_oper_ref(type(), editor_, 5, "KXPART", 1), 9135},
        {"add_tool_oper_param", AE_add_tool_oper_param(type(), editor_, 5, "-x"), 9135},
        {"ask_tool_oper_refs", AE_ask_tool_oper_refs(type(), editor_, 5, &count, &names, &flags), 9135},
        {"ask_tool_oper_params", AE_ask_tool_oper_params(type(), editor_, 5, &count, &names), 9135},
        {"remove_tool_oper_ref", AE_remove_tool_oper_ref(type(), editor_, 5, "KXPART"), 9135},
        {"remove_tool_oper_param", AE_remove_tool_oper_param(type(), editor_, 5, "-r"), 9150},
        {"add_oper_preaction", AE_add_oper_preaction(type(), editor_, 13, stamper_), 9135},
        {"remove_oper_postaction", AE_remove_oper_postaction(type(), editor_, -1), 9135},
        {"ask_oper_preaction", AE_ask_oper_preaction(type(), editor_, 0, &action), 9135},
        {"add_oper_preaction_param", AE_add_oper_preaction_param(type(), editor_, 1, "-x"), 9135},
        {"ask_oper_postaction_params", AE_ask_oper_postaction_params(type(), editor_, 7, &count, &names), 9135},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.rc) << c.what;
    // The list queries set the count to 0 and the array to null before failing, while the query
    // for an action tool leaves its output at 42.
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, names);
    EXPECT_EQ(42u, action);
    EXPECT_EQ(
        "decl\tBINARY\t\"KXPART\"\t*.prt\t-1\n"
        "entry tool=Editor op=Open pre=Checker post=<null>\n  op Open p:-r r:KXPART=1\n  pre \n  post \n",
        dump());
}

// ---- queries ----

TEST_F(ToolOperations, AskToolOperRefsJournalsItsOutputsOnSuccessOnly) {
    // The two references carry different export flags, so a mix-up between the names and flags
    // arrays would show.
    seed({"Editor", "Open", {"-r"}, {{"KXPART", 1}, {"MESH", 0}}});
    pt::set_journalling(true);
    int count = 0;
    char** names = nullptr;
    int* flags = nullptr;
    ASSERT_EQ(0, AE_ask_tool_oper_refs(type(), editor_, AE_open, &count, &names, &flags));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("KXPART", names[0]);
    EXPECT_STREQ("MESH", names[1]);
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(0, flags[1]);
    freeStrings(count, names);
    SM_free(flags);

    // The pointers still hold the addresses just freed. The failing query must overwrite them with
    // null and not free them again.
    count = 9;
    EXPECT_EQ(9130, AE_ask_tool_oper_refs(type(), viewer_, AE_open, &count, &names, &flags));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, names);
    EXPECT_EQ(nullptr, flags);

    // On success the three outputs are journalled between "routine_call" and "return_value"; on
    // failure the return value follows at once. The 3 is the code of Open.
    std::string ty = t(type()), ed = t(editor_), vw = t(viewer_);
    EXPECT_EQ((Lines{"routine_start AE_ask_tool_oper_refs", "tag_in " + ty, "tag_in " + ed, "integer_in 3",
                     "routine_call", "integer_out no_refs 2", "string_array_out ref_names 2 KXPART MESH",
                     "integer_array_out export_flags 2 1 0", "return_value 0", "routine_end",
                     "routine_start AE_ask_tool_oper_refs", "tag_in " + ty, "tag_in " + vw, "integer_in 3",
                     "routine_call", "return_value 9130", "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolOperations, AskToolOperParamsUsesItsOwnJournalName) {
    seed({"Editor", "Print", {"-p", "-q"}, {}});
    seed({"Viewer", "Print", {}, {}});
    pt::set_journalling(true);
    int count = 0;
    char** params = nullptr;
    ASSERT_EQ(0, AE_ask_tool_oper_params(type(), editor_, AE_print, &count, &params));
    ASSERT_EQ(2, count);
    EXPECT_STREQ("-p", params[0]);
    EXPECT_STREQ("-q", params[1]);
    freeStrings(count, params);
    // An entry without parameters: none, and no failure.
    ASSERT_EQ(0, AE_ask_tool_oper_params(type(), viewer_, AE_print, &count, &params));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, params);
    Lines lines = pt::journal_lines();
    // Each call writes nine lines: the start, two tags, the code, the call mark, two outputs, the
    // return value and the end. The second call's outputs are therefore at 9 + 5 = 14 and 9 + 6 =
    // 15.
    ASSERT_EQ(18u, lines.size());
    EXPECT_EQ("routine_start AE_tool_ask_oper_params", lines[0]);
    EXPECT_EQ("integer_in 2", lines[3]);
    EXPECT_EQ("integer_out no_params 2", lines[5]);
    EXPECT_EQ("string_array_out param_names 2 -p -q", lines[6]);
    EXPECT_EQ("integer_out no_params 0", lines[14]);
    EXPECT_EQ("string_array_out param_names 0", lines[15]);
}

TEST_F(ToolOperations, AFailedArrayAllocationGives1023AndHandsOutNothing) {
    seed({"Editor", "Open", {"-r"}, {{"KXPART", 1}, {"MESH", 0}}});
    pt::set_journalling(true);
    long blocks = pt::live_blocks();
    // The names array, then the flags array after the names were copied.
    for (int nth : {1, 2}) {
        pt::clear_journal();
        // The count starts when the fault is armed, so 1 hits the names array and 2 the flags
        // array.
        pt::inject("SM_alloc_persistent", nth, pt::Fail::Code, 1023);
        int count = 5;
        char** names = nullptr;
        int* flags = nullptr;
        EXPECT_EQ(1023, AE_ask_tool_oper_refs(type(), editor_, AE_open, &count, &names, &flags)) << nth;
        EXPECT_EQ(0, count);
        EXPECT_EQ(nullptr, names);
        EXPECT_EQ(nullptr, flags);
        // When the flags array fails, the names array and both copied names exist already; an
        // unchanged block count means they were given back.
        EXPECT_EQ(blocks, pt::live_blocks()) << nth;
        Lines lines = pt::journal_lines();
        // Five lines lead up to the call mark, so the comment is at index 5, then come the return
        // value and the end. The comment speaks of ref_names in both rounds, also when the flags
        // array was the one that failed.
        ASSERT_EQ(8u, lines.size());
        EXPECT_EQ("comment Failed to allocate memory for the ref_names array", lines[5]);
        EXPECT_EQ("return_value 1023", lines[6]);
        // Removes the fault before the next round arms its own.
        pt::clear_faults();
    }
    pt::clear_journal();
    pt::inject("SM_alloc_persistent", 1, pt::Fail::Code, 1023);
    int count = 5;
    char** params = nullptr;
    EXPECT_EQ(1023, AE_ask_tool_oper_params(type(), editor_, AE_open, &count, &params));
    EXPECT_EQ(nullptr, params);
    EXPECT_EQ("comment Failed to allocate memory for the param_names array", pt::journal_lines()[5]);
}

TEST_F(ToolOperations, ATagOfAnotherClassReturnsTheClassCheckCodeAndJournalsOnlyTheResult) {
    pt::set_journalling(true);
    int count = 3;
    // Gives the names pointer a valid address other than null, so that the check below can see it
    // being cleared.
    char* sentinel[1] = {nullptr};
    char** names = sentinel;
    int* flags = nullptr;
    EXPECT_EQ(POM_wrong_class, AE_ask_tool_oper_refs(editor_, editor_, AE_open, &count, &names, &flags));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, names);
    // Here the type's own tag stands where a tool is expected. The class check fails for the tool
    // argument just as it does for the type argument above.
    EXPECT_EQ(POM_wrong_class, AE_remove_tool_oper_ref(type(), type(), AE_open, "X"));
    EXPECT_EQ(POM_wrong_class, AE_add_tool_oper_param(type(), type(), AE_open, "-x"));
    EXPECT_EQ(POM_wrong_class, AE_add_oper_preaction(type(), editor_, AE_open, type()));
    std::string ty = t(type()), ed = t(editor_);
    // Three of the four calls appear. AE_add_tool_oper_param writes nothing to the journal, even
    // when it fails.
    EXPECT_EQ((Lines{"routine_start AE_ask_tool_oper_refs", "tag_in " + ed, "tag_in " + ed, "integer_in 3",
                     "routine_call", "return_value " + std::to_string(POM_wrong_class), "routine_end",
                     "routine_start AE_remove_tool_oper_ref", "tag_in " + ty, "tag_in " + ty, "integer_in 3",
                     "string_in X", "routine_call", "return_value " + std::to_string(POM_wrong_class),
                     "routine_end", "routine_start AE_add_oper_preaction", "tag_in " + ty, "tag_in " + ed,
                     "integer_in 3", "tag_in " + ty, "routine_call",
                     "return_value " + std::to_string(POM_wrong_class), "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolOperations, NothingIsJournalledWithJournallingOffNorByTheAddFunctions) {
    registerActions({AE_open});
    seed({"Editor", "Open", {"-r"}, {}, "Checker", {"-q"}});
    int count = 0;
    char** values = nullptr;
    tag_t action = NULLTAG;
    // The queries come before the additions, because AE_add_tool_ref rebuilds the Open entry
    // without its pre-action.
    ASSERT_EQ(0, AE_ask_tool_oper_params(type(), editor_, AE_open, &count, &values));
    freeStrings(count, values);
    ASSERT_EQ(0, AE_ask_oper_preaction_params(type(), editor_, AE_open, &count, &values));
    freeStrings(count, values);
    ASSERT_EQ(0, AE_ask_oper_preaction(type(), editor_, AE_open, &action));
    EXPECT_TRUE(pt::journal_lines().empty());

    // From here on journalling is on, so the empty journal at the end is due to the add functions
    // themselves. The name "R" passes because the type has no declarations.
    pt::set_journalling(true);
    ASSERT_EQ(0, AE_add_tool_ref(type(), editor_, "R", 1));
    ASSERT_EQ(0, AE_add_tool_param(type(), editor_, "-a"));
    ASSERT_EQ(0, AE_add_tool_oper_ref(type(), editor_, AE_print, "R", 0));
    ASSERT_EQ(0, AE_add_tool_oper_param(type(), editor_, AE_print, "-b"));
    EXPECT_TRUE(pt::journal_lines().empty());
}

// ---- removing references and parameters ----

TEST_F(ToolOperations, RemoveToolOperRefKeepsTheActionsAndMovesTheEntryToTheEnd) {
    seed({"Editor", "Open", {"-r"}, {{"KXPART", 1}, {"MESH", 1}}, "Checker", {"-q"}});
    seed({"Viewer", "Open", {}, {}});
    pt::set_journalling(true);
    // The entry is replaced by an edited copy appended at the end, which puts Viewer's entry
    // first. Unlike the additions, this copy keeps Checker and "-q".
    ASSERT_EQ(0, AE_remove_tool_oper_ref(type(), editor_, AE_open, "KXPART"));
    EXPECT_EQ(
        "entry tool=Viewer op=Open pre=<null> post=<null>\n  op Open \n  pre \n  post \n"
        "entry tool=Editor op=Open pre=Checker post=<null>\n  op Open p:-r r:MESH=1\n  pre p:-q\n  post \n",
        dump());
    std::string before = dump();
    // The name was removed by the call before, so a second removal finds the entry but not the
    // reference: 9083, and not the 9130 of a missing entry.
    EXPECT_EQ(9083, AE_remove_tool_oper_ref(type(), editor_, AE_open, "KXPART"));
    EXPECT_EQ(9081, AE_remove_tool_oper_param(type(), editor_, AE_open, "-nope"));
    EXPECT_EQ(before, dump());
    // Only the eight lines of the first, successful removal are compared; those of the later calls
    // follow them.
    Lines journal = pt::journal_lines();
    ASSERT_GE(journal.size(), 8u);
    EXPECT_EQ((Lines{"routine_start AE_remove_tool_oper_ref", "tag_in " + t(type()), "tag_in " + t(editor_),
                     "integer_in 3", "string_in KXPART", "routine_call", "return_value 0", "routine_end"}),
              Lines(journal.begin(), journal.begin() + 8));
}

TEST_F(ToolOperations, RemovingFromAMissingEntryStoresAndReturns9130) {
    seed({"Editor", "Open", {"-r"}, {}});
    pt::clear_recorders();
    EXPECT_EQ(9130, AE_remove_tool_oper_ref(type(), viewer_, AE_open, "KXPART"));
    EXPECT_EQ(9130, ERROR_store_ask_last_ifail());
    // Empties the store so that the 9130 of the first call cannot satisfy the second check. The
    // second call has the right tool but an operation without an entry.
    ERROR_store_clear();
    EXPECT_EQ(9130, AE_remove_tool_oper_param(type(), editor_, AE_print, "-r"));
    EXPECT_EQ(9130, ERROR_store_ask_last_ifail());
}

// ---- pre- and post-actions ----

TEST_F(ToolOperations, PreActionsAreSetAskedAndCleared) {
    seed({"Editor", "Open", {"-r"}, {}});
    seed({"Viewer", "Open", {}, {}});
    // Setting an action also replaces the entry by a copy at the end, so Editor's entry moves
    // behind Viewer's. The post-action set next must carry the pre-action over.
    ASSERT_EQ(0, AE_add_oper_preaction(type(), editor_, AE_open, checker_));
    ASSERT_EQ(0, AE_add_oper_postaction(type(), editor_, AE_open, stamper_));
    EXPECT_EQ(
        "entry tool=Viewer op=Open pre=<null> post=<null>\n  op Open \n  pre \n  post \n"
        "entry tool=Editor op=Open pre=Checker post=Stamper\n  op Open p:-r\n  pre \n  post \n",
        dump());
    tag_t action = 99;
    ASSERT_EQ(0, AE_ask_oper_preaction(type(), editor_, AE_open, &action));
    EXPECT_EQ(checker_, action);
    ASSERT_EQ(0, AE_ask_oper_postaction(type(), editor_, AE_open, &action));
    EXPECT_EQ(stamper_, action);
    // An entry without a pre-action is a success with NULLTAG, which differs from a missing entry,
    // answered with 9130 further down.
    ASSERT_EQ(0, AE_ask_oper_preaction(type(), viewer_, AE_open, &action));
    EXPECT_EQ(NULLTAG, action);

    ASSERT_EQ(0, AE_remove_oper_preaction(type(), editor_, AE_open));
    action = 99;
    ASSERT_EQ(0, AE_ask_oper_preaction(type(), editor_, AE_open, &action));
    EXPECT_EQ(NULLTAG, action);
    action = 99;
    EXPECT_EQ(9130, AE_ask_oper_preaction(type(), editor_, AE_print, &action));
    EXPECT_EQ(99u, action);  // left as given on failure
}

TEST_F(ToolOperations, AskOperPreactionJournalsTheOutputAddressAndNoOutput) {
    seed({"Editor", "Open", {}, {}, "Checker"});
    pt::set_journalling(true);
    tag_t action = NULLTAG;
    ASSERT_EQ(0, AE_ask_oper_preaction(type(), editor_, AE_open, &action));
    EXPECT_EQ(checker_, action);
    char address[32];
    // The journal records the address of the output variable, so the expected text has to be made
    // from &action at run time. The longest 64-bit address takes 2 + 16 characters and a
    // terminator, which fits in 32.
    std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(&action));
    // The lookup of the action tool by name is journalled inside.
    EXPECT_EQ((Lines{"routine_start AE_ask_oper_preaction", "tag_in " + t(type()), "tag_in " + t(editor_),
                     "integer_in 3", std::string("pointer_in ") + address, "routine_call",
                     "routine_start AE_find_tool", "string_in Checker", "routine_call", "tag_out tool_tag " + t(checker_),
                     "return_value 0", "routine_end", "return_value 0", "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolOperations, AnActionToolThatDoesNotLoadIsRefusedFirst) {
    seed({"Editor", "Open", {}, {}});
    std::string before = dump();
    // The dataset type's own tag is passed as the action tool, which gives the class check's code
    // and leaves the entry alone.
    EXPECT_EQ(POM_wrong_class, AE_add_oper_preaction(type(), editor_, AE_open, type()));
    EXPECT_EQ(before, dump());
    // Without a matching entry: 9130 stored and returned.
    ERROR_store_clear();
    EXPECT_EQ(9130, AE_add_oper_preaction(type(), viewer_, AE_open, checker_));
    EXPECT_EQ(9130, ERROR_store_ask_last_ifail());
}

TEST_F(ToolOperations, AnEntryFoundWithoutRegardToCaseIsNotReplacedUnderAnotherName) {
    // The operation is stored in lower case, while the name that belongs to AE_open is "Open".
    seed({"Editor", "open", {"-r"}, {}});
    std::string before = dump();
    // Found as "open", but the stored entry of exactly "Open" does not exist.
    EXPECT_EQ(9134, AE_add_oper_preaction(type(), editor_, AE_open, checker_));
    EXPECT_EQ(before, dump());
    tag_t action = 5;
    // A query needs only the lookup that ignores case, so it succeeds where the replacement above
    // was refused.
    EXPECT_EQ(0, AE_ask_oper_preaction(type(), editor_, AE_open, &action));
    EXPECT_EQ(NULLTAG, action);
}

TEST_F(ToolOperations, WithEntriesDifferingInCaseTheExactOneIsEdited) {
    // The lower-case entry stands first, so an edit that took the first match regardless of case
    // would change the wrong one.
    seed({"Editor", "open", {"-lower"}, {}});
    seed({"Editor", "Open", {"-upper"}, {}});
    ASSERT_EQ(0, AE_add_oper_preaction(type(), editor_, AE_open, checker_));
    EXPECT_EQ(
        "entry tool=Editor op=open pre=<null> post=<null>\n  op open p:-lower\n  pre \n  post \n"
        "entry tool=Editor op=Open pre=Checker post=<null>\n  op Open p:-upper\n  pre \n  post \n",
        dump());
    // A second kind of edit must pick the same entry: "-v" appears under "Open" and the pre-action
    // list of "open" stays empty.
    ASSERT_EQ(0, AE_add_oper_preaction_param(type(), editor_, AE_open, "-v"));
    EXPECT_NE(std::string::npos, dump().find("op Open p:-upper\n  pre p:-v\n"));
    EXPECT_NE(std::string::npos, dump().find("op open p:-lower\n  pre \n"));
}

TEST_F(ToolOperations, ActionParametersNeedAnActionToolAndAValidText) {
    seed({"Editor", "Open", {}, {}});
    std::string before = dump();
    // Without an action tool there is nothing for a parameter to belong to: adding to the
    // pre-action gives 9078, removing from the post-action 9076.
    EXPECT_EQ(9078, AE_add_oper_preaction_param(type(), editor_, AE_open, "-q"));
    EXPECT_EQ(9076, AE_remove_oper_postaction_param(type(), editor_, AE_open, "-q"));
    EXPECT_EQ(before, dump());

    ASSERT_EQ(0, AE_add_oper_preaction(type(), editor_, AE_open, checker_));
    ASSERT_EQ(0, AE_add_oper_preaction_param(type(), editor_, AE_open, "-q"));
    // Taken again, because the entry now has a tool and one parameter that the two refused calls
    // must preserve.
    before = dump();
    EXPECT_EQ(9081, AE_add_oper_preaction_param(type(), editor_, AE_open, std::string(133, 'x').c_str()));
    EXPECT_EQ(9081, AE_remove_oper_preaction_param(type(), editor_, AE_open, "-absent"));
    EXPECT_EQ(before, dump());
    // Removing the last parameter leaves the action tool in place.
    ASSERT_EQ(0, AE_remove_oper_preaction_param(type(), editor_, AE_open, "-q"));
    EXPECT_NE(std::string::npos, dump().find("pre=Checker"));

    ASSERT_EQ(0, AE_add_oper_postaction(type(), editor_, AE_open, stamper_));
    ASSERT_EQ(0, AE_add_oper_postaction_param(type(), editor_, AE_open, "-s"));
    EXPECT_NE(std::string::npos, dump().find("post p:-s\n"));
}

TEST_F(ToolOperations, ParametersOfAClearedPreActionComeBackWithTheNextTool) {
    seed({"Editor", "Open", {}, {}, "Checker", {"-q", "-v"}});
    // This takes away the tool but not the list of parameters, which stays in the entry unseen
    // until another tool is set.
    ASSERT_EQ(0, AE_remove_oper_preaction(type(), editor_, AE_open));
    EXPECT_NE(std::string::npos, dump().find("pre=<null>"));
    ASSERT_EQ(0, AE_add_oper_preaction(type(), editor_, AE_open, stamper_));
    int count = 0;
    char** params = nullptr;
    ASSERT_EQ(0, AE_ask_oper_preaction_params(type(), editor_, AE_open, &count, &params));
    // Stamper was added without parameters, so both of these were left behind by Checker, still in
    // their order.
    ASSERT_EQ(2, count);
    EXPECT_STREQ("-q", params[0]);
    EXPECT_STREQ("-v", params[1]);
    freeStrings(count, params);
    EXPECT_NE(std::string::npos, dump().find("pre=Stamper"));
}

TEST_F(ToolOperations, AskActionParamsKeepsTheCallersArrayUnlessThereAreSome) {
    seed({"Editor", "Open", {}, {}, "Checker", {"-q"}});
    seed({"Viewer", "Open", {}, {}});
    pt::set_journalling(true);
    // Marks the caller's array. These queries leave the pointer alone when there is nothing to
    // hand out, whereas AE_ask_tool_oper_refs sets it to null.
    char* sentinel[1] = {nullptr};
    int count = 4;
    char** params = sentinel;
    // No post-action description: no parameters, no failure.
    ASSERT_EQ(0, AE_ask_oper_postaction_params(type(), editor_, AE_open, &count, &params));
    EXPECT_EQ(0, count);
    EXPECT_EQ(sentinel, params);
    count = 4;
    // Print has no entry for Editor. The count is still set to 0, so a caller that loops over the
    // count does not touch the array.
    EXPECT_EQ(9130, AE_ask_oper_preaction_params(type(), editor_, AE_print, &count, &params));
    EXPECT_EQ(0, count);
    EXPECT_EQ(sentinel, params);
    // The first call with something to return replaces the marker by an allocated array; only that
    // array is freed.
    ASSERT_EQ(0, AE_ask_oper_preaction_params(type(), editor_, AE_open, &count, &params));
    ASSERT_EQ(1, count);
    EXPECT_STREQ("-q", params[0]);
    freeStrings(count, params);
    Lines lines = pt::journal_lines();
    std::string ty = t(type()), ed = t(editor_);
    EXPECT_EQ((Lines{"routine_start AE_ask_oper_postaction_params", "tag_in " + ty, "tag_in " + ed, "integer_in 3",
                     "routine_call", "integer_out no_params 0", "string_array_out param_names 0", "return_value 0",
                     "routine_end", "routine_start AE_ask_oper_preaction_params", "tag_in " + ty, "tag_in " + ed,
                     "integer_in 2", "routine_call", "return_value 9130", "routine_end",
                     "routine_start AE_ask_oper_preaction_params", "tag_in " + ty, "tag_in " + ed, "integer_in 3",
                     "routine_call", "integer_out no_params 1", "string_array_out param_names 1 -q",
                     "return_value 0", "routine_end"}),
              lines);
}

// ---- a failed append never loses the stored entry ----

class FailedAppend : public ToolOperations {
protected:
    // Runs `op` once on a twin of the type to count its appends, then again
    // on the type itself with the last of them (the append to the tool data)
    // failing. *before receives the type's tool data before the second run.
    template <class Op>
    int runWithLastAppendFailing(const std::vector<Seed>& seeds, std::string* before, Op op) {
        // The twin must match the type in its registered action and its seeds, or the number of
        // appends counted on it would not fit the second run.
        std::unique_ptr<OperType> twin(OperType::make("Twin"));
        EXPECT_EQ(status_t::OK, twin->initActions(0));
        AE_action_e codes[] = {AE_open};
        EXPECT_EQ(status_t::OK, twin->setActions(1, 1, codes));
        EXPECT_EQ(status_t::OK, type_->setActions(1, 1, codes));
        for (const Seed& s : seeds) {
            seed(twin.get(), s);
            seed(s);
        }
        *before = dump();
        // The count is read as a difference, because seeding the entries has already made appends
        // of its own.
        int start = pt::calls("OrderedCollection::append");
        EXPECT_EQ(0, op(twin->tag()));
        int appends = pt::calls("OrderedCollection::append") - start;
        // If the run on the twin made four appends, the fourth one on the real type fails. By then
        // the new entry is built and only its storing is left.
        pt::inject("OrderedCollection::append", appends, pt::Fail::Code, 9127);
        return op(type());
    }
};

TEST_F(FailedAppend, RebuildingAnEntryReturnsTheCodeAndKeepsTheOldEntry) {
    // Two entries are seeded so that the dump also shows a lost or reordered neighbour.
    std::vector<Seed> seeds = {{"Viewer", "Open", {"-v"}}, {"Editor", "Open", {"-r"}, {{"KXPART", 1}}, "Checker"}};
    struct Case {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer; the
        // type and the editor tag are passed in instead.
        int (*op)(tag_t type, tag_t editor);
        bool reported;  // a rebuilt entry also goes to the internal-error report
    } cases[] = {
        {"add_tool_oper_param", [](tag_t ty, tag_t ed) { return AE_add_tool_oper_param(ty, ed, AE_open, "-w"); }, true},
        {"add_tool_ref", [](tag_t ty, tag_t ed) { return AE_add_tool_ref(ty, ed, "MESH", 1); }, true},
        {"remove_tool_oper_ref", [](tag_t ty, tag_t ed) { return AE_remove_tool_oper_ref(ty, ed, AE_open, "KXPART"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new type, since seeds and edits of the case before would
        // otherwise add up.
        type_.reset(OperType::make("Drawing"));
        ASSERT_EQ(status_t::OK, type_->initActions(0));
        pt::clear_recorders();
        tag_t ed = editor_;
        std::string before;
        int rc = runWithLastAppendFailing(seeds, &before, [&](tag_t ty) { return c.op(ty, ed); });
        EXPECT_EQ(9127, rc);
        EXPECT_EQ(before, dump());
        std::vector<pt::Note> reports = pt::internal_errors();
        // The additions report the failed append internally as well as returning its code; the
        // removal only returns it.
        if (c.reported) {
            ASSERT_EQ(1u, reports.size());
            EXPECT_EQ("Error adding operationdesc class", reports[0].text);
        } else {
            EXPECT_TRUE(reports.empty());
        }
        pt::clear_faults();
    }
}

TEST_F(FailedAppend, SettingAnActionReturnsTheCodeAndKeepsTheOldEntry) {
    std::string before;
    tag_t ed = editor_, checker = checker_;
    int rc = runWithLastAppendFailing({{"Editor", "Open", {"-r"}}}, &before,
                                      [&](tag_t ty) { return AE_add_oper_preaction(ty, ed, AE_open, checker); });
    EXPECT_EQ(9127, rc);
    EXPECT_EQ(before, dump());
    // Makes sure that the equal dumps mean something: the stored entry had no pre-action before,
    // so it has none after the failure.
    EXPECT_NE(std::string::npos, before.find("pre=<null>"));
}

}  // namespace
