// The resident size of the benchmark process, for the benchmarks that follow
// a process's memory as it ages.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace benchmem {

// Resident kilobytes of this process (from /proc/self/statm), 0 when unknown.
inline long rss_kb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace benchmem
