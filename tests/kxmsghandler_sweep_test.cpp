// The fault sweep of the CAD records that write: a file save (IPC_FS1) of an
// edited work file and a new one, and a file request (15) that makes and
// saves a dataset. In a fresh process on a fresh database for each point,
// the n-th platform call (failing with a code, NOT_OK, or by throwing the
// platform's exception), SQLite step or SQLite write fails during the record.
// Each point must end in success or a clean failure, as a second process
// reads the database: the chain whole (the save's version with both files,
// or none of it), no file object or volume file without the other, no
// markpoint, transaction or lock left, the busy count as the open left it.
// After a failed record a retry (and for the save, the open's exit handler)
// must still do the work exactly once: the edit neither lost nor taken back
// twice, which is what the records of the open are kept for.
// Bounded: at most kMaxPoints points per family (every k-th point);
// DORVAT_SWEEP_ALL=1 runs every point.
#include "open_support.h"
#include "sweep_support.h"

#include "ae/kxprocessdata.h"
#include "platform/process_user_data.h"
#include "platform/testing_persistence.h"
#include "platform/testing_processes.h"
#include "platform/testing_sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <map>

namespace {

using namespace aetest::sweep;

const long kMaxPoints = 12;
const int kParallel = 4;  // children of a sweep running at once
const char* const kSave = "KxSweepChild.Save";
const char* const kRequest = "KxSweepChild.Request";

std::string pidText(int id) {
    SS_pid pid;
    std::memset(&pid, 0, sizeof pid);
    pid.id = id;
    char text[SS_PID_TEXT_SIZE] = "";
    SS_pid_to_ascii(&pid, text);
    return text;
}

IPC_message record(int type, const std::string& sender, const std::string& fileName = "") {
    IPC_message m;
    std::memset(&m, 0, sizeof m);
    m.type = static_cast<int16_t>(type);
    std::strncpy(m.senderPid, sender.c_str(), sizeof m.senderPid - 1);
    std::strncpy(m.fileName, fileName.c_str(), sizeof m.fileName - 1);
    m.fileNameLength = static_cast<int16_t>(fileName.size());
    return m;
}

status_t dispatch(const IPC_message& m) { return KX_dispatch_record(&m, static_cast<int>(sizeof m)); }

// One line of a report: newlines of a read content become '/'.
std::string flat(std::string s) {
    std::replace(s.begin(), s.end(), '\n', '/');
    return s;
}

// The child: an open whose CAD process has announced itself, then one
// record with the point's fault armed, then the retry.
class KxSweepChild : public aetest::OpenFixture {
protected:
    void SetUp() override {
        dirEnv_ = std::getenv("AE_SWEEP_DIR");
        if (!dirEnv_) GTEST_SKIP() << "runs only as a child of the CAD record sweep";
        // Writes are counted (and failed) only on databases opened after this.
        pt::use_test_vfs();
        aetest::OpenFixture::SetUp();
        if (HasFatalFailure()) return;
        unsetenv("IXAR_KX_HOOKUP_SP");
        setenv("GS_TEST_ACT", "none", 1);
        opened_ = memo_->last();
        ASSERT_NE(nullptr, opened_);
        ASSERT_EQ(0, GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
        ASSERT_FALSE(pt::process_starts().empty());
        sender_ = pidText(pt::process_starts().back().pid);
        workDir_ = ae::GS_work_dir();
        for (int i = 0; i < 200 && !fileExists(outFile_); ++i) usleep(10000);
        pt::capture_queues(true);
        ASSERT_EQ(status_t::OK, dispatch([&] {
                      IPC_message m = record(IPC_INIT, sender_);
                      std::string self = pidText(getpid());
                      std::strncpy(m.name, self.c_str(), sizeof m.name - 1);
                      m.nameLength = static_cast<int16_t>(self.size());
                      return m;
                  }()));
        report_.open(std::string(dirEnv_) + "/report");
        family_ = familyOf(std::getenv("AE_SWEEP_FAMILY") ? std::getenv("AE_SWEEP_FAMILY") : "");
        point_ = std::atol(std::getenv("AE_SWEEP_POINT") ? std::getenv("AE_SWEEP_POINT") : "0");
    }

    void TearDown() override {
        if (dirEnv_) aetest::OpenFixture::TearDown();
    }

    void say(const std::string& key, const std::string& value) { report_ << key << " " << value << "\n" << std::flush; }

    std::string count(const char* cls, const char* attr) const {
        std::vector<std::string> r = rows("SELECT count(*) FROM " + dbName(cls, attr).first);
        return r.empty() ? "?" : r[0];
    }
    // What a second process reads of the dataset, the file objects and the
    // volume's files (a file object and its volume file go together).
    void state(const std::string& key, const char* name) {
        say(key, flat(readInSecondProcess(name)) + " files " + count("IxarFile", "file_name") + " volume " +
                     std::to_string(listing(volumeDir_).size()) + " datasets " + count("Dataset", "rev_chain_anchor"));
    }
    int busyOf(Dataset* d) {
        int n = -1;
        d->getBusyState(&n);
        return n;
    }

    // Runs `act` with the point's fault armed and reports what it left.
    void faulty(const std::function<status_t()>& act) {
        long calls = pt::all_calls();
        pt::clear_sqlite_faults();
        arm(family_, point_);
        status_t s = act();
        bool hit = answered(family_);
        std::string failed = pt::last_failed_call();
        pt::clear_faults();
        long c = pt::all_calls() - calls;
        long steps = pt::sqlite_steps(), writes = pt::writes();
        pt::clear_sqlite_faults();
        say("points", std::to_string(c) + " " + std::to_string(steps) + " " + std::to_string(writes));
        say("result", std::string(s == status_t::OK ? "ok" : "failed") + (hit ? " answered " : " unanswered ") + failed);
        report_ << "left markpoints " << POM_markpoint_depth() << " transaction " << (pt::transaction_open() ? 1 : 0)
                << " locks " << pt::held_locks() << "\n";
    }

    // The report is complete; the database and the fixture's directory go.
    [[noreturn]] void end() {
        report_.close();
        POM_close_database();
        removeDir(dir_);
        std::fflush(nullptr);
        _exit(0);
    }

    const char* dirEnv_ = nullptr;
    std::ofstream report_;
    Family family_ = Family::None;
    long point_ = 0;
    std::string sender_, workDir_;
    Dataset* opened_ = nullptr;  // the version the open raised the busy count of
};

TEST_F(KxSweepChild, Save) {
    aetest::writeFile(workDir_ + "/memo.txt", "hello\ncad edit\n");
    aetest::writeFile(workDir_ + "/notes.log", "made\n");
    state("before", "memo");
    faulty([&] { return dispatch(record(IPC_FS1, sender_)); });
    state("after", "memo");
    say("busy", std::to_string(busyOf(opened_)));
    // A later save of the same edit, then the end of the open.
    say("retry", dispatch(record(IPC_FS1, sender_)) == status_t::OK ? "ok" : "failed");
    state("retried", "memo");
    dispatchAll();
    std::vector<std::string> results = handlerResults();
    say("handler", results.size() == 1 ? results[0] : std::to_string(results.size()) + " runs");
    state("ended", "memo");
    say("busy-ended", std::to_string(busyOf(opened_)));
    say("workdir", fileExists(workDir_) ? "kept" : "gone");
    end();
}

TEST_F(KxSweepChild, Request) {
    state("before", "fresh");
    faulty([&] { return dispatch(record(IPC_FILE_REQUEST, sender_, "fresh")); });
    state("after", "fresh");
    say("busy", std::to_string(busyOf(opened_)));
    tag_t found = NULLTAG;
    bool made = Dataset::find("fresh", &found) == status_t::OK && found != NULLTAG;
    // A request that failed is asked again.
    say("retry", made ? "none" : dispatch(record(IPC_FILE_REQUEST, sender_, "fresh")) == status_t::OK ? "ok" : "failed");
    state("retried", "fresh");
    end();
}

// ---- the parent ----

struct Clean {
    bool ok = false;
    long points[3] = {0, 0, 0};
    int locks = 0;
    Run run;
};

const Clean& cleanRun(const char* child) {
    static std::map<std::string, Clean> runs;
    auto it = runs.find(child);
    if (it != runs.end()) return it->second;
    Clean& c = runs[child];
    std::string dir = makeDir("dorvat-kxsweep");
    c.run = runChild(dir, Family::None, 0, child);
    removeDir(dir);
    c.ok = c.run.exitStatus == 0 && std::sscanf(lineAfter(c.run, "points").c_str(), "%ld %ld %ld", &c.points[0],
                                                &c.points[1], &c.points[2]) == 3 &&
           lineAfter(c.run, "result").rfind("ok", 0) == 0;
    std::sscanf(lineAfter(c.run, "left").c_str(), "markpoints %*d transaction %*d locks %d", &c.locks);
    return c;
}

// "<read> files F volume V datasets D" split into the read and the rest.
struct State {
    std::string read;
    long files = -1, volume = -1, datasets = -1;
};
State stateOf(const std::string& line) {
    State s;
    size_t at = line.rfind(" files ");
    if (at == std::string::npos) return s;
    s.read = line.substr(0, at);
    std::sscanf(line.c_str() + at, " files %ld volume %ld datasets %ld", &s.files, &s.volume, &s.datasets);
    return s;
}
bool same(const State& a, const State& b) {
    return a.read == b.read && a.files == b.files && a.volume == b.volume && a.datasets == b.datasets;
}
std::string show(const State& s) {
    return "'" + s.read + "' files " + std::to_string(s.files) + " volume " + std::to_string(s.volume) +
           " datasets " + std::to_string(s.datasets);
}

// Starts the child test `child` for one point without waiting for it; the
// parent is single-threaded, so the forked child may set its environment.
pid_t startChild(const std::string& dir, Family family, long point, const char* child) {
    std::string filterArg = std::string("--gtest_filter=") + child;
    std::string pointText = std::to_string(point);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("AE_SWEEP_DIR", dir.c_str(), 1);
        setenv("AE_SWEEP_FAMILY", familyName(family), 1);
        setenv("AE_SWEEP_POINT", pointText.c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const char* argv[] = {"tests", filterArg.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

// What one point's report shows that it should not ("" when it ended well).
std::string verdict(const char* child, const Clean& clean, const Run& run, const std::string& dir) {
    std::vector<std::string> faults;
    State before = stateOf(lineAfter(run, "before"));
    State done = stateOf(lineAfter(clean.run, "after"));
    State after = stateOf(lineAfter(run, "after"));
    std::string result = lineAfter(run, "result");
    if (run.exitStatus != 0) faults.push_back("child ended with " + std::to_string(run.exitStatus));
    std::string left = leftBehind(lineAfter(run, "left"), clean.locks);
    if (!left.empty()) faults.push_back(left);
    // Nothing of the record, or all of it.
    bool nothing = same(after, before), all = same(after, done);
    if (!nothing && !all) faults.push_back("half done: " + show(after) + " (before " + show(before) + ")");
    if (result.rfind("ok", 0) == 0 && !all) faults.push_back("success without the work done");
    if (lineAfter(run, "busy") != lineAfter(clean.run, "busy"))
        faults.push_back("busy count " + lineAfter(run, "busy") + " (clean run " + lineAfter(clean.run, "busy") + ")");
    // The retry does what is left, once.
    std::string retry = lineAfter(run, "retry");
    if (retry == "failed") faults.push_back("the retry failed");
    if (!same(stateOf(lineAfter(run, "retried")), done))
        faults.push_back("after the retry " + show(stateOf(lineAfter(run, "retried"))) + " (expected " + show(done) +
                         ")");
    if (std::string(child) == kSave) {
        if (!same(stateOf(lineAfter(run, "ended")), done))
            faults.push_back("after the exit handler " + show(stateOf(lineAfter(run, "ended"))) + " (expected " +
                             show(done) + ")");
        for (const char* key : {"handler", "busy-ended", "workdir"})
            if (lineAfter(run, key) != lineAfter(clean.run, key))
                faults.push_back(std::string(key) + " " + lineAfter(run, key) + " (clean run " +
                                 lineAfter(clean.run, key) + ")");
    }
    for (const std::string& n : strayFiles(dir)) faults.push_back("stray file " + n);
    if (faults.empty()) return "";
    std::string out = "point " + lineAfter(run, "point") + " (" + result + "):";
    for (const std::string& f : faults) out += "\n      - " + f;
    return out;
}

// The points of a family, kParallel children at a time.
Swept sweepFamily(const char* child, const Clean& clean, Family family, long count) {
    Swept r;
    r.first = 1;
    r.last = count;
    const char* all = std::getenv("DORVAT_SWEEP_ALL");
    r.stride = all && *all == '1' ? 1 : (count + kMaxPoints - 1) / kMaxPoints;
    std::vector<long> points;
    for (long p = 1; p <= count; p += r.stride) points.push_back(p);
    r.swept = static_cast<int>(points.size());
    std::map<pid_t, std::pair<long, std::string>> running;
    size_t next = 0;
    while (next < points.size() || !running.empty()) {
        while (next < points.size() && running.size() < static_cast<size_t>(kParallel)) {
            std::string dir = makeDir("dorvat-kxsweep");
            running[startChild(dir, family, points[next], child)] = {points[next], dir};
            ++next;
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        auto it = running.find(pid);
        if (pid < 0 || it == running.end()) {
            if (pid < 0) break;
            continue;
        }
        Run run;
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream in(it->second.second + "/report");
        run.lines.push_back("point " + std::to_string(it->second.first));
        for (std::string line; std::getline(in, line);) run.lines.push_back(line);
        std::string f = verdict(child, clean, run, it->second.second);
        if (!f.empty()) r.failures.push_back(std::string(familyName(family)) + " " + f);
        removeDir(it->second.second);
        running.erase(it);
    }
    std::sort(r.failures.begin(), r.failures.end());
    return r;
}

struct SweepCase {
    const char* child;
    Family family;
};

class KxRecordSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(KxRecordSweep, EveryPointEndsInSuccessOrLeavesNothingAndTheRetryDoesTheWorkOnce) {
    const SweepCase c = GetParam();
    const Clean& clean = cleanRun(c.child);
    ASSERT_TRUE(clean.ok) << "the clean run failed; no sweep";
    long count = clean.points[counterOf(c.family)];
    ASSERT_GT(count, 0) << "no points of this family";
    Swept swept = sweepFamily(c.child, clean, c.family, count);
    EXPECT_TRUE(swept.failures.empty()) << swept;
}

std::vector<SweepCase> cases() {
    std::vector<SweepCase> out;
    for (const char* child : {kSave, kRequest})
        for (Family f : {Family::CallCode, Family::CallNotOk, Family::CallThrow, Family::Step, Family::Write})
            out.push_back({child, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sweep, KxRecordSweep, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(std::strcmp(info.param.child, kSave) == 0 ? "save_"
                                                                                                         : "request_") +
                                    testName(info.param.family);
                         });

}  // namespace
