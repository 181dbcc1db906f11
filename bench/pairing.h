// What the paired save benchmarks share beyond the bare connection: the
// set-up of the bare side from the platform's open database (its schema, the
// pragmas read back alike on both connections), one timed pair with the side
// that goes first alternating, the registration of a paired benchmark, and a
// reporter that keeps the ratio's median and spread for the summary.
#pragma once

#include "bare_sqlite.h"
#include "platform/testing.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchpair {

// The CREATE statements of the platform's open database, in the order made.
inline std::vector<std::vector<std::string>> platform_schema() {
    return pt::query_rows(
        "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
}

// Reads each pragma back from the platform's connection and the bare one and
// prints them; false (after saying which) where the two differ.
template <size_t N>
bool same_pragmas(BareConnection& bare, const char* const (&names)[N], const char* side) {
    for (const char* name : names) {
        auto rows = pt::query_rows(std::string("PRAGMA ") + name);
        std::string theirs = rows.empty() || rows[0].empty() ? "" : rows[0][0];
        std::string ours = bare.pragma(name);
        if (theirs != ours) {
            std::fprintf(stderr, "pragma %s: %s %s, bare %s\n", name, side, theirs.c_str(), ours.c_str());
            return false;
        }
        std::printf("%s=%s ", name, ours.c_str());
    }
    std::printf("(both sides)\n");
    return true;
}

// The times of one benchmark's pairs: side a, side b and the ratio a / b.
struct Pairs {
    std::vector<double> a, b, ratios;

    // One pair: both sides once (each returns its own time in seconds), a
    // first when `aFirst`; the iteration's time is the two together.
    template <class A, class B>
    void run(benchmark::State& state, bool aFirst, A&& sideA, B&& sideB) {
        double ta = 0, tb = 0;
        if (aFirst) {
            ta = sideA();
            tb = sideB();
        } else {
            tb = sideB();
            ta = sideA();
        }
        a.push_back(ta);
        b.push_back(tb);
        ratios.push_back(ta / tb);
        state.SetIterationTime(ta + tb);
    }

    // The repetition's counters: each side's median time in microseconds and
    // the median ratio of its pairs.
    void count(benchmark::State& state, const char* aName, const char* bName) const {
        state.counters[aName] = median(a) * 1e6;
        state.counters[bName] = median(b) * 1e6;
        state.counters["ratio"] = median(ratios);
    }
};

// A paired benchmark: fixed pairs per repetition, manual time, only the
// aggregates (with the lowest and highest repetition) reported.
template <class Bench>
Bench* paired(Bench* b, int pairs, int repetitions) {
    return b->Iterations(pairs)
        ->Repetitions(repetitions)
        ->ComputeStatistics("lowest", lowest)
        ->ComputeStatistics("highest", highest)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

// Keeps the aggregates of the ratio counter for the summary, in the order
// the benchmarks ran; the median aggregate's other counters are kept too.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Spread {
        std::string args;
        double median = 0, low = 0, high = 0;
        std::map<std::string, double> counters;
        double counter(const std::string& name) const {
            auto it = counters.find(name);
            return it == counters.end() ? 0 : it->second;
        }
    };
    std::map<std::string, Spread> ratios;
    std::vector<std::string> order;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate) continue;
            auto ratio = r.counters.find("ratio");
            if (ratio == r.counters.end()) continue;
            std::string key = r.run_name.function_name + "/" + r.run_name.args;
            if (!ratios.count(key)) order.push_back(key);
            Spread& s = ratios[key];
            s.args = r.run_name.args;
            if (r.aggregate_name == "median") {
                s.median = ratio->second.value;
                for (const auto& c : r.counters) s.counters[c.first] = c.second.value;
            } else if (r.aggregate_name == "lowest") {
                s.low = ratio->second.value;
            } else if (r.aggregate_name == "highest") {
                s.high = ratio->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace benchpair
