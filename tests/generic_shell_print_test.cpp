// Printing a dataset with a tool: the print command started with the placed
// files, an empty file for a listed reference the dataset lacks, the
// "TextEditor" printer preference, the CAD shell's refusal of "Print...", and
// the work directory gone when the command has ended.
#include "open_support.h"

#include "platform/testing_services.h"

#include <gtest/gtest.h>

namespace {

std::string currentDir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

class GenericShellPrint : public aetest::OpenFixture {};

TEST_F(GenericShellPrint, ThePrintCommandGetsThePlacedFilesAndTheyAreGoneWhenItEnds) {
    setenv("GS_TEST_ACT", "none", 1);
    ASSERT_EQ(status_t::OK, GS_print(memo_->tag(), tool_, 2)) << ERROR_store_ask_last_ifail();
    std::string workDir = ae::GS_print_dir();
    EXPECT_EQ(currentDir(), cwd_);
    dispatchAll();
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ(workDir, run.dir);
    // Version 0 is printed as it is; LOG, which the dataset lacks, gets an
    // empty file but no argument.
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, run.args);
    EXPECT_EQ((std::vector<std::string>{"memo.log", "memo.txt"}), run.files);
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults());
    EXPECT_FALSE(fileExists(workDir));
    EXPECT_EQ(currentDir(), cwd_);
    EXPECT_TRUE(std::filesystem::is_empty(cwd_));
}

TEST_F(GenericShellPrint, ATextEditorPrintsWithThePrinterPreference) {
    Tool* editor = aetest::savedTool("TextEditor", "unused-symbol");
    ASSERT_NE(nullptr, editor);
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, type_->addTool(editor->tag()));
    ASSERT_EQ(status_t::OK, type_->save());
    addToolData("Print", {"$TEXT"}, {{"TEXT", 1}}, type_, "TextEditor");
    setenv("GS_TEST_ACT", "none", 1);

    pt::set_preference("IXAR_PRINTER", "dorvat-edit");
    ASSERT_EQ(status_t::OK, GS_print(memo_->tag(), editor, 2)) << ERROR_store_ask_last_ifail();
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, toolRun().args);

    // An empty value prints with "print", which this host does not have:
    // the start fails and the work directory goes.
    pt::set_preference("IXAR_PRINTER", "");
    std::string path = std::getenv("PATH");
    setenv("PATH", binDir_.c_str(), 1);
    EXPECT_EQ(status_t::NOT_OK, GS_print(memo_->tag(), editor, 2));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(PM_E_START, ERROR_store_ask_last_ifail());
    ASSERT_FALSE(pt::errors().empty());
    ASSERT_FALSE(pt::errors().back().texts.empty());
    EXPECT_EQ("print", pt::errors().back().texts[0]);
    EXPECT_EQ(currentDir(), cwd_);
    EXPECT_TRUE(std::filesystem::is_empty(cwd_));
}

TEST_F(GenericShellPrint, TheCadShellRefusesPrintUsingWithoutStartingAnything) {
    Tool* cad = aetest::savedTool("CadTool", "kxv10_shell");
    ASSERT_NE(nullptr, cad);
    EXPECT_EQ(status_t::NOT_OK, GS_print(memo_->tag(), cad, 9));
    EXPECT_EQ(0, PM_ask_pending_count());
    EXPECT_TRUE(std::filesystem::is_empty(cwd_));
}

// A reference template from outside names the empty file only by its
// extension: the file stays in the work directory.
TEST_F(GenericShellPrint, AnEmptyFileFromAHostileTemplateStaysInTheWorkDirectory) {
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, type_->addReference("NOTE", "../../*.note", 4096));
    ASSERT_EQ(status_t::OK, type_->save());
    ASSERT_EQ(status_t::OK, type_->removeToolData("Print", tool_->name()));
    ASSERT_EQ(status_t::OK, type_->save());
    addToolData("Print", {"$TEXT"}, {{"TEXT", 1}, {"NOTE", 1}});
    setenv("GS_TEST_ACT", "none", 1);
    std::set<std::string> before = treeOutsideVolume();
    ASSERT_EQ(status_t::OK, GS_print(memo_->tag(), tool_, 2)) << ERROR_store_ask_last_ifail();
    dispatchAll();
    EXPECT_EQ((std::vector<std::string>{"memo.note", "memo.txt"}), toolRun().files);
    EXPECT_EQ(before, treeOutsideVolume());
}

}  // namespace
