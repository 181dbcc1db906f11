#include "ae/hookup_dirs.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

// Each test runs in a directory of its own, made current.
class WorkDirNames : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        char pattern[] = "/tmp/dorvat-dirs-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        old_ = cwd;
        ASSERT_EQ(0, chdir(dir_.c_str()));
        // Read as hexadecimal and written with four lower-case digits, so "1A2" appears as "01a2"
        // in the names below.
        setenv("APISERVER_PID", "1A2", 1);
    }
    void TearDown() override {
        // The process must leave the directory before it is removed. The saved path is absolute,
        // so this also works for a test that went deeper.
        ASSERT_EQ(0, chdir(old_.c_str()));
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
        unsetenv("APISERVER_PID");
    }
    // Gives the name, or "rc=" and the code on failure, so one comparison covers both outcomes.
    // Without a base the default one applies.
    std::string next(int* counter, const char* base = nullptr) {
        if (base) {
            EXPECT_EQ(0, HOOKUP_set_base_dir_name(base));
        }
        char out[HOOKUP_DIR_NAME_SIZE] = "";
        int rc = HOOKUP_set_dir_name(counter, out);
        return rc == 0 ? std::string(out) : "rc=" + std::to_string(rc);
    }
    // Creates the names from one counter to another, both included, in the form the code under
    // test uses: 1000 becomes "3e8".
    void makeDirs(const char* prefix, int from, int to) {
        char name[64];
        for (int i = from; i <= to; ++i) {
            std::snprintf(name, sizeof name, "%s_%03x", prefix, i);
            ASSERT_EQ(0, mkdir(name, 0755)) << name;
        }
    }
    std::string dir_, old_;
};

TEST_F(WorkDirNames, BaseIsCleanedCutAndTheNameCarriesIdAndCounter) {
    int counter = 0;
    // Capitals become small, other characters become underscores, and the base is cut to 20
    // characters: "Bracket Assembly (re" becomes "bracket_assembly__re".
    EXPECT_EQ("bracket_assembly__re_01a2_000", next(&counter, "Bracket Assembly (rev A)/2"));
    EXPECT_EQ(0, counter);
    // The base is used once; without one the name begins with kx_manager.
    EXPECT_EQ("kx_manager_01a2_000", next(&counter));
    counter = 1;
    EXPECT_EQ("kx_manager_01a2_001", next(&counter));
    // A counter outside 0 to 999 starts again at 0. The two bases differ, so the second name
    // cannot collide with the first.
    for (int start : {1000, -1}) {
        counter = start;
        EXPECT_EQ("abc" + std::to_string(start) + "_01a2_000", next(&counter, ("ABC" + std::to_string(start)).c_str())) << start;
    }
    EXPECT_EQ(26003, HOOKUP_set_base_dir_name(nullptr));
    EXPECT_EQ(26003, HOOKUP_set_dir_name(&counter, nullptr));
}

// Names come from dataset names: none may leave the current directory or hide in it.
TEST_F(WorkDirNames, HostileDatasetNamesStayInsideTheParent) {
    const char* hostile[] = {"..", "../../etc", "/etc/passwd", ".hidden", "a\\b\\..", "\xc3\xa9t\xc3\xa9", "a\nb", "$HOME", "~root", "*?[x]"};
    int counter = 0;
    for (const char* name : hostile) {
        std::string out = next(&counter, name);
        // Neither a dot nor a slash is in this set, so no result can be "..", hidden or a path.
        ASSERT_EQ(std::string::npos, out.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-")) << name << " -> " << out;
        ASSERT_EQ(0, mkdir(out.c_str(), 0755)) << out;
        char* path = nullptr;
        ASSERT_EQ(0, HOOKUP_take_export_dir(&path));
        ASSERT_NE(nullptr, path);
        EXPECT_EQ(dir_ + "/" + out, path);
        SM_free(path);
    }
}

TEST_F(WorkDirNames, NamesHandedOutOrOnDiskAreSkipped) {
    int counter = 0;
    EXPECT_EQ("kx_manager_01a2_000", next(&counter));
    counter = 0;
    // Nothing was created on disk, so 000 is skipped only because it was handed out before. Next,
    // 002 and 003 are skipped because they exist.
    EXPECT_EQ("kx_manager_01a2_001", next(&counter));
    makeDirs("kx_manager_01a2", 2, 3);
    counter = 0;
    EXPECT_EQ("kx_manager_01a2_004", next(&counter));
    EXPECT_EQ(4, counter);
    // Without APISERVER_PID the id is this process's.
    unsetenv("APISERVER_PID");
    char expected[64];
    std::snprintf(expected, sizeof expected, "kx_manager_%04x_000", static_cast<unsigned>(getpid()));
    counter = 0;
    EXPECT_EQ(expected, next(&counter));
    // An id text that cannot make a name of 32 characters is refused.
    setenv("APISERVER_PID", "fffffff0", 1);
    // 20 characters, 8 for the id, 3 for the counter and two underscores make 33. With "base" the
    // sum is 17, which fits.
    EXPECT_EQ("rc=26003", next(&counter, "twenty_characters_xx"));
    EXPECT_EQ("base_fffffff0_000", next(&counter, "base"));
    // More than 32 bits, a letter that is no hexadecimal digit, and a sign.
    for (const char* bad : {"1ffffffff0", "12zz", "-1"}) {
        setenv("APISERVER_PID", bad, 1);
        EXPECT_EQ("rc=26003", next(&counter, "base")) << bad;
    }
}

TEST_F(WorkDirNames, FallbackToTheDefaultBaseAndThenRefusal) {
    // All 1000 counters of "abc" are taken, so the default base is used and its first try is 1000,
    // written 3e8. Once that is taken too, the search goes on from 1.
    makeDirs("abc_01a2", 0, 999);
    int counter = 0;
    EXPECT_EQ("kx_manager_01a2_3e8", next(&counter, "abc"));
    makeDirs("kx_manager_01a2", 1000, 1000);
    makeDirs("kx_manager_01a2", 1, 4);
    counter = 0;
    EXPECT_EQ("kx_manager_01a2_005", next(&counter, "abc"));
    EXPECT_EQ(5, counter);
    makeDirs("kx_manager_01a2", 5, 999);
    counter = 0;
    // kx_manager_01a2_000 was never created, yet the call refuses: the fallback does not try
    // counter 0.
    EXPECT_EQ("rc=26003", next(&counter, "abc"));
}

// Past the table's 200 entries a name handed out stays taken all the same,
// and a released one beyond the table is free again.
TEST_F(WorkDirNames, EveryNameHandedOutStaysTakenPastTheTable) {
    std::set<std::string> seen;
    int counter = 0;
    for (int i = 0; i < 210; ++i) {
        counter = 0;
        std::string name = next(&counter);
        ASSERT_EQ(i, counter) << name;
        ASSERT_TRUE(seen.insert(name).second) << "handed out twice: " << name;
    }
    counter = 0xc8;
    EXPECT_EQ("kx_manager_01a2_0d2", next(&counter));
    ASSERT_EQ(0, mkdir("kx_manager_01a2_0c9", 0755));
    EXPECT_EQ(0, HOOKUP_release_dir_name((dir_ + "/kx_manager_01a2_0c9").c_str(), dir_.c_str(), 0));
    counter = 0;
    EXPECT_EQ("kx_manager_01a2_0c9", next(&counter));
}

TEST_F(WorkDirNames, ExportPathIsTheLastCandidateAndCanBeReset) {
    int counter = 0;
    next(&counter, "part");
    char* path = nullptr;
    ASSERT_EQ(0, HOOKUP_take_export_dir(&path));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(dir_ + "/part_01a2_000", path);
    SM_free(path);
    // Taking the path hands it over, so a second take gives null until another name is made.
    ASSERT_EQ(0, HOOKUP_take_export_dir(&path));
    EXPECT_EQ(nullptr, path);
    next(&counter, "part");
    EXPECT_EQ(0, HOOKUP_reset_export_dir());
    ASSERT_EQ(0, HOOKUP_take_export_dir(&path));
    EXPECT_EQ(nullptr, path);
}

// A current directory whose path cannot be held by the export path refuses.
TEST_F(WorkDirNames, DeepCurrentDirectoryIsRefused) {
    // Each part is short enough for one directory name; two of them make the path longer than 400
    // characters.
    std::string deep(200, 'd');
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
    ASSERT_EQ(0, chdir(deep.c_str()));
    ASSERT_EQ(0, mkdir(deep.c_str(), 0755));
    ASSERT_EQ(0, chdir(deep.c_str()));
    int counter = 0;
    EXPECT_EQ("rc=26003", next(&counter, "x"));
}

}  // namespace
