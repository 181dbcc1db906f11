// The descriptor reader (DatasetType::loadReferences on a file of the
// descriptor directory) against its bare baseline: one read of the whole
// file and a tokenizer over it with the same five separators, counting the
// tokens. Both sides run in the same iteration, one after the other, the
// order alternating from one iteration to the next, on the same file; each
// iteration gives one ratio (reader time / baseline time) and the benchmark
// reports their median and spread, with the reader's throughput by the
// wall clock and by the thread's CPU time (which a loaded host moves less).
//
// Shapes (first argument): 0 the realistic file (500 declarations, 200
// tools x 30 operations x 30 parameters; the second argument is unused),
// 1 declarations, 2 tools, 3 operations of one tool, 4 parameters of one
// operation, 5 references of one operation, each with n of them (the second
// argument: 1,000 to 16,000). main prints, per shape, the throughput at
// 16,000 against that at 1,000 (1.0 is linear; at least 0.5 is asked), both
// raw and against the baseline measured beside it (which a loaded host does
// not move).

#include "ae/datasettype.h"
#include "ae/module.h"
#include "ae/schema.h"
#include "platform/files.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string g_dir;

// A dataset type made as the object cache makes one, named directly.
class BenchType : public DatasetType {
public:
    static BenchType* make(const char* typeName) {
        BenchType* t = new BenchType;
        if (t->create() != status_t::OK || t->datasettype_name.assign(typeName) != status_t::OK) std::abort();
        return t;
    }
    // Drops what the last read made, so that the next read times reading
    // only: a large request makes the allocator do now the merging it
    // defers after many frees. The block goes through a volatile pointer:
    // a malloc whose block is freed unused is otherwise removed by the
    // compiler, and the merging then fell into the timed read.
    void forget() {
        discardDescriptors();
        void* volatile block = std::malloc(64 * 1024);
        std::free(block);
    }
};

void setup() {
    if (!g_dir.empty()) return;
    // Steady state for both sides: freed memory stays with the process and
    // buffers of a few megabytes come from the heap, so neither side pays
    // the kernel's page faults again in every iteration.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    char tmpl[] = "/tmp/descbenchXXXXXX";
    g_dir = mkdtemp(tmpl);
    std::string gs = g_dir + "/gs_info";
    mkdir(gs.c_str(), 0777);
    setenv("QV_GS_INFO", gs.c_str(), 1);
    setenv("IXAR_NT_GS_INFO", gs.c_str(), 1);
    pt::reset();
    if (pt::open_fresh_database(g_dir + "/bench.db") != 0) std::abort();
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
    if (AE__init_classes() != 0) std::abort();
}

std::string num(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%05d", i);
    return b;
}

std::string parameterBlock(int params, int refs, const std::string& tag) {
    std::string s = "{\n\tParameters\t{\n";
    for (int p = 0; p < params; ++p) s += "\t\t\"-option_" + tag + "_" + num(p) + "\"\n";
    s += "\t}\n\n\tReferences\t{\n";
    for (int r = 0; r < refs; ++r) s += std::string(r % 2 ? "\t\t      " : "\t\tExport") + " \"Ref" + num(r) + "\"\n";
    s += "\t}\n}\n";
    return s;
}

std::string references(int n) {
    std::string s = "References\t{\n";
    for (int i = 0; i < n; ++i) s += "\t\tTEXT\t\"Ref" + num(i) + "\"\t*.r" + num(i) + "\t-1\n";
    return s + "}\n\n";
}

std::string toolBlock(const std::string& tool, int ops, int params, int refs) {
    std::string s = "Tool\t\"" + tool + "\"\t{\n\n";
    for (int o = 0; o < ops; ++o)
        s += "Operations\t\"Op" + num(o) + "\"\t" + parameterBlock(params, refs, num(o)) + "\n\n";
    return s + "}\n";
}

std::string content(int shape, int n) {
    switch (shape) {
        case 0: {
            std::string s = references(500);
            for (int t = 0; t < 200; ++t) s += toolBlock("Tool" + num(t), 30, 30, 10);
            return s;
        }
        case 1: return references(n);
        case 2: {
            std::string s = references(1);
            for (int t = 0; t < n; ++t) s += toolBlock("Tool" + num(t), 1, 1, 1);
            return s;
        }
        case 3: return toolBlock("Editor", n, 1, 1);
        case 4: return toolBlock("Editor", 1, n, 1);
        case 5: return toolBlock("Editor", 1, 1, n);
    }
    return std::string();
}

const char* const kShapeNames[] = {"realistic", "declarations", "tools", "operations", "parameters", "references"};

// The bare side: the whole file read with one read, then split on the five
// separators; the token count and total length keep the work observable.
size_t bareReadAndTokenize(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st;
    fstat(fd, &st);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    while (have < text.size()) {
        ssize_t r = read(fd, &text[have], text.size() - have);
        if (r <= 0) break;
        have += static_cast<size_t>(r);
    }
    close(fd);
    static bool sep[256] = {};
    sep[0] = sep[static_cast<unsigned char>(' ')] = sep[static_cast<unsigned char>('\n')] = true;
    sep[static_cast<unsigned char>('\t')] = sep[static_cast<unsigned char>('\r')] = true;
    sep[static_cast<unsigned char>('\f')] = true;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0, tokens = 0, length = 0;
    while (i < have) {
        while (i < have && sep[d[i]]) ++i;
        size_t b = i;
        while (i < have && !sep[d[i]]) ++i;
        if (i > b) {
            ++tokens;
            length += i - b;
        }
    }
    return tokens + length;
}

struct Result {
    double readerMBps;
    double readerCpuMBps;
    double ratio;
};

double threadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
std::map<std::pair<int, int>, Result> g_results;

void BM_DescriptorReader(benchmark::State& state) {
    setup();
    int shape = static_cast<int>(state.range(0));
    int n = static_cast<int>(state.range(1));
    std::string typeName = std::string(kShapeNames[shape]) + std::to_string(n);
    BenchType* type = BenchType::make(typeName.c_str());
    std::unique_ptr<char[]> path(type->referenceFile());
    std::string bytes = content(shape, n);
    {
        FILE* f = std::fopen(path.get(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    if (type->loadReferences() != status_t::OK) {
        state.SkipWithError("the file does not read");
        return;
    }
    std::vector<double> ratios, readerTimes, readerCpuTimes;
    int round = 0;
    for (auto _ : state) {
        double reader = 0, bare = 0, readerCpu = 0;
        for (int side = 0; side < 2; ++side) {
            bool readerSide = (side == 0) == (round % 2 == 0);
            if (readerSide) type->forget();
            double cpuStart = threadCpuSeconds();
            auto start = std::chrono::steady_clock::now();
            if (readerSide) {
                if (type->loadReferences() != status_t::OK) std::abort();
            } else {
                benchmark::DoNotOptimize(bareReadAndTokenize(path.get()));
            }
            double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (readerSide) readerCpu = threadCpuSeconds() - cpuStart;
            (readerSide ? reader : bare) = t;
        }
        ++round;
        ratios.push_back(reader / bare);
        readerTimes.push_back(reader);
        readerCpuTimes.push_back(readerCpu);
        state.SetIterationTime(reader);
        pt::clear_recorders();
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(readerTimes.begin(), readerTimes.end());
    std::sort(readerCpuTimes.begin(), readerCpuTimes.end());
    double median = ratios[ratios.size() / 2];
    double readerMedian = readerTimes[readerTimes.size() / 2];
    double mbps = static_cast<double>(bytes.size()) / readerMedian / 1e6;
    double cpuMbps = static_cast<double>(bytes.size()) / readerCpuTimes[readerCpuTimes.size() / 2] / 1e6;
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["reader_MBps"] = mbps;
    state.counters["reader_cpu_MBps"] = cpuMbps;
    state.counters["ratio_median"] = median;
    state.counters["ratio_lo"] = ratios[ratios.size() / 4];
    state.counters["ratio_hi"] = ratios[(ratios.size() * 3) / 4];
    g_results[{shape, n}] = {mbps, cpuMbps, median};
    delete type;
}

void shapes(benchmark::internal::Benchmark* b) {
    b->Args({0, 0});
    for (int shape = 1; shape <= 5; ++shape)
        for (int n : {1000, 2000, 4000, 8000, 16000}) b->Args({shape, n});
}

BENCHMARK(BM_DescriptorReader)->Apply(shapes)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nDescriptor reader: median time ratio reader / (bare read + bare tokenizer), and throughput\n");
    auto realistic = g_results.find({0, 0});
    if (realistic != g_results.end())
        std::printf("  realistic file: %.1f MB/s wall, %.1f MB/s of CPU time, ratio %.2f (goal: at least 150 MB/s)\n",
                    realistic->second.readerMBps, realistic->second.readerCpuMBps, realistic->second.ratio);
    for (int shape = 1; shape <= 5; ++shape) {
        auto lo = g_results.find({shape, 1000});
        auto hi = g_results.find({shape, 16000});
        if (lo == g_results.end() || hi == g_results.end()) continue;
        // The same against the baseline measured beside it (ratio at 1,000 over
        // ratio at 16,000): the load of a shared host cancels out.
        std::printf("  %-12s %7.1f MB/s at 1,000, %7.1f MB/s at 16,000: %.2f of the throughput, %.2f against the "
                    "baseline (goal: at least 0.5)\n",
                    kShapeNames[shape], lo->second.readerMBps, hi->second.readerMBps,
                    hi->second.readerMBps / lo->second.readerMBps, lo->second.ratio / hi->second.ratio);
    }
    return 0;
}
