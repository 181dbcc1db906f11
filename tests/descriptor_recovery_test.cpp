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
#include <fstream>
#include <sstream>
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
    // closes; its exit status. `gsInfo` and `env` replace the descriptor
    // directory and add to the child's environment.
    int recoverInSecondProcess(const std::string& db, const std::string& gsInfo,
                               std::vector<std::pair<std::string, std::string>> env = {}) {
        env.push_back({"AE_RECOVERY_DB", db});
        env.push_back({"QV_GS_INFO", gsInfo});
        env.push_back({"IXAR_NT_GS_INFO", gsInfo});
        return runSecondProcess("DescriptorRecoveryChild.Open", env, true);
    }

    // The dead session's names, each beside what it decides, and its
    // unlocked marker; answers the names the recovery leaves, sorted.
    std::vector<std::string> plantDeadSession() {
        // A committed type's file moved aside by a destruction that never
        // committed comes back.
        EXPECT_EQ(0, ::rename(pathOf("Moved.des").c_str(), pathOf(named("Moved.des", kDead, "gone").c_str()).c_str()));
        std::vector<std::string> stay = {"Moved.des", "Text.des"};
        struct Dead {
            const char* file;  // put in place
            const char* kind;  // of the dead session's name
            bool linked;       // the name is a link of the file (else a file of its own)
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
        std::string sessions = dbPath_ + "-sessions";
        mkdir(sessions.c_str(), 0700);
        writeFile(sessions + "/" + kDead, "");
        std::sort(stay.begin(), stay.end());
        return stay;
    }
};

}  // namespace

// The recovering process: opens, starts the library (whose start-up
// recovers the descriptor directory) and closes. With AE_RECOVERY_FAMILY and
// AE_RECOVERY_POINT one fault is armed for the start-up; with
// AE_RECOVERY_REPORT the start-up's platform calls and SQLite steps are
// written there.
TEST(DescriptorRecoveryChild, Open) {
    const char* db = std::getenv("AE_RECOVERY_DB");
    if (!db) GTEST_SKIP() << "runs only as the recovering process of the descriptor recovery tests";
    pt::reset();
    if (POM_open_database(db) != 0) _exit(10);
    const char* family = std::getenv("AE_RECOVERY_FAMILY");
    const long calls = pt::all_calls(), steps = pt::sqlite_steps();
    if (family) sweep::arm(sweep::familyOf(family), std::atol(std::getenv("AE_RECOVERY_POINT")));
    int rc = -1;
    try {
        rc = AE__init_classes();
    } catch (...) {
    }
    pt::clear_faults();
    pt::clear_sqlite_faults();
    if (const char* report = std::getenv("AE_RECOVERY_REPORT"))
        std::ofstream(report) << pt::all_calls() - calls << " " << pt::sqlite_steps() - steps;
    POM_close_database();
    std::fflush(nullptr);
    _exit(rc == 0 || family ? 0 : 11);
}

// The dead session's names, each beside what it decides, and a live
// session's (this process's) and an unknown session's names, which stay.
TEST_F(DescriptorRecovery, ADeadSessionsNamesFollowTheCommittedTypesAndOthersStay) {
    const std::string mine = SS_file_session_token();  // this live session's, marker held
    const std::string textBefore = readFile(pathOf("Text.des"));
    ASSERT_FALSE(textBefore.empty());
    std::vector<std::string> stay = plantDeadSession();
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

    ASSERT_EQ(0, recoverInSecondProcess(dbPath_, gsDir_));
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(stay, sweep::listing(gsDir_));
    EXPECT_EQ(textBefore, readFile(pathOf("Text.des")));
    EXPECT_NE(std::string::npos, readFile(pathOf("Moved.des")).find("Body"));
    EXPECT_FALSE(fileExists(dbPath_ + "-sessions/" + kDead));
    EXPECT_TRUE(fileExists(dbPath_ + "-sessions/" + mine));
}

// Each platform call of the recovering start-up failing in turn (with a
// code, or thrown) and each SQLite step: no committed type's file is lost,
// and the next start-up finishes the recovery.
TEST_F(DescriptorRecovery, EachFailureOfTheRecoveringStartUpLeavesTheRestForTheNext) {
    const std::string textBefore = readFile(pathOf("Text.des"));
    const std::vector<std::string> stay = plantDeadSession();
    POM_close_database();
    const std::string scene = dir_ + "/scene";
    ASSERT_EQ(0, mkdir(scene.c_str(), 0700));
    ASSERT_EQ(0, std::system(("cp -a '" + gsDir_ + "' '" + dbPath_ + "' '" + dbPath_ + "-sessions' '" + scene + "/'").c_str()));
    // Each point works on a copy of the scene.
    auto copy = [&](const std::string& to) {
        return std::system(("cp -a '" + scene + "' '" + to + "'").c_str()) == 0;
    };
    const std::string probe = dir_ + "/probe";
    ASSERT_TRUE(copy(probe));
    ASSERT_EQ(0, recoverInSecondProcess(probe + "/db.sqlite", probe + "/gs_info", {{"AE_RECOVERY_REPORT", probe + "/counts"}}));
    ASSERT_EQ(stay, sweep::listing(probe + "/gs_info"));
    long calls = 0, steps = 0;
    std::istringstream(aetest::fileText(probe + "/counts")) >> calls >> steps;
    ASSERT_GT(calls, 0);
    const char* all = std::getenv("DORVAT_SWEEP_ALL");
    struct Family {
        sweep::Family family;
        long points;
    } families[] = {{sweep::Family::CallCode, calls}, {sweep::Family::CallThrow, calls}, {sweep::Family::Step, steps}};
    for (const Family& f : families) {
        long stride = all && *all == '1' ? 1 : (f.points + 14) / 15;
        for (long p = 1; p <= f.points; p += stride) {
            SCOPED_TRACE(std::string(sweep::familyName(f.family)) + " point " + std::to_string(p));
            const std::string at = dir_ + "/" + sweep::familyName(f.family) + "-" + std::to_string(p);
            ASSERT_TRUE(copy(at));
            const std::string gs = at + "/gs_info";
            recoverInSecondProcess(at + "/db.sqlite", gs,
                                   {{"AE_RECOVERY_FAMILY", sweep::familyName(f.family)},
                                    {"AE_RECOVERY_POINT", std::to_string(p)}});
            EXPECT_EQ(textBefore, readFile(gs + "/Text.des"));
            EXPECT_TRUE(fileExists(gs + "/Moved.des") || fileExists(gs + "/" + named("Moved.des", kDead, "gone")));
            ASSERT_EQ(0, recoverInSecondProcess(at + "/db.sqlite", gs));
            EXPECT_EQ(stay, sweep::listing(gs));
            EXPECT_FALSE(fileExists(at + "/db.sqlite-sessions/" + std::string(kDead)));
            std::system(("rm -rf '" + at + "'").c_str());
        }
    }
}
