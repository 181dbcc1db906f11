// What the catalogue benchmarks share: catalogue database files of n dataset
// types built once per process (each in a child process, so the benchmark
// process itself never holds a database), measurements run in child
// processes (a fresh object cache and a fresh start-up each time, as a
// platform process has), and the pairing of two sides: alternated within one
// run, repeated, the median ratio reported with its spread.
#pragma once

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/persistence.h"
#include "platform/wsom.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchcat {

inline double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds per find of `pass`, which makes `k` finds and answers false on a
// failure: timed over enough passes for about 4,000 finds, after the pass
// that warmed the cache. The database is closed afterwards; {} on a failure.
template <typename Pass>
std::vector<double> seconds_per_find(Pass pass, int k) {
    int passes = 4000 / k + 1;
    double t0 = now_seconds();
    for (int p = 0; p < passes; ++p)
        if (!pass()) return {};
    double t1 = now_seconds();
    POM_close_database();
    return {(t1 - t0) / (static_cast<double>(passes) * k)};
}

// The process's scratch directory, removed when the process ends.
inline const std::string& scratch_dir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/dorvat-bench-XXXXXX";
        std::string d = mkdtemp(pattern) ? pattern : "/tmp";
        static std::string keep = d;
        std::atexit([] {
            if (keep.rfind("/tmp/dorvat-bench-", 0) == 0) {
                std::string cmd = "rm -rf '" + keep + "'";
                if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", keep.c_str());
            }
        });
        return d;
    }();
    return dir;
}

// Runs fn in a child process and hands back the numbers it returns; an empty
// vector when the child fails.
inline std::vector<double> in_child(const std::function<std::vector<double>()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<double> out = fn();
        size_t n = out.size();
        bool ok = write(fds[1], &n, sizeof n) == static_cast<ssize_t>(sizeof n) &&
                  write(fds[1], out.data(), n * sizeof(double)) == static_cast<ssize_t>(n * sizeof(double));
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::vector<double> out;
    size_t n = 0;
    if (pid > 0 && read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n < 1024) {
        out.resize(n);
        if (read(fds[0], out.data(), n * sizeof(double)) != static_cast<ssize_t>(n * sizeof(double))) out.clear();
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

// The name of type i: short ("type_000001") or of 28 characters whose first
// 26 differ from every other's (so no two share a descriptor file).
inline std::string type_name(int i, bool longName) {
    char buf[64];
    if (longName) std::snprintf(buf, sizeof buf, "%06d_long_dataset_type_nm", i);
    else std::snprintf(buf, sizeof buf, "type_%06d", i);
    return buf;
}

// Opens the database at path (a fresh one gets the library's schema), with
// the descriptor directory beside it, and starts the classes. 0 or the code.
inline int open_catalogue(const std::string& path, const std::string& descriptors) {
    setenv("QV_GS_INFO", descriptors.c_str(), 1);
    setenv("IXAR_NT_GS_INFO", descriptors.c_str(), 1);
    mkdir(descriptors.c_str(), 0755);
    if (int rc = POM_open_database(path.c_str())) return rc;
    if (!classDefined("DatasetType")) {
        defineToolClass();
        defineDatasetTypeClass();
        defineRevisionAnchor();
        defineDatasetClass();
        defineNamedRevisionAnchor();
    }
    return AE__init_classes();
}

// Creates and saves the dataset types first .. first+count-1 through the
// flat toolkit, as a user's program does (AE_create_datasettype, AOM_save);
// false on a failure.
inline bool create_types(int first, int count, bool longNames, tag_t tool) {
    for (int i = first; i < first + count; ++i) {
        tag_t type = NULLTAG;
        if (AE_create_datasettype(tool, type_name(i, longNames).c_str(), "", &type) != 0 || !type) return false;
        if (AOM_save(type) != 0) return false;
    }
    return true;
}

// A saved tool made through the flat toolkit (AE_create_tool, AOM_save).
inline tag_t saved_tool(const char* name = "bench_tool") {
    tag_t tool = NULLTAG;
    if (AE_create_tool("vi", name, "1", "", &tool) != 0 || !tool) return NULLTAG;
    if (AOM_save(tool) != 0) return NULLTAG;
    return tool;
}

struct Catalogue {
    std::string db;           // the database file (closed)
    std::string descriptors;  // its descriptor directory
    double buildSeconds = 0;  // creating and saving the n types, in one process
    bool ok = false;
};

// The catalogue of n types (one tool, types saved one by one), built once
// per process and kept for every benchmark of the run.
inline const Catalogue& catalogue(int n, bool longNames) {
    static std::map<std::pair<int, bool>, Catalogue> built;
    auto key = std::make_pair(n, longNames);
    auto it = built.find(key);
    if (it != built.end()) return it->second;
    Catalogue c;
    std::string base = scratch_dir() + "/cat_" + std::to_string(n) + (longNames ? "_long" : "_short");
    c.db = base + ".db";
    c.descriptors = base + "_gs_info";
    std::vector<double> r = in_child([&]() -> std::vector<double> {
        if (open_catalogue(c.db, c.descriptors) != 0) return {};
        tag_t tool = saved_tool();
        if (!tool) return {};
        double t0 = now_seconds();
        if (!create_types(0, n, longNames, tool)) return {};
        double t1 = now_seconds();
        POM_close_database();
        return {t1 - t0};
    });
    c.ok = r.size() == 1;
    if (c.ok) c.buildSeconds = r[0];
    return built[key] = c;
}

// A private copy of a catalogue (database and descriptor files) for a child
// that writes; the caller's child removes nothing, the scratch directory goes
// at exit.
inline Catalogue copy_of(const Catalogue& c, const std::string& tag) {
    static int serial = 0;
    Catalogue out = c;
    std::string base = scratch_dir() + "/copy_" + tag + "_" + std::to_string(++serial);
    out.db = base + ".db";
    out.descriptors = base + "_gs_info";
    std::string cmd = "cp '" + c.db + "' '" + out.db + "' && cp -r '" + c.descriptors + "' '" + out.descriptors + "'";
    out.ok = c.ok && std::system(cmd.c_str()) == 0;
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pairs side (the measured case) with baseline: `rounds` rounds, the order
// alternating (baseline first in even rounds, side first in odd ones); each
// side hands back its cost per operation (seconds). Sets the counters
// ratio (median), ratio_min, ratio_max, side_us, base_us and the manual time.
inline void pair_sides(benchmark::State& state, int rounds, const std::function<double()>& side,
                       const std::function<double()>& baseline) {
    for (auto _ : state) {
        std::vector<double> ratios, sides, bases;
        for (int r = 0; r < rounds; ++r) {
            double s = 0, b = 0;
            if (r % 2 == 0) {
                b = baseline();
                s = side();
            } else {
                s = side();
                b = baseline();
            }
            if (s <= 0 || b <= 0) {
                state.SkipWithError("a side failed");
                return;
            }
            sides.push_back(s);
            bases.push_back(b);
            ratios.push_back(s / b);
        }
        state.SetIterationTime(median(sides));
        state.counters["ratio"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["side_us"] = median(sides) * 1e6;
        state.counters["base_us"] = median(bases) * 1e6;
    }
}

}  // namespace benchcat
