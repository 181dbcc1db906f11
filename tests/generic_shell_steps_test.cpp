// The generic shell's steps reached through its internal header: which new
// files of a work directory a declaration takes back, the lookup of a
// declaration by name, and the take-back of a work directory still in use
// (a CAD process's file save) from a directory the open did not make, one
// replaced by a link, and with a file nothing takes.
#include "open_support.h"

#include "ae/referencedesc.h"
#include "platform/collections.h"
#include "platform/process_user_data.h"
#include "platform/testing_services.h"
#include "shell/generic_shell_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using aetest::writeFile;

class GenericShellSteps : public aetest::OpenFixture {
protected:
    // The user data of the tool process the last open started (null when
    // there is none).
    static PM_user_data* lastToolsUserData() {
        if (pt::process_starts().empty()) return nullptr;
        SS_pid pid;
        std::memset(&pid, 0, sizeof pid);
        pid.id = pt::process_starts().back().pid;
        char sender[SS_PID_TEXT_SIZE] = "";
        SS_pid_to_ascii(&pid, sender);
        return PM_find_user_data(sender);
    }
};

// A file goes to the declaration of its template whose format is the file's
// type, else to the first of that template; a "TEXT" declaration never takes
// a binary file, which stays unselected for later steps. A file an earlier
// step claimed (no longer listed) is never selected.
TEST_F(GenericShellSteps, ADeclarationSelectsTheNewFilesItOwnsAndTakes) {
    DatasetType* pair = aetest::newType("Pair");
    ASSERT_NE(nullptr, pair);
    ASSERT_EQ(status_t::OK, pair->addReference("PLAIN", "*.txt", 4096));
    ASSERT_EQ(status_t::OK, pair->addReference("RAW", "*.txt", 8192));
    ASSERT_EQ(status_t::OK, pair->addReference("NOTE", "*.log", 4096));
    ASSERT_EQ(status_t::OK, pair->save());
    DatasetType* textOnly = aetest::newType("TextOnly");
    ASSERT_NE(nullptr, textOnly);
    ASSERT_EQ(status_t::OK, textOnly->addReference("PLAIN", "*.txt", 4096));
    ASSERT_EQ(status_t::OK, textOnly->addReference("ANY", "*", 8192));
    ASSERT_EQ(status_t::OK, textOnly->save());

    std::string work = cwd_ + "/sel";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    writeFile(work + "/a.txt", "text\n");
    writeFile(work + "/b.txt", std::string("bin\0ary", 7));
    writeFile(work + "/c.log", "log\n");
    writeFile(work + "/claimed.txt", "taken before\n");
    OSDir dir(work.c_str(), 2);
    ASSERT_EQ(status_t::OK, dir.hold());
    std::unique_ptr<SortedCollection> listing(dir.list(nullptr, 1));
    ASSERT_NE(nullptr, listing);
    listing->set_managed(1);
    for (int i = 0; i < listing->count(); ++i)
        if (std::string(listing->at(i)->name()) == "claimed.txt") listing->remove(listing->at(i));

    struct Case {
        DatasetType* type;
        const char* declaration;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        {pair, "PLAIN", {"a.txt"}},
        {pair, "RAW", {"b.txt"}},
        {pair, "NOTE", {"c.log"}},
        {textOnly, "PLAIN", {"a.txt"}},
        // Alone in its template, a declaration that is not "TEXT" takes every file.
        {textOnly, "ANY", {"a.txt", "b.txt", "c.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type->name()) + " " + c.declaration);
        std::unique_ptr<OrderedCollection> declarations(c.type->referenceTypes());
        ASSERT_NE(nullptr, declarations);
        declarations->set_managed(1);
        ReferenceDesc* d = nullptr;
        ASSERT_EQ(status_t::OK, ae::gs::GS_find_reference_desc(declarations.get(), c.declaration, &d));
        ASSERT_NE(nullptr, d);
        std::unique_ptr<SortedCollection> selected;
        ASSERT_EQ(status_t::OK, ae::gs::GS_select_files_for_ref(d, &dir, listing.get(), c.type, &selected));
        ASSERT_NE(nullptr, selected);
        std::vector<std::string> names;
        for (int i = 0; i < selected->count(); ++i) names.push_back(selected->at(i)->name());
        EXPECT_EQ(c.selected, names);
    }

    // The lookup takes the name exactly; none found leaves no declaration.
    std::unique_ptr<OrderedCollection> declarations(pair->referenceTypes());
    ASSERT_NE(nullptr, declarations);
    declarations->set_managed(1);
    ReferenceDesc* d = static_cast<ReferenceDesc*>(declarations->at(0));
    EXPECT_EQ(status_t::NOT_OK, ae::gs::GS_find_reference_desc(declarations.get(), "plain", &d));
    EXPECT_EQ(nullptr, d);
}

// The take-back of a work directory the tool still uses reads only the
// directory its open made, through one descriptor, and takes in what can be
// taken when a file is left that nothing takes.
TEST_F(GenericShellSteps, ATakeBackWhileTheToolRunsReadsOnlyTheDirectoryItsOpenMade) {
    setenv("GS_TEST_ACT", "none", 1);
    ASSERT_EQ(0, GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
    std::string work = ae::GS_work_dir();
    ASSERT_FALSE(pt::process_starts().empty());
    PM_user_data* userData = lastToolsUserData();
    ASSERT_NE(nullptr, userData);
    Collection* records = nullptr;
    int n = 0;
    const void* entry = PM_view_args(3, userData->args, &n);
    ASSERT_EQ(static_cast<int>(sizeof records), n);
    std::memcpy(&records, entry, sizeof records);
    ASSERT_NE(nullptr, records);
    for (int i = 0; i < 200 && !fileExists(outFile_); ++i) usleep(10000);
    Dataset* latest = memo_->last();
    RevisionAnchor* anchor = memo_->anchor();
    int versions = anchor->size();
    std::string victim = dir_ + "/victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    writeFile(victim + "/loot.txt", "loot\n");

    struct Case {
        const char* what;
        std::function<void()> arrange;
        Collection* records;
        std::function<void()> undo;
    };
    Collection strangers(4);
    const Case refused[] = {
        {"a link in its place", [&] {
             ASSERT_EQ(0, rename(work.c_str(), (work + ".moved").c_str()));
             ASSERT_EQ(0, symlink(victim.c_str(), work.c_str()));
         }, records, [&] {
             ASSERT_EQ(0, unlink(work.c_str()));
             ASSERT_EQ(0, rename((work + ".moved").c_str(), work.c_str()));
         }},
        {"records of no open", [] {}, &strangers, [] {}},
    };
    writeFile(work + "/memo.txt", "hello\nsaved\n");
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        c.arrange();
        ERROR_store_clear();
        OSDir dir(work.c_str(), 2);
        EXPECT_EQ(status_t::NOT_OK, ae::gs::takeBackWorkFiles(tool_, latest, c.records, &dir));
        EXPECT_EQ(9177, ERROR_store_ask_last_ifail());
        EXPECT_EQ(versions, anchor->size());
        EXPECT_EQ("loot\n", aetest::readFile(victim + "/loot.txt"));
        c.undo();
    }

    // A file nothing takes (the site has no "MISC" type) stays, without a
    // record; the edit is taken back once.
    tag_t miscTag = NULLTAG;
    DatasetType* misc = nullptr;
    ASSERT_EQ(status_t::OK, DatasetType::find("MISC", &miscTag));
    ASSERT_EQ(status_t::OK, Tag(miscTag).object("DatasetType", &misc));
    ASSERT_EQ(status_t::OK, misc->refresh(1, 0));
    ASSERT_EQ(status_t::OK, misc->destroy());
    writeFile(work + "/blob.dat", std::string("bin\0ary", 7));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ERROR_store_clear();
        OSDir dir(work.c_str(), 2);
        EXPECT_EQ(status_t::NOT_OK, ae::gs::takeBackWorkFiles(tool_, memo_->last(), records, &dir));
        EXPECT_EQ(9176, ERROR_store_ask_last_ifail());
        EXPECT_EQ(versions + 1, anchor->size());
        EXPECT_EQ("hello\nsaved\n", refContent(memo_->last(), "TEXT"));
        EXPECT_TRUE(fileExists(work + "/blob.dat"));
        EXPECT_TRUE(fileExists(work + "/memo.txt"));
    }
    dispatchAll();
}

// A host that hands an open's handler list the processed files in place of
// its records hands the work directory over with them: the exit handler
// still takes back from and removes the directory the open made.
TEST_F(GenericShellSteps, TheWorkDirectoryGoesWithTheRecordsAHandlerListIsGiven) {
    setenv("GS_TEST_ACT", "none", 1);
    ASSERT_EQ(0, GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
    std::string work = ae::GS_work_dir();
    PM_user_data* userData = lastToolsUserData();
    ASSERT_NE(nullptr, userData);
    ASSERT_EQ(status_t::OK, GS_reset_processed_files());
    ASSERT_EQ(status_t::OK, GS_take_file_data(userData->args));
    dispatchAll();
    EXPECT_EQ(std::vector<std::string>{"1"}, handlerResults()) << ERROR_store_ask_last_ifail();
    EXPECT_FALSE(fileExists(work));
}

}  // namespace
