// Lock plus unlock of one saved object against a save of one modified saved
// object, on the same database file and connection under the layer's
// default settings. The two sides alternate within one run (lock first in
// even rounds, save first in odd ones), each round measures both, and main
// prints the median of the rounds' ratios with their spread. Goal: at most 0.1.
//
// Flags: --rounds=N (default 9) besides Google Benchmark's own.

#include "platform/persistence.h"
#include "platform/testing.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_dir, g_db;
POMAppObject* g_locked = nullptr;  // locked and unlocked by one side
POMAppObject* g_saved = nullptr;   // modified and saved by the other
int g_titleAttr = 0;

POMAppObject* make_saved(POMClass* c) {
    POMAppObject* o = new POMAppObject;
    o->pomDefinition(c);
    if (!o->create().ok()) std::abort();
    tag_t t = o->tag();
    if (POM_set_attr_string(1, &t, g_titleAttr, "a title of some length") != 0) std::abort();
    if (!o->save().ok()) std::abort();
    return o;
}

void setup_database() {
    char tmpl[] = "/tmp/pombenchXXXXXX";
    g_dir = mkdtemp(tmpl);
    g_db = g_dir + "/bench.db";
    pt::reset();
    pt::set_recording(false);  // measured as a platform process runs: recorders off
    if (pt::open_fresh_database(g_db) != 0) std::abort();
    POMClass* c = definePOMClass("BenchLockItem", "POM_application_object", 0, "BENCH");
    definePOMString("title", c, 64, 0);
    definePOMInteger("amount", c, 0);
    if (!savePOMClass(c).ok()) std::abort();
    c = POMClass::askPOMClass("BenchLockItem");
    POM_attr_id_of_attr("title", "BenchLockItem", &g_titleAttr);
    g_locked = make_saved(c);
    if (!g_locked->unlock().ok()) std::abort();
    g_saved = make_saved(c);  // keeps its creator's lock, as an edited object does
}

void BM_LockUnlock(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_locked->lock(0).ok()) state.SkipWithError("lock");
        if (!g_locked->unlock().ok()) state.SkipWithError("unlock");
    }
}

void BM_SaveOne(benchmark::State& state) {
    int amountAttr = 0;
    POM_attr_id_of_attr("amount", "BenchLockItem", &amountAttr);
    tag_t t = g_saved->tag();
    int round = 0;
    for (auto _ : state) {
        if (POM_set_attr_int(1, &t, amountAttr, ++round) != 0) state.SkipWithError("set");
        if (!g_saved->save().ok()) state.SkipWithError("save");
    }
}

BENCHMARK(BM_LockUnlock)->MinTime(0.1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveOne)->MinTime(0.1)->Unit(benchmark::kMicrosecond);

// Keeps the real time per iteration of the last run of each benchmark.
class TimeReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs one side; its name carries the min_time suffix.
double run_one(TimeReporter& rep, const char* name) {
    rep.times.clear();
    benchmark::RunSpecifiedBenchmarks(&rep, std::string("^") + name + "(/|$)");
    for (const auto& kv : rep.times)
        if (kv.first.compare(0, std::strlen(name), name) == 0) return kv.second;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            --i;
        }
    benchmark::Initialize(&argc, argv);
    setup_database();
    TimeReporter reporter;
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double lock = 0, save = 0;
        if (r % 2 == 0) {
            lock = run_one(reporter, "BM_LockUnlock");
            save = run_one(reporter, "BM_SaveOne");
        } else {
            save = run_one(reporter, "BM_SaveOne");
            lock = run_one(reporter, "BM_LockUnlock");
        }
        if (save > 0) ratios.push_back(lock / save);
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        std::printf("\nlock + unlock / one-object save (%zu rounds, goal <= 0.1): median %.4f, spread %.4f .. %.4f\n",
                    ratios.size(), ratios[ratios.size() / 2], ratios.front(), ratios.back());
    POM_close_database();
    for (const char* suffix : {"", "-wal", "-shm", "-locks"}) std::remove((g_db + suffix).c_str());
    rmdir(g_dir.c_str());
    benchmark::Shutdown();
    return 0;
}
