// The fault sweep of the take-back: a tool edits the opened dataset's file
// and makes a new one; then, in a fresh process on a fresh database for each
// point, the n-th platform call (failing with a code or by throwing the
// platform's exception) or the n-th SQLite step of the exit handler fails.
// Each point must end in one of two committed states, read through a
// connection of its own: nothing of the take-back (the work directory then
// keeps the edit), or all of it (the new version with the edit and the new
// reference). Either way no markpoint or transaction is left, the busy count
// is back to 0 and the process is back in its own directory.
// The open with an automatic reservation is swept too: a failure leaves no
// work directory, reservation, busy count or started tool. The "stray-"
// families sweep a take-back on a site without the "MISC" type whose tool
// also leaves a file nothing takes: "all" then keeps that file, and only it,
// in the work directory.
// Bounded: at most kMaxPoints points per family (every k-th point);
// DORVAT_SWEEP_ALL=1 runs every point.

#include "open_support.h"

#include "platform/markpoint.h"
#include "platform/reservation.h"
#include "platform/testing_services.h"
#include "platform/testing_sqlite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

const int kMaxPoints = 20;

class GenericShellSweep : public aetest::OpenFixture {
protected:
    std::string countOf(const char* cls, const char* attr) const {
        auto name = dbName(cls, attr);
        std::vector<std::string> r = rows("SELECT count(*) FROM " + name.first);
        return r.empty() ? "?" : r[0];
    }

    // Runs one point in a child process: "<result> <committed state>", or a
    // fault it found.
    static std::string runPoint(const char* family, long point) {
        char tmpl[] = "/tmp/dorvat-sweep-out-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return "no output file";
        close(fd);
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("GS_SWEEP_FAMILY", family, 1);
            setenv("GS_SWEEP_POINT", std::to_string(point).c_str(), 1);
            setenv("GS_SWEEP_OUT", tmpl, 1);
            const char* argv[] = {"tests", "--gtest_filter=GenericShellSweep.Point", nullptr};
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::string out = aetest::readFile(tmpl);
        std::remove(tmpl);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with " + std::to_string(status);
        return out;
    }

    void sweep(const char* family) {
        std::string f = family;
        const char* none = f.rfind("open-", 0) == 0 ? "open-none" : f.rfind("stray-", 0) == 0 ? "stray-none" : "none";
        std::string clean = runPoint(none, 0);
        long calls = 0, steps = 0;
        ASSERT_EQ(2, std::sscanf(clean.c_str(), "points %ld steps %ld", &calls, &steps)) << clean;
        long points = f.find("sqlite-step") != std::string::npos ? steps : calls;
        ASSERT_GT(points, 0);
        long stride = std::getenv("DORVAT_SWEEP_ALL") ? 1 : (points + kMaxPoints - 1) / kMaxPoints;
        for (long n = 1; n <= points; n += stride) {
            std::string r = runPoint(family, n);
            EXPECT_TRUE(r.rfind("ok", 0) == 0) << family << " point " << n << ": " << r;
        }
    }
};

TEST_F(GenericShellSweep, Point) {
    const char* family = std::getenv("GS_SWEEP_FAMILY");
    if (!family) GTEST_SKIP() << "runs only as a point of the take-back sweep";
    std::ofstream out(std::getenv("GS_SWEEP_OUT"));
    long point = std::atol(std::getenv("GS_SWEEP_POINT"));
    setenv("GS_TEST_ACT", "new", 1);
    Dataset* opened = memo_->last();
    std::string filesBefore = countOf("IxarFile", "file_name");
    std::string f = family;
    if (f.rfind("open-", 0) == 0) {
        // The open with its automatic reservation: a failure leaves no work
        // directory, no reservation, no busy count and no started tool.
        pt::set_preference("IXAR_Auto_Checkout", "ON");
        long calls = pt::all_calls();
        if (f == "open-call-code") pt::inject_any(static_cast<int>(point), pt::Fail::Code, 26003);
        if (f == "open-call-throw") pt::inject_any(static_cast<int>(point), pt::Fail::Throw, 26003);
        int rc = GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr);
        std::string failed = pt::last_failed_call();
        pt::clear_faults();
        if (f == "open-none") {
            out << "points " << (pt::all_calls() - calls) << " steps 0";
            out.close();
            _exit(0);
        }
        std::string faults;
        logical reserved = false;
        RES_is_reserved(opened->tag(), &reserved, nullptr);
        int n = -1;
        opened->getBusyState(&n);
        char cwd[4096];
        // Only a change of directory that itself fails leaves the process in
        // the work directory of a started tool.
        bool stayed = !getcwd(cwd, sizeof cwd) || cwd_ != cwd;
        if (stayed && !(failed == "OSDir::chdir" && rc == 0)) faults += "not back in the caller's directory; ";
        if (rc != 0) {
            if (!std::filesystem::is_empty(cwd_)) faults += "a work directory is left; ";
            if (reserved) faults += "the reservation is left; ";
            if (n != 0) faults += "busy count " + std::to_string(n) + "; ";
            if (PM_ask_pending_count() != 0) faults += "a tool was started; ";
        } else {
            // A failed access test opens read-only, and a preference that
            // cannot be read counts as unset: either way no reservation.
            static const std::set<std::string> noReservation = {
                "WorkspaceObject::okToModify", "WorkspaceObject::okToModifyRES", "RES_is_reserved",
                "AM_check_write_access", "Preferences::valueOf", "SM_string_copy"};
            if (!reserved && !noReservation.count(failed)) faults += "started without the reservation; ";
            for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
            RES_is_reserved(opened->tag(), &reserved, nullptr);
            if (reserved) faults += "the reservation is left after the take-back; ";
        }
        out << (faults.empty() ? "ok " : "FAULTS (" + failed + "): " + faults) << rc;
        out.close();
        _exit(0);
    }
    bool stray = f.rfind("stray-", 0) == 0;
    if (stray) {
        f = f.substr(6);
        tag_t miscTag = NULLTAG;
        DatasetType* misc = nullptr;
        if (DatasetType::find("MISC", &miscTag) != status_t::OK ||
            Tag(miscTag).object("DatasetType", &misc) != status_t::OK || misc->refresh(1, 0) != status_t::OK ||
            misc->destroy() != status_t::OK) {
            out << "MISC not removed " << ERROR_store_ask_last_ifail();
            out.close();
            _exit(0);
        }
        setenv("GS_TEST_STRAY", "stray.bin", 1);
    }
    if (GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr) != 0) {
        out << "open failed " << ERROR_store_ask_last_ifail();
        out.close();
        _exit(0);
    }
    std::string workDir = ae::GS_work_dir();
    // The tool has ended before the fault is armed: only the handler's calls count.
    siginfo_t info;
    waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
    long before = pt::all_calls();
    long stepsBefore = pt::sqlite_steps();
    if (f == "call-code") pt::inject_any(static_cast<int>(point), pt::Fail::Code, 26003);
    if (f == "call-throw") pt::inject_any(static_cast<int>(point), pt::Fail::Throw, 26003);
    if (f == "sqlite-step") pt::fail_sqlite_step(static_cast<int>(point));
    PM_dispatch(1000);
    if (f == "none") {
        out << "points " << (pt::all_calls() - before) << " steps " << (pt::sqlite_steps() - stepsBefore);
        out.close();
        _exit(0);
    }
    std::string failed = pt::last_failed_call();
    pt::clear_faults();
    pt::clear_sqlite_faults();

    std::string faults;
    std::vector<std::string> results = handlerResults();
    if (results.size() != 1) faults += "the handler did not run once; ";
    if (POM_markpoint_depth() != 0) faults += "a markpoint is left; ";
    if (pt::transaction_open()) faults += "a transaction is left; ";
    // The busy count lives on the dataset object, and is lowered also when
    // the handler cannot load it. Going back fails only when the change of
    // directory itself fails; the handler reports it.
    int n = -1;
    opened->getBusyState(&n);
    if (n != 0) faults += "busy count " + std::to_string(n) + "; ";
    char cwd[4096];
    bool stayed = !getcwd(cwd, sizeof cwd) || cwd_ != cwd;
    if (stayed && !(failed == "OSDir::chdir" && results == std::vector<std::string>{"0"}))
        faults += "not back in the caller's directory; ";
    // The committed state, read through a connection of its own.
    std::string files = countOf("IxarFile", "file_name");
    bool nothing = files == filesBefore;
    bool all = std::to_string(std::atol(filesBefore.c_str()) + 2) == files;
    if (!nothing && !all)
        faults += "half taken back: file objects " + filesBefore + " -> " + files + " last call " + std::to_string(pt::all_calls() - before) + ", TEXT " +
                  refContent(memo_->last(), "TEXT") + ", LOG " + refContent(memo_->last(), "LOG") + "; ";
    if (nothing && aetest::readFile(workDir + "/memo.txt") != "hello\nedited\n")
        faults += "nothing taken back and the edit is lost; ";
    if (all && results == std::vector<std::string>{"1"} && fileExists(workDir))
        faults += "success with the work directory left; ";
    if (stray && all && results == std::vector<std::string>{"1"}) faults += "success with a file left; ";
    if (stray && all && results == std::vector<std::string>{"0"}) {
        std::vector<std::string> kept;
        if (fileExists(workDir))
            for (auto& e : std::filesystem::directory_iterator(workDir)) kept.push_back(e.path().filename());
        std::sort(kept.begin(), kept.end());
        // A taken file whose deletion failed may stay beside it; the file left always does.
        if (std::find(kept.begin(), kept.end(), "stray.bin") == kept.end())
            faults += "the file nothing takes is gone; ";
    }
    if (stray && nothing && aetest::readFile(workDir + "/stray.bin") != std::string("bin\0ary", 7))
        faults += "nothing taken back and the file left is lost; ";
    out << (faults.empty() ? "ok " : "FAULTS (" + failed + "): " + faults) << (results.empty() ? "-" : results[0])
        << (nothing ? " nothing" : " all");
    out.close();
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(GenericShellSweep, EachPlatformCallFailingWithACodeEndsCleanly) { sweep("call-code"); }
TEST_F(GenericShellSweep, EachPlatformCallThrowingEndsCleanly) { sweep("call-throw"); }
TEST_F(GenericShellSweep, EachSqliteStepFailingEndsCleanly) { sweep("sqlite-step"); }
TEST_F(GenericShellSweep, EachPlatformCallOfAReservingOpenFailingEndsCleanly) { sweep("open-call-code"); }
TEST_F(GenericShellSweep, EachPlatformCallOfAReservingOpenThrowingEndsCleanly) { sweep("open-call-throw"); }
TEST_F(GenericShellSweep, EachPlatformCallOfATakeBackLeavingAFileFailingEndsCleanly) { sweep("stray-call-code"); }
TEST_F(GenericShellSweep, EachPlatformCallOfATakeBackLeavingAFileThrowingEndsCleanly) { sweep("stray-call-throw"); }
TEST_F(GenericShellSweep, EachSqliteStepOfATakeBackLeavingAFileFailingEndsCleanly) { sweep("stray-sqlite-step"); }

}  // namespace
