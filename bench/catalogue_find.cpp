// Finding a dataset type by name as the catalogue grows: AE_find_datasettype
// in a catalogue of n types against the same in a catalogue of 10 types,
// both sides in fresh processes with the looked-up types already in the
// cache, alternated and repeated (goal: the ratio at 10,000 types at most 2).

#include "ae/datasettype_itk.h"
#include "catalogue_support.h"

namespace {

// Seconds per AE_find_datasettype over up to 256 names spread over the catalogue.
double find_cost(int n) {
    const benchcat::Catalogue& c = benchcat::catalogue(n, false);
    if (!c.ok) return 0;
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        if (benchcat::open_catalogue(c.db, c.descriptors) != 0) return {};
        int k = n < 256 ? n : 256;
        std::vector<std::string> names;
        for (int i = 0; i < k; ++i) names.push_back(benchcat::type_name(static_cast<int>(static_cast<long>(i) * n / k), false));
        auto pass = [&]() {
            for (const std::string& name : names) {
                tag_t t = NULLTAG;
                if (AE_find_datasettype(name.c_str(), &t) != 0 || !t) return false;
            }
            return true;
        };
        if (!pass()) return {};  // warm: the types are in the cache
        return benchcat::seconds_per_find(pass, k);
    });
    return r.size() == 1 ? r[0] : 0;
}

void BM_FindByName(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    benchcat::pair_sides(state, 7, [n]() { return find_cost(n); }, []() { return find_cost(10); });
    // Building the catalogue once (creating and saving n types, one process).
    state.counters["build_s"] = benchcat::catalogue(n, false).buildSeconds;
}

}  // namespace

BENCHMARK(BM_FindByName)->Arg(10)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
