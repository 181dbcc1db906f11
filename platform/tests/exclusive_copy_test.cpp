// SS_copy_exclusive: a copy into a file the call creates, refused when
// anything (a file, a link, dangling or not) is at the name, with nothing
// touched outside the new file.

#include "platform/error_store.h"
#include "platform/exclusive_copy.h"
#include "platform/testing.h"

#include "file_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using ExclusiveCopy = FileFixture;

// Reads the code out of an error handle and then destroys the handle, so a handle can be passed
// here only once.
int codeOf(int handle) {
    int code = 0;
    EXPECT_EQ(0, EMH_get_err_code(handle, &code));
    EMH_destroy_error(handle);
    return code;
}

// lstat looks at the name itself. stat would follow the link, and a dangling one would then seem
// to be absent.
bool isLink(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(ExclusiveCopy, CopiesTheBytesIntoANewPrivateFile) {
    // The length is given because the bytes contain a zero; without it the string would end after
    // the first 8 of its 17 bytes.
    std::string bytes("\x0d\x01header\0and more", 17);
    write(path("source"), bytes, 0644);
    ASSERT_EQ(0, SS_copy_exclusive(path("source").c_str(), path("copy").c_str(), 2));
    EXPECT_EQ(bytes, read(path("copy")));
    struct stat st;
    ASSERT_EQ(0, stat(path("copy").c_str(), &st));
    // The source was written with mode 0644, so this shows that the copy gets owner-only access
    // instead of inheriting the source's mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(ExclusiveCopy, AnythingAtTheTargetRefusesTheCopyAndIsLeftAsItWas) {
    write(path("source"), "template");
    write(path("victim"), "precious");
    write(path("present"), "present");
    ASSERT_EQ(0, symlink(path("victim").c_str(), path("to-victim").c_str()));
    // Nothing is ever created at "not-yet", so if the copy followed this link, a file would appear
    // there; the last check of the test looks for it.
    ASSERT_EQ(0, symlink(path("not-yet").c_str(), path("dangling").c_str()));
    ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
    for (const char* target : {"present", "to-victim", "dangling", "dir"}) {
        EXPECT_EQ(FILE_E_EXISTS, codeOf(SS_copy_exclusive(path("source").c_str(), path(target).c_str(), 2))) << target;
    }
    EXPECT_EQ("precious", read(path("victim")));
    EXPECT_EQ("present", read(path("present")));
    EXPECT_TRUE(isLink(path("to-victim")));
    EXPECT_TRUE(isLink(path("dangling")));
    struct stat st;
    EXPECT_NE(0, lstat(path("not-yet").c_str(), &st)) << "a dangling link was followed";
}

TEST_F(ExclusiveCopy, OtherFailuresLeaveNoTarget) {
    write(path("source"), "template");
    ASSERT_EQ(0, mkdir(path("dir").c_str(), 0700));
    // A missing source has its own code, while a directory as source and a missing parent
    // directory of the target share FILE_E_COPY.
    struct Case {
        const char* source;
        const char* target;
        int code;
    } cases[] = {{"absent", "t1", FILE_E_ABSENT},
                 {"dir", "t2", FILE_E_COPY},
                 {"source", "missing/t3", FILE_E_COPY},
                 {"", "t4", FILE_E_ARGUMENT},
                 {"source", "", FILE_E_ARGUMENT}};
    for (const Case& c : cases) {
        // Empty names bypass path(), so the call receives a truly empty string.
        std::string from = *c.source ? path(c.source) : "", to = *c.target ? path(c.target) : "";
        EXPECT_EQ(c.code, codeOf(SS_copy_exclusive(from.c_str(), to.c_str(), 2))) << c.source << " " << c.target;
        struct stat st;
        // An empty target names no file to look for, so only its code is checked.
        if (*c.target) {
            EXPECT_NE(0, lstat(to.c_str(), &st)) << c.target;
        }
    }
    EXPECT_EQ(FILE_E_ARGUMENT, codeOf(SS_copy_exclusive(nullptr, path("t5").c_str(), 2)));
    // The injected code arrives inside a handle like the others, so codeOf can read it, and no
    // target may be left behind here either.
    pt::inject("SS_copy_exclusive", 1, pt::Fail::Code, 44019);
    EXPECT_EQ(44019, codeOf(SS_copy_exclusive(path("source").c_str(), path("t6").c_str(), 2)));
    struct stat st;
    EXPECT_NE(0, lstat(path("t6").c_str(), &st));
}

}  // namespace
