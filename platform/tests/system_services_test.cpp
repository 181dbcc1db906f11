#include "platform/error_store.h"
#include "platform/processes.h"
#include "platform/testing.h"

#include "file_fixture.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using SystemServices = FileFixture;

// Looks up the code behind a handle without destroying the handle, so a test that wants it
// released does that itself.
int code_of(int handle) {
    int code = 0;
    EXPECT_EQ(0, EMH_get_err_code(handle, &code));
    return code;
}

TEST_F(SystemServices, CreateProcessReturnsOnlyWhenTheProgramHasFinished) {
    std::string done = path("done.txt");
    // The pause makes an early return visible: if the call didn't wait, done.txt wouldn't be there
    // yet when it is read.
    std::string script = "sleep 0.3; echo finished > '" + done + "'";
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()), nullptr};
    SS_pid pid;
    // Filled with ones so that the zero found in unused below must have been written by the call.
    std::memset(&pid, 0xff, sizeof pid);
    ASSERT_EQ(0, SS_create_process("/bin/sh", argv, 2, &pid));
    EXPECT_EQ("finished\n", read(done));
    EXPECT_GT(pid.id, 0);
    EXPECT_NE(getpid(), pid.id);
    EXPECT_EQ(0, pid.unused[95]);
    ASSERT_EQ(1u, pt::batch_runs().size());
    EXPECT_EQ(2, pt::batch_runs()[0].mode);
    EXPECT_EQ(script, pt::batch_runs()[0].argv[2]);
}

TEST_F(SystemServices, CreateProcessPassesArgumentsUnchanged) {
    std::string prog = echoProgram();
    std::string out = path("args.txt");
    // These arguments would change if a shell saw them: $HOME would be expanded, the semicolon
    // would split the command and the quotes would vanish. The program path, the output path and
    // "0" are not echoed, so the expected text starts with the fourth entry.
    std::vector<std::string> args = {prog, out, "0", "-user=a b", "pw;rm -rf x", "\"q\"", "$HOME", "&|<>"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not be changed or resized before
    // the call is done.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ASSERT_EQ(0, SS_create_process(prog.c_str(), argv.data(), 2, nullptr));
    EXPECT_EQ("[-user=a b]\n[pw;rm -rf x]\n[\"q\"]\n[$HOME]\n[&|<>]\n", read(out));
}

TEST_F(SystemServices, CreateProcessFailuresAreHandlesWithTheirCodes) {
    std::string missing = path("missing_program");
    char* argv_missing[] = {&missing[0], nullptr};
    char* argv_fail[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 3"), nullptr};
    char* argv_kill[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("kill -9 $$"),
                         nullptr};
    // A program that can't be started has its own code, while a nonzero exit and death by signal
    // share one. Mode 1 and null arguments are refused as bad arguments; the mode 1 row uses the
    // script that exits with 3, yet the argument error is what comes back.
    struct Case {
        const char* program;
        char** argv;
        int mode;
        int code;
    } cases[] = {
        {missing.c_str(), argv_missing, 2, PM_E_START},
        {"/bin/sh", argv_fail, 2, SS_E_PROGRAM_FAILED},
        {"/bin/sh", argv_kill, 2, SS_E_PROGRAM_FAILED},
        {"/bin/sh", argv_fail, 1, SS_E_ARGUMENT},
        {nullptr, argv_fail, 2, SS_E_ARGUMENT},
        {"/bin/sh", nullptr, 2, SS_E_ARGUMENT},
    };
    for (const Case& k : cases) {
        int h = SS_create_process(k.program, k.argv, k.mode, nullptr);
        ASSERT_NE(0, h);
        EXPECT_EQ(k.code, code_of(h)) << (k.program ? k.program : "(null)") << " mode " << k.mode;
        // The same code is also left as the last error in the store.
        EXPECT_EQ(k.code, ERROR_store_ask_last_ifail());
        EMH_destroy_error(h);
    }
}

TEST_F(SystemServices, CreateProcessFakeAndInjectedFailure) {
    std::vector<pt::BatchRun> seen;
    // The fake stands in for starting a program, so even a path that doesn't exist here can be
    // "run". A code it returns reaches the caller wrapped in a handle, like a real failure.
    pt::fake_create_process([&seen](const pt::BatchRun& r) {
        seen.push_back(r);
        return r.argv.size() > 1 && r.argv[1] == "-fail" ? 30020 : 0;
    });
    char* ok[] = {const_cast<char*>("%IXAR_BIN%\\start_kxjt.bat"), const_cast<char*>("--"), nullptr};
    char* bad[] = {const_cast<char*>("prog"), const_cast<char*>("-fail"), nullptr};
    EXPECT_EQ(0, SS_create_process(ok[0], ok, 2, nullptr));
    int h = SS_create_process("prog", bad, 2, nullptr);
    EXPECT_EQ(30020, code_of(h));
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("%IXAR_BIN%\\start_kxjt.bat", seen[0].program);
    EXPECT_EQ((std::vector<std::string>{"%IXAR_BIN%\\start_kxjt.bat", "--"}), seen[0].argv);
    // Runs answered by the fake are still recorded.
    EXPECT_EQ(2u, pt::batch_runs().size());

    pt::inject("SS_create_process", 1, pt::Fail::Code, 515001);
    h = SS_create_process(ok[0], ok, 2, nullptr);
    EXPECT_EQ(515001, code_of(h));
    EXPECT_EQ(2u, seen.size());  // the fake was not reached
}

TEST_F(SystemServices, GetpidAnswersThisProcessOrTheFixedId) {
    SS_pid pid;
    // The filler makes the zero in unused meaningful, since the call must have cleared it.
    std::memset(&pid, 0x55, sizeof pid);
    ASSERT_EQ(0, SS_getpid(&pid));
    EXPECT_EQ(getpid(), pid.id);
    EXPECT_EQ(0, pid.unused[0]);
    // From here on the fixed id replaces the real one.
    pt::set_pid(0x1a2);
    ASSERT_EQ(0, SS_getpid(&pid));
    EXPECT_EQ(0x1a2, pid.id);
    EXPECT_NE(0, SS_getpid(nullptr));
    pt::inject("SS_getpid", 1, pt::Fail::Code, 7);
    int h = SS_getpid(&pid);
    EXPECT_EQ(7, code_of(h));
}

TEST_F(SystemServices, PidTextIsBlankFreeHexAndRoundTrips) {
    // The values run from 0 to the largest positive 32-bit id. For example 4194304 is 0x400000 and
    // becomes "00400000", always padded to eight digits.
    for (int32_t id : {0, 1, 0x1a2, 4194304, 0x7fffffff, static_cast<int32_t>(getpid())}) {
        SS_pid pid{};
        pid.id = id;
        char text[SS_PID_TEXT_SIZE];
        ASSERT_EQ(0, SS_pid_to_ascii(&pid, text));
        EXPECT_EQ(8u, std::strlen(text));
        EXPECT_EQ(nullptr, std::strchr(text, ' '));
        SS_pid back;
        // Filled with a pattern first, so that both the id and the cleared bytes must come from
        // the conversion.
        std::memset(&back, 0x77, sizeof back);
        ASSERT_EQ(0, SS_ascii_to_pid(text, &back));
        EXPECT_EQ(id, back.id) << text;
        EXPECT_EQ(0, back.unused[10]);
    }
    SS_pid pid{};
    pid.id = 0x1a2;
    char text[SS_PID_TEXT_SIZE];
    SS_pid_to_ascii(&pid, text);
    EXPECT_STREQ("000001a2", text);
}

TEST_F(SystemServices, PidTextReadsTheShorterFormsAndRefusesOthers) {
    // One to eight hex digits in either case are read, so "1A2" and "000001a2" both give 0x1a2.
    // Empty text, a ninth digit, a blank, a sign, an 0x prefix or a trailing character is refused.
    struct Case {
        const char* text;
        int32_t id;  // -1: refused
    } cases[] = {{"1A2", 0x1a2}, {"01a2", 0x1a2}, {"000001a2", 0x1a2}, {"fFfF", 0xffff},
                 {"", -1},       {"12 3", -1},    {"123456789", -1},   {"xyz", -1},
                 {"-1", -1},     {"0x1a", -1},    {"1a2#", -1}};
    for (const Case& k : cases) {
        SS_pid pid{};
        int h = SS_ascii_to_pid(k.text, &pid);
        if (k.id < 0) {
            ASSERT_NE(0, h) << k.text;
            EXPECT_EQ(SS_E_PID_TEXT, code_of(h)) << k.text;
        } else {
            EXPECT_EQ(0, h) << k.text;
            EXPECT_EQ(k.id, pid.id) << k.text;
        }
    }
}

// Key 0 is IPC_PRIVATE, with which msgget makes a new queue that nobody else can find by key. Even
// process id 0 must therefore give a nonzero key, which leaves 0 free as the answer for a null
// pointer.
TEST_F(SystemServices, PidKeysAreNeverPrivateAndDifferPerProcess) {
    SS_pid a{}, b{};
    a.id = 0;
    b.id = 1;
    EXPECT_NE(0, SS_pid_to_key(&a));
    EXPECT_NE(SS_pid_to_key(&a), SS_pid_to_key(&b));
    EXPECT_EQ(0, SS_pid_to_key(nullptr));
}

// A System V queue made by the test and removed at the end.
struct OwnQueue {
    int id = -1;
    // IPC_EXCL makes this fail if the key is already in use. The id is then -1 and the destructor
    // leaves the existing queue alone.
    explicit OwnQueue(int key) { id = msgget(static_cast<key_t>(key), IPC_CREAT | IPC_EXCL | 0600); }
    ~OwnQueue() {
        if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
};

TEST_F(SystemServices, RecordIsSentOnTheQueueOfAProcessAndReceivedWhole) {
    SS_pid me;
    ASSERT_EQ(0, SS_getpid(&me));
    int key = SS_pid_to_key(&me);
    OwnQueue own(key);
    if (own.id < 0) GTEST_SKIP() << "System V message queues are not available here: " << std::strerror(errno);

    int queue = -1;
    ASSERT_EQ(0, SS_msgqatt(key, &queue));
    EXPECT_EQ(own.id, queue);

    unsigned char record[856];
    // The values wrap at 256, so byte 37 holds 259 - 256 = 3. A changing pattern shows shifted or
    // lost bytes that a constant fill would hide.
    for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<unsigned char>(i * 7);
    record[0] = 3;  // name record
    ASSERT_EQ(0, SS_msgsnd(queue, record, 856, 2));

    struct {
        long type;
        unsigned char bytes[1024];
    } message;
    // Type 0 takes the first message of whatever type, and IPC_NOWAIT makes an empty queue an
    // error instead of a hang. The returned size leaves out the leading type field, so it equals
    // the record's 856 bytes.
    ssize_t n = msgrcv(own.id, &message, sizeof message.bytes, 0, IPC_NOWAIT);
    ASSERT_EQ(856, n);
    EXPECT_EQ(1, message.type);
    EXPECT_EQ(0, std::memcmp(record, message.bytes, 856));
    ASSERT_EQ(1u, pt::queue_records().size());
    EXPECT_EQ(queue, pt::queue_records()[0].queue);
    EXPECT_EQ(2, pt::queue_records()[0].flag);
}

TEST_F(SystemServices, QueueFailuresAreHandles) {
    SS_pid nobody{};
    nobody.id = 0x00fffffe;  // a key no test process owns
    int queue = -1;
    int key = SS_pid_to_key(&nobody);
    int h = SS_msgqatt(key, &queue);
    ASSERT_NE(0, h);
    EXPECT_EQ(SS_E_QUEUE, code_of(h));
    // Key 0 is refused as an argument, while the unused but valid key above fails at the queue
    // itself.
    EXPECT_EQ(SS_E_ARGUMENT, code_of(SS_msgqatt(0, &queue)));
    unsigned char record[856] = {};
    EXPECT_EQ(SS_E_ARGUMENT, code_of(SS_msgsnd(1, nullptr, 856, 2)));
    EXPECT_EQ(SS_E_ARGUMENT, code_of(SS_msgsnd(1, record, 0, 2)));
    // The record and its size are fine here, so the failure comes from sending to a queue id that
    // doesn't exist.
    EXPECT_EQ(SS_E_SEND, code_of(SS_msgsnd(-1, record, 856, 2)));
}

TEST_F(SystemServices, CapturedQueuesRecordWithoutTouchingTheHost) {
    // From here on attaching hands out made-up ids in order, 1001 and then 1002, and sent records
    // are only kept in memory.
    pt::capture_queues(true);
    int q1 = 0, q2 = 0;
    ASSERT_EQ(0, SS_msgqatt(0x44000001, &q1));
    ASSERT_EQ(0, SS_msgqatt(0x44000002, &q2));
    EXPECT_EQ(1001, q1);
    EXPECT_EQ(1002, q2);
    unsigned char record[856] = {};
    record[0] = 3;
    // Nine bytes are the eight characters of the name and its terminating zero, which the string
    // comparison at the end relies on.
    std::memcpy(record + 12, "part.prt", 9);
    ASSERT_EQ(0, SS_msgsnd(q2, record, 856, 2));
    pt::inject("SS_msgsnd", 1, pt::Fail::Code, 30099);
    EXPECT_EQ(30099, code_of(SS_msgsnd(q2, record, 856, 2)));
    auto recs = pt::queue_records();
    // Two sends were made, but the one that failed by injection left no record.
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(1002, recs[0].queue);
    ASSERT_EQ(856u, recs[0].bytes.size());
    EXPECT_STREQ("part.prt", reinterpret_cast<const char*>(&recs[0].bytes[12]));
}

}  // namespace

namespace {

// A copy of every record is kept for the tests only while they record, and
// no more of them than any recorder keeps, however many a long-running
// process sends.
TEST_F(SystemServices, QueueRecordsAreKeptOnlyWhileRecordingAndBounded) {
    pt::capture_queues(true);
    int queue = 0;
    ASSERT_EQ(0, SS_msgqatt(0x44000001, &queue));
    unsigned char record[16] = {3};
    pt::set_recording(false);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(0, SS_msgsnd(queue, record, sizeof record, 2));
    EXPECT_TRUE(pt::queue_records().empty());

    pt::set_recording(true);
    size_t cap = pt::recorder_cap();
    for (size_t i = 0; i < cap + 10; ++i) {
        std::memcpy(record + 4, &i, sizeof i);
        ASSERT_EQ(0, SS_msgsnd(queue, record, sizeof record, 2));
    }
    std::vector<pt::QueueRecord> kept = pt::queue_records();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), cap);
    size_t last = 0;
    std::memcpy(&last, kept.back().bytes.data() + 4, sizeof last);
    EXPECT_EQ(cap + 9, last) << "the newest records are kept";
}

}  // namespace
