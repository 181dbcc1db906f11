// The fault sweep of a dataset type's life: create, save, rename, save the
// renamed type, destroy. Each point
// of the sweep runs in a fresh process on a fresh database and fails one
// thing: the n-th platform call (with a code, NOT_OK, or a thrown platform
// exception), the n-th SQLite step, or the n-th SQLite write answering
// "disk full". A clean run first records, after each step, what is committed
// and what the process holds. Then, for every point, this process (fresh to
// that database) checks:
//   - the child ended normally;
//   - a failed step stored a non-zero code (a step of these C++ methods that
//     lets the platform's exception through fails with the exception's code:
//     that is a failure, and what it leaves is checked as for any other);
//   - the child left no markpoint, no open transaction, and no lock beyond
//     what the clean run holds after the same steps;
//   - PRAGMA integrity_check is "ok";
//   - the committed rows (dataset types, platform types, next-id objects)
//     and the descriptor files are exactly those of the clean run after the
//     last step reported done: what failed left nothing behind;
//   - no journal or other stray file is left beside the database.
// Bounded run time: each test sweeps the points of one fault family inside
// one step; when a step has more than kMaxPoints points, every k-th point is
// run (k = ceil(points / kMaxPoints), starting with the first point), which
// keeps a test to a few seconds. DORVAT_SWEEP_ALL=1 runs every point.

#include "ae_fixture.h"
#include "sweep_support.h"

#include "ae/datasettype.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/markpoint.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if !AE_EARLIER_BUILD

using namespace aetest::sweep;

// The rename and the save that makes the new name the type's are two calls,
// each answering for itself: the rename writes the platform type and the
// next-id object through at once, the save then writes the type.
const char* const kSteps[] = {"create", "save", "rename", "save_renamed", "destroy"};
const int kStepCount = 5;
const int kMaxPoints = 30;

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
    return "[" + out + "]";
}

// What is committed: read through a connection of its own on SQLite's own
// VFS (the test VFS does not count its writes; the caller takes its steps
// out of the count).
std::string committed(const std::string& dir) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir + "/db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, "unix") != SQLITE_OK) {
        sqlite3_close(db);
        return "unreadable database";
    }
    auto column = [&](const char* sql) {
        std::vector<std::string> values;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            values.push_back(std::string("error: ") + sqlite3_errmsg(db));
        } else {
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                values.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            if (rc != SQLITE_DONE) values.push_back(std::string("error: ") + sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
        std::sort(values.begin(), values.end());
        return join(values);
    };
    out += "dataset types " + column("SELECT datasettype_name FROM DatasetType");
    out += " platform types " + column("SELECT type_name FROM IxarType");
    out += " next ids " + column("SELECT name FROM IxarNextId");
    sqlite3_close(db);
    std::vector<std::string> files;
    if (DIR* d = opendir((dir + "/gs_info").c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") files.push_back(e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    out += " descriptor files " + join(files);
    return out;
}

// The object locks the process holds (in the lock file beside the database).
int lockRows() { return pt::held_locks(); }

// One step of the sequence: "ok", "failed <code>", or "threw <code>".
template <class F>
std::string runStep(F body) {
    try {
        if (body()) return "ok";
        return "failed " + std::to_string(ERROR_store_ask_last_ifail());
    } catch (const Vorn::Error::Exception& e) {
        return "threw " + std::to_string(e.code());
    } catch (...) {
        return "threw unknown";
    }
}

// ---- the child: one run of the sequence ----

TEST(FaultSweepChild, Run) {
    const char* dirEnv = std::getenv("AE_SWEEP_DIR");
    if (!dirEnv) GTEST_SKIP() << "runs only as a child of the fault sweep";
    std::string dir = dirEnv;
    Family family = familyOf(std::getenv("AE_SWEEP_FAMILY") ? std::getenv("AE_SWEEP_FAMILY") : "");
    long point = std::atol(std::getenv("AE_SWEEP_POINT"));
    // AE_SWEEP_KILL=1: the process kills itself at the start of its
    // point-th SQL statement instead.
    const bool killing = std::getenv("AE_SWEEP_KILL") && std::string(std::getenv("AE_SWEEP_KILL")) == "1";
    std::ofstream report(dir + "/report");
    auto say = [&](const std::string& line) { report << line << "\n" << std::flush; };

    setenv("QV_GS_INFO", (dir + "/gs_info").c_str(), 1);
    setenv("IXAR_NT_GS_INFO", (dir + "/gs_info").c_str(), 1);
    pt::use_test_vfs();
    if (POM_open_database((dir + "/db.sqlite").c_str()) != 0) _exit(10);
    aetest::defineLibrarySchema();
    if (AE__init_classes() != 0) _exit(11);
    pt::clear_recorders();

    // The clean run's own reads (committed state, lock rows) are kept out of
    // the numbering, so that its points are the faulted runs' points.
    long calls0 = pt::all_calls(), steps0 = pt::sqlite_steps(), writes0 = pt::writes();
    long callsOut = 0, stepsOut = 0;
    auto boundary = [&](int k) {
        if (family != Family::None || killing) return;
        say("boundary " + std::to_string(k) + " " + std::to_string(pt::all_calls() - calls0 - callsOut) + " " +
            std::to_string(pt::sqlite_steps() - steps0 - stepsOut) + " " + std::to_string(pt::writes() - writes0));
        long c = pt::all_calls(), s = pt::sqlite_steps();
        say("state " + std::to_string(k) + " " + committed(dir));
        say("locks " + std::to_string(k) + " " + std::to_string(lockRows()));
        callsOut += pt::all_calls() - c;
        stepsOut += pt::sqlite_steps() - s;
    };

    arm(family, point);
    pt::kill_at_statement(killing ? point : 0);

    DatasetType* type = nullptr;
    std::function<bool()> bodies[kStepCount] = {
        [&] { return DatasetType::createInstance("Text", NULLTAG, &type) == status_t::OK && type; },
        [&] { return type->save() == status_t::OK; },
        [&] { return type->name("Prose") != nullptr; },
        [&] { return type->save() == status_t::OK; },
        [&] { return type->destroy() == status_t::OK; },
    };
    std::string results[kStepCount];
    boundary(0);
    for (int i = 0; i < kStepCount; ++i) {
        // The sequence stops at the first step that fails.
        if (i > 0 && results[i - 1] != "ok") break;
        results[i] = runStep(bodies[i]);
        boundary(i + 1);
    }
    if (family == Family::None && !killing) say("statements " + std::to_string(pt::statements_started()));
    bool wasAnswered = answered(family);
    std::string failedCall = pt::last_failed_call();
    pt::clear_faults();
    pt::clear_sqlite_faults();
    for (int i = 0; i < kStepCount && !results[i].empty(); ++i) say(std::string("step ") + kSteps[i] + " " + results[i]);
    say(std::string("fault ") + (wasAnswered ? "answered" : "not-reached") + " " + failedCall);
    endChild(report);
}

// The open of a fresh process after a killed child: it recovers what the
// child left, the library's start-up included.
TEST(FaultSweepChild, Recover) {
    const char* dirEnv = std::getenv("AE_SWEEP_RECOVER");
    if (!dirEnv) GTEST_SKIP() << "runs only as the recovering open of the kill sweep";
    std::string dir = dirEnv;
    setenv("QV_GS_INFO", (dir + "/gs_info").c_str(), 1);
    setenv("IXAR_NT_GS_INFO", (dir + "/gs_info").c_str(), 1);
    if (POM_open_database((dir + "/db.sqlite").c_str()) != 0) _exit(10);
    if (AE__init_classes() != 0) _exit(11);
    POM_close_database();
    std::fflush(nullptr);
    _exit(0);
}

// ---- the parent ----

std::string makeDir() { return aetest::sweep::makeDir("dorvat-sweep"); }

// What the clean run saw: the points of each step, and the state after each.
struct Clean {
    long boundary[kStepCount + 1][3] = {};  // calls, steps, writes at each step's start (and the end)
    std::string state[kStepCount + 1];
    int locks[kStepCount + 1] = {};
    long statements = 0;  // SQL statements of the whole sequence
    bool ok = false;
};

const Clean& cleanRun() {
    static Clean clean;
    static bool done = false;
    if (done) return clean;
    done = true;
    std::string dir = makeDir();
    Run run = runChild(dir, Family::None, 0, "FaultSweepChild.Run");
    removeDir(dir);
    EXPECT_EQ(0, run.exitStatus) << "the clean run did not end normally";
    for (int k = 0; k <= kStepCount; ++k) {
        std::istringstream b(lineAfter(run, "boundary " + std::to_string(k)));
        b >> clean.boundary[k][0] >> clean.boundary[k][1] >> clean.boundary[k][2];
        clean.state[k] = lineAfter(run, "state " + std::to_string(k));
        clean.locks[k] = std::atoi(lineAfter(run, "locks " + std::to_string(k)).c_str());
    }
    clean.statements = std::atol(lineAfter(run, "statements").c_str());
    for (int i = 0; i < kStepCount; ++i)
        EXPECT_EQ("ok", lineAfter(run, std::string("step ") + kSteps[i])) << "clean run, step " << kSteps[i];
    // The clean run itself: each saved type has its descriptor file, and the
    // destruction leaves nothing.
    EXPECT_NE(std::string::npos, clean.state[2].find("dataset types [Text]")) << clean.state[2];
    EXPECT_NE(std::string::npos, clean.state[2].find("Text.des")) << clean.state[2];
    EXPECT_NE(std::string::npos, clean.state[4].find("dataset types [Prose]")) << clean.state[4];
    EXPECT_NE(std::string::npos, clean.state[4].find("Prose.des")) << clean.state[4];
    EXPECT_EQ(std::string::npos, clean.state[5].find("Prose")) << clean.state[5];
    clean.ok = !::testing::Test::HasFailure();
    return clean;
}

// Checks one point; returns "" when it ended well, else what went wrong.
std::string checkPoint(const Clean& clean, Family family, long point) {
    std::string dir = makeDir();
    Run run = runChild(dir, family, point, "FaultSweepChild.Run");
    std::vector<std::string> faults;
    if (run.exitStatus != 0) faults.push_back("the child ended with status " + std::to_string(run.exitStatus));
    int done = 0;
    bool failedSeen = false;
    std::string steps;
    for (int i = 0; i < kStepCount; ++i) {
        std::string r = lineAfter(run, std::string("step ") + kSteps[i]);
        if (r.empty()) break;
        steps += std::string(steps.empty() ? "" : ", ") + kSteps[i] + " " + r;
        if (r == "ok" && !failedSeen) ++done;
        if (r != "ok") failedSeen = true;
        if (r == "failed 0" || r == "threw 0" || r == "threw unknown")
            faults.push_back(std::string(kSteps[i]) + ": failed without a code (" + r + ")");
    }
    std::string fault = lineAfter(run, "fault");
    std::string left = lineAfter(run, "left");
    // Fewer locks than the clean run holds after the same steps is no fault
    // (a failed step may release what it took); more is a lock left behind.
    std::string leftFault = leftBehind(left, clean.locks[done]);
    if (!leftFault.empty()) faults.push_back(leftFault);

    // The fresh-process view of what is committed.
    sqlite3* db = nullptr;
    std::string integrity;
    if (sqlite3_open_v2((dir + "/db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, "unix") == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                integrity += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (integrity != "ok") faults.push_back("integrity_check: " + integrity);
    std::string state = committed(dir);
    if (state != clean.state[done])
        faults.push_back("committed " + state + "; expected after " + std::to_string(done) + " step(s) done: " +
                         clean.state[done]);
    for (const std::string& n : strayFiles(dir)) faults.push_back("stray file " + n);
    removeDir(dir);
    if (faults.empty()) return "";
    std::string out = std::string(familyName(family)) + " point " + std::to_string(point) + " (fault " + fault +
                      "; steps: " + steps + "):";
    for (const std::string& f : faults) out += "\n      - " + f;
    return out;
}

struct SweepCase {
    Family family;
    int step;  // index into kSteps: the points inside that step are swept
};

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
    return testName(info.param.family) + "_in_" + kSteps[info.param.step];
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryPointEndsInSuccessOrACleanFailure) {
    const Clean& clean = cleanRun();
    ASSERT_TRUE(clean.ok) << "the clean run failed; no sweep";
    const SweepCase& c = GetParam();
    int which = c.family == Family::Step ? 1 : c.family == Family::Write ? 2 : 0;
    long first = clean.boundary[c.step][which] + 1;
    long last = clean.boundary[c.step + 1][which];
    long count = last - first + 1;
    if (count <= 0) GTEST_SKIP() << "no points of this family in this step";
    Swept swept = sweepPoints(first, last, kMaxPoints, [&](long p) { return checkPoint(clean, c.family, p); });
    EXPECT_TRUE(swept.failures.empty()) << swept;
}

// The process killed (SIGKILL) at the start of each SQL statement of the
// sequence in turn, then a fresh process's open (and the library's
// start-up): what is committed is the state after one of the steps, whole,
// and the descriptor directory holds exactly the files of the committed
// types (no temporary, kept, pending or half-renamed file); nothing is left
// beside the database (the dead session's marker included).
TEST(KillSweep, EveryKilledStatementRecoversToAWholeStep) {
    const Clean& clean = cleanRun();
    ASSERT_TRUE(clean.ok) << "the clean run failed; no sweep";
    ASSERT_GT(clean.statements, 0);
    Swept swept = sweepPoints(1, clean.statements, kMaxPoints, [&](long p) -> std::string {
        std::string dir = makeDir();
        setenv("AE_SWEEP_KILL", "1", 1);
        aetest::sweep::Run run = runChild(dir, Family::None, p, "FaultSweepChild.Run");
        unsetenv("AE_SWEEP_KILL");
        std::vector<std::string> faults;
        if (run.exitStatus != 128 + SIGKILL)
            faults.push_back("the child ended with status " + std::to_string(run.exitStatus));
        int rc = aetest::runSecondProcess("FaultSweepChild.Recover", {{"AE_SWEEP_RECOVER", dir}}, true);
        if (rc != 0) faults.push_back("the recovering open ended with status " + std::to_string(rc));
        std::string state = committed(dir);
        bool whole = false;
        for (int k = 0; k <= kStepCount; ++k) whole = whole || state == clean.state[k];
        if (!whole) faults.push_back("committed " + state + ", the state after no step");
        for (const std::string& n : strayFiles(dir)) faults.push_back("stray file " + n);
        removeDir(dir);
        if (faults.empty()) return "";
        std::string out = "killed at statement " + std::to_string(p) + ":";
        for (const std::string& f : faults) out += "\n      - " + f;
        return out;
    });
    EXPECT_TRUE(swept.failures.empty()) << swept;
}

// Every (family, step) of the sweep. `awaiting` marks the sweeps with points
// that still fail, and what they wait for; they are registered DISABLED_
// (run them with --gtest_also_run_disabled_tests) until those fixes land,
// then move here to the running set by clearing the text.
struct Planned {
    SweepCase c;
    const char* awaiting;
};
const Planned kPlan[] = {
    {{Family::CallCode, 0}, ""},
    {{Family::CallCode, 1}, ""},
    {{Family::CallCode, 2}, ""},
    {{Family::CallCode, 3}, ""},
    {{Family::CallCode, 4}, ""},
    {{Family::CallNotOk, 0}, ""},
    {{Family::CallNotOk, 1}, ""},
    {{Family::CallNotOk, 2}, ""},
    {{Family::CallNotOk, 3}, ""},
    {{Family::CallNotOk, 4}, ""},
    {{Family::CallThrow, 0}, ""},
    {{Family::CallThrow, 1}, ""},
    {{Family::CallThrow, 2}, ""},
    {{Family::CallThrow, 3}, ""},
    {{Family::CallThrow, 4}, ""},
    {{Family::Step, 0}, ""},
    {{Family::Step, 1}, ""},
    {{Family::Step, 2}, ""},
    {{Family::Step, 3}, ""},
    {{Family::Step, 4}, ""},
    {{Family::Write, 0}, ""},
    {{Family::Write, 1}, ""},
    {{Family::Write, 2}, ""},
    {{Family::Write, 3}, ""},
    {{Family::Write, 4}, ""},
};

std::vector<SweepCase> planned(bool awaiting) {
    std::vector<SweepCase> out;
    for (const Planned& p : kPlan)
        if ((*p.awaiting != 0) == awaiting) out.push_back(p.c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sweep, FaultSweep, ::testing::ValuesIn(planned(false)), caseName);
INSTANTIATE_TEST_SUITE_P(DISABLED_AwaitingFixes, FaultSweep, ::testing::ValuesIn(planned(true)), caseName);

#endif  // !AE_EARLIER_BUILD

}  // namespace
