// Tool names and parameters with blanks and tabs: they are written to the
// descriptor file between quotes, read back whole by a fresh process, and
// reach the started program as one argument each; the CAD tool named after
// its role starts the CAD application with that role.
#include "open_support.h"
#include "second_process.h"

#include "ae/dataset_itk.h"
#include "ae/generic_shell.h"
#include "ae/hookup.h"
#include "ae/tool_itk.h"
#include "platform/processes.h"
#include "platform/tag.h"
#include "platform/wsom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kRoleTool = "KXII V10-designer";
const char* const kBlankTool = "Text Editor\tplain";
// A keyword's value with a blank, a parameter with blanks and one with tabs.
const char* const kBlankParameter = "-n=${Note} -geometry 80x24";
const char* const kTabParameter = "-log\t${LOG}\t";

class NamesWithBlanks : public aetest::OpenFixture {
protected:
    // A saved dataset holding both declared references, TEXT and LOG.
    Dataset* textAndLog(const char* name) {
        Dataset* d = textDataset(name, "notes.txt", "text\n");
        if (!d) return nullptr;
        std::string source = dir_ + "/log.tmp";
        aetest::writeFile(source, "log\n");
        tag_t log = NULLTAG;
        EXPECT_EQ(0, IMF_import_file(source.c_str(), "notes.log", 4096, &log));
        EXPECT_EQ(status_t::OK, d->refresh(1, 0));
        EXPECT_EQ(status_t::OK, d->associate("LOG", log, AE_PART_OF));
        EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, d->unlock());
        return d;
    }
    // Adds the tool to the dataset type's tools.
    void listTool(Tool* tool) {
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        ASSERT_EQ(status_t::OK, type_->addTool(tool->tag()));
        ASSERT_EQ(status_t::OK, type_->save());
    }
    // Opens the dataset with the tool in a second process over the database
    // file, which reads the tool and the type's descriptor file afresh.
    int openInSecondProcess(const char* dataset, const char* tool, const char* shell) {
        return aetest::runSecondProcess("NamesWithBlanksChild.Open", {{"BLANKS_CHILD_DB", dbPath_},
                                                                       {"BLANKS_CHILD_DATASET", dataset},
                                                                       {"BLANKS_CHILD_TOOL", tool},
                                                                       {"BLANKS_CHILD_SHELL", shell}});
    }
};

// The second process: finds the tool and the dataset by name, checks that
// the type's tool data for the tool read back, opens the dataset and runs
// the exit handlers. Exit status 0 when all went well.
TEST(NamesWithBlanksChild, Open) {
    const char* db = std::getenv("BLANKS_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the tests of names with blanks";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    const char* toolName = std::getenv("BLANKS_CHILD_TOOL");
    tag_t tool = NULLTAG;
    if (AE_find_tool(toolName, &tool) != 0 || tool == NULLTAG) _exit(101);
    char readName[64] = "";
    if (WSOM_ask_name(tool, readName) != 0 || std::strcmp(readName, toolName) != 0) _exit(102);
    tag_t dataset = NULLTAG;
    if (AE_find_dataset(std::getenv("BLANKS_CHILD_DATASET"), &dataset) != 0 || dataset == NULLTAG) _exit(103);
    tag_t typeTag = NULLTAG;
    DatasetType* type = nullptr;
    if (AE_ask_dataset_datasettype(dataset, &typeTag) != 0 ||
        Tag(typeTag).object(DatasetType::pomClassName(), &type) != status_t::OK)
        _exit(104);
    std::unique_ptr<ParameterDesc> open(type->toolParameters("Open", toolName));
    if (!open) _exit(105);
    if (GS_open(dataset, std::getenv("BLANKS_CHILD_SHELL"), tool, "", 3, nullptr, nullptr) != 0) _exit(106);
    for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
    if (PM_ask_pending_count() != 0) _exit(107);
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(NamesWithBlanks, TheRoleToolReadsBackInAFreshProcessAndStartsTheCadApplicationWithItsRole) {
    unsetenv("APISERVER_PID");
    setenv("IXAR_BIN", binDir_.c_str(), 1);
    std::filesystem::copy_file(binDir_ + "/dorvat-edit", binDir_ + "/start_kxraf.bat");
    Tool* cad = aetest::savedTool(kRoleTool, "kxv10_shell");
    ASSERT_NE(nullptr, cad);
    ASSERT_STREQ(kRoleTool, cad->name());
    listTool(cad);
    addToolData("Open", {"$TEXT"}, {{"TEXT", 1}}, type_, kRoleTool);

    ASSERT_EQ(0, openInSecondProcess("memo", kRoleTool, "kxv10_shell"));
    aetest::OpenFixture::ToolRun run = toolRun();
    ASSERT_EQ(3u, run.args.size());
    EXPECT_EQ(0u, run.args[1].find("-retrieve="));
    EXPECT_EQ("-role=designer", run.args[2]);
}

TEST_F(NamesWithBlanks, ParametersWithBlanksAndTabsReadBackInAFreshProcessAndReachTheToolWhole) {
    setenv("Note", "my note", 1);
    Tool* editor = aetest::savedTool(kBlankTool, "dorvat-edit");
    ASSERT_NE(nullptr, editor);
    listTool(editor);
    addToolData("Open", {kBlankParameter, kTabParameter}, {{"TEXT", 1}, {"LOG", 1}}, type_, kBlankTool);
    ASSERT_NE(nullptr, textAndLog("notes"));

    ASSERT_EQ(0, openInSecondProcess("notes", kBlankTool, ""));
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ((std::vector<std::string>{"-n=my note -geometry 80x24", "-log\tnotes.log\t"}), run.args);
    unsetenv("Note");
}

}  // namespace
