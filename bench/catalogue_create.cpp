// Creating and saving a dataset type as the catalogue grows: 100 new types
// created and saved one by one in a copy of a catalogue of n types, against
// the same on a database with the schema and no types, both in fresh
// processes, alternated and repeated (goal: the ratio at 10,000 types at most
// 1.5). The second argument 1 uses names of 28 characters, whose descriptor
// file name is checked against the other types'.

#include "catalogue_support.h"

#include "platform/markpoint.h"

namespace {

const int kNewTypes = 100;

// Seconds per create plus save of a new type in a copy of the catalogue.
double create_cost(int n, bool longNames) {
    benchcat::Catalogue c = benchcat::copy_of(benchcat::catalogue(n, longNames), "create");
    if (!c.ok) return 0;
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        if (benchcat::open_catalogue(c.db, c.descriptors) != 0) return {};
        tag_t tool = benchcat::saved_tool("bench_tool_2");
        if (!tool) return {};
        // One type first, so both sides have built their queries and statements.
        if (!benchcat::create_types(n + 1000000 - 1, 1, longNames, tool)) return {};
        double t0 = benchcat::now_seconds();
        if (!benchcat::create_types(n + 1000000, kNewTypes, longNames, tool)) return {};
        double t1 = benchcat::now_seconds();
        POM_close_database();
        return {(t1 - t0) / kNewTypes};
    });
    std::string cmd = "rm -rf '" + c.db + "' '" + c.db + "-wal' '" + c.db + "-shm' '" + c.descriptors + "'";
    if (std::system(cmd.c_str()) != 0) return 0;
    return r.size() == 1 ? r[0] : 0;
}

void BM_CreateAndSave(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    bool longNames = state.range(1) != 0;
    benchcat::pair_sides(state, 7, [=]() { return create_cost(n, longNames); },
                         [=]() { return create_cost(0, longNames); });
    state.counters["build_s"] = benchcat::catalogue(n, longNames).buildSeconds;
}

// Building a catalogue of n types inside one markpoint (one commit at its
// release), as an import would; the build type by type, each save its own
// durable commit, is the build_s counter of BM_CreateAndSave. Goal: 10,000
// types in under 10 s.
void BM_BuildInOneMarkpoint(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string base = benchcat::scratch_dir() + "/build_" + std::to_string(n);
        std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
            if (benchcat::open_catalogue(base + ".db", base + "_gs_info") != 0) return {};
            tag_t tool = benchcat::saved_tool();
            if (!tool) return {};
            double t0 = benchcat::now_seconds();
            int mp = 0;
            if (POM_place_markpoint(&mp) != 0 || !benchcat::create_types(0, n, false, tool) ||
                POM_forget_markpoint(mp) != 0)
                return {};
            double t1 = benchcat::now_seconds();
            POM_close_database();
            return {t1 - t0};
        });
        if (r.size() != 1) {
            state.SkipWithError("build failed");
            break;
        }
        state.SetIterationTime(r[0]);
        state.counters["build_s"] = r[0];
    }
}

}  // namespace

BENCHMARK(BM_BuildInOneMarkpoint)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CreateAndSave)
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
