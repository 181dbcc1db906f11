// The records CAD processes send to the process that serves them: a table of
// hostile records refused with nothing done; the announcement, the file
// saves and the part name on a real System V queue of a forked stand-in CAD
// process, with the take-back seen from a second process; the registry and
// the work files on a part-merge request, a new session and the end; the
// file request.
#include "open_support.h"

#include "ae/kxprocessdata.h"
#include "platform/process_user_data.h"
#include "platform/testing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using aetest::readFile;
using aetest::writeFile;

std::string pidText(int id) {
    SS_pid pid;
    std::memset(&pid, 0, sizeof pid);
    pid.id = id;
    char text[SS_PID_TEXT_SIZE] = "";
    SS_pid_to_ascii(&pid, text);
    return text;
}

// Puts `text` into a field of `size` bytes without a terminator when it
// fills the field, and the given length.
void put(char* field, size_t size, int16_t* length, const std::string& text, int lengthValue = -1) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
    if (length) *length = static_cast<int16_t>(lengthValue >= 0 ? lengthValue : static_cast<int>(text.size()));
}

IPC_message record(int type, const std::string& sender) {
    IPC_message m;
    std::memset(&m, 0, sizeof m);
    m.type = static_cast<int16_t>(type);
    put(m.senderPid, sizeof m.senderPid, nullptr, sender);
    return m;
}

status_t dispatch(const IPC_message& m) { return KX_dispatch_record(&m, static_cast<int>(sizeof m)); }

std::string textAt(const std::vector<unsigned char>& b, size_t offset) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset));
}

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

// A dataset opened with a tool that has ended but whose exit handler has not
// run: its start is pending, so its process-manager user data holds the
// open's handler list, as it does while a CAD application runs.
class KxRecords : public aetest::OpenFixture {
protected:
    void SetUp() override {
        aetest::OpenFixture::SetUp();
        if (HasFatalFailure()) return;
        unsetenv("IXAR_KX_HOOKUP_SP");
        setenv("GS_TEST_ACT", "none", 1);
        ASSERT_EQ(0, GS_open(memo_->tag(), "", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
        ASSERT_FALSE(pt::process_starts().empty());
        sender_ = pidText(pt::process_starts().back().pid);
        workDir_ = ae::GS_work_dir();
        userData_ = PM_find_user_data(sender_.c_str());
        ASSERT_NE(nullptr, userData_);
        ASSERT_NE(nullptr, userData_->args);
        Collection* records = nullptr;
        int n = 0;
        const void* entry = PM_view_args(3, userData_->args, &n);
        ASSERT_EQ(static_cast<int>(sizeof records), n);
        std::memcpy(&records, entry, sizeof records);
        ASSERT_NE(nullptr, records);
        records_ = records;
        // The part file the CAD process is told about.
        records_->add(new GS_file_data("memo_KXPART.prt", "KXPART", "", NULLTAG, 0));
        // The tool has ended once its output is there.
        for (int i = 0; i < 200 && !fileExists(outFile_); ++i) usleep(10000);
        pt::clear_recorders();
    }
    void TearDown() override {
        // The open ends, so its handler list and records go.
        dispatchAll();
        while (KxProcessData::registeredCount() > 0) {
            SS_pid* pid = KxProcessData::GetKxProcessData(nullptr, nullptr);
            if (!pid) break;
            KxProcessData::RemoveKxProcess(pid);
            delete pid;
        }
        aetest::OpenFixture::TearDown();
    }

    std::string workFile(const char* name) const { return workDir_ + "/" + name; }

    IPC_message init(const std::string& cadPid) {
        IPC_message m = record(IPC_INIT, sender_);
        put(m.name, sizeof m.name, &m.nameLength, cadPid);
        return m;
    }

    std::string sender_;
    std::string workDir_;
    PM_user_data* userData_ = nullptr;
    Collection* records_ = nullptr;
};

// Records from outside that must not be acted on: each is refused, sends
// nothing, registers nothing, attaches no queue, deletes no work file and
// makes no dataset; the failures that reach a type are written out.
TEST_F(KxRecords, HostileRecordsAreRefusedWithNothingDone) {
    setenv("IXAR_KX_HOOKUP_SP", "YES", 1);
    const std::string self = pidText(getpid());
    struct Case {
        const char* what;
        std::function<IPC_message()> make;
        int size;
        const char* stderrText;  // "" for a record refused silently
    } cases[] = {
        {"short record", [&] { return record(IPC_TERM, sender_); }, 855, ""},
        {"long record", [&] { return record(IPC_TERM, sender_); }, 857, ""},
        {"type 0", [&] { return record(0, sender_); }, 856, ""},
        {"type 3, our own", [&] { return record(IPC_NAME, sender_); }, 856, ""},
        {"type -1", [&] { return record(-1, sender_); }, 856, ""},
        {"type 99", [&] { return record(99, sender_); }, 856, ""},
        {"sender without terminator",
         [&] { return record(IPC_TERM, std::string(132, '1')); }, 856, "\nERROR internal error - IPC_TERM\n"},
        {"sender empty", [&] { return record(IPC_TERM, ""); }, 856, "\nERROR internal error - IPC_TERM\n"},
        {"sender no number", [&] { return record(IPC_NEWSESSION, "zz12"); }, 856,
         "\nERROR internal error - IPC_NEWSESSION\n"},
        {"sender negative", [&] { return record(IPC_TERM, "-1"); }, 856, "\nERROR internal error - IPC_TERM\n"},
        {"sender zero", [&] { return record(IPC_PM, "0"); }, 856, "\nERROR internal error - IPC_PM\n"},
        {"sender too many digits", [&] { return record(IPC_FILE, "1234567890"); }, 856,
         "\nERROR internal error - IPC_FILE\n"},
        {"sender with trailing text", [&] { return record(IPC_FS1, sender_ + " x"); }, 856,
         "\nERROR internal error - IPC_FILE\n"},
        {"sender not started here", [&] { return record(IPC_FS1, self); }, 856,
         "\nERROR internal error - IPC_FILE\n"},
        {"init: CAD pid not a number", [&] { return init("cad!"); }, 856, "\nERROR internal error - IPC_INIT\n"},
        {"init: CAD pid empty", [&] { return init(""); }, 856, "\nERROR internal error - IPC_INIT\n"},
        {"init: CAD pid without terminator", [&] { return init(std::string(302, '7')); }, 856,
         "\nERROR internal error - IPC_INIT\n"},
        {"init: length disagrees",
         [&] {
             IPC_message m = init(self);
             m.nameLength = 3;
             return m;
         },
         856, "\nERROR internal error - IPC_INIT\n"},
        {"init: negative length",
         [&] {
             IPC_message m = init(self);
             m.nameLength = -1;
             return m;
         },
         856, "\nERROR internal error - IPC_INIT\n"},
        {"init: a process without a queue", [&] { return init(self); }, 856, "\nERROR internal error - IPC_INIT\n"},
        {"part merge: name without terminator",
         [&] {
             IPC_message m = record(IPC_PM, sender_);
             put(m.fileName, sizeof m.fileName, &m.fileNameLength, std::string(132, 'p'));
             return m;
         },
         856, "\nERROR internal error - IPC_PM\n"},
        {"part merge: length past the field",
         [&] {
             IPC_message m = record(IPC_PM, sender_);
             put(m.fileName, sizeof m.fileName, &m.fileNameLength, "part", 400);
             return m;
         },
         856, "\nERROR internal error - IPC_PM\n"},
        {"file request: empty name", [&] { return record(IPC_FILE_REQUEST, sender_); }, 856,
         "\nERROR internal error - IPC_FILE\n"},
        {"file request: length disagrees",
         [&] {
             IPC_message m = record(IPC_FILE_REQUEST, sender_);
             put(m.fileName, sizeof m.fileName, &m.fileNameLength, "fresh", 2);
             return m;
         },
         856, "\nERROR internal error - IPC_FILE\n"},
    };
    // The hookup flag is read by an announcement; set it without one.
    {
        IPC_message m = init("cad!");
        testing::internal::CaptureStderr();
        EXPECT_EQ(status_t::NOT_OK, dispatch(m));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(1, KX_hookup());
    }
    int versions = memo_->anchor()->size();
    for (const Case& c : cases) {
        IPC_message m = c.make();
        std::vector<unsigned char> bytes(static_cast<size_t>(c.size) + 8, 0);
        std::memcpy(bytes.data(), &m, std::min(sizeof m, bytes.size()));
        testing::internal::CaptureStderr();
        EXPECT_EQ(status_t::NOT_OK, KX_dispatch_record(bytes.data(), c.size)) << c.what;
        EXPECT_EQ(c.stderrText, testing::internal::GetCapturedStderr()) << c.what;
        EXPECT_TRUE(pt::queue_records().empty()) << c.what;
        EXPECT_EQ(0, KxProcessData::registeredCount()) << c.what;
        EXPECT_EQ(-1, userData_->queue) << c.what;
        EXPECT_EQ(0, KX_part_merge()) << c.what;
        EXPECT_TRUE(fileExists(workFile("memo.txt"))) << c.what;
    }
    EXPECT_EQ(status_t::NOT_OK, KX_dispatch_record(nullptr, 856));
    tag_t fresh = NULLTAG;
    EXPECT_TRUE(Dataset::find("fresh", &fresh) != status_t::OK || fresh == NULLTAG);
    EXPECT_EQ(versions, memo_->anchor()->size());
}

// The resident size of this process in bytes (0 when it cannot be read).
long residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A day-long serving process meets refused records without end: a new
// session from a process it never started, and records whose sender is no
// process id. Each is refused and leaves nothing: no user data, no entry on
// the error store, no failure handle, no registry record, nothing sent. A
// million of each (a tenth under the sanitizers, where the resident size
// says nothing), with the counts unchanged and the resident size flat.
TEST_F(KxRecords, RefusedRecordsLeaveNothingBehind) {
    const int n = kSanitized ? 100000 : 1000000;
    struct Kind {
        const char* what;
        std::function<IPC_message(int)> make;
    } kinds[] = {
        {"new session from a process never started",
         [](int i) { return record(IPC_NEWSESSION, pidText(0x10000000 + i)); }},
        {"sender no process id",
         [](int i) {
             static const int types[] = {IPC_INIT,        IPC_TERM, IPC_PM, IPC_FS1, IPC_FILE,
                                         IPC_NEWSESSION, IPC_FILE_REQUEST};
             static const char* const senders[] = {"zz12", "", "123456789", "-1", "12 x"};
             return record(types[i % 7], senders[i % 5]);
         }},
        {"file save from a process never started", [](int i) { return record(IPC_FS1, pidText(0x20000000 + i)); }},
    };
    // The refusals' lines go nowhere.
    std::fflush(stderr);
    int saved = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(null, 0);
    for (const Kind& k : kinds) {
        ERROR_store_clear();
        size_t userData = pt::user_data_count();
        size_t slots = pt::failure_handle_slots();
        // A first round warms up what the dispatch keeps for good (the fault
        // counters, the allocator's pools).
        dup2(null, 2);
        for (int i = 0; i < 1000; ++i) dispatch(k.make(i));
        long before = residentBytes();
        int accepted = 0;
        for (int i = 0; i < n; ++i)
            if (dispatch(k.make(i)) == status_t::OK) ++accepted;
        long after = residentBytes();
        std::fflush(stderr);
        dup2(saved, 2);
        EXPECT_EQ(0, accepted) << k.what;
        EXPECT_EQ(0, ERROR_store_count()) << k.what;
        EXPECT_LE(pt::failure_handle_slots(), slots + 1) << k.what;
        EXPECT_EQ(userData, pt::user_data_count()) << k.what;
        EXPECT_EQ(0, KxProcessData::registeredCount()) << k.what;
        EXPECT_TRUE(pt::queue_records().empty()) << k.what;
        if (!kSanitized && before > 0) {
            EXPECT_LT(after - before, 8L << 20) << k.what;
        }
    }
    close(null);
    close(saved);
    // The open the fixture made is still served.
    EXPECT_EQ(userData_, PM_find_user_data(sender_.c_str()));
    EXPECT_TRUE(fileExists(workFile("memo.txt")));
}

// A stand-in CAD process with its own System V queue: it announces itself,
// saves its file twice (once unchanged) and is told its part file's name
// after each record. Each save with changes is one new version with the
// edited reference replaced, never a second reference; a second process
// sees it; the open's exit handler afterwards takes nothing back twice.
TEST_F(KxRecords, AnnouncementAndFileSavesOverARealQueue) {
    const int expected = 4;
    int ready[2], back[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(back));
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        SS_pid self;
        std::memset(&self, 0, sizeof self);
        self.id = getpid();
        int q = msgget(static_cast<key_t>(SS_pid_to_key(&self)), IPC_CREAT | IPC_EXCL | 0600);
        char ok = q >= 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1 || q < 0) _exit(2);
        for (int i = 0; i < expected; ++i) {
            struct {
                long mtype;
                unsigned char bytes[856];
            } message;
            ssize_t n = msgrcv(q, &message, sizeof message.bytes, 0, 0);
            if (n != 856 || write(back[1], message.bytes, 856) != 856) {
                msgctl(q, IPC_RMID, nullptr);
                _exit(3);
            }
        }
        msgctl(q, IPC_RMID, nullptr);
        _exit(0);
    }
    close(ready[1]);
    close(back[1]);
    char ok = 0;
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    if (ok != 'y') {
        waitpid(child, nullptr, 0);
        GTEST_SKIP() << "System V message queues are not available here";
    }
    auto received = [&]() {
        std::vector<unsigned char> b(856);
        size_t got = 0;
        while (got < b.size()) {
            ssize_t n = ::read(back[0], b.data() + got, b.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(856u, got);
        return b;
    };
    auto expectPartName = [&](const std::vector<unsigned char>& b) {
        EXPECT_EQ(IPC_NAME, b[0] | (b[1] << 8));
        EXPECT_EQ("memo_KXPART.prt", textAt(b, 12));
        EXPECT_EQ("memo_KXPART.prt", textAt(b, 584));
    };
    RevisionAnchor* anchor = memo_->anchor();
    int versions = anchor->size();

    ASSERT_EQ(status_t::OK, dispatch(init(pidText(child))));
    EXPECT_GE(userData_->queue, 0);
    expectPartName(received());

    // The CAD application saves its edit and a new file of its own.
    writeFile(workFile("memo.txt"), "hello\ncad edit\n");
    writeFile(workFile("notes.log"), "made\n");
    ASSERT_EQ(status_t::OK, dispatch(record(IPC_FS1, sender_))) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(0, KX_file_save());
    expectPartName(received());
    EXPECT_EQ(versions + 1, anchor->size());
    Dataset* latest = memo_->last();
    ASSERT_NE(nullptr, latest);
    EXPECT_EQ("hello\ncad edit\n", refContent(latest, "TEXT"));
    EXPECT_EQ("made\n", refContent(latest, "LOG"));
    EXPECT_EQ(std::to_string(latest->revision()) + " hello\ncad edit\n|made\n", readInSecondProcess("memo"));
    // The work files stay for the running CAD application.
    EXPECT_TRUE(fileExists(workFile("memo.txt")));

    // Nothing changed since: no version.
    ASSERT_EQ(status_t::OK, dispatch(record(IPC_FILE, sender_)));
    expectPartName(received());
    EXPECT_EQ(versions + 1, anchor->size());

    // A second edit replaces the reference again.
    sleep(1);  // a stamp of its own
    writeFile(workFile("memo.txt"), "hello\ncad edit\nagain\n");
    ASSERT_EQ(status_t::OK, dispatch(record(IPC_FILE, sender_)));
    expectPartName(received());
    EXPECT_EQ(versions + 2, anchor->size());
    latest = memo_->last();
    ASSERT_NE(nullptr, latest);
    EXPECT_EQ("hello\ncad edit\nagain\n", refContent(latest, "TEXT"));
    EXPECT_EQ("made\n", refContent(latest, "LOG"));
    int textRefs = 0;
    for (int i = 0; i < latest->size(); ++i) {
        AENamedReference* r = latest->namedReference(i);
        if (r && r->referenceName && std::strcmp(r->referenceName, "TEXT") == 0) ++textRefs;
        delete r;
    }
    EXPECT_EQ(1, textRefs);
    EXPECT_EQ(0, KxProcessData::registeredCount());

    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(back[0]);

    // The open ends: what the records saw taken back is not taken again.
    dispatchAll();
    EXPECT_EQ(versions + 2, anchor->size());
    EXPECT_FALSE(fileExists(workDir_));
}

// A part-merge request registers the process idle once, however often it
// comes; a new session registers it and empties its directory; the end
// empties the directory and takes it out of the registry.
TEST_F(KxRecords, PartMergeNewSessionAndEndKeepTheRegistryAndTheDirectory) {
    pt::capture_queues(true);
    ASSERT_EQ(status_t::OK, dispatch(init(pidText(getpid()))));
    EXPECT_EQ(0, KX_hookup());
    int queue = userData_->queue;
    EXPECT_GE(queue, 1000);

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(status_t::OK, dispatch(record(IPC_PM, sender_)));
        EXPECT_EQ(1, KX_part_merge());
        EXPECT_EQ(1, KxProcessData::registeredCount());
    }
    char* dir = nullptr;
    int idleQueue = -1;
    SS_pid* idle = KxProcessData::GetKxProcessData(&dir, &idleQueue);
    ASSERT_NE(nullptr, idle);
    EXPECT_EQ(sender_, pidText(idle->id));
    EXPECT_STREQ(workDir_.c_str(), dir);
    EXPECT_EQ(queue, idleQueue);
    delete[] dir;
    delete idle;
    EXPECT_TRUE(fileExists(workFile("memo.txt")));

    ASSERT_EQ(status_t::OK, dispatch(record(IPC_NEWSESSION, sender_)));
    EXPECT_EQ(1, KxProcessData::registeredCount());
    EXPECT_FALSE(fileExists(workFile("memo.txt")));
    EXPECT_TRUE(fileExists(workDir_));

    writeFile(workFile("left.txt"), "x\n");
    ASSERT_EQ(status_t::OK, dispatch(record(IPC_TERM, sender_)));
    EXPECT_EQ(0, KxProcessData::registeredCount());
    EXPECT_FALSE(fileExists(workFile("left.txt")));
    // Only the announcement sent a record.
    EXPECT_EQ(1u, pt::queue_records().size());
}

// With the hookup flag a part-merge request merges the user's part dataset
// of the name it carries; there is none, so an empty name goes to the
// process, in the part-merge field.
TEST_F(KxRecords, PartMergeWithTheHookupFlagRunsTheMergeByName) {
    pt::capture_queues(true);
    setenv("IXAR_KX_HOOKUP_SP", "yes", 1);
    ASSERT_EQ(status_t::OK, dispatch(init(pidText(getpid()))));
    EXPECT_EQ(1, KX_hookup());
    IPC_message m = record(IPC_PM, sender_);
    put(m.fileName, sizeof m.fileName, &m.fileNameLength, "bracket");
    ASSERT_EQ(status_t::OK, dispatch(m));
    std::vector<pt::QueueRecord> recs = pt::queue_records();
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ("", textAt(recs[1].bytes, 12));
    EXPECT_EQ(0, recs[1].bytes[716] | (recs[1].bytes[717] << 8));
    EXPECT_EQ(0, KX_part_merge());
    EXPECT_EQ(1, KxProcessData::registeredCount());
}

// A file request without the hookup flag makes a dataset of the opened
// dataset's type with the name it carries; with the flag it looks the
// user's part dataset up. Either way the part name follows.
TEST_F(KxRecords, FileRequestMakesOrFindsTheNamedDataset) {
    pt::capture_queues(true);
    ASSERT_EQ(status_t::OK, dispatch(init(pidText(getpid()))));
    IPC_message m = record(IPC_FILE_REQUEST, sender_);
    put(m.fileName, sizeof m.fileName, &m.fileNameLength, "fresh");
    ASSERT_EQ(status_t::OK, dispatch(m)) << ERROR_store_ask_last_ifail();
    tag_t fresh = NULLTAG;
    ASSERT_EQ(status_t::OK, Dataset::find("fresh", &fresh));
    Dataset* made = loaded(fresh);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(memo_->datasetType().getValue(), made->datasetType().getValue());
    std::vector<pt::QueueRecord> recs = pt::queue_records();
    ASSERT_EQ(2u, recs.size());
    EXPECT_EQ("memo_KXPART.prt", textAt(recs[1].bytes, 12));

    setenv("IXAR_KX_HOOKUP_SP", "YES", 1);
    ASSERT_EQ(status_t::OK, dispatch(init(pidText(getpid()))));
    put(m.fileName, sizeof m.fileName, &m.fileNameLength, "nosuch");
    ASSERT_EQ(status_t::OK, dispatch(m));
    recs = pt::queue_records();
    ASSERT_EQ(5u, recs.size());
    EXPECT_EQ("", textAt(recs[3].bytes, 12));
    EXPECT_EQ("memo_KXPART.prt", textAt(recs[4].bytes, 12));
    tag_t none = NULLTAG;
    EXPECT_TRUE(Dataset::find("nosuch", &none) != status_t::OK || none == NULLTAG);
}

}  // namespace
