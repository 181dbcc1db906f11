// Opening a dataset with a real tool and taking the work files back: the work
// directory and the argument vector, the take-back into a new version, a new
// named reference and a "misc" dataset in the caller's folder, a second
// process seeing the new version; read-only opens; the automatic
// reservation; failures that leave nothing behind; names from outside that
// must not reach outside the work directory.
#include "open_support.h"

#include "ae/dataset_itk.h"
#include "ae/hookup.h"
#include "ae/hookup_dirs.h"
#include "ae/kxprocessdata.h"
#include "platform/folders.h"
#include "platform/reservation.h"
#include "platform/testing_hookup.h"
#include "platform/testing_services.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>

namespace {

using aetest::readFile;
using aetest::writeFile;

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

bool reserved(tag_t t) {
    logical r = false;
    EXPECT_EQ(0, RES_is_reserved(t, &r, nullptr));
    return r;
}

std::string currentDir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

class GenericShellOpen : public aetest::OpenFixture {
protected:
    int open(tag_t dataset, Collection* folders = nullptr, void* context = nullptr) {
        return GS_open(dataset, "", tool_->tag(), "caller text", 3, context, folders);
    }
};

TEST(GenericShellChild, Read) {
    const char* db = std::getenv("GS_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the open tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    tag_t found = NULLTAG;
    if (Dataset::find(std::getenv("GS_CHILD_NAME"), &found) != status_t::OK || !found) _exit(101);
    Dataset* v0 = loaded(found);
    Dataset* latest = v0 ? v0->last() : nullptr;
    if (!latest) _exit(102);
    std::ofstream(std::getenv("GS_CHILD_OUT"))
        << latest->revision() << " " << aetest::OpenFixture::refContent(latest, "TEXT") << "|"
        << aetest::OpenFixture::refContent(latest, "LOG");
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(GenericShellOpen, AToolEditsAndMakesFilesAndTheTakeBackSavesANewVersionAndNewDatasets) {
    RevisionAnchor* anchor = memo_->anchor();
    ASSERT_NE(nullptr, anchor);
    Dataset* opened = loaded(anchor->latestTag());
    ASSERT_NE(nullptr, opened);
    ASSERT_EQ(1, opened->revision());
    size_t versionsBefore = anchor->size();
    setenv("GS_TEST_ACT", "new", 1);
    setenv("GS_TEST_NEW", "notes.log", 1);
    tag_t folderTag = pt::make_folder("inbox");
    Folder* folder = nullptr;
    ASSERT_EQ(status_t::OK, Tag(folderTag).object(Folder::pomClassName(), &folder));
    Collection folders(4);
    folders.add(folder);

    ASSERT_EQ(0, open(memo_->tag(), &folders)) << ERROR_store_ask_last_ifail();

    // The tool ran in its own directory, with the placed file and its keyword substituted.
    EXPECT_EQ(currentDir(), cwd_);
    std::string workDir = ae::GS_work_dir();
    EXPECT_EQ(0u, workDir.find(cwd_ + "/ixar_"));
    EXPECT_EQ(1, busy(opened));
    dispatchAll();
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ(workDir, run.dir);
    // The LOG parameter is left out: the dataset holds no LOG reference.
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, run.args);
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, run.files);
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults()) << ERROR_store_ask_last_ifail();

    // The edit is a new version; the new file its LOG reference.
    EXPECT_FALSE(fileExists(workDir));
    EXPECT_EQ(currentDir(), cwd_);
    EXPECT_EQ(0, busy(opened));
    EXPECT_EQ(versionsBefore + 1, static_cast<size_t>(anchor->size()));
    Dataset* latest = memo_->last();
    ASSERT_NE(nullptr, latest);
    EXPECT_EQ(2, latest->revision());
    EXPECT_EQ("hello\nedited\n", refContent(latest, "TEXT"));
    EXPECT_EQ("made\n", refContent(latest, "LOG"));
    // The old version keeps its file.
    EXPECT_EQ("hello\n", refContent(loaded(anchor->at(1)), "TEXT"));
    // The opened dataset is no new dataset of the folder.
    int n = 0;
    tag_t* contents = nullptr;
    ASSERT_EQ(status_t::OK, folder->askContents(&n, &contents));
    EXPECT_EQ(0, n);
    SM_free(contents);
    EXPECT_FALSE(reserved(memo_->tag()));
    EXPECT_EQ("2 hello\nedited\n|made\n", readInSecondProcess("memo"));
}

TEST_F(GenericShellOpen, AFileNoDeclarationClaimsBecomesAMiscDatasetInTheContextFolder) {
    setenv("GS_TEST_ACT", "new", 1);
    setenv("GS_TEST_NEW", "picture.bin", 1);
    tag_t folderTag = pt::make_folder("inbox");
    unsigned char context[GS_CONTEXT_SIZE] = {0};
    std::memcpy(context + GS_CONTEXT_FOLDER_OFFSET, &folderTag, sizeof folderTag);
    ASSERT_EQ(0, open(memo_->tag(), nullptr, context)) << ERROR_store_ask_last_ifail();
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults()) << ERROR_store_ask_last_ifail();
    tag_t miscTag = NULLTAG;
    ASSERT_EQ(status_t::OK, Dataset::find("misc", &miscTag));
    Dataset* misc = loaded(miscTag);
    ASSERT_NE(nullptr, misc);
    EXPECT_EQ("made\n", refContent(misc->last(), "MISC_TEXT"));
    Folder* folder = nullptr;
    ASSERT_EQ(status_t::OK, Tag(folderTag).object(Folder::pomClassName(), &folder));
    int n = 0;
    tag_t* contents = nullptr;
    ASSERT_EQ(status_t::OK, folder->askContents(&n, &contents));
    ASSERT_EQ(1, n);
    EXPECT_EQ(miscTag, contents[0]);
    SM_free(contents);
    // The edit went into the opened dataset all the same.
    EXPECT_EQ("hello\nedited\n", refContent(memo_->last(), "TEXT"));
}

// A file that no declaration takes (no "MISC" type, or none of its kind)
// does not cost the edit of the opened dataset's file: what can be taken is
// taken back, the work directory stays with the files left, and 9176 names
// each of them. A binary file that the opened type's "TEXT" declaration
// would refuse goes to the "misc" dataset as "MISC_BINARY".
TEST_F(GenericShellOpen, FilesNoDeclarationTakesStayInTheWorkDirectoryAndTheEditIsTakenBack) {
    tag_t miscTag = NULLTAG;
    ASSERT_EQ(status_t::OK, DatasetType::find("MISC", &miscTag));
    DatasetType* misc = nullptr;
    ASSERT_EQ(status_t::OK, Tag(miscTag).object("DatasetType", &misc));
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* act;
        const char* newFile;  // GS_TEST_NEW (text) or, with binary, GS_TEST_STRAY
        bool binary;
        bool left;
    };
    const Case cases[] = {
        {"no MISC type", [&] {
             ASSERT_EQ(status_t::OK, misc->refresh(1, 0));
             ASSERT_EQ(status_t::OK, misc->destroy());
         }, "new", "picture.bin", false, true},
        {"a MISC type without MISC_BINARY", [&] {
             misc = aetest::newType("MISC");
             ASSERT_NE(nullptr, misc);
             ASSERT_EQ(status_t::OK, misc->addReference("MISC_TEXT", "*", 4096));
             ASSERT_EQ(status_t::OK, misc->save());
         }, "edit", "blob.dat", true, true},
        {"a binary file under the TEXT template", [&] {
             ASSERT_EQ(status_t::OK, misc->refresh(1, 0));
             ASSERT_EQ(status_t::OK, misc->addReference("MISC_BINARY", "*", 8192));
             ASSERT_EQ(status_t::OK, misc->save());
         }, "edit", "stray.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        if (HasFatalFailure()) return;
        Dataset* d = textDataset((std::string("memo-") + c.newFile).c_str(), "memo.txt", "hello\n");
        ASSERT_NE(nullptr, d);
        setenv("GS_TEST_ACT", c.act, 1);
        if (c.binary) {
            setenv("GS_TEST_STRAY", c.newFile, 1);
        } else {
            unsetenv("GS_TEST_STRAY");
            setenv("GS_TEST_NEW", c.newFile, 1);
        }
        pt::clear_recorders();
        ERROR_store_clear();
        int before = d->anchor()->size();
        ASSERT_EQ(0, open(d->tag())) << ERROR_store_ask_last_ifail();
        std::string workDir = ae::GS_work_dir();
        dispatchAll();
        unsetenv("GS_TEST_STRAY");
        EXPECT_EQ(std::vector<std::string>{c.left ? "0" : "1"}, handlerResults());
        // The edit is a new version either way.
        EXPECT_EQ(before + 1, d->anchor()->size());
        EXPECT_EQ("hello\nedited\n", refContent(d->last(), "TEXT"));
        EXPECT_EQ(0, busy(d->last()));
        EXPECT_EQ(currentDir(), cwd_);
        if (c.left) {
            std::vector<pt::Entry> stored = pt::errors();
            ASSERT_FALSE(stored.empty());
            EXPECT_EQ(9176, stored.back().code);
            EXPECT_EQ((std::vector<std::string>{"memo-" + std::string(c.newFile), c.newFile}), stored.back().texts);
            // Only the file left stays, in the work directory.
            std::vector<std::string> kept;
            for (auto& e : std::filesystem::directory_iterator(workDir)) kept.push_back(e.path().filename());
            EXPECT_EQ(std::vector<std::string>{c.newFile}, kept);
            std::filesystem::remove_all(workDir);
        } else {
            EXPECT_FALSE(fileExists(workDir));
            tag_t miscDataset = NULLTAG;
            ASSERT_EQ(status_t::OK, Dataset::find("misc", &miscDataset));
            Dataset* m = loaded(miscDataset);
            ASSERT_NE(nullptr, m);
            EXPECT_EQ(std::string("bin\0ary", 7), refContent(m->last(), "MISC_BINARY"));
        }
    }
}

TEST_F(GenericShellOpen, AReferenceNotExportedIsNamedButNeitherPlacedNorTakenBack) {
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, type_->removeToolData("Open", tool_->name()));
    ASSERT_EQ(status_t::OK, type_->save());
    addToolData("Open", {"$TEXT"}, {{"TEXT", 0}});
    int before = memo_->anchor()->size();
    // The tool writes a file of the name it is given all the same.
    ASSERT_EQ(0, open(memo_->tag()));
    std::string workDir = ae::GS_work_dir();
    dispatchAll();
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, run.args);
    EXPECT_TRUE(run.files.empty());
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults());
    EXPECT_EQ(before, memo_->anchor()->size());
    EXPECT_EQ("hello\n", refContent(memo_->last(), "TEXT"));
    EXPECT_FALSE(fileExists(workDir));
}

TEST_F(GenericShellOpen, SuccessiveOpensCountTheirWorkDirectories) {
    setenv("GS_TEST_ACT", "none", 1);
    SS_pid pid;
    ASSERT_EQ(0, SS_getpid(&pid));
    for (unsigned n = 0; n < 2; ++n) {
        ASSERT_EQ(0, open(memo_->tag()));
        char expected[64];
        std::snprintf(expected, sizeof expected, "/ixar_%x_%x", static_cast<unsigned>(pid.id), n);
        EXPECT_EQ(cwd_ + expected, std::string(ae::GS_work_dir()));
    }
    dispatchAll();
    EXPECT_EQ((std::vector<std::string>{"1", "1"}), handlerResults());
    EXPECT_EQ(0, busy(memo_->last()));
}

// A limit below 1 keeps one older version, as a limit of 1 does.
TEST_F(GenericShellOpen, TheTakeBackTrimsTheChainToItsKeepLimit) {
    for (int limit : {1, 0, -3}) {
        SCOPED_TRACE(limit);
        Dataset* d = textDataset(("memo" + std::to_string(limit + 10)).c_str(), "memo.txt", "hello\n");
        ASSERT_NE(nullptr, d);
        RevisionAnchor* anchor = d->anchor();
        ASSERT_EQ(status_t::OK, anchor->refresh(1, 0));
        ASSERT_EQ(status_t::OK, anchor->keepLimit().assign(limit));
        ASSERT_EQ(status_t::OK, anchor->save());
        ASSERT_EQ(status_t::OK, anchor->refresh(0, 0));
        pt::clear_recorders();
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(0, open(d->tag()));
            dispatchAll();
        }
        EXPECT_EQ((std::vector<std::string>{"1", "1"}), handlerResults()) << ERROR_store_ask_last_ifail();
        // Version 0 and the one version kept: the newest.
        ASSERT_EQ(2, anchor->size());
        EXPECT_EQ(3, loaded(anchor->at(1))->revision());
        EXPECT_EQ("hello\nedited\nedited\n", refContent(d->last(), "TEXT"));
        EXPECT_FALSE(anchor->isLocked());
    }
}

TEST_F(GenericShellOpen, AToolThatChangesNothingSavesNothingAndRemovesItsDirectory) {
    setenv("GS_TEST_ACT", "none", 1);
    RevisionAnchor* anchor = memo_->anchor();
    int before = anchor->size();
    ASSERT_EQ(0, open(memo_->tag()));
    std::string workDir = ae::GS_work_dir();
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults());
    EXPECT_EQ(before, anchor->size());
    EXPECT_FALSE(fileExists(workDir));
    EXPECT_EQ(0, busy(memo_->last()));
    tag_t misc = NULLTAG;
    ASSERT_EQ(status_t::OK, Dataset::find("misc", &misc));
    EXPECT_EQ(NULLTAG, misc);
}

// A dataset reserved by another user opens read-only: its files cannot be
// written, and a change the tool makes anyway is reported and not taken back.
TEST_F(GenericShellOpen, AReadOnlyOpenReportsAChangeAndTakesNothingBack) {
    struct Case {
        const char* act;
        bool changed;
    };
    const Case cases[] = {{"none", false}, {"edit", true}, {"new", true}, {"delete", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        Dataset* d = textDataset((std::string("memo-") + c.act).c_str(), "memo.txt", "hello\n");
        ASSERT_NE(nullptr, d);
        Dataset* latest = d->last();
        // The chain is reserved by another user: the reservation state is
        // version 0's, the version opened is the latest.
        ASSERT_EQ(0, pt::reserve_as(d->tag(), "someone"));
        ASSERT_EQ(0, pt::reserve_as(latest->tag(), "someone"));
        int before = d->anchor()->size();
        setenv("GS_TEST_ACT", c.act, 1);
        // The tool writes its file's mode down before it acts on the file.
        const std::string modeFile = dir_ + "/tool.mode";
        unlink(modeFile.c_str());
        setenv("GS_TEST_MODE", modeFile.c_str(), 1);
        pt::clear_recorders();
        ERROR_store_clear();
        ASSERT_EQ(0, open(d->tag())) << ERROR_store_ask_last_ifail();
        std::string workDir = ae::GS_work_dir();
        dispatchAll();
        EXPECT_EQ("400\n", readFile(modeFile));
        EXPECT_EQ(std::vector<std::string>{c.changed ? "0" : "1"}, handlerResults());
        if (c.changed) {
            std::vector<int> stored = codes();
            ASSERT_GE(stored.size(), 2u);
            EXPECT_EQ(51004, stored[stored.size() - 2]);
            EXPECT_EQ(9139, stored.back());
        }
        EXPECT_EQ(before, d->anchor()->size());
        EXPECT_EQ("hello\n", refContent(d->last(), "TEXT"));
        EXPECT_FALSE(fileExists(workDir));
        EXPECT_EQ(0, busy(latest));
        EXPECT_TRUE(reserved(latest->tag()));
    }
}

TEST_F(GenericShellOpen, OnlyTheValueONReservesTheDatasetForTheOpen) {
    struct Case {
        const char* value;  // null: unset
        bool reserves;
    };
    const Case cases[] = {{nullptr, false}, {"OFF", false}, {"on", false}, {"On", false}, {"ON", true}};
    setenv("GS_TEST_ACT", "none", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            pt::set_preference("IXAR_Auto_Checkout", c.value);
        else
            pt::remove_preference("IXAR_Auto_Checkout");
        tag_t latest = memo_->last()->tag();
        ASSERT_EQ(0, open(memo_->tag())) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(c.reserves, reserved(latest));
        dispatchAll();
        EXPECT_FALSE(reserved(latest));
    }
    // The reservation left its audit entries: one check-out and one check-in.
    tag_t audit = NULLTAG;
    ASSERT_EQ(0, RES_ask_audit_file(memo_->last()->tag(), &audit));
    EXPECT_NE(NULLTAG, audit);
}

// Every failure after the work directory was made removes it, goes back to
// the caller's directory, leaves the busy count alone and checks the
// automatic reservation back in.
TEST_F(GenericShellOpen, AFailedOpenLeavesNoDirectoryNoBusyCountAndNoReservation) {
    pt::set_preference("IXAR_Auto_Checkout", "ON");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
    };
    const Case cases[] = {
        {"the program does not exist", [&] { setenv("PATH", "/nonexistent", 1); }, PM_E_START},
        {"no tool data for the operation", [] {}, 9130},
    };
    std::string path = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Dataset* latest = memo_->last();
        int operation = std::string(c.what).find("tool data") != std::string::npos ? 4 : 3;
        int rc = GS_open(memo_->tag(), "", tool_->tag(), "", operation, nullptr, nullptr);
        setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(c.code, rc);
        EXPECT_EQ(currentDir(), cwd_);
        EXPECT_TRUE(std::filesystem::is_empty(cwd_));
        EXPECT_EQ(0, busy(latest));
        EXPECT_FALSE(reserved(latest->tag()));
        EXPECT_EQ(0, PM_ask_pending_count());
    }
}

TEST_F(GenericShellOpen, ATakeBackThatFailsKeepsTheWorkDirectoryAndChangesNothing) {
    RevisionAnchor* anchor = memo_->anchor();
    int before = anchor->size();
    ASSERT_EQ(0, open(memo_->tag()));
    std::string workDir = ae::GS_work_dir();
    // The new file object cannot be made.
    pt::inject("IxarFile::createInstance", 1, pt::Fail::NotOk, 515452);
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"0"}, handlerResults());
    EXPECT_EQ(before, anchor->size());
    EXPECT_EQ("hello\nedited\n", readFile(workDir + "/memo.txt"));
    EXPECT_EQ(0, busy(memo_->last()));
    EXPECT_EQ(currentDir(), cwd_);
}

TEST_F(GenericShellOpen, TheOpenHandlerActionRunsAfterASuccessfulTakeBack) {
    static std::vector<tag_t> seen;
    seen.clear();
    auto action = [](tag_t dataset, tag_t type, tag_t tool, void* data) -> int {
        seen = {dataset, type, tool};
        return *static_cast<int*>(data);
    };
    int answer = 0;
    ASSERT_EQ(0, pt::register_open_handler(type_->tag(), NULLTAG, action, &answer));
    setenv("GS_TEST_ACT", "none", 1);
    tag_t latest = memo_->last()->tag();
    ASSERT_EQ(0, open(memo_->tag()));
    dispatchAll();
    EXPECT_EQ((std::vector<tag_t>{latest, type_->tag(), tool_->tag()}), seen);
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults());

    answer = 4711;
    pt::clear_recorders();
    ASSERT_EQ(0, open(memo_->tag()));
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"0"}, handlerResults());
    EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
}

// Names that come from outside (dataset names, original file names) and a
// tool that plants a link, or puts a link or another directory in place of
// its work directory, must not make the open or the take-back write, read or
// delete outside the work directory it made. A work directory that is no
// longer the one made is refused with 9177: nothing is taken back and
// nothing deleted, there or behind a link.
TEST_F(GenericShellOpen, HostileNamesAndLinksStayInsideTheWorkDirectory) {
    std::string secret = dir_ + "/secret.txt";
    writeFile(secret, "secret\n");
    setenv("GS_TEST_LINK", secret.c_str(), 1);
    std::string victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    writeFile(victim + "/loot.txt", "loot\n");
    writeFile(victim + "/loot.log", "loot log\n");
    setenv("GS_TEST_LINK_DIR", victim.c_str(), 1);
    enum Outcome { Taken, LinkLeft, Refused };
    struct Case {
        const char* datasetName;
        const char* fileName;
        const char* act;
        Outcome outcome;
    };
    const Case cases[] = {
        {"../../escape", "memo.txt", "edit", Taken},
        {"/tmp/absolute", "memo.txt", "edit", Taken},
        {"a/b\\c", "x.txt", "edit", Taken},
        {"plain", "../../up.txt", "edit", Taken},
        {"plain2", "/etc/passwd.txt", "edit", Taken},
        {"..", "..", "edit", Taken},
        {"line\nbreak", "two\nlines.txt", "edit", Taken},
        {"linked", "memo.txt", "link", LinkLeft},
        {"relinked", "memo.txt", "relink", Refused},
        {"redirected", "memo.txt", "redir", Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datasetName);
        Dataset* d = textDataset(c.datasetName, c.fileName, "hello\n");
        ASSERT_NE(nullptr, d);
        int versions = d->anchor()->size();
        std::set<std::string> before = treeOutsideVolume();
        setenv("GS_TEST_ACT", c.act, 1);
        pt::clear_recorders();
        ERROR_store_clear();
        ASSERT_EQ(0, open(d->tag())) << ERROR_store_ask_last_ifail();
        std::string workDir = ae::GS_work_dir();
        dispatchAll();
        aetest::OpenFixture::ToolRun run = toolRun();
        EXPECT_EQ(workDir, run.dir);
        ASSERT_EQ(1u, run.files.size());
        EXPECT_EQ(std::string::npos, run.files[0].find('/'));
        EXPECT_NE(".", run.files[0]);
        EXPECT_NE("..", run.files[0]);
        // A link the tool leaves is neither followed nor removed: the work
        // directory cannot be removed, which the handler reports.
        EXPECT_EQ(std::vector<std::string>{c.outcome == Taken ? "1" : "0"}, handlerResults())
            << ERROR_store_ask_last_ifail();
        if (c.outcome == LinkLeft) {
            EXPECT_TRUE(std::filesystem::is_symlink(workDir + "/linked.txt"));
            std::filesystem::remove_all(workDir);
        }
        if (c.outcome == Refused) {
            EXPECT_EQ(9177, ERROR_store_ask_last_ifail());
            // What took the work directory's place and the moved directory stay as they are.
            EXPECT_EQ(std::string(c.act) == "relink", std::filesystem::is_symlink(workDir));
            EXPECT_EQ("hello\n", readFile(workDir + ".moved/" + c.datasetName + ".txt"));
            if (std::string(c.act) == "redir") {
                EXPECT_EQ("other\n", readFile(workDir + "/other.txt"));
            }
            std::filesystem::remove_all(workDir);
            std::filesystem::remove_all(workDir + ".moved");
            EXPECT_EQ(versions, d->anchor()->size());
            tag_t misc = NULLTAG;
            ASSERT_EQ(status_t::OK, Dataset::find("misc", &misc));
            EXPECT_EQ(NULLTAG, misc);
        }
        EXPECT_EQ(0, busy(d->last()));
        EXPECT_EQ(before, treeOutsideVolume());
        EXPECT_EQ("secret\n", readFile(secret));
        EXPECT_EQ("loot\n", readFile(victim + "/loot.txt"));
        EXPECT_EQ(c.outcome == Taken ? "hello\nedited\n" : "hello\n", refContent(d->last(), "TEXT"));
        EXPECT_EQ("<none>", refContent(d->last(), "LOG"));
    }
}

}  // namespace

namespace {

TEST_F(GenericShellOpen, AReleasedCadDirectoryIsRemovedAndItsNameHandedOutAgain) {
    EXPECT_EQ(26003, HOOKUP_release_dir_name(nullptr, cwd_.c_str(), 0));
    setenv("APISERVER_PID", "1a2", 1);
    int counter = 0;
    char name[HOOKUP_DIR_NAME_SIZE];
    ASSERT_EQ(0, HOOKUP_set_base_dir_name("Bracket"));
    ASSERT_EQ(0, HOOKUP_set_dir_name(&counter, name));
    char second[HOOKUP_DIR_NAME_SIZE];
    int next = 1;
    ASSERT_EQ(0, HOOKUP_set_base_dir_name("Bracket"));
    ASSERT_EQ(0, HOOKUP_set_dir_name(&next, second));
    std::string work = cwd_ + "/" + second;
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    writeFile(work + "/part.prt", "part\n");

    EXPECT_EQ(0, HOOKUP_release_dir_name(work.c_str(), cwd_.c_str(), 0));
    EXPECT_FALSE(fileExists(work));
    EXPECT_EQ(currentDir(), cwd_);
    // The released name is free again for the same number.
    int again = 1;
    char third[HOOKUP_DIR_NAME_SIZE];
    ASSERT_EQ(0, HOOKUP_set_base_dir_name("Bracket"));
    ASSERT_EQ(0, HOOKUP_set_dir_name(&again, third));
    EXPECT_STREQ(second, third);
    unsetenv("APISERVER_PID");
}

TEST_F(GenericShellOpen, TheHookupGoesBackToTheDirectoryTheShellKept) {
    EXPECT_EQ(0, HOOKUP_return_to_original_dir());  // none kept: nothing to do
    GS_save_original_dir(dir_.c_str());
    EXPECT_EQ(0, HOOKUP_return_to_original_dir());
    EXPECT_EQ(dir_, currentDir());
}

}  // namespace

namespace {

// The older CAD shell reuses the directory of an idle CAD process and starts
// the CAD start program with the switch that names this process.
TEST_F(GenericShellOpen, TheOldCadShellReusesAnIdleProcessDirectory) {
    std::string idle = cwd_ + "/idle_session";
    ASSERT_EQ(0, mkdir(idle.c_str(), 0755));
    writeFile(idle + "/session.log", "busy\n");
    std::filesystem::copy_file(binDir_ + "/dorvat-edit", binDir_ + "/startkxraf");
    setenv("IXAR_BIN", binDir_.c_str(), 1);
    setenv("GS_TEST_ACT", "none", 1);
    SS_pid pid;
    ASSERT_EQ(0, SS_getpid(&pid));
    new KxProcessData(&pid, const_cast<char*>(idle.c_str()), 0, 0);

    // A start that fails leaves the reused directory and its files alone.
    setenv("IXAR_BIN", (dir_ + "/missing").c_str(), 1);
    EXPECT_EQ(PM_E_START, GS_open(memo_->tag(), "kx_shell", tool_->tag(), "", 3, nullptr, nullptr));
    EXPECT_EQ("busy\n", readFile(idle + "/session.log"));
    EXPECT_EQ(currentDir(), cwd_);

    setenv("IXAR_BIN", binDir_.c_str(), 1);
    ASSERT_EQ(0, GS_open(memo_->tag(), "kx_shell", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(idle, std::string(ae::GS_work_dir()));
    dispatchAll();
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ(idle, run.dir);
    char text[SS_PID_TEXT_SIZE];
    ASSERT_EQ(0, SS_pid_to_ascii(&pid, text));
    EXPECT_EQ(std::vector<std::string>{std::string("-eim=") + text}, run.args);
    EXPECT_EQ((std::vector<std::string>{"memo.txt", "session.log"}), run.files);
    EXPECT_EQ(0, busy(memo_->last()));
    // The directory is the CAD process's: the exit handler neither takes its
    // files back nor removes it.
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults()) << ERROR_store_ask_last_ifail();
    EXPECT_EQ("busy\n", readFile(idle + "/session.log"));
    tag_t misc = NULLTAG;
    ASSERT_EQ(status_t::OK, Dataset::find("misc", &misc));
    EXPECT_EQ(NULLTAG, misc);
    EXPECT_EQ(currentDir(), cwd_);

    // A print whose tool runs under the old CAD shell reuses the directory
    // too, and its handler leaves it as well.
    std::filesystem::copy_file(binDir_ + "/dorvat-edit", binDir_ + "/kx_shell");
    ASSERT_EQ(status_t::OK, tool_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, tool_->symbolName("kx_shell"));
    ASSERT_EQ(status_t::OK, tool_->save());
    pt::clear_recorders();
    ASSERT_EQ(status_t::OK, GS_print(memo_->tag(), tool_, 2)) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(idle, std::string(ae::GS_print_dir()));
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"0"}, handlerResults());
    EXPECT_EQ("busy\n", readFile(idle + "/session.log"));
    EXPECT_EQ(currentDir(), cwd_);
}

}  // namespace

namespace {

// The CAD shell hands the start to the CAD hookup: the work directory is
// named from the dataset, the dataset passed is opened (no move to the
// latest version), the busy count is not raised, and when the CAD
// application ends the work directory goes without a take-back.
TEST_F(GenericShellOpen, TheCadShellHandsTheOpenToTheHookup) {
    unsetenv("APISERVER_PID");
    setenv("IXAR_BIN", binDir_.c_str(), 1);
    std::filesystem::copy_file(binDir_ + "/dorvat-edit", binDir_ + "/start_kxraf.bat");
    Tool* cad = aetest::savedTool("CadTool", "kxv10_shell");
    ASSERT_NE(nullptr, cad);
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, type_->addTool(cad->tag()));
    ASSERT_EQ(status_t::OK, type_->save());
    addToolData("Open", {"$TEXT"}, {{"TEXT", 1}}, type_, "CadTool");
    int before = memo_->anchor()->size();

    ASSERT_EQ(0, GS_open(memo_->tag(), "kxv10_shell", cad->tag(), "", 3, nullptr, nullptr))
        << ERROR_store_ask_last_ifail();
    std::string workDir = ae::GS_work_dir();
    EXPECT_EQ(0u, workDir.find(cwd_ + "/memo_"));
    EXPECT_EQ(0, busy(memo_));
    EXPECT_EQ(0, busy(memo_->last()));
    dispatchAll();
    aetest::OpenFixture::ToolRun run = toolRun();
    EXPECT_EQ(workDir, run.dir);
    EXPECT_EQ(std::vector<std::string>{"memo.txt"}, run.files);
    EXPECT_FALSE(fileExists(workDir));
    EXPECT_EQ(currentDir(), cwd_);
    EXPECT_EQ(before, memo_->anchor()->size());
    HOOKUP_kill_apiserver(3);
}

}  // namespace
