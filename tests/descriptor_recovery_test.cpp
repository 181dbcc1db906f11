// What a dead process left in the descriptor directory is recovered by the
// next process that opens the database and starts the library: its writer's
// temporaries go, and each file it was putting in place, keeping, moving
// aside or leaving behind stays exactly when a committed type's name gives
// it. The names of a live session, and names of sessions this database does
// not know, are never touched.
#include "catalogue_support.h"
#include "descriptor_test_support.h"
#include "second_process.h"
#include "sweep_support.h"

#include "platform/files.h"
#include "platform/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace aetest;

namespace {

// The session that died (its marker is left unlocked) and one this
// database has no marker of.
const char* const kDead = "deadbeef";
const char* const kUnknown = "0badf00d";

class DescriptorRecovery : public DescriptorDir {
protected:
    void SetUp() override {
        DescriptorDir::SetUp();
        if (HasFatalFailure()) return;
        for (const char* name : {"Text", "Moved"}) {
            DatasetType* t = newType(name);
            ASSERT_NE(nullptr, t);
            ASSERT_EQ(status_t::OK, t->addReference("Body", "*.txt", 4096)) << name;
            ASSERT_EQ(status_t::OK, t->save()) << name;
        }
    }

    void put(const char* name, const std::string& bytes) const { writeFile(pathOf(name), bytes); }
    void linkAs(const char* from, const std::string& to) const {
        ASSERT_EQ(0, ::link(pathOf(from).c_str(), pathOf(to.c_str()).c_str())) << to;
    }
    static std::string named(const char* file, const std::string& token, const char* kind) {
        return std::string(file) + "." + token + "." + kind;
    }

    // Opens the database in a second process, which starts the library and
    // closes; its exit status.
    int recoverInSecondProcess() {
        return runSecondProcess("DescriptorRecoveryChild.Open", {{"AE_RECOVERY_DB", dbPath_}}, true);
    }
};

}  // namespace

TEST(DescriptorRecoveryChild, Open) {
    const char* db = std::getenv("AE_RECOVERY_DB");
    if (!db) GTEST_SKIP() << "runs only as the recovering process of the descriptor recovery tests";
    pt::reset();
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(10);
    POM_close_database();
    std::fflush(nullptr);
    _exit(0);
}

// The dead session's names, each beside what it decides, and a live
// session's (this process's) and an unknown session's names, which stay.
TEST_F(DescriptorRecovery, ADeadSessionsNamesFollowTheCommittedTypesAndOthersStay) {
    const std::string mine = SS_file_session_token();  // this live session's, marker held
    const std::string textBefore = readFile(pathOf("Text.des"));
    ASSERT_FALSE(textBefore.empty());
    // A committed type's file moved aside by a destruction that never
    // committed comes back.
    ASSERT_EQ(0, ::rename(pathOf("Moved.des").c_str(), pathOf(named("Moved.des", kDead, "gone").c_str()).c_str()));
    std::vector<std::string> stay = {"Moved.des", "Text.des"};
    struct Dead {
        const char* file;     // put in place ("" for none)
        const char* kind;     // of the dead session's name
        bool linked;          // the name is a link of the file (else a file of its own)
        bool fileStays;
    } dead[] = {
        {"Text.des", "keep", false, true},    // a committed type's save: the file in place stays
        {"Text.des", "new", true, true},      // the same, linked before it went into place
        {"Text.des", "old", true, true},      // a rename that never committed: the old file stays
        {"Draft.des", "new", true, false},    // a new type's save that never committed
        {"Renamed.des", "old", true, false},  // a rename that committed: the old file goes
        {"Other.des", "new", false, true},    // not the dead session's file: it stays
    };
    for (const Dead& d : dead) {
        std::string name = named(d.file, kDead, d.kind);
        if (std::string(d.file) != "Text.des") put(d.file, "References\t{\n}\n");
        if (d.linked) linkAs(d.file, name);
        else put(name.c_str(), "another file");
        if (d.fileStays && std::string(d.file) != "Text.des") stay.push_back(d.file);
    }
    put(std::string("Text.des." + std::string(kDead) + ".Ab12Cd.tmp").c_str(), "half written");
    // A live session's and an unknown session's names, and names that are
    // no session's at all.
    put("Live.des", "References\t{\n}\n");
    for (const std::string& token : {mine, std::string(kUnknown)}) {
        for (const std::string& n :
             {named("Live.des", token, "new"), named("Text.des", token, "keep"), "Text.des." + token + ".Zz99Yy.tmp"}) {
            if (n.compare(0, 8, "Live.des") == 0) linkAs("Live.des", n);
            else put(n.c_str(), "in flight");
            stay.push_back(n);
        }
    }
    stay.push_back("Live.des");
    for (const char* n : {"notes.txt", "Text.des.deadbeef", "Text.des.DEADBEEF.new", "Text.deadbeef.new"}) {
        put(n, "not a session's");
        stay.push_back(n);
    }
    std::string sessions = dbPath_ + "-sessions";
    mkdir(sessions.c_str(), 0700);
    writeFile(sessions + "/" + kDead, "");

    ASSERT_EQ(0, recoverInSecondProcess());
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(stay, sweep::listing(gsDir_));
    EXPECT_EQ(textBefore, readFile(pathOf("Text.des")));
    EXPECT_NE(std::string::npos, readFile(pathOf("Moved.des")).find("Body"));
    EXPECT_FALSE(fileExists(sessions + "/" + kDead));
    EXPECT_TRUE(fileExists(sessions + "/" + mine));
}
