/*
 * Exercises argument lists, program starts, dispatch and per-process data, with real short
 * programs and with fakes that a test ends by hand. A test fills one list with the program's
 * arguments and may pass a second list, which reaches the exit handler with the process record
 * appended. The recording handler copies what it sees into a shared vector, and the checks read
 * that vector after dispatch has run. Because a handler runs inside dispatch, or inside the call
 * that ends a fake, a test must drive one of these before it looks at the results. The vector and
 * the chaining flag are globals, so they have to be reset before use.
 */
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/processes.h"
#include "platform/process_user_data.h"
#include "platform/testing.h"

#include "file_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the exit handler saw, one entry per call.
struct HandlerCall {
    std::vector<std::string> texts;  // the text entries before the record
    int entries = 0;                 // entries in the list when the handler ran
    int recordSize = 0;
    int32_t recordPid = 0;
    // Stays at -999 when the record is absent or has the wrong size, so a missing record can't
    // pass for exit status 0.
    int32_t exitStatus = -999;
};
// Global because a handler receives nothing but its list and so has no way to reach the test
// object.
std::vector<HandlerCall> handlerCalls;

// Reads the list from the end, as the open handler does: the record is last.
int recordingHandler(PM_args* list) {
    HandlerCall c;
    c.entries = PM_ask_arg_count(list);
    int size = 0;
    // Viewing leaves the entry in the list. It has to come before the loop below, which takes
    // entries from the front and so shifts the indexes: with 3 entries the record is at index 2
    // only until the first take.
    const unsigned char* rec =
        static_cast<const unsigned char*>(PM_view_args(c.entries - 1, list, &size));
    c.recordSize = size;
    if (rec && size == PM_PROCESS_RECORD_SIZE) {
        // Copied byte by byte because the record is a plain byte block, with no promise that these
        // fields are aligned for an int32_t.
        std::memcpy(&c.recordPid, rec + PM_RECORD_PID_OFFSET, 4);
        std::memcpy(&c.exitStatus, rec + PM_RECORD_STATUS_OFFSET, 4);
    }
    // The bound uses the count saved at entry, since the live count shrinks with each take. With 3
    // entries it takes 2 texts and leaves the record in the list.
    for (int i = 0; i < c.entries - 1; ++i) {
        void* data = nullptr;
        int n = 0;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return an int.
        EXPECT_EQ(0, PM_get_args(list, &data, &n));
        c.texts.push_back(data ? std::string(static_cast<char*>(data)) : std::string("(null)"));
        SM_free(data);
    }
    handlerCalls.push_back(c);
    return 1;
}

std::string text_of(const void* p) { return p ? std::string(static_cast<const char*>(p)) : "(null)"; }

// The size includes the terminator, so "work dir" is stored as 9 bytes and can be read back as a C
// string. A failed ASSERT leaves just this helper; the calling test goes on.
void put_text(PM_args* list, const char* s) { ASSERT_EQ(0, PM_put_args(s, static_cast<int>(std::strlen(s)) + 1, list)); }

// Runs dispatch until the pending programs have ended (at most ~10 s).
int dispatch_all() {
    // Sums what each dispatch returns, the number of programs handled. If the rounds run out
    // first, the sum stays short and the caller's count check fails instead of the test hanging.
    int run = 0;
    for (int i = 0; i < 1000 && PM_ask_pending_count() > 0; ++i) run += PM_dispatch(10);
    return run;
}

class Processes : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        // The vector outlives each test object, so entries of an earlier test would otherwise be
        // counted here.
        handlerCalls.clear();
    }
};

TEST_F(Processes, ArgumentListHandsEntriesBackInPutOrderWithNullForEmptyEntries) {
    // Taken before the first put, so that the comparison at the end shows every block of the list
    // and of the takes was given back.
    long blocks = pt::live_blocks();
    PM_args list;
    int32_t tag = 4711;
    put_text(&list, "work dir");
    ASSERT_EQ(0, PM_put_args(&tag, 4, &list));
    ASSERT_EQ(0, PM_put_args(nullptr, 32, &list));  // "no context"
    ASSERT_EQ(0, PM_put_args("x", 0, &list));       // empty
    put_text(&list, "last");
    ASSERT_EQ(5, PM_ask_arg_count(&list));

    int size = -1;
    EXPECT_EQ("work dir", text_of(PM_view_args(0, &list, &size)));
    EXPECT_EQ(9, size);
    // This entry was put with size 32 but no data; it reads back as null with size 0, not 32.
    EXPECT_EQ(nullptr, PM_view_args(2, &list, &size));
    EXPECT_EQ(0, size);
    // Five entries have indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(nullptr, PM_view_args(5, &list));
    EXPECT_EQ(nullptr, PM_view_args(-1, &list));

    // Replace entry 1 (the tag) as the record-taking call does.
    int32_t other = 99;
    ASSERT_EQ(0, PM_modify_args(1, &other, 4, &list));
    EXPECT_EQ(SS_E_ARGUMENT, PM_modify_args(5, &other, 4, &list));
    // Drops whatever the refused call stored, so that the zero count at the end speaks for the
    // exhausted list alone.
    ERROR_store_clear();

    std::vector<std::string> taken;
    void* data = nullptr;
    int n = 0;
    ASSERT_EQ(0, PM_get_args(&list, &data, &n));
    taken.push_back(text_of(data));
    SM_free(data);
    ASSERT_EQ(0, PM_get_args(&list, &data, &n));
    // Must hold before the copy below, which reads 4 bytes from the block.
    ASSERT_EQ(4, n);
    int32_t got = 0;
    std::memcpy(&got, data, 4);
    EXPECT_EQ(99, got);
    SM_free(data);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, PM_get_args(&list, &data, &n));
        taken.push_back(text_of(data));
        SM_free(data);
    }
    EXPECT_EQ((std::vector<std::string>{"work dir", "(null)", "(null)", "last"}), taken);
    EXPECT_EQ(PM_E_NO_ENTRY, PM_get_args(&list, &data, &n));
    // The variable still held the last freed pointer, so null here shows that the failing call
    // overwrites it.
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0, ERROR_store_count());  // an exhausted list is an answer, not a failure
    EXPECT_EQ(blocks, pt::live_blocks());
}

TEST_F(Processes, ArgumentCallsRefuseNullListsWithAStoredCode) {
    EXPECT_EQ(SS_E_ARGUMENT, PM_put_args("a", 2, nullptr));
    EXPECT_EQ(SS_E_ARGUMENT, ERROR_store_ask_last_ifail());
    PM_args list;
    EXPECT_EQ(SS_E_ARGUMENT, PM_put_args("a", -1, &list));
    EXPECT_EQ(SS_E_ARGUMENT, PM_get_args(nullptr, nullptr, nullptr));
    // Counting has no way to return a code apart from the count, so a null list simply counts as
    // 0.
    EXPECT_EQ(0, PM_ask_arg_count(nullptr));
}

TEST_F(Processes, ExitHandlerRunsFromDispatchWithTheListAndTheProcessRecordLast) {
    std::string prog = echoProgram();
    std::string out = path("args.txt");
    PM_args args;
    put_text(&args, out.c_str());
    put_text(&args, "3");
    // On the heap because a successful start takes the list over; the test must not delete it
    // afterwards.
    PM_args* handlerList = new PM_args;
    put_text(handlerList, "entry 0");
    put_text(handlerList, "entry 1");
    unsigned char record[PM_PROCESS_RECORD_SIZE];
    // A non-zero fill, so that the status and the zero byte checked below can only come from the
    // call writing the block.
    std::memset(record, 0xAB, sizeof record);

    ASSERT_EQ(0, PM_start_process(prog.c_str(), &args, recordingHandler, handlerList, record));
    EXPECT_TRUE(handlerCalls.empty()) << "the handler runs only from the dispatch call";
    EXPECT_EQ(1, PM_ask_pending_count());

    EXPECT_EQ(1, dispatch_all());
    ASSERT_EQ(1u, handlerCalls.size());
    const HandlerCall& c = handlerCalls[0];
    // The two texts put above plus the appended record.
    EXPECT_EQ(3, c.entries);
    EXPECT_EQ((std::vector<std::string>{"entry 0", "entry 1"}), c.texts);
    EXPECT_EQ(PM_PROCESS_RECORD_SIZE, c.recordSize);
    EXPECT_EQ(3, c.exitStatus);
    ASSERT_EQ(1u, pt::process_starts().size());
    EXPECT_EQ(pt::process_starts()[0].pid, c.recordPid);

    // The caller's block is filled too.
    int32_t status = 0;
    std::memcpy(&status, record + PM_RECORD_STATUS_OFFSET, 4);
    EXPECT_EQ(3, status);
    EXPECT_EQ(0, record[99]);
    EXPECT_EQ(0, PM_ask_pending_count());
    // With a timeout of 0 the call doesn't wait, and a program already handled isn't handled
    // again.
    EXPECT_EQ(0, PM_dispatch(0));
}

TEST_F(Processes, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    std::string prog = echoProgram();
    std::string out = path("args.txt");
    // Each text would be split, expanded or dropped if a shell parsed it. The empty one must still
    // arrive as an argument of its own, printed as "[]".
    const std::vector<std::string> tricky = {"two words", "\"quoted\" text", "a;b", "x & y | z", "$(touch pwned)",
                                             "`touch pwned2`", "'single'", "", "*", "back\\slash"};
    PM_args args;
    put_text(&args, out.c_str());
    put_text(&args, "0");
    for (const auto& a : tricky) put_text(&args, a.c_str());
    ASSERT_EQ(0, PM_start_process(prog.c_str(), &args, recordingHandler, nullptr, nullptr));
    dispatch_all();
    ASSERT_EQ(1u, handlerCalls.size());
    EXPECT_EQ(0, handlerCalls[0].exitStatus);
    EXPECT_EQ(1, handlerCalls[0].entries);  // a null handler list gives a list with the record only

    std::string expected;
    for (const auto& a : tricky) expected += "[" + a + "]\n";
    EXPECT_EQ(expected, read(out));
    EXPECT_FALSE(exists(path("pwned")));
    EXPECT_FALSE(exists(path("pwned2")));
    EXPECT_FALSE(exists(path("*")));
}

TEST_F(Processes, ExitStatusIsTheExitCodeOrOneHundredTwentyEightPlusTheSignal) {
    struct Case {
        const char* script;
        // A signal death is reported as 128 plus the signal number: 128 + 9 = 137 and 128 + 15 =
        // 143. In the scripts $$ is the shell's own pid, so the started program itself is what
        // dies.
        int32_t status;
    } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -9 $$", 137}, {"kill -15 $$", 143}};
    for (const Case& k : cases) {
        // Cleared for each case, so the size check below means one call for this script.
        handlerCalls.clear();
        PM_args args;
        put_text(&args, "-c");
        put_text(&args, k.script);
        ASSERT_EQ(0, PM_start_process("/bin/sh", &args, recordingHandler, nullptr, nullptr));
        dispatch_all();
        ASSERT_EQ(1u, handlerCalls.size()) << k.script;
        EXPECT_EQ(k.status, handlerCalls[0].exitStatus) << k.script;
    }
}

TEST_F(Processes, WindowsFormCommandIsTurnedIntoTheHostPath) {
    std::string prog = echoProgram();
    ASSERT_EQ(0, setenv("DORVAT_TEST_BIN", dir().c_str(), 1));
    std::string out = path("args.txt");
    PM_args args;
    put_text(&args, out.c_str());
    put_text(&args, "0");
    put_text(&args, "ran");
    // The variable's name ignoring case, and "\" as the separator.
    ASSERT_EQ(0, PM_start_process("%dorvat_test_bin%\\echo_args.sh", &args, recordingHandler, nullptr, nullptr));
    dispatch_all();
    EXPECT_EQ("[ran]\n", read(out));
    ASSERT_EQ(1u, pt::process_starts().size());
    // The start record keeps both forms: the resolved host path as the program, and the command as
    // it was written as argv[0].
    EXPECT_EQ(prog, pt::process_starts()[0].program);
    EXPECT_EQ("%dorvat_test_bin%\\echo_args.sh", pt::process_starts()[0].argv[0]);
}

TEST_F(Processes, FailedStartStoresTheCodeAndLeavesTheListWithTheCaller) {
    PM_args* handlerList = new PM_args;
    put_text(handlerList, "kept");
    std::string missing = path("no_such_program");
    EXPECT_EQ(PM_E_START, PM_start_process(missing.c_str(), nullptr, recordingHandler, handlerList, nullptr));
    auto errors = pt::errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(PM_E_START, errors.back().code);
    EXPECT_EQ(missing, errors.back().texts.at(0));
    EXPECT_EQ(0, PM_ask_pending_count());
    EXPECT_EQ(1, PM_ask_arg_count(handlerList));  // still the caller's
    // A failed start doesn't take the list over, so the caller has to free it.
    delete handlerList;

    // An empty or null command is refused as a bad argument, a different code from that of a
    // program that can't be started.
    EXPECT_EQ(SS_E_ARGUMENT, PM_start_process("", nullptr, recordingHandler, nullptr, nullptr));
    EXPECT_EQ(SS_E_ARGUMENT, PM_start_process(nullptr, nullptr, recordingHandler, nullptr, nullptr));
}

TEST_F(Processes, InjectedStartFailureRunsNothing) {
    // Makes the first call of this name return 30019; the second start further down goes through
    // normally.
    pt::inject("PM_start_process", 1, pt::Fail::Code, 30019);
    PM_args* handlerList = new PM_args;
    EXPECT_EQ(30019, PM_start_process("/bin/true", nullptr, recordingHandler, handlerList, nullptr));
    EXPECT_EQ(30019, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(pt::process_starts().empty());
    delete handlerList;
    EXPECT_EQ(0, PM_start_process("/bin/true", nullptr, recordingHandler, nullptr, nullptr));  // only the first
    dispatch_all();
    EXPECT_EQ(1u, handlerCalls.size());
}

TEST_F(Processes, FakeStartsEndWhenTheTestSaysWithTheChosenStatus) {
    pt::fake_processes(true);
    // The bytes end with a zero, so the appended entry reads back as the text "hk".
    pt::set_hookup_args({{'h', 'k', 0}});
    PM_args args;
    put_text(&args, "-retrieve=a&b|c");
    PM_args* first = new PM_args;
    put_text(first, "first");
    // Has to happen before the start, which takes the list over.
    ASSERT_EQ(0, PM_add_hookupargs_to_list(first));
    PM_args* second = new PM_args;
    put_text(second, "second");
    unsigned char record[PM_PROCESS_RECORD_SIZE] = {};
    ASSERT_EQ(0, PM_start_process("%IXAR_BIN%\\start_kxraf.bat", &args, recordingHandler, first, record));
    ASSERT_EQ(0, PM_start_process("tool", nullptr, recordingHandler, second, nullptr));

    auto starts = pt::process_starts();
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ("%IXAR_BIN%\\start_kxraf.bat", starts[0].command);
    EXPECT_EQ((std::vector<std::string>{"%IXAR_BIN%\\start_kxraf.bat", "-retrieve=a&b|c"}), starts[0].argv);
    EXPECT_EQ(0, starts[0].pid);
    EXPECT_EQ(0, PM_dispatch(0));  // fakes never end by themselves
    EXPECT_TRUE(handlerCalls.empty());

    // The first number is the index in start order, not in the pending set: 1 is "tool". The
    // handler runs within this call, without a dispatch, so ending them in reverse puts "second"
    // first in the recorded calls.
    EXPECT_EQ(1, pt::end_process(1, 0));
    EXPECT_EQ(1, pt::end_process(0, 42));
    EXPECT_EQ(-1, pt::end_process(0, 42));  // already ended
    ASSERT_EQ(2u, handlerCalls.size());
    EXPECT_EQ((std::vector<std::string>{"second"}), handlerCalls[0].texts);
    EXPECT_EQ((std::vector<std::string>{"first", "hk"}), handlerCalls[1].texts);
    EXPECT_EQ(42, handlerCalls[1].exitStatus);
    int32_t status = 0;
    // The caller's block is filled when the program ends, not at the start, so it must stay alive
    // until then.
    std::memcpy(&status, record + PM_RECORD_STATUS_OFFSET, 4);
    EXPECT_EQ(42, status);
    EXPECT_EQ(-1, pt::end_last_process(0));
}

// A handler that starts the next program, as a chain of tools would (once,
// whichever of the other programs ended first).
bool chained = false;
int chainingHandler(PM_args* list) {
    // Recorded before the next start, so this program's own end is counted as well.
    recordingHandler(list);
    if (!chained) {
        chained = true;
        // A local list is enough: it goes away when the handler returns, while the new program may
        // still be running.
        PM_args args;
        put_text(&args, "-c");
        put_text(&args, "exit 5");
        EXPECT_EQ(0, PM_start_process("/bin/sh", &args, recordingHandler, nullptr, nullptr));
    }
    return 1;
}

TEST_F(Processes, EveryEndedProgramIsHandledOnceAndHandlersMayStartPrograms) {
    // The fixture's setup doesn't reset this flag, so the test does it before the first start.
    chained = false;
    PM_args args;
    put_text(&args, "-c");
    put_text(&args, "exit 1");
    ASSERT_EQ(0, PM_start_process("/bin/sh", &args, chainingHandler, nullptr, nullptr));
    PM_args other;
    put_text(&other, "-c");
    put_text(&other, "exit 2");
    ASSERT_EQ(0, PM_start_process("/bin/sh", &other, recordingHandler, nullptr, nullptr));
    // Two programs started here plus the one the handler starts with exit 5.
    EXPECT_EQ(3, dispatch_all());
    ASSERT_EQ(3u, handlerCalls.size());
    std::vector<int> statuses;
    for (const auto& c : handlerCalls) statuses.push_back(c.exitStatus);
    // The programs run side by side and may end in either order, so the statuses are compared
    // sorted.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ((std::vector<int>{1, 2, 5}), statuses);
    EXPECT_EQ(3u, pt::process_starts().size());
    EXPECT_EQ(0, PM_dispatch(0));
}

// A dispatch with a timeout sleeps until a program ends, not for the whole
// timeout and not until every pending program has ended, and gives up when
// the timeout is over with nothing ended.
TEST_F(Processes, DispatchWakesAtTheFirstEndAndKeepsItsTimeout) {
    auto ms = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
    };
    PM_args shortRun, longRun;
    put_text(&shortRun, "0.3");
    put_text(&longRun, "30");
    // The long program is started first, so a dispatch that waited for programs in start order
    // would miss the short one's end.
    ASSERT_EQ(0, PM_start_process("sleep", &longRun, recordingHandler, nullptr, nullptr));
    ASSERT_EQ(0, PM_start_process("sleep", &shortRun, recordingHandler, nullptr, nullptr));
    auto start = std::chrono::steady_clock::now();
    // 100 ms is over before the 0.3 s program ends, so nothing is handled, and the full timeout
    // must have passed.
    EXPECT_EQ(0, PM_dispatch(100));
    EXPECT_GE(ms(start), 100);
    EXPECT_EQ(1, PM_dispatch(20000));
    // The 10 s limit lies well above the 0.3 s run and well below both the 20 s timeout and the 30
    // s program, so a slow machine still passes but a wait for either of those fails.
    EXPECT_LT(ms(start), 10000) << "the dispatch waited past the short program's end";
    ASSERT_EQ(1u, handlerCalls.size());
    EXPECT_EQ(0, handlerCalls[0].exitStatus);
    EXPECT_EQ(1, PM_ask_pending_count());
    std::vector<pt::ProcessStart> starts = pt::process_starts();
    ASSERT_EQ(2u, starts.size());
    // Index 0 is the 30 s program. Killing it spares the test the wait and gives status 128 + 9 =
    // 137.
    ASSERT_EQ(0, kill(starts[0].pid, SIGKILL));
    EXPECT_EQ(1, PM_dispatch(20000));
    ASSERT_EQ(2u, handlerCalls.size());
    EXPECT_EQ(128 + SIGKILL, handlerCalls[1].exitStatus);
}

TEST_F(Processes, HookupArgumentsAppendNothingByDefault) {
    PM_args list;
    put_text(&list, "a");
    ASSERT_EQ(0, PM_add_hookupargs_to_list(&list));
    EXPECT_EQ(1, PM_ask_arg_count(&list));
}

TEST_F(Processes, ResetForgetsPendingProgramsAndRecorders) {
    pt::fake_processes(true);
    ASSERT_EQ(0, PM_start_process("tool", nullptr, recordingHandler, new PM_args, nullptr));
    pt::reset();
    EXPECT_EQ(0, PM_ask_pending_count());
    EXPECT_TRUE(pt::process_starts().empty());
    // After the reset even index 0 no longer names a start.
    EXPECT_EQ(-1, pt::end_process(0, 0));
}

}  // namespace

TEST_F(Processes, UserDataFollowsAStartedProgramUntilItsHandlerHasRun) {
    PM_args* list = new PM_args;
    ASSERT_EQ(0, PM_put_args("x", 2, list));
    PM_args args;
    ASSERT_EQ(0, PM_put_args("0.2", 4, &args));
    // No handler is given, yet the list is still taken over and released once the program has
    // ended.
    ASSERT_EQ(0, PM_start_process("sleep", &args, nullptr, list, nullptr));
    std::vector<pt::ProcessStart> starts = pt::process_starts();
    ASSERT_EQ(1u, starts.size());
    char text[16];
    // Lower-case hex without leading zeros: pid 4660 becomes "1234", although the stored form is
    // padded to eight digits.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(starts[0].pid));  // the short form reads too
    PM_user_data* d = PM_find_user_data(text);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(list, d->args);
    EXPECT_EQ(-1, d->queue);
    // A mark that shows below whether the same entry, with its contents, survives the program's
    // end.
    d->queue = 7;
    EXPECT_EQ(d, PM_find_user_data(text));
    EXPECT_EQ(d, PM_get_user_data(text));
    while (PM_ask_pending_count() > 0) PM_dispatch(50);
    // Find no longer reports the entry once the list is gone, but get returns the same block with
    // the queue value kept. A pointer held from before therefore stays usable, though its args are
    // now null.
    EXPECT_EQ(nullptr, PM_find_user_data(text));
    PM_user_data* after = PM_get_user_data(text);
    ASSERT_EQ(d, after);
    EXPECT_EQ(nullptr, after->args);  // the list went with the handler
    EXPECT_EQ(7, after->queue);

    // Get makes an entry even for an id this test never started; such an entry has no list.
    PM_user_data* peer = PM_get_user_data("00abcdef");
    ASSERT_NE(nullptr, peer);
    EXPECT_STREQ("00abcdef", peer->pid);
    EXPECT_EQ(nullptr, peer->args);
    size_t held = pt::user_data_count();
    EXPECT_EQ(nullptr, PM_find_user_data("0000beef"));
    EXPECT_EQ(held, pt::user_data_count()) << "a lookup makes nothing";
    // Texts that are no process id leave nothing: no entry, no failure handle.
    ERROR_store_clear();
    size_t slots = pt::failure_handle_slots();
    // 100 rounds of 4 texts and 2 calls make 800 refusals, so anything left behind per call would
    // far exceed the one extra slot allowed below.
    for (int i = 0; i < 100; ++i)
        for (const char* bad : {"", "xyz", "123456789", static_cast<const char*>(nullptr)}) {
            EXPECT_EQ(nullptr, PM_find_user_data(bad));
            EXPECT_EQ(nullptr, PM_get_user_data(bad));
        }
    EXPECT_EQ(0, ERROR_store_count());
    EXPECT_LE(pt::failure_handle_slots(), slots + 1);
    EXPECT_EQ(held, pt::user_data_count());
}
