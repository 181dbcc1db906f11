// Memory over many saves: the resident size of a process and the size of the
// platform's call log after 40,000 saves, following 1,000 saves that warm the
// caches. "off" is a platform process (recorders off, as at start); "on" is a
// test that turned the recorders on: they stay within their bound. Goal: no
// growth with the recorders off (rss_growth_kb near 0, log_entries 0).

#include "platform/persistence.h"
#include "platform/testing.h"
#include "resident_memory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using benchmem::rss_kb;

void BM_SavesMemory(benchmark::State& state) {
    bool recording = state.range(0) != 0;
    char tmpl[] = "/tmp/dorvat-memory-XXXXXX";
    std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::string db = dir + "/memory.db";
    for (auto _ : state) {
        pt::reset();
        pt::set_recording(recording);
        if (pt::open_fresh_database(db) != 0) {
            state.SkipWithError("open");
            break;
        }
        POMClass* c = definePOMClass("MemoryItem", "POM_application_object", 0, "BENCH");
        definePOMString("title", c, 64, 0);
        definePOMInteger("amount", c, 0);
        if (!savePOMClass(c).ok()) {
            state.SkipWithError("schema");
            break;
        }
        int amount = 0;
        POM_attr_id_of_attr("amount", "MemoryItem", &amount);
        POMAppObject* o = new POMAppObject;
        o->pomDefinition(c);
        o->create();
        tag_t t = o->tag();
        auto saves = [&](int n) {
            for (int i = 0; i < n; ++i) {
                if (POM_set_attr_int(1, &t, amount, i) != 0 || POM_save_instances(1, &t, 0) != 0) return false;
            }
            return true;
        };
        if (!saves(1000)) {
            state.SkipWithError("save");
            break;
        }
        long before = rss_kb();
        size_t logBefore = pt::call_log().size();
        if (!saves(40000)) {
            state.SkipWithError("save");
            break;
        }
        long after = rss_kb();
        state.counters["rss_growth_kb"] = static_cast<double>(after - before);
        state.counters["log_entries"] = static_cast<double>(pt::call_log().size());
        state.counters["log_growth"] = static_cast<double>(pt::call_log().size()) - static_cast<double>(logBefore);
        POM_close_database();
    }
    pt::reset();
    pt::set_recording(false);
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    rmdir(dir.c_str());
}

}  // namespace

BENCHMARK(BM_SavesMemory)->Arg(0)->Arg(1)->ArgName("recording")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
