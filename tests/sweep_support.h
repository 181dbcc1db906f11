// The parts every fault sweep from fresh processes shares: the fault
// families, arming one fault in the child, starting the child (this test
// program again, with one test selected and the point in its environment)
// and reading its report, and the host files it leaves.
//
// The child reads AE_SWEEP_DIR (its directory, where it writes "report"),
// AE_SWEEP_FAMILY (a family name) and AE_SWEEP_POINT (the point).
#pragma once

#include "second_process.h"

#include "platform/markpoint.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace aetest {
namespace sweep {

// What fails at a point: the n-th platform call (with a code, NOT_OK, or a
// thrown platform exception), the n-th SQLite step, or the n-th SQLite write
// answering "disk full"; None is the clean run.
enum class Family { None, CallCode, CallNotOk, CallThrow, Step, Write };

struct FamilyName {
    Family family;
    const char* name;
};
inline const FamilyName* familyNames() {
    static const FamilyName names[] = {{Family::None, "none"},          {Family::CallCode, "call-code"},
                                       {Family::CallNotOk, "call-notok"}, {Family::CallThrow, "call-throw"},
                                       {Family::Step, "sqlite-step"},    {Family::Write, "disk-full"},
                                       {Family::None, nullptr}};
    return names;
}

inline const char* familyName(Family f) {
    for (const FamilyName* n = familyNames(); n->name; ++n)
        if (n->family == f) return n->name;
    return "?";
}

inline Family familyOf(const std::string& name) {
    for (const FamilyName* n = familyNames(); n->name; ++n)
        if (name == n->name) return n->family;
    return Family::None;
}

// Which counter numbers a family's points: 0 platform calls, 1 SQLite steps, 2 writes.
inline int counterOf(Family f) { return f == Family::Step ? 1 : f == Family::Write ? 2 : 0; }

// Arms the fault of the family at `point` (counted from now on).
inline void arm(Family family, long point) {
    int n = static_cast<int>(point);
    switch (family) {
        case Family::CallCode: pt::inject_any(n, pt::Fail::Code); break;
        case Family::CallNotOk: pt::inject_any(n, pt::Fail::NotOk); break;
        case Family::CallThrow: pt::inject_any(n, pt::Fail::Throw); break;
        case Family::Step: pt::fail_sqlite_step(n); break;
        case Family::Write: pt::fail_write(n); break;
        case Family::None: break;
    }
}

// True when the armed fault was answered.
inline bool answered(Family family) {
    return family == Family::Step || family == Family::Write ? pt::sqlite_faults_answered() > 0
                                                             : !pt::last_failed_call().empty();
}

// The child's last report line: what it leaves ("markpoints M transaction
// T locks L"); then it closes the database and ends.
[[noreturn]] inline void endChild(std::ofstream& report) {
    report << "left markpoints " << POM_markpoint_depth() << " transaction " << (pt::transaction_open() ? 1 : 0)
           << " locks " << pt::held_locks() << "\n";
    report.close();
    POM_close_database();
    std::fflush(nullptr);
    _exit(0);
}

// A new directory for one child, with the descriptor directory gs_info in it.
inline std::string makeDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    std::string dir = buf.data();
    mkdir((dir + "/gs_info").c_str(), 0755);
    return dir;
}

struct Run {
    int exitStatus = -1;  // exit code, or 128 + signal
    std::vector<std::string> lines;
};

// Runs the test `childTest` of this program in a child process for one
// point; its report lines are read from dir/report.
inline Run runChild(const std::string& dir, Family family, long point, const char* childTest) {
    Run run;
    run.exitStatus = runSecondProcess(childTest,
                                      {{"AE_SWEEP_DIR", dir},
                                       {"AE_SWEEP_FAMILY", familyName(family)},
                                       {"AE_SWEEP_POINT", std::to_string(point)}},
                                      true);
    std::ifstream in(dir + "/report");
    for (std::string line; std::getline(in, line);) run.lines.push_back(line);
    return run;
}

// The value after `key` on the report line starting with it ("" when none).
inline std::string lineAfter(const Run& run, const std::string& key) {
    for (const std::string& l : run.lines)
        if (l.compare(0, key.size() + 1, key + " ") == 0) return l.substr(key.size() + 1);
    return "";
}

inline void removeDir(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

// The names in a directory (without "." and ".."), sorted.
inline std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The bytes of a file ("" when it cannot be read).
inline std::string slurp(const std::string& path) { return fileText(path); }

// The family's name as a test name ('-' becomes '_').
inline std::string testName(Family f) {
    std::string name = familyName(f);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// What a child's "left" line shows that it should not: a markpoint, an open
// transaction, or more than `maxLocks` locks ("" when nothing).
inline std::string leftBehind(const std::string& left, int maxLocks) {
    int markpoints = -1, transaction = -1, locks = -1;
    if (std::sscanf(left.c_str(), "markpoints %d transaction %d locks %d", &markpoints, &transaction, &locks) != 3 ||
        markpoints != 0 || transaction != 0 || locks > maxLocks)
        return "left " + (left.empty() ? std::string("(no report)") : left) +
               " (expected no markpoint, no transaction, at most " + std::to_string(maxLocks) + " lock(s))";
    return "";
}

// The names in a child's directory other than the report, the descriptor
// directory, the database's files and `alsoExpected`.
inline std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& alsoExpected = {}) {
    std::vector<std::string> expected = {"gs_info", "report", "db.sqlite", "db.sqlite-wal", "db.sqlite-shm",
                                         "db.sqlite-locks"};
    expected.insert(expected.end(), alsoExpected.begin(), alsoExpected.end());
    std::vector<std::string> out;
    for (const std::string& n : listing(dir))
        if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
    return out;
}

// The points first..last of a sweep: all of them with DORVAT_SWEEP_ALL=1,
// else every stride-th so that at most `maxPoints` run (the first always).
struct Swept {
    long first = 0, last = 0, stride = 1;
    int swept = 0;
    std::vector<std::string> failures;  // what checkPoint said of the points that did not end well
    std::string report() const {
        std::string out;
        for (const std::string& f : failures) out += "\n  " + f;
        return out;
    }
};

// Runs `check` (answering "" for a point that ended well) on the points.
template <class Check>
Swept sweepPoints(long first, long last, long maxPoints, Check&& check) {
    Swept r;
    r.first = first;
    r.last = last;
    const char* all = std::getenv("DORVAT_SWEEP_ALL");
    long count = last - first + 1;
    r.stride = all && *all == '1' ? 1 : (count + maxPoints - 1) / maxPoints;
    for (long p = first; p <= last; p += r.stride, ++r.swept) {
        std::string f = check(p);
        if (!f.empty()) r.failures.push_back(f);
    }
    return r;
}

// gtest output for a sweep's failures.
inline std::ostream& operator<<(std::ostream& os, const Swept& r) {
    return os << r.failures.size() << " of " << r.swept << " points (" << r.first << ".." << r.last << ", stride "
              << r.stride << ") did not end cleanly:" << r.report();
}

}  // namespace sweep
}  // namespace aetest
