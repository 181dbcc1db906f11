/*
 * Drives the platform's process-wide error store, allocator, failure handles and environment reads
 * through their C calls, then checks the outcome through the pt:: hooks. Failures travel two ways:
 * codes pushed on the store, read newest first by ask_last, and numbered handles whose code
 * EMH_get_err_code looks up. Tests on the fixture start from pt::reset(), so they can expect exact
 * counts. The plain Memory test resets for itself, and the Environment test relies only on return
 * values and buffers.
 */
#include "platform/error_store.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "platform/processes.h"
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
    // 1 is the severity of the second entry, not a code, so the search must look at codes alone.
    EXPECT_FALSE(ERROR_store_ask_had_error(1));
    auto e = pt::errors();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(std::vector<std::string>{"name"}, e[0].texts);
    EXPECT_EQ(1, e[1].severity);
}

TEST_F(ErrorStore, ForgetLastRespectsTheGivenCode) {
    ERROR_store(3, 39014);
    // The newest code is 39014, so asking to forget 9130 removes nothing.
    ERROR_store_forget_last_error(9130);
    EXPECT_EQ(39014, ERROR_store_ask_last_ifail());
    ERROR_store_forget_last_error(39014);
    EXPECT_EQ(0, ERROR_store_ask_last_ifail());
    ERROR_store_forget_last_error(0);  // harmless on an empty store
    EXPECT_EQ(0, ERROR_store_count());
}

TEST_F(ErrorStore, BeforeLatestKeepsTheLatestCodeLast) {
    ERROR_store(3, 9090);
    // The new entry goes in under the newest one: the store reads 9156, 9090, and callers that ask
    // for the last code still see 9090.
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
    // With a mark set, an initial error replaces only what lies above that mark. Codes 1 and 2
    // stay and 4 is added, hence a count of 3.
    ERROR_store_initial_error(3, 4);
    EXPECT_EQ(3, ERROR_store_count());
    // Dropping the inner mark discards 4 with it and uncovers 2; dropping the outer mark then
    // discards 2 and uncovers 1.
    ERROR_store_clear_protect_mark();
    EXPECT_EQ(2, ERROR_store_ask_last_ifail());
    ERROR_store_clear_protect_mark();
    EXPECT_EQ(1, ERROR_store_ask_last_ifail());
    // With no mark left, the initial error replaces the whole store, so 5 stands alone and carries
    // the initial flag.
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
    // Counts are compared with this baseline, not with zero, as blocks may already be live.
    long before = pt::live_blocks();
    char* s = SM_string_copy("abc");
    // A request for zero bytes still gives a real block, which is counted and has to be freed.
    void* z = SM_alloc(0);
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(before + 2, pt::live_blocks());
    SM_free(s);
    MEM_free(z);
    SM_free(nullptr);
    EXPECT_EQ(before, pt::live_blocks());

    // The count runs from the injection: the allocation of a passes and that of b, the second,
    // answers null and stores 9304.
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
    // The statement runs in a child process, so the abort does not end the test run; the text is
    // matched against the child's error output.
    EXPECT_DEATH(
        {
            void* p = SM_alloc(4);
            SM_free(p);
            SM_free(p);
        },
        "double free");
}

TEST_F(ErrorStore, DestroyedFailureHandlesAreNumberedAgainAndOthersKeepTheirCodes) {
    SS_pid pid;
    int a = SS_ascii_to_pid("a?", &pid);
    int b = SS_ascii_to_pid("b?", &pid);
    ASSERT_NE(0, a);
    ASSERT_NE(a, b);
    EMH_destroy_error(a);
    EMH_destroy_error(a);  // a second destruction frees nothing more
    // Starting from -1 shows that the lookup of an ended handle really writes 0.
    int code = -1;
    EXPECT_EQ(0, EMH_get_err_code(a, &code));
    EXPECT_EQ(0, code);
    int c = SS_msgsnd(1, nullptr, 856, 2);
    EXPECT_EQ(a, c) << "the freed number names the next failure";
    // b is still live and a has been taken again, so this failure needs another number.
    EXPECT_NE(b, SS_msgsnd(1, nullptr, 856, 2));
    EXPECT_EQ(0, EMH_get_err_code(b, &code));
    EXPECT_EQ(SS_E_PID_TEXT, code);
    EXPECT_EQ(0, EMH_get_err_code(c, &code));
    EXPECT_EQ(SS_E_ARGUMENT, code);
    // A long run of failures each ended keeps the table at its size.
    size_t slots = pt::failure_handle_slots();
    // Each handle is ended before the next is made, so 10000 failures need at most one more slot.
    for (int i = 0; i < 10000; ++i) EMH_destroy_error(SS_ascii_to_pid("zz", &pid));
    EXPECT_LE(pt::failure_handle_slots(), slots + 1);
    // Out of range and ended handles are ignored.
    EMH_destroy_error(0);
    EMH_destroy_error(-3);
    EMH_destroy_error(1 << 20);
    EXPECT_EQ(0, EMH_get_err_code(b, &code));
    EXPECT_EQ(SS_E_PID_TEXT, code);
}

// An unset variable answers a failure handle that names SS_E_NO_VARIABLE and
// stores nothing; ending it ends no other handle.
TEST_F(ErrorStore, GetenvOfAnUnsetVariableAnswersAHandleOfItsOwn) {
    unsetenv("PT_UNSET_VARIABLE");
    SS_pid pid;
    // A handle kept live across the calls below, to show that they neither reuse nor end it.
    int held = SS_ascii_to_pid("held?", &pid);
    // Empties the store so that the count of 0 below speaks for SS_getenv alone.
    ERROR_store_clear();
    char buf[256] = "x";
    int unset = SS_getenv("PT_UNSET_VARIABLE", buf);
    ASSERT_NE(0, unset);
    EXPECT_NE(held, unset);
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0, ERROR_store_count());
    int code = 0;
    EXPECT_EQ(0, EMH_get_err_code(unset, &code));
    EXPECT_EQ(SS_E_NO_VARIABLE, code);
    EMH_destroy_error(unset);
    EXPECT_EQ(0, EMH_get_err_code(held, &code));
    EXPECT_EQ(SS_E_PID_TEXT, code);
    // A null name is answered like an unset variable.
    int nullName = SS_getenv(nullptr, buf);
    EXPECT_EQ(0, EMH_get_err_code(nullName, &code));
    EXPECT_EQ(SS_E_NO_VARIABLE, code);
    EMH_destroy_error(nullName);
    // An injected failure is a handle too, its code stored.
    pt::inject("SS_getenv", 1, pt::Fail::Code, 30099);
    // The variable is set, so the failure can come only from the injection.
    setenv("PT_SET_VARIABLE", "v", 1);
    int injected = SS_getenv("PT_SET_VARIABLE", buf);
    EXPECT_EQ(0, EMH_get_err_code(injected, &code));
    EXPECT_EQ(30099, code);
    EXPECT_EQ(30099, ERROR_store_ask_last_ifail());
    EMH_destroy_error(injected);
    // The bounded read answers plain codes.
    EXPECT_EQ(1, SS_getenv_bounded("PT_UNSET_VARIABLE", buf, sizeof buf));
}

TEST(Environment, GetenvCopiesAtMostTheBoundAndReportsUnset) {
    char buf[256];
    unsetenv("PT_UNSET_VARIABLE");
    int unset = SS_getenv("PT_UNSET_VARIABLE", buf);
    EXPECT_NE(0, unset);
    EMH_destroy_error(unset);
    EXPECT_STREQ("", buf);
    // Set but empty answers 0, while unset answers a handle; the buffer is empty in both cases, so
    // only the return value tells them apart.
    ASSERT_EQ(0, SS_setenv("PT_EMPTY", ""));
    EXPECT_EQ(0, SS_getenv("PT_EMPTY", buf));
    EXPECT_STREQ("", buf);

    std::string longValue(1000, 'x');
    setenv("PT_LONG", longValue.c_str(), 1);
    char guarded[256 + 8];
    // The 8 bytes past the 256 are filled with a marker. A value of 1000 is cut to 255 characters
    // plus the terminator at index 255, so index 256 must still hold '#'.
    std::memset(guarded, '#', sizeof guarded);
    EXPECT_EQ(0, SS_getenv("PT_LONG", guarded));
    EXPECT_EQ(255u, std::strlen(guarded));
    EXPECT_EQ('#', guarded[256]);

    char small[104];
    // The bound counts the terminator: 104 bytes hold 103 characters.
    EXPECT_EQ(0, SS_getenv_bounded("PT_LONG", small, sizeof small));
    EXPECT_EQ(103u, std::strlen(small));
}

}  // namespace
