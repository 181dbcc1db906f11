// Runs one test of this test program as a second process over the same
// database file: the child sees only what the first process has committed,
// and finds its locks as another process would.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace aetest {

// Starts this program with only the test `filter` and the environment
// additions `env`, waits for it and answers its exit status (-1 when it did
// not exit).
inline int runSecondProcess(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env) {
    std::string filterArg = "--gtest_filter=" + filter;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        const char* argv[] = {"tests", filterArg.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole content of a file ("" when it cannot be read).
inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace aetest
