// Tool data of a dataset type: the OperationDesc and ParameterDesc classes
// and the dataset type's operations on its entries.
#include "descriptor_test_support.h"

#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/testing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace aetest;

namespace {

// Adds nothing to DescriptorDir; it gives these tests a suite name of their own.
class ToolData : public DescriptorDir {};

// An entry for one tool and one operation, as the toolkit makes it.
OperationDesc* makeEntry(const char* tool, const char* op, const char* param = nullptr) {
    // The caller owns the new entry until addToolData or insertToolData accepts it; a refused
    // entry must be deleted by the caller.
    OperationDesc* od = new OperationDesc(tool);
    // The operation is recorded twice: here as the entry's own name, and below as the key of its
    // parameter map. Lookups on the dataset type need both to agree.
    od->operName(op);
    ParameterDesc* pd = new ParameterDesc(op);
    if (param) {
        EXPECT_EQ(status_t::OK, pd->addParameter(param));
    }
    // On success the entry takes over pd, so it is not deleted here.
    EXPECT_EQ(status_t::OK, od->addOperationDesc(op, pd));
    return od;
}

// Writes each entry as "tool/operation" in list order, so that one comparison checks both content
// and position. The type must have a tool list, since tools() is used without a null check.
std::vector<std::string> entryNames(const ScratchType& t) {
    std::vector<std::string> out;
    for (int i = 0; i < t.tools()->count(); ++i) {
        const OperationDesc* od = static_cast<const OperationDesc*>(t.tools()->at(i));
        out.push_back(takeString(od->toolName()) + "/" + takeString(od->operName()));
    }
    return out;
}

}  // namespace

TEST(ParameterDescClass, ParametersAreOneTo132CharactersWithoutDuplicates) {
    // A plain TEST has no fixture to prepare the platform, so it resets the recorded state itself.
    pt::reset();
    ParameterDesc pd("Open");
    EXPECT_STREQ("Parameters for Open", pd.name());
    // The longest accepted text; 133 characters are refused further down.
    EXPECT_EQ(status_t::OK, pd.addParameter(std::string(132, 'a').c_str()));
    EXPECT_EQ(status_t::OK, pd.addParameter("-p"));
    // Adding a duplicate answers OK and leaves the list as it was, so the log line is the only
    // sign of it. The level is raised to 1 around this one call and put back at once, because it
    // is global.
    MACH__checking_level = 1;
    EXPECT_EQ(status_t::OK, pd.addParameter("-p"));
    MACH__checking_level = 0;
    bool logged = false;
    for (const std::string& l : pt::log_lines())
        if (l.find("Attempting to add a duplicate parameter -p to tool Open") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);

    for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
        // Puts an unrelated error in the store first. Finding a single entry afterwards shows that
        // the refusal replaces what was there instead of adding to it.
        ERROR_store(3, 1234);
        EXPECT_EQ(status_t::NOT_OK, pd.addParameter(bad));
        ASSERT_EQ(1u, pt::errors().size());
        EXPECT_EQ(9081, pt::errors()[0].code);
        EXPECT_TRUE(pt::errors()[0].initial);
    }
    EXPECT_TRUE(pt::errors()[0].texts.empty() || pt::errors()[0].texts[0].empty());
    EXPECT_EQ(status_t::NOT_OK, pd.addParameter(std::string(133, 'a').c_str()));
    // The dump writes "p:" before each parameter, in list order. One -p shows that the duplicate
    // was not stored, and neither were the refused texts.
    EXPECT_EQ("p:" + std::string(132, 'a') + " p:-p", dumpParameters(&pd));

    EXPECT_EQ(status_t::OK, pd.removeParameter("-p"));
    // Removing a text that is no longer there fails with 9081, the same code as adding a bad one.
    EXPECT_EQ(status_t::NOT_OK, pd.removeParameter("-p"));
    EXPECT_EQ(9081, pt::errors().back().code);
    EXPECT_EQ(nullptr, pd.findParameter("-p"));
    // The object found belongs to the caller, hence the unique_ptr.
    std::unique_ptr<EIMObject> found(pd.findParameter(std::string(132, 'a').c_str()));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(std::string(132, 'a'), static_cast<CollectibleChars*>(found.get())->asCharPointer());
}

TEST(ParameterDescClass, AReferenceKeepsItsFirstExportFlag) {
    pt::reset();
    ParameterDesc pd("Open");
    EXPECT_EQ(status_t::OK, pd.addReference("Text", 1));
    // Answers OK but changes nothing: the dump further down still shows Text=1.
    EXPECT_EQ(status_t::OK, pd.addReference("Text", 0));
    EXPECT_EQ(status_t::OK, pd.addReference(std::string(32, 'r').c_str(), 0));
    // Reference names end at 32 characters, far shorter than parameters, and have their own code.
    EXPECT_EQ(status_t::NOT_OK, pd.addReference(std::string(33, 'r').c_str(), 0));
    EXPECT_EQ(9083, pt::errors().back().code);
    EXPECT_TRUE(pt::errors().back().initial);
    EXPECT_EQ("r:Text=1 r:" + std::string(32, 'r') + "=0", dumpParameters(&pd));
    std::unique_ptr<EIMObject> found(pd.findReference("Text"));
    ASSERT_NE(nullptr, found);
    // A reference is handed out as an integer object: its value is the export flag and its name is
    // the reference's name.
    EXPECT_EQ(1, static_cast<CollectibleInt*>(found.get())->value());
    EXPECT_STREQ("Text", found->name());
    EXPECT_EQ(status_t::OK, pd.removeReference("Text"));
    EXPECT_EQ(status_t::NOT_OK, pd.removeReference("Text"));
    EXPECT_EQ(nullptr, pd.findReference(nullptr));
}

TEST(ParameterDescClass, TheBlockTextMarksOnlyFlagOneAsExported) {
    pt::reset();
    ParameterDesc pd("Open");
    pd.addParameter("-print");
    pd.addReference("Text", 1);
    // Only the exact value 1 prints as Export, so 2 does not, although it is nonzero. The blanks
    // in its place are as wide as "Export ", which keeps the names aligned.
    pd.addReference("Other", 2);
    EXPECT_EQ("{\n\tParameters\t{\n\t\t\"-print\"\n\t}\n\n\tReferences\t{\n\t\tExport \"Text\"\n\t\t       \"Other\"\n\t}\n}\n",
              takeString(pd.asString()));
    // The constructor taking a pointer copies both lists and the name.
    ParameterDesc copy(&pd);
    EXPECT_EQ(takeString(pd.asString()), takeString(copy.asString()));
    EXPECT_STREQ("Parameters for Open", copy.name());
}

TEST_F(ToolData, AFailedLoadRefusesTheListsButKeepsWhatWasRead) {
    // The Parameters block is complete; the unknown word after it makes the load fail, and the
    // outer brace stays open. Parsing the file still succeeds, so the failure is load's own.
    writeFile(pathOf("P.des"), "{ Parameters { -a -b } Bogus");
    OSFile file(pathOf("P.des").c_str(), 2, 4096);
    ASSERT_EQ(status_t::OK, file.parse());
    ParameterDesc pd("Open");
    EXPECT_EQ(status_t::NOT_OK, pd.load(&file));
    file.stopParsing();
    // Drops what the failed load stored, so that the codes read next come from the two getters.
    pt::clear_recorders();
    EXPECT_EQ(nullptr, pd.parameters());
    EXPECT_EQ(nullptr, pd.references());
    // Two refusals leave one code, because each is stored as an initial error and replaces the one
    // before.
    EXPECT_EQ((std::vector<int>{9076}), storedCodes());
    EXPECT_TRUE(pt::errors()[0].initial);
    // The elements read before the failure are still held.
    EXPECT_NE(nullptr, std::strstr(takeString(pd.asString()).c_str(), "\"-b\""));
}

// Long lists are checked for duplicates through an index made once they
// grow past a few elements and dropped by a removal: the first of each text
// stays, in the order read, on both sides of that point, with quoted tokens
// (blanks inside) among them.
TEST_F(ToolData, LongListsKeepTheFirstOfEachTextInOrder) {
    // These vectors model the expected result: the first occurrence of each text, in reading
    // order. flags runs parallel to refs, so both must be edited together.
    std::vector<std::string> params, refs;
    std::vector<int> flags;
    std::string block = "{ Parameters {";
    // text is the bare value and token is how the file spells it. The model compares by text, so a
    // quoted and an unquoted spelling count as the same parameter.
    auto param = [&](const std::string& text, const std::string& token) {
        block += " " + token;
        if (std::find(params.begin(), params.end(), text) == params.end()) params.push_back(text);
    };
    for (int i = 0; i < 30; ++i) {
        char p[16];
        std::snprintf(p, sizeof p, "-p%02d", i);
        // Every third one is quoted, starting with -p00. It is repeated bare, while -p08 is first
        // written bare and repeated in quotes, so duplicates are met across both spellings.
        param(p, i % 3 ? std::string(p) : "\"" + std::string(p) + "\"");
        // Repeats of early and late texts, before and after the index is made.
        if (i == 4 || i == 8 || i == 9 || i == 20) param("-p00", "-p00");
        if (i == 12 || i == 29) param("-p08", "\"-p08\"");
        // The second one is a repeat. In all 38 tokens are written and 31 parameters remain: -p00
        // to -p29 and this one, which stands after -p10.
        if (i == 10 || i == 25) param("-a b", "\"-a b\"");
    }
    block += " } References {";
    // The flag is kept only for the first occurrence, as the description is expected to do.
    auto ref = [&](const std::string& name, bool exported) {
        block += std::string(exported ? " Export " : " ") + "\"" + name + "\"";
        if (std::find(refs.begin(), refs.end(), name) == refs.end()) {
            refs.push_back(name);
            flags.push_back(exported ? 1 : 0);
        }
    };
    for (int i = 0; i < 20; ++i) {
        ref("Ref" + std::to_string(i), i % 2 == 0);
        // Ref1 was first written without Export, so its flag must stay 0 although the repeats
        // carry the word.
        if (i == 3 || i == 9 || i == 15) ref("Ref1", true);
        // The opposite case: Ref12 was first exported, so the plain repeat must not clear its
        // flag.
        if (i == 12) ref("Ref12", false);
    }
    block += " } }";
    writeFile(pathOf("L.des"), block);
    OSFile file(pathOf("L.des").c_str(), 2, 4096);
    ASSERT_EQ(status_t::OK, file.parse());
    ParameterDesc pd("Open");
    ASSERT_EQ(status_t::OK, pd.load(&file));
    file.stopParsing();
    // Captures the vectors by reference, so calling it again after they are edited gives the new
    // expectation. Parameters come before references, as in the dump, and substr drops the leading
    // blank.
    auto expected = [&]() {
        std::string out;
        for (const std::string& p : params) out += " p:" + p;
        for (size_t i = 0; i < refs.size(); ++i) out += " r:" + refs[i] + "=" + std::to_string(flags[i]);
        return out.substr(1);
    };
    EXPECT_EQ(expected(), dumpParameters(&pd));

    // A removal, then adds of the removed text (appended again) and of texts
    // still held (refused as duplicates), on a list long enough for the index.
    ASSERT_EQ(status_t::OK, pd.removeParameter("-p03"));
    params.erase(std::find(params.begin(), params.end(), "-p03"));
    // The 30 remaining parameters become 32: -p03 returns once, at the end, and -new follows it.
    // The others, including the second -p03, are already held and answer OK without being added.
    for (const char* p : {"-p00", "-p03", "-p29", "-p03", "-a b", "-new"}) {
        ASSERT_EQ(status_t::OK, pd.addParameter(p));
        if (std::find(params.begin(), params.end(), p) == params.end()) params.push_back(p);
    }
    ASSERT_EQ(status_t::OK, pd.removeReference("Ref0"));
    // Ref0 is the first element, so the front of both vectors goes.
    refs.erase(refs.begin());
    flags.erase(flags.begin());
    // Ref0 was read as exported, but after its removal nothing of that is kept: it comes back at
    // the end with flag 0.
    for (const char* r : {"Ref0", "Ref19", "Ref0", "Ref1"}) {
        ASSERT_EQ(status_t::OK, pd.addReference(r, 0));
        if (std::find(refs.begin(), refs.end(), r) == refs.end()) {
            refs.push_back(r);
            flags.push_back(0);
        }
    }
    EXPECT_EQ(expected(), dumpParameters(&pd));
}

TEST(OperationDescClass, OperationNamesAreOneTo32CharactersCountingQuotes) {
    pt::reset();
    OperationDesc od("Editor");
    EXPECT_STREQ("Operation for Editor", od.name());
    ParameterDesc* ok = new ParameterDesc("x");
    EXPECT_EQ(status_t::OK, od.addOperationDesc(std::string(32, 'o').c_str(), ok));
    // The limit applies to the name as passed: 31 letters and two quotes make 33 characters and
    // are refused, although the bare name would fit.
    for (const std::string& bad : {std::string(33, 'o'), "\"" + std::string(31, 'o') + "\"", std::string()}) {
        ParameterDesc* pd = new ParameterDesc("x");
        EXPECT_EQ(status_t::NOT_OK, od.addOperationDesc(bad.c_str(), pd));
        EXPECT_EQ(9078, pt::errors().back().code);
        // A refused description stays with the caller and would leak without this; accepted ones
        // belong to the operation description.
        delete pd;
    }
    // The key loses its quotes; lookups take the key as passed.
    EXPECT_EQ(status_t::OK, od.addOperationDesc("\"Open\"", new ParameterDesc("Open")));
    // The result is the caller's to delete.
    std::unique_ptr<ParameterDesc> byBare(od.operationParameters("Open"));
    EXPECT_NE(nullptr, byBare);
    EXPECT_EQ(nullptr, od.operationParameters("\"Open\""));
    EXPECT_EQ(nullptr, od.operationParameters(nullptr));
    // Removal takes the key literally too: the quoted form matches nothing and gives 9079, while a
    // bad name in an add gives 9078.
    EXPECT_EQ(status_t::NOT_OK, od.removeOperationParameters("\"Open\""));
    EXPECT_EQ(9079, pt::errors().back().code);
    EXPECT_EQ(status_t::OK, od.removeOperationParameters("Open"));
}

TEST(OperationDescClass, CopiesAreDeepAndLoseTheOperationsQuotes) {
    pt::reset();
    OperationDesc od("Editor");
    od.operName("\"Open\"");
    od.addOperationDesc("\"Open\"", new ParameterDesc("Open"));
    od.preAction("Checker");
    ASSERT_EQ(status_t::OK, od.addPreActionParameter("-s"));
    od.postAction("Cleaner");
    OperationDesc copy(&od);
    EXPECT_EQ("Open", takeString(copy.operName()));
    EXPECT_EQ("Checker", takeString(copy.preAction()));
    EXPECT_EQ("Cleaner", takeString(copy.postAction()));
    ASSERT_NE(nullptr, copy.preActionParameters());
    // Different pointers show that the copy has a description of its own, so neither object
    // depends on the other's lifetime.
    EXPECT_NE(od.preActionParameters(), copy.preActionParameters());
    EXPECT_EQ("p:-s", dumpParameters(copy.preActionParameters()));
    // A post-action was named but got no parameters, so there is no description to copy.
    EXPECT_EQ(nullptr, copy.postActionParameters());
    // The original was given its operation in quotes and the copy answers it bare, yet the two
    // count as equivalent.
    EXPECT_TRUE(od.equiv(&copy));
    OperationDesc other("Viewer");
    other.operName("Open");
    EXPECT_FALSE(od.equiv(&other));
    EXPECT_FALSE(od.equiv(nullptr));
    EXPECT_EQ("OperationDesc", takeString(od.asString()));
    EXPECT_TRUE(od.areYouA("OperationDesc"));
}

TEST(OperationDescClass, ActionParametersNeedTheActionTool) {
    pt::reset();
    OperationDesc od("Editor");
    // Without a pre-action tool there is nothing to attach the parameter to: the add fails and
    // creates no description.
    EXPECT_EQ(status_t::NOT_OK, od.addPreActionParameter("-s"));
    EXPECT_EQ(9078, pt::errors().back().code);
    EXPECT_EQ(nullptr, od.preActionParameters());
    // Removal looks for the description itself; as none exists, the error is 9076 and carries this
    // object's name.
    EXPECT_EQ(status_t::NOT_OK, od.removePostActionParameter("-s"));
    EXPECT_EQ(9076, pt::errors().back().code);
    EXPECT_EQ(std::vector<std::string>{"Operation for Editor"}, pt::errors().back().texts);

    od.preAction("Checker");
    EXPECT_EQ(status_t::OK, od.addPreActionParameter("-s"));
    ASSERT_NE(nullptr, od.preActionParameters());
    // The description is named after the action's tool, not after the tool of the entry.
    EXPECT_STREQ("Parameters for Checker", od.preActionParameters()->name());
    // Clearing the name keeps the description.
    EXPECT_EQ(nullptr, od.preAction(nullptr));
    EXPECT_EQ(nullptr, od.preAction());
    EXPECT_NE(nullptr, od.preActionParameters());
    // Works although the action's name is gone, because the description it edits was kept.
    EXPECT_EQ(status_t::OK, od.removePreActionParameter("-s"));
}

TEST_F(ToolData, LookupsCompareTheOperationWithoutItsQuotes) {
    TypePtr t(ScratchType::make("Note"));
    OperationDesc* quoted = makeEntry("Editor", "\"Open\"", "-q");
    ASSERT_EQ(status_t::OK, t->addToolData(quoted));
    // The operation comes first and the tool second in these lookups.
    std::unique_ptr<ParameterDesc> found(t->toolParameters("Open", "Editor"));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("p:-q", dumpParameters(found.get()));
    EXPECT_TRUE(t->checkExists("Open", "Editor"));
    // Tool names are compared with regard to case, and a null operation simply matches nothing.
    EXPECT_FALSE(t->checkExists("Open", "editor"));
    EXPECT_FALSE(t->checkExists(nullptr, "Editor"));
    pt::clear_recorders();
    // Quotes are dropped from the entry's side only; a quoted argument is compared as it stands
    // and misses.
    EXPECT_EQ(nullptr, t->toolParameters("\"Open\"", "Editor"));
    EXPECT_EQ(std::vector<int>{9130}, storedCodes());
    std::unique_ptr<OperationDesc> copy(t->getToolData("Open", "Editor"));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("Open", takeString(copy->operName()));
    EXPECT_EQ(nullptr, t->getToolData("Print", "Editor"));
}

TEST_F(ToolData, AMissListsTheAvailableCombinations) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Open")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Viewer", "Print")));
    pt::clear_recorders();
    // Print and Editor both occur, but not in the same entry, so this is a miss.
    EXPECT_EQ(nullptr, t->toolParameters("Print", "Editor"));
    EXPECT_EQ(std::vector<int>{9130}, storedCodes());
    std::vector<std::string> log = pt::log_lines();
#if AE_EARLIER_BUILD
    std::vector<std::string> expected = {"datasettype::toolParameters on Note did not find op Print type Editor\n",
                                         "    available combinations\n", "    operation Open   tool Editor\n",
                                         "    operation Print   tool Viewer\n"};
    EXPECT_EQ(expected, log);
#else
    // Here the first line has text before the message, ending in "): ", so it is searched for the
    // message, while the other three are compared whole.
    ASSERT_EQ(4u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("): datasettype::toolParameters on Note did not find op Print type Editor\n"));
    EXPECT_EQ("    available combinations\n", log[1]);
    EXPECT_EQ("    operation Open   tool Editor\n", log[2]);
    EXPECT_EQ("    operation Print   tool Viewer\n", log[3]);
#endif

    TypePtr empty(ScratchType::make("Empty"));
    pt::clear_recorders();
    // This type has a list without entries. The null tool is not refused: the search runs, misses
    // and logs the tool as <<NULL>>.
    EXPECT_EQ(nullptr, empty->toolParameters("Open", nullptr));
    std::vector<std::string> emptyLog = pt::log_lines();
    ASSERT_FALSE(emptyLog.empty());
    EXPECT_NE(std::string::npos, emptyLog[0].find("did not find op Open type <<NULL>>"));
    EXPECT_EQ("             no tools defined for this dataset type\n", emptyLog.back());

    // Now there is no list at all, which is a different case: 9089 is stored and nothing is
    // logged.
    empty->dropToolData();
    pt::clear_recorders();
    EXPECT_EQ(nullptr, empty->toolParameters("Open", "Editor"));
    EXPECT_EQ(std::vector<int>{9089}, storedCodes());
    EXPECT_TRUE(pt::log_lines().empty());
    // The operation is checked before the list, so a null one gives 9150 even with the list gone.
    EXPECT_EQ(nullptr, empty->toolParameters(nullptr, "Editor"));
    EXPECT_EQ(9150, storedCodes().back());
}

TEST_F(ToolData, AMatchWhoseMapLacksItsOperationIsAnInternalError) {
    TypePtr t(ScratchType::make("Note"));
    OperationDesc* od = makeEntry("Editor", "Open");
    // Renames the entry only; its map still files the parameters under Open. The lookup then finds
    // the entry for Print but no parameters for it, which is reported as an internal error and not
    // as a plain miss.
    od->operName("Print");
    ASSERT_EQ(status_t::OK, t->addToolData(od));
    EXPECT_EQ(nullptr, t->toolParameters("Print", "Editor"));
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_EQ("no operationParameters for tool Editor, op Print", pt::internal_errors()[0].text);
}

TEST_F(ToolData, ToolOperationsNamesTheOperationsOfATool) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "\"Open\"")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Viewer", "View")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Print")));
    // The collection is the caller's to release. It names the operations without quotes and in
    // list order, passing over the Viewer entry between them.
    OwnedCollection ops(t->toolOperations("Editor"));
    ASSERT_NE(nullptr, ops.get());
    ASSERT_EQ(2, ops->count());
    EXPECT_STREQ("Open", ops->at(0)->name());
    EXPECT_STREQ("Print", ops->at(1)->name());

    pt::clear_recorders();
    // An unknown tool gives an empty collection and no error; null is kept for a missing argument
    // (9089) and a missing list (9072).
    OwnedCollection none(t->toolOperations("Absent"));
    ASSERT_NE(nullptr, none.get());
    EXPECT_EQ(0, none->count());
    EXPECT_TRUE(pt::errors().empty());
    EXPECT_EQ(nullptr, t->toolOperations(nullptr));
    EXPECT_EQ(9089, storedCodes().back());
    t->dropToolData();
    EXPECT_EQ(nullptr, t->toolOperations("Editor"));
    EXPECT_EQ(9072, storedCodes().back());
    EXPECT_EQ(nullptr, t->toolData());
    EXPECT_FALSE(t->checkExists("Open", "Editor"));
}

TEST_F(ToolData, InsertionGoesAfterTheToolsFirstEntryOrToTheEnd) {
    TypePtr t(ScratchType::make("Note"));
    // Starts without a list, so the first add must also create one.
    t->dropToolData();
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Open")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Print")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Viewer", "View")));
    // Editor's first entry is at position 0, so the new one goes to position 1, ahead of
    // Editor/Print and not behind the tool's last entry. Printer has no entry yet and goes to the
    // end.
    ASSERT_EQ(status_t::OK, t->insertToolData(makeEntry("Editor", "Edit")));
    ASSERT_EQ(status_t::OK, t->insertToolData(makeEntry("Printer", "Print")));
    EXPECT_EQ((std::vector<std::string>{"Editor/Open", "Editor/Edit", "Editor/Print", "Viewer/View", "Printer/Print"}),
              entryNames(*t));

    // May live on the stack because the insertion is refused, and so the type does not take it
    // over.
    OperationDesc nameless(static_cast<const char*>(nullptr));
    EXPECT_EQ(status_t::NOT_OK, t->insertToolData(&nameless));
    EXPECT_EQ(9089, storedCodes().back());
    EXPECT_EQ(std::vector<std::string>{"NULL"}, pt::errors().back().texts);

    // Makes the next append fail. The add must report 9127, leave the five entries alone and leave
    // the new one to the caller, who deletes it.
    pt::inject("OrderedCollection::append", 1, pt::Fail::NotOk, 1);
    OperationDesc* refused = makeEntry("Other", "Open");
    EXPECT_EQ(status_t::NOT_OK, t->addToolData(refused));
    EXPECT_EQ(9127, storedCodes().back());
    delete refused;
    EXPECT_EQ(5, t->tools()->count());
}

TEST_F(ToolData, CopiesOfEntriesAreTakenForOneTool) {
    TypePtr t(ScratchType::make("Note"));
    TypePtr source(ScratchType::make("Source"));
    ASSERT_EQ(status_t::OK, source->addToolData(makeEntry("Editor", "Open", "-a")));
    ASSERT_EQ(status_t::OK, source->addToolData(makeEntry("Viewer", "View")));
    ASSERT_EQ(status_t::OK, source->addToolData(makeEntry("Editor", "Print")));
    OwnedCollection all(source->toolData());
    ASSERT_EQ(3, all->count());
    // A second pointer to the same collection, needed because the call takes an address; the
    // collection itself still belongs to all.
    OrderedCollection* list = all.get();
    ASSERT_EQ(status_t::OK, t->addToolData("Editor", &list));
    EXPECT_EQ((std::vector<std::string>{"Editor/Open", "Editor/Print"}), entryNames(*t));
    // The source keeps its three entries, so the two taken over are copies, and the parameters
    // checked next came with them.
    EXPECT_EQ(3, all->count());
    std::unique_ptr<ParameterDesc> pd(t->toolParameters("Open", "Editor"));
    EXPECT_EQ("p:-a", dumpParameters(pd.get()));
    EXPECT_EQ(status_t::NOT_OK, t->addToolData(nullptr, &list));
    EXPECT_EQ(9089, storedCodes().back());
}

TEST_F(ToolData, RemovalDropsEveryMatchingEntry) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Open")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Viewer", "Open")));
    // Stored with quotes, yet it must count as an Open entry when that operation is removed.
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "\"Open\"")));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Print")));

    pt::clear_recorders();
    // Nothing matches, and this call treats that as success, unlike removeToolData, which answers
    // 9134 in that case.
    EXPECT_EQ(status_t::OK, t->removeToolParameter("View", "Editor"));
    EXPECT_EQ(4, t->tools()->count());
    EXPECT_TRUE(pt::errors().empty());

    // One call removes the entries at positions 0 and 2, and the remaining two keep their order.
    EXPECT_EQ(status_t::OK, t->removeToolParameter("Open", "Editor"));
    EXPECT_EQ((std::vector<std::string>{"Viewer/Open", "Editor/Print"}), entryNames(*t));

    EXPECT_EQ(status_t::OK, t->removeToolData("Print", "Editor"));
    EXPECT_EQ(status_t::NOT_OK, t->removeToolData("Print", "Editor"));
    EXPECT_EQ(9134, storedCodes().back());
    EXPECT_EQ(status_t::NOT_OK, t->removeToolParameter(nullptr, "Editor"));
    EXPECT_EQ(9150, storedCodes().back());
    t->dropToolData();
    // With the list gone removeToolParameter does fail, with 9072, while removeToolData gives the
    // same 9134 as for an entry it cannot find.
    EXPECT_EQ(status_t::NOT_OK, t->removeToolParameter("Open", "Viewer"));
    EXPECT_EQ(9072, storedCodes().back());
    EXPECT_EQ(status_t::NOT_OK, t->removeToolData("Open", "Viewer"));
    EXPECT_EQ(9134, storedCodes().back());
}

TEST_F(ToolData, RemovalByToolTagNeedsALoadableTool) {
    TypePtr t(ScratchType::make("Note"));
    ASSERT_EQ(status_t::OK, t->addToolData(makeEntry("Editor", "Open")));
    pt::clear_recorders();
    // This overload takes the tool first and the operation second, the reverse of the one taking
    // two names.
    EXPECT_EQ(status_t::NOT_OK, t->removeToolParameter(NULLTAG, "Open"));
    EXPECT_EQ(9089, storedCodes().back());
    // A tag of another class is refused the same way.
    EXPECT_EQ(status_t::NOT_OK, t->removeToolParameter(t->tag(), "Open"));
    EXPECT_EQ(9089, storedCodes().back());
    // The type does hold an Open entry, so its survival shows that a refused tag removes nothing.
    EXPECT_EQ(1, t->tools()->count());
}
