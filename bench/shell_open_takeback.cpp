// Opening a dataset with a tool that changes its file, and taking the file
// back as a new version, against the bare work of the same: GS_open of a
// dataset holding one 16 KiB text file with a tool whose program is a small
// shell script that appends a line to the file it is given, waited for and
// taken back by the host's dispatch (PM_dispatch), so that every round makes
// a new version of the dataset.
//
// Bare side: make a directory, copy the same file into it, start the same
// script on it with posix_spawn, wait for it with waitpid, copy the changed
// file back durably (into a temporary in the volume directory, fsync, rename,
// fsync of the directory), then one transaction (BEGIN IMMEDIATE ... COMMIT)
// in its own SQLite file at synchronous FULL (WAL, as the platform's database)
// inserting as many rows as the take-back wrote (counted once, from the
// platform's SQL trace of one open made once the chain is at its keep limit,
// as in every measured round, so that the rows of the trimmed version count
// too), and finally delete the work file (which stands for the trimmed
// version's file) and remove the directory.
//
// Both sides run in every round, one after the other, the order alternating
// from one round to the next, so that the load of a shared host falls on both
// alike; each round gives one ratio (open / bare) and the benchmark reports
// their median and spread. Goal: a median ratio of at most 1.3.
//
// The host waits for the tool as an event loop does: it blocks until a child
// has ended (waitid with WNOWAIT, which reaps nothing) and then dispatches,
// so neither side pays for polling.

#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/generic_shell.h"
#include "ae/module.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/ixar_file.h"
#include "platform/persistence.h"
#include "platform/processes.h"
#include "platform/tag.h"
#include "platform/testing.h"
#include "platform/testing_persistence.h"
#include "platform/testing_platform_objects.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Setup {
    bool ok = false;
    std::string dir;
    tag_t dataset = NULLTAG;
    tag_t tool = NULLTAG;
    std::string sourceFile;  // the file the dataset was made with: the bare side copies it out
                             // (each take-back replaces the volume file, so its first one goes)
    std::string volumeDir;   // the bare side copies its file back here
    std::string script;      // the tool's program
    sqlite3* bare = nullptr; // the bare side's database
    sqlite3_stmt* insert = nullptr;
    int rows = 0;            // the write statements of one take-back
};

Setup setUp() {
    Setup s;
    char tmpl[] = "/tmp/dvo-XXXXXX";  // short: the script's path is the tool's symbol
    if (!mkdtemp(tmpl)) return s;
    s.dir = tmpl;
    std::string gsInfo = s.dir + "/gs_info";
    mkdir(gsInfo.c_str(), 0755);
    setenv("QV_GS_INFO", gsInfo.c_str(), 1);
    setenv("IXAR_NT_GS_INFO", gsInfo.c_str(), 1);
    pt::reset();
    pt::set_recording(false);
    if (POM_open_database((s.dir + "/bench.db").c_str()) != 0) return s;
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
    if (AE__init_classes() != 0) return s;
    if (pt::make_volume(s.dir + "/volume") == NULLTAG) return s;

    s.script = s.dir + "/a.sh";
    {
        std::ofstream out(s.script);
        out << "#!/bin/sh\necho \"changed by the tool\" >> \"$1\"\n";
    }
    chmod(s.script.c_str(), 0755);
    s.volumeDir = s.dir + "/bare_volume";
    mkdir(s.volumeDir.c_str(), 0755);
    if (sqlite3_open_v2((s.dir + "/bare.db").c_str(), &s.bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(s.bare,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT, b INTEGER, c TEXT)",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(s.bare, "INSERT INTO t(a, b, c) VALUES (?, ?, ?)", -1, &s.insert, nullptr) != SQLITE_OK)
        return s;

    Tool* tool = nullptr;
    if (Tool::createInstance(s.script.c_str(), "True", "1", "", &tool) != status_t::OK || tool->save() != status_t::OK)
        return s;
    DatasetType* type = nullptr;
    if (DatasetType::createInstance("Text", tool->tag(), &type) != status_t::OK ||
        type->addReference("TEXT", "*.txt", 4096) != status_t::OK)
        return s;
    OperationDesc* od = new OperationDesc("True");
    od->operName("Open");
    ParameterDesc* pd = new ParameterDesc("Open");
    pd->addParameter("$TEXT");
    pd->addReference("TEXT", 1);
    od->addOperationDesc("Open", pd);
    if (type->addToolData(od) != status_t::OK || type->save() != status_t::OK) return s;
#if AE_EARLIER_BUILD
    Dataset::methodRegisterAllTypes();
#endif

    std::string source = s.dir + "/source.txt";
    {
        std::ofstream out(source);
        for (int i = 0; i < 16 * 1024 / 64; ++i) out << std::string(63, static_cast<char>('a' + i % 26)) << "\n";
    }
    tag_t file = NULLTAG;
    Dataset* d = nullptr;
    if (IMF_import_file(source.c_str(), "memo.txt", 4096, &file) != 0 ||
        Dataset::createInstance(type->tag(), "memo", "", &d) != status_t::OK ||
        d->associate("TEXT", file, AE_PART_OF) != status_t::OK || d->save() != status_t::OK ||
        d->unlock() != status_t::OK)
        return s;
    s.sourceFile = source;
    s.dataset = d->tag();
    s.tool = tool->tag();
    std::string cwd = s.dir + "/cwd";
    mkdir(cwd.c_str(), 0755);
    if (chdir(cwd.c_str()) != 0) return s;
    s.ok = true;
    return s;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// GS_open, the wait for the tool, and the take-back. 0 on failure.
double openSide(const Setup& s) {
    auto start = std::chrono::steady_clock::now();
    if (GS_open(s.dataset, "", s.tool, "", 3, nullptr, nullptr) != 0) return 0;
    while (PM_ask_pending_count() > 0) {
        siginfo_t info;
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) return 0;
        PM_dispatch(0);
    }
    return seconds(start);
}

bool fsyncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The same files, program and durable work without the library. 0 on failure.
double bareSide(const Setup& s, int round) {
    auto start = std::chrono::steady_clock::now();
    std::string dir = "bare_" + std::to_string(round);
    if (mkdir(dir.c_str(), 0755) != 0) return 0;
    std::string file = dir + "/memo.txt";
    if (SS_copy(s.sourceFile.c_str(), file.c_str(), 2) != 0) return 0;
    char* argv[] = {const_cast<char*>(s.script.c_str()), const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, s.script.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    // The durable copy back: a temporary in the volume, fsync, rename, fsync
    // of the directory.
    std::string tmp = s.volumeDir + "/memo.txt.tmp";
    std::string dest = s.volumeDir + "/memo_" + std::to_string(round + 1) + ".txt";
    if (SS_copy(file.c_str(), tmp.c_str(), 2) != 0 || !fsyncPath(tmp, O_RDONLY) ||
        rename(tmp.c_str(), dest.c_str()) != 0 || !fsyncPath(s.volumeDir, O_RDONLY | O_DIRECTORY))
        return 0;
    // One transaction of as many rows as the take-back writes.
    if (sqlite3_exec(s.bare, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
    for (int i = 0; i < s.rows; ++i) {
        sqlite3_bind_text(s.insert, 1, dest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s.insert, 2, round);
        sqlite3_bind_text(s.insert, 3, "memo.txt", -1, SQLITE_STATIC);
        if (sqlite3_step(s.insert) != SQLITE_DONE) return 0;
        sqlite3_reset(s.insert);
    }
    if (sqlite3_exec(s.bare, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
    if (unlink(dest.c_str()) != 0 || unlink(file.c_str()) != 0 || rmdir(dir.c_str()) != 0) return 0;
    return seconds(start);
}

// The write statements one open and take-back runs, from the platform's SQL
// trace; also checks that the take-back made a new version. -1 on failure.
int takeBackWrites(const Setup& s) {
    tag_t before = NULLTAG, after = NULLTAG;
    if (AE_ask_dataset_latest_rev(s.dataset, &before) != 0) return -1;
    pt::trace_sql(true);
    double t = openSide(s);
    pt::trace_sql(false);
    if (t <= 0 || AE_ask_dataset_latest_rev(s.dataset, &after) != 0) return -1;
    int writes = 0;
    for (const std::string& sql : pt::sql_log())
        if (sql.rfind("INSERT", 0) == 0 || sql.rfind("UPDATE", 0) == 0 || sql.rfind("DELETE", 0) == 0) ++writes;
    std::printf("one take-back: %d write statements, latest version %u -> %u\n", writes, before, after);
    return after != before ? writes : -1;
}

void BM_OpenAndTakeBack(benchmark::State& state) {
    Setup s = setUp();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Fill the chain to its keep limit, so that every take-back from here on
    // trims a version as the measured rounds do; then count the rows the
    // bare side writes.
    int limit = 0;
    if (AE_ask_dataset_def_rev_limit(&limit) != 0) {
        state.SkipWithError("no keep limit");
        return;
    }
    for (int i = 0; i <= limit; ++i) {
        if (openSide(s) <= 0) {
            state.SkipWithError("a side failed");
            return;
        }
    }
    s.rows = takeBackWrites(s);
    if (s.rows < 0) {
        state.SkipWithError("the take-back made no new version");
        return;
    }
    if (openSide(s) <= 0 || bareSide(s, -1) <= 0) {
        state.SkipWithError("a side failed");
        return;
    }
    std::vector<double> ratios, opens, bares;
    int round = 0;
    for (auto _ : state) {
        double open = 0, bare = 0;
        if (round % 2 == 0) {
            open = openSide(s);
            bare = bareSide(s, round);
        } else {
            bare = bareSide(s, round);
            open = openSide(s);
        }
        ++round;
        if (open <= 0 || bare <= 0) {
            state.SkipWithError("a side failed");
            break;
        }
        ratios.push_back(open / bare);
        opens.push_back(open);
        bares.push_back(bare);
        state.SetIterationTime(open);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::sort(opens.begin(), opens.end());
        std::sort(bares.begin(), bares.end());
        state.counters["ratio_median"] = ratios[ratios.size() / 2];
        state.counters["ratio_lo"] = ratios[ratios.size() / 4];
        state.counters["ratio_hi"] = ratios[(ratios.size() * 3) / 4];
        state.counters["open_us"] = opens[opens.size() / 2] * 1e6;
        state.counters["bare_us"] = bares[bares.size() / 2] * 1e6;
    }
    if (chdir(s.dir.c_str()) == 0) {
    }
    sqlite3_finalize(s.insert);
    sqlite3_close(s.bare);
    POM_close_database();
    std::string cmd = "rm -rf '" + s.dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", s.dir.c_str());
}

}  // namespace

BENCHMARK(BM_OpenAndTakeBack)->UseManualTime()->Iterations(101)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
