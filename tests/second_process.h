// Runs one test of this test program as a second process over the same
// database file: the child sees only what the first process has committed,
// and finds its locks as another process would.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace aetest {

// Starts this program with only the test `filter` and the environment
// additions `env`, waits for it and answers its exit status (128 + the
// signal's number when a signal ended it). With `quiet` the child's standard
// output goes to /dev/null.
//
// The child gets a temporary directory of its own as $TMPDIR (unless `env`
// names one), removed once it has ended: a child that ends with _exit or is
// killed never reaches its fixture's clean-up, and what it made under $TMPDIR
// goes with that directory.
inline int runSecondProcess(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env,
                            bool quiet = false) {
    std::string filterArg = "--gtest_filter=" + filter;
    const char* tmp = std::getenv("TMPDIR");
    std::string childTmp = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvat-child-XXXXXX";
    if (!mkdtemp(&childTmp[0])) childTmp.clear();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!childTmp.empty()) setenv("TMPDIR", childTmp.c_str(), 1);
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        const char* argv[] = {"tests", filterArg.c_str(), nullptr};
        if (quiet) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 1);
        }
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!childTmp.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(childTmp, ignored);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The whole content (the bytes) of a file ("" when it cannot be read).
inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace aetest
