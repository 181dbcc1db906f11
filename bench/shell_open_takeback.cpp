// Opening a dataset with a tool and taking its work files back, against the
// bare work of the same: GS_open of a dataset holding one 16 KiB text file
// with a tool whose program is /bin/true, waited for and taken back by the
// host's dispatch (PM_dispatch), against a bare side that makes a directory,
// copies the same file into it, starts /bin/true with posix_spawn, waits for
// it with waitpid, deletes the file and removes the directory.
//
// Both sides run in every iteration, one after the other, the order
// alternating from one iteration to the next; each iteration gives one ratio
// (open / bare) and the benchmark reports their median and spread. Goal: a
// median ratio of at most 1.2.
//
// The host waits for the tool as an event loop does: it blocks until a child
// has ended (waitid with WNOWAIT, which reaps nothing) and then dispatches,
// so neither side pays for polling.

#include "ae/dataset.h"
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
#include "platform/testing_platform_objects.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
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
    std::string volumeFile;  // the dataset's file in the volume
};

Setup setUp() {
    Setup s;
    char tmpl[] = "/tmp/dorvat-open-bench-XXXXXX";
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

    Tool* tool = nullptr;
    if (Tool::createInstance("/bin/true", "True", "1", "", &tool) != status_t::OK || tool->save() != status_t::OK)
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
    IxarFile* f = nullptr;
    if (Tag(file).object(&f) != status_t::OK || !f) return s;
    s.volumeFile = f->pathName();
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

// The same files and program without the library. 0 on failure.
double bareSide(const Setup& s, int round) {
    auto start = std::chrono::steady_clock::now();
    std::string dir = "bare_" + std::to_string(round);
    if (mkdir(dir.c_str(), 0755) != 0) return 0;
    std::string file = dir + "/memo.txt";
    if (SS_copy(s.volumeFile.c_str(), file.c_str(), 2) != 0) return 0;
    std::string name = "memo.txt";
    char* argv[] = {const_cast<char*>("/bin/true"), const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 0;
    if (unlink(file.c_str()) != 0 || rmdir(dir.c_str()) != 0) return 0;
    return seconds(start);
}

void BM_OpenAndTakeBack(benchmark::State& state) {
    Setup s = setUp();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Warm both sides once.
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
    POM_close_database();
    std::string cmd = "rm -rf '" + s.dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", s.dir.c_str());
}

}  // namespace

BENCHMARK(BM_OpenAndTakeBack)->UseManualTime()->Iterations(101)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
