// A fresh temporary directory per test, made the current directory for the
// test and removed with its content afterwards, plus small file helpers.
#pragma once

#include "platform/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        oldCwd_ = cwd;
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvat_files_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&templ[0]));
        dir_ = templ;
        ASSERT_EQ(0, chdir(dir_.c_str()));
    }
    void TearDown() override {
        if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd_;
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
        std::ofstream out(path, std::ios::binary);
        out << content;
        out.close();
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
    static int mode_of(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    // A program that writes each of its arguments after the first two as
    // "[arg]" lines into the file named by the first, then exits with the
    // second. Started directly (it carries its own interpreter line).
    std::string echoProgram() const {
        std::string p = path("echo_args.sh");
        write(p,
              "#!/bin/sh\n"
              "out=$1; code=$2; shift 2\n"
              ": > \"$out\"\n"
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
              "exit \"$code\"\n",
              0755);
        return p;
    }

private:
    std::string oldCwd_;
    std::string dir_;
};
