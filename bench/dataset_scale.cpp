// Datasets at scale, through the flat calls a user's program makes, on data
// made through those calls (AE_create_tool, AE_create_datasettype,
// AE_create_dataset, IMF_import_file, AE_add_dataset_named_ref /
// AE_replace_dataset_named_ref, AOM_save, AE_find_dataset). Each round of a
// save writes new text into the work file, imports it and saves the dataset
// with it: a versioning save of a dataset whose one file changed. Commits are
// durable (synchronous FULL) in every timed part.
//
// The bare side of each pairing is the same flat work at the small size:
//
// 1. BM_SaveAtChainLength/L: the save of a chain of L versions (keep limit
//    above any length reached, so nothing is trimmed; the chain is never
//    restarted and grows by one each save) against the save of a chain of 1
//    to 8 versions in the same database (a new short chain every 8 saves,
//    untimed). Pairs alternate which side goes first. Goal: ratio <= 1.3 at
//    L = 1,000.
// 2. BM_FindDatasetAmong/N: AE_find_dataset over 256 names in a database of N
//    datasets against the same in a database of 10, each measurement in a
//    fresh process (a platform process starting), 7 rounds alternating the
//    sides. Goal: ratio <= 2 at N = 100,000. The databases are built once,
//    dataset by dataset through the flat calls, with POM_SYNCHRONOUS=NORMAL
//    (the build is not timed; the measuring processes open with FULL).
// 3. BM_SaveProcessAge: one process saving one chain (keep limit 10, so each
//    save also trims one version) 10,000 times: the median of the saves
//    91..110 against the median of the saves 9,991..10,010, and the resident
//    size at the 100th and at the 10,000th save. The two sides cannot
//    alternate (a process only ages); saves 101..9,990 run between them.
//    Goal: time ratio <= 1.2, resident growth <= 5 MB.
//
// The host is shared with other builds: pairs alternate so that load falls
// on both sides alike, and each benchmark prints the median ratio with its
// lowest and highest pair (or round).

#include "ae/dataset_itk.h"
#include "ae/datasettype_itk.h"
#include "ae/revisionanchor_itk.h"
#include "ae/tool_itk.h"
#include "catalogue_support.h"
#include "resident_memory.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/volumes.h"
#include "platform/wsom.h"

#include <fcntl.h>

#include <cstring>
#include <fstream>

namespace {

using benchmem::rss_kb;

// A database with the library's schema, a tool, a text type and a volume,
// all made through the flat calls; false on a failure.
bool open_vault(const std::string& base) {
    if (benchcat::open_catalogue(base + ".db", base + "_gs_info") != 0) return false;
    tag_t tool = NULLTAG, type = NULLTAG, volume = NULLTAG;
    if (AE_find_datasettype("PlainText", &type) == 0 && type) return true;
    ERROR_store_clear();
    mkdir((base + "_volume").c_str(), 0755);
    return AE_create_tool("vi", "Editor", "1", "", &tool) == 0 && AOM_save(tool) == 0 &&
           AE_create_datasettype(tool, "PlainText", "", &type) == 0 &&
           AE_add_datasettype_file_ref(type, "Text", "*.txt", "TEXT") == 0 && AOM_save(type) == 0 &&
           VM_create_volume("bench", (base + "_volume").c_str(), &volume) == 0;
}

// One dataset and its work file: each save writes the file anew and saves
// the dataset with the imported copy in place of the one it held.
struct Chain {
    tag_t dataset = NULLTAG;
    std::string work;
    int saves = 0;

    bool make(const std::string& dir, const std::string& name, int keepLimit) {
        work = dir + "/" + name + ".txt";
        if (!write()) return false;
        tag_t type = NULLTAG, file = NULLTAG, anchor = NULLTAG;
        return AE_find_datasettype("PlainText", &type) == 0 && type &&
               IMF_import_file(work.c_str(), "notes.txt", 4096, &file) == 0 &&
               AE_create_dataset(type, name.c_str(), "", &dataset) == 0 &&
               AE_add_dataset_named_ref(dataset, "Text", 1, file) == 0 && AOM_save(dataset) == 0 &&
               AE_ask_dataset_anchor(dataset, &anchor) == 0 && AE_set_anchor_keep_limit(anchor, keepLimit) == 0 &&
               AOM_save(anchor) == 0;
    }
    bool write() {
        std::ofstream out(work, std::ios::trunc);
        out << "save " << ++saves << " of " << work << "\n";
        return static_cast<bool>(out);
    }
    // One versioning save of the changed file; its time in seconds, 0 on a failure.
    double save() {
        double t0 = benchcat::now_seconds();
        tag_t held = NULLTAG, file = NULLTAG;
        int kind = 0;
        if (!write() || AE_ask_dataset_named_ref(dataset, "Text", &kind, &held) != 0 ||
            IMF_import_file(work.c_str(), "notes.txt", 4096, &file) != 0 ||
            AE_replace_dataset_named_ref(dataset, held, "Text", 1, file) != 0 || AOM_save(dataset) != 0) {
            std::fprintf(stderr, "dataset_scale: save failed (%d)\n", ERROR_store_ask_last_ifail());
            return 0;
        }
        return benchcat::now_seconds() - t0;
    }
};

void report(benchmark::State& state, std::vector<double>& ratios, const std::vector<double>& a,
            const std::vector<double>& b, const char* aName, const char* bName) {
    std::vector<double> aa = a, bb = b;
    state.counters["ratio"] = benchcat::median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters[aName] = benchcat::median(aa) * 1e6;
    state.counters[bName] = benchcat::median(bb) * 1e6;
}

void BM_SaveAtChainLength(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const int pairs = 41;
    for (auto _ : state) {
        std::string base = benchcat::scratch_dir() + "/chain_" + std::to_string(length);
        std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
            if (!open_vault(base)) return {};
            Chain longChain;
            if (!longChain.make(benchcat::scratch_dir(), "long" + std::to_string(length), 1000000)) return {};
            // Built to its length by saves like the timed ones (untimed).
            for (int i = 1; i < length; ++i)
                if (longChain.save() <= 0) return {};
            int shorts = 0;
            Chain shortChain;
            std::vector<double> out;
            for (int p = 0; p < pairs; ++p) {
                if (p % 7 == 0 && !shortChain.make(benchcat::scratch_dir(), "short" + std::to_string(shorts++), 1000000))
                    return {};
                double tl = 0, ts = 0;
                if (p % 2 == 0) {
                    tl = longChain.save();
                    ts = shortChain.save();
                } else {
                    ts = shortChain.save();
                    tl = longChain.save();
                }
                if (tl <= 0 || ts <= 0) return {};
                out.push_back(tl);
                out.push_back(ts);
            }
            POM_close_database();
            return out;
        });
        if (r.empty()) {
            state.SkipWithError("a save failed");
            return;
        }
        std::vector<double> tl, ts, ratios;
        for (size_t i = 0; i + 1 < r.size(); i += 2) {
            tl.push_back(r[i]);
            ts.push_back(r[i + 1]);
            ratios.push_back(r[i] / r[i + 1]);
        }
        state.SetIterationTime(benchcat::median(tl));
        report(state, ratios, tl, ts, "long_us", "short_us");
    }
}

// The database of n datasets (named "ds_<i>"), built once per run.
const std::string& datasets_db(int n) {
    static std::map<int, std::string> built;
    auto it = built.find(n);
    if (it != built.end()) return it->second;
    std::string base = benchcat::scratch_dir() + "/datasets_" + std::to_string(n);
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        if (!open_vault(base)) return {};
        tag_t type = NULLTAG;
        if (AE_find_datasettype("PlainText", &type) != 0) return {};
        for (int i = 0; i < n; ++i) {
            tag_t d = NULLTAG;
            std::string name = "ds_" + std::to_string(i);
            if (AE_create_dataset(type, name.c_str(), "", &d) != 0 || AOM_save(d) != 0) {
                std::fprintf(stderr, "dataset_scale: dataset %d failed (%d)\n", i, ERROR_store_ask_last_ifail());
                return {};
            }
        }
        POM_close_database();
        return {1};
    });
    return built[n] = r.empty() ? std::string() : base;
}

// Seconds per AE_find_dataset in a fresh process over 256 names spread over
// the n datasets.
double find_cost(int n) {
    const std::string& base = datasets_db(n);
    if (base.empty()) return 0;
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        unsetenv("POM_SYNCHRONOUS");
        if (!open_vault(base)) {
            std::fprintf(stderr, "dataset_scale: open failed (%d)\n", ERROR_store_ask_last_ifail());
            return {};
        }
        int k = n < 256 ? n : 256;
        std::vector<std::string> names;
        for (int i = 0; i < k; ++i) names.push_back("ds_" + std::to_string(static_cast<long>(i) * n / k));
        auto pass = [&]() {
            for (const std::string& name : names) {
                tag_t t = NULLTAG;
                if (AE_find_dataset(name.c_str(), &t) != 0 || !t) return false;
            }
            return true;
        };
        if (!pass()) {
            std::fprintf(stderr, "dataset_scale: find failed (%d)\n", ERROR_store_ask_last_ifail());
            return {};
        }  // the found datasets are in the cache, as in a running process
        return benchcat::seconds_per_find(pass, k);
    });
    return r.size() == 1 ? r[0] : 0;
}

void BM_FindDatasetAmong(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    benchcat::pair_sides(state, 7, [n]() { return find_cost(n); }, []() { return find_cost(10); });
}

void BM_SaveProcessAge(benchmark::State& state) {
    const int early = 100, late = static_cast<int>(state.range(0)), window = 10;
    for (auto _ : state) {
        std::string base = benchcat::scratch_dir() + "/age";
        std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
            if (!open_vault(base)) return {};
            Chain chain;
            if (!chain.make(benchcat::scratch_dir(), "aged", 10)) return {};
            std::vector<double> first, last;
            double rssEarly = 0, rssLate = 0;
            for (int i = 2; i <= late + window; ++i) {
                double t = chain.save();
                if (t <= 0) return {};
                if (i > early - window && i <= early + window) first.push_back(t);
                if (i > late - window) last.push_back(t);
                if (i == early) rssEarly = static_cast<double>(rss_kb());
                if (i == late) rssLate = static_cast<double>(rss_kb());
            }
            POM_close_database();
            return {benchcat::median(first), benchcat::median(last), rssEarly, rssLate};
        });
        if (r.size() != 4) {
            state.SkipWithError("a save failed");
            return;
        }
        state.SetIterationTime(r[1]);
        state.counters["ratio"] = r[1] / r[0];
        state.counters["early_us"] = r[0] * 1e6;
        state.counters["late_us"] = r[1] * 1e6;
        state.counters["rss_early_kb"] = r[2];
        state.counters["rss_late_kb"] = r[3];
        state.counters["rss_growth_kb"] = r[3] - r[2];
    }
}

}  // namespace

BENCHMARK(BM_SaveAtChainLength)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindDatasetAmong)->Arg(1000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveProcessAge)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
