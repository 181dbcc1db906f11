#include "platform/error_store.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class ErrorStore : public ::testing::Test {
protected:
    void SetUp() override { pt::reset(); }
};

TEST_F(ErrorStore, LastCodeIsZeroOnEmptyStoreAndFollowsPushes) {
    EXPECT_EQ(0, ERROR_store_ask_last_ifail());
    ERROR_store(3, 9093, "name");
    ERROR_store(1, 9156);
    EXPECT_EQ(9156, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(ERROR_store_ask_had_error(9093));
    EXPECT_FALSE(ERROR_store_ask_had_error(1));
    auto e = pt::errors();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(std::vector<std::string>{"name"}, e[0].texts);
    EXPECT_EQ(1, e[1].severity);
}

TEST_F(ErrorStore, ForgetLastRespectsTheGivenCode) {
    ERROR_store(3, 39014);
    ERROR_store_forget_last_error(9130);
    EXPECT_EQ(39014, ERROR_store_ask_last_ifail());
    ERROR_store_forget_last_error(39014);
    EXPECT_EQ(0, ERROR_store_ask_last_ifail());
    ERROR_store_forget_last_error(0);  // harmless on an empty store
    EXPECT_EQ(0, ERROR_store_count());
}

TEST_F(ErrorStore, BeforeLatestKeepsTheLatestCodeLast) {
    ERROR_store(3, 9090);
    ERROR_store_before_latest(1, 9156, "detail");
    EXPECT_EQ(9090, ERROR_store_ask_last_ifail());
    EXPECT_EQ(9156, pt::errors()[0].code);
}

TEST_F(ErrorStore, ProtectMarksNestAndDiscardWhatWasStoredUnderThem) {
    ERROR_store(3, 1);
    ERROR_store__set_protect_mark();
    ERROR_store(3, 2);
    ERROR_store__set_protect_mark();
    ERROR_store(3, 3);
    EXPECT_EQ(3, ERROR_store_ask_last_ifail());  // readable while the mark is set
    ERROR_store_clear();                           // clears back to the inner mark only
    EXPECT_EQ(2, ERROR_store_ask_last_ifail());
    ERROR_store_initial_error(3, 4);
    EXPECT_EQ(3, ERROR_store_count());
    ERROR_store_clear_protect_mark();
    EXPECT_EQ(2, ERROR_store_ask_last_ifail());
    ERROR_store_clear_protect_mark();
    EXPECT_EQ(1, ERROR_store_ask_last_ifail());
    ERROR_store_initial_error(3, 5);
    EXPECT_EQ(1, ERROR_store_count());
    EXPECT_TRUE(pt::errors()[0].initial);
}

TEST_F(ErrorStore, NotesInternalErrorsAndLogAreRecordedApart) {
    ERROR_note("a.cpp", 7, "note %d", 1);
    ERROR_internal("b.cpp", 9, "ERROR %d: x\n", 26003);
    ERROR_lprintf("log %s\n", "line");
    ASSERT_EQ(1u, pt::notes().size());
    EXPECT_EQ("note 1", pt::notes()[0].text);
    EXPECT_EQ(7, pt::notes()[0].line);
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_EQ("ERROR 26003: x\n", pt::internal_errors()[0].text);
    // A note also reaches the platform log, with its source position.
    EXPECT_EQ((std::vector<std::string>{"a.cpp(7): note 1\n", "log line\n"}), pt::log_lines());
}

TEST(Memory, BlocksAreCountedAndAllocationsCanBeMadeToFail) {
    pt::reset();
    long before = pt::live_blocks();
    char* s = SM_string_copy("abc");
    void* z = SM_alloc(0);
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(before + 2, pt::live_blocks());
    SM_free(s);
    MEM_free(z);
    SM_free(nullptr);
    EXPECT_EQ(before, pt::live_blocks());

    pt::inject("SM_alloc", 2, pt::Fail::Code);
    void* a = SM_alloc(8);
    void* b = SM_alloc(8);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_EQ(9304, ERROR_store_ask_last_ifail());
    SM_free(a);

    pt::inject("SM_realloc_persistent", 1, pt::Fail::Code);
    void* p = SM_alloc_persistent(4);
    EXPECT_EQ(nullptr, SM_realloc_persistent(p, 64));
    EXPECT_EQ(1023, ERROR_store_ask_last_ifail());
    SM_free(p);  // the old block stays valid after a failed resize
}

TEST(MemoryDeath, DoubleFreeIsCaught) {
    EXPECT_DEATH(
        {
            void* p = SM_alloc(4);
            SM_free(p);
            SM_free(p);
        },
        "double free");
}

TEST(Environment, GetenvCopiesAtMostTheBoundAndReportsUnset) {
    char buf[256];
    unsetenv("PT_UNSET_VARIABLE");
    EXPECT_NE(0, SS_getenv("PT_UNSET_VARIABLE", buf));
    EXPECT_STREQ("", buf);
    ASSERT_EQ(0, SS_setenv("PT_EMPTY", ""));
    EXPECT_EQ(0, SS_getenv("PT_EMPTY", buf));
    EXPECT_STREQ("", buf);

    std::string longValue(1000, 'x');
    setenv("PT_LONG", longValue.c_str(), 1);
    char guarded[256 + 8];
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(0, SS_getenv("PT_LONG", guarded));
    EXPECT_EQ(255u, std::strlen(guarded));
    EXPECT_EQ('#', guarded[256]);

    char small[104];
    EXPECT_EQ(0, SS_getenv_bounded("PT_LONG", small, sizeof small));
    EXPECT_EQ(103u, std::strlen(small));
}

}  // namespace
