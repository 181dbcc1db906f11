// The parts every fault sweep from fresh processes shares: the fault
// families, arming one fault in the child, starting the child (this test
// program again, with one test selected and the point in its environment)
// and reading its report, and the host files it leaves.
//
// The child reads AE_SWEEP_DIR (its directory, where it writes "report"),
// AE_SWEEP_FAMILY (a family name) and AE_SWEEP_POINT (the point).
#pragma once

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
    std::string filter = std::string("--gtest_filter=") + childTest;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("AE_SWEEP_DIR", dir.c_str(), 1);
        setenv("AE_SWEEP_FAMILY", familyName(family), 1);
        setenv("AE_SWEEP_POINT", std::to_string(point).c_str(), 1);
        const char* argv[] = {"tests", filter.c_str(), nullptr};
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace sweep
}  // namespace aetest
