// A fixture for the CAD batch programs: a bin directory named by "IXAR_BIN"
// holding stand-in batch programs written by the test, and a work directory
// that is the current directory while a test runs. A stand-in program
// records its argument vector one entry a line and a copy of the list file
// it was given (its last argument), then exits with a chosen status.
#pragma once

#include "dataset_support.h"

#include "platform/testing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace aetest {

class BatchFixture : public DatasetFixture {
protected:
    void SetUp() override {
        DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        unsetenv("APISERVER_PID");
        unsetenv("IXAR_SESSION_PASSWORD");
        binDir_ = dir_ + "/bin";
        ASSERT_EQ(0, mkdir(binDir_.c_str(), 0755));
        setenv("IXAR_BIN", binDir_.c_str(), 1);
        workDir_ = dir_ + "/work";
        ASSERT_EQ(0, mkdir(workDir_.c_str(), 0755));
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        oldCwd_ = cwd;
        ASSERT_EQ(0, chdir(workDir_.c_str()));
    }
    void TearDown() override {
        unsetenv("IXAR_SESSION_PASSWORD");
        if (!oldCwd_.empty()) {
            EXPECT_EQ(0, chdir(oldCwd_.c_str()));
        }
        DatasetFixture::TearDown();
    }
    // The stand-in program `name` in the bin directory: writes its arguments
    // to <name>.args and its last argument's file (when one exists) to
    // <name>.list in the record directory, then exits with `status`.
    void program(const char* name, int status = 0) {
        std::string path = binDir_ + "/" + name;
        std::string out = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n"
                            << "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out << ".args'\n"
                            << "for last in \"$@\"; do :; done\n"
                            << "if [ -f \"$last\" ]; then cat \"$last\" > '" << out << ".list'; fi\n"
                            << "exit " << status << "\n";
        ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }
    // The recorded argument vector of the program (argv[0] first, as the
    // host path); empty when it did not run.
    std::vector<std::string> args(const char* name) const {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/" + name + ".args");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The recorded list-file lines.
    std::vector<std::string> listed(const char* name) const {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/" + name + ".list");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool ran(const char* name) const { return access((dir_ + "/" + name + ".args").c_str(), F_OK) == 0; }
    void forget(const char* name) const {
        std::remove((dir_ + "/" + name + ".args").c_str());
        std::remove((dir_ + "/" + name + ".list").c_str());
    }
    std::string bin(const char* name) const { return binDir_ + "/" + name; }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // The files of the work directory.
    std::vector<std::string> workFiles() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(workDir_.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            closedir(d);
        }
        return out;
    }
    std::string binDir_, workDir_, oldCwd_;
};

}  // namespace aetest
