// CAD processes: the registry, the 856-byte name record at its offsets (on
// captured and on real System V queues, with a child process standing in
// for the CAD application) and the part merge.
#include "dataset_support.h"

#include "ae/kxprocessdata.h"
#include "platform/ixar_file.h"
#include "platform/process_user_data.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The whole struct is zeroed before the id goes in, so two calls with one id give values that are
// equal in every field, and a record can be looked up with a pid built afresh.
SS_pid pidOf(int id) {
    SS_pid pid;
    std::memset(&pid, 0, sizeof pid);
    pid.id = id;
    return pid;
}

// The low byte comes first: bytes 54 01 (hex) at the offset give 0x0154 = 340, whatever the byte
// order of the host. There is no bounds check, so offset + 1 must lie inside the record; callers
// test the size of 856 first.
int16_t int16At(const std::vector<unsigned char>& b, size_t offset) {
    return static_cast<int16_t>(b[offset] | (b[offset + 1] << 8));
}

// Reads up to the first zero byte, so an equal result also proves that the field is terminated;
// without a terminator, the bytes of the next field would show up in the text.
std::string textAt(const std::vector<unsigned char>& b, size_t offset) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset));
}

// The process registry is static state of KxProcessData, not of the fixture, so records have to be
// taken out after a test rather than disappear with it.
class KxProcesses : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone; without this
        // test the rest would run on a half-built fixture.
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"KXPART", "*.prt", 8192}, {"Any", "*", 0}});
        if (HasFatalFailure()) return;
        cadDir_ = dir_ + "/cad";
        ASSERT_EQ(0, mkdir(cadDir_.c_str(), 0755));
        pt::clear_recorders();
    }
    void TearDown() override {
        while (KxProcessData::registeredCount() > 0) {
            SS_pid* pid = KxProcessData::GetKxProcessData(nullptr, nullptr);
            // Ends the loop when no record is handed out although the count is still above zero;
            // otherwise it would never finish.
            if (!pid) break;
            KxProcessData::RemoveKxProcess(pid);
            // The pid handed out is the caller's own copy, separate from the record, so it is
            // still valid after the removal and has to be deleted here.
            delete pid;
        }
        aetest::DatasetFixture::TearDown();
    }

    // Null comes back when no file object was made; a later failure is recorded by the
    // expectations and the object is returned all the same. Every call rewrites the same source
    // path, which works because copyIn takes the bytes before the next call.
    IxarFile* savedFile(const char* name, const std::string& content) {
        std::string source = dir_ + "/source";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before copyIn reads it.
        std::ofstream(source) << content;
        IxarFile* f = nullptr;
        EXPECT_EQ(status_t::OK, IxarFile::createInstance(8192, name, &f)) << name;
        if (!f) return nullptr;
        EXPECT_EQ(status_t::OK, f->copyIn(source.c_str()));
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    // A dataset with the part file `content` under "KXPART".
    Dataset* partDataset(const char* name, const std::string& content) {
        Dataset* d = newDataset(name);
        IxarFile* f = savedFile("part.prt", content);
        // The dataset is not saved here: these tests hand its pointer straight to the part merge.
        // The merge by name has to find its datasets by a search, so that test builds and saves
        // its own.
        EXPECT_EQ(status_t::OK, d->addReference("KXPART", f->tag(), 0));
        return d;
    }

    // A file that is absent reads as "", so comparing with the expected content also fails when
    // nothing was copied. The name hides the system call inside the fixture, hence ::read in the
    // pipe test.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The working directory given to the registered processes; the merge puts its copy of the part
    // here, as "<dataset name>_KXPART.prt".
    std::string cadDir_;
};

TEST_F(KxProcesses, RegistryFindsIdleRecordsAndRemoves) {
    SS_pid busy = pidOf(0x111), idle = pidOf(0x222), other = pidOf(0x333);
    char busyDir[] = "/tmp/busy", idleDir[] = "/tmp/idle";
    // Neither start value is a possible answer, so the checks for null and -1 prove that the
    // outputs are written even when no process is found.
    char* dir = reinterpret_cast<char*>(1);
    int queue = 7;
    EXPECT_EQ(nullptr, KxProcessData::GetKxProcessData(&dir, &queue));
    EXPECT_EQ(nullptr, dir);
    EXPECT_EQ(-1, queue);

    // The constructor enters the object in the registry, which then owns it: RemoveKxProcess
    // deletes it. That is why the result of new is not kept. The third argument is the status, 1
    // for busy and 0 for idle.
    new KxProcessData(&busy, busyDir, 1, 11);
    EXPECT_EQ(nullptr, KxProcessData::GetKxProcessData(&dir, &queue));
    EXPECT_EQ(nullptr, dir);
    EXPECT_EQ(-1, queue);
    KxProcessData* second = new KxProcessData(&idle, idleDir, 0, 22);
    EXPECT_STREQ("KxProcessData", second->className());
    EXPECT_TRUE(second->areYouA("KxProcessData"));
    EXPECT_TRUE(second->areYouA(KxProcessData::kxProcessDataClassId()));
    EXPECT_FALSE(second->areYouA(EIMObject::eimClassId()));

    SS_pid* got = KxProcessData::GetKxProcessData(&dir, &queue);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0x222, got->id);
    EXPECT_STREQ("/tmp/idle", dir);
    EXPECT_EQ(22, queue);
    // Both the directory text and the pid are copies owned by the caller, the text allocated as an
    // array.
    delete[] dir;
    delete got;

    // Found whatever the status.
    SS_pid* found = KxProcessData::FindIdleKxProcessData(&busy);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(0x111, found->id);
    delete found;
    EXPECT_EQ(nullptr, KxProcessData::FindIdleKxProcessData(&other));

    // Removing a pid that was never registered is no error and leaves both records in place.
    EXPECT_EQ(status_t::OK, KxProcessData::RemoveKxProcess(&other));
    EXPECT_EQ(2, KxProcessData::registeredCount());
    EXPECT_EQ(status_t::OK, KxProcessData::RemoveKxProcess(&idle));
    EXPECT_EQ(1, KxProcessData::registeredCount());
    EXPECT_EQ(nullptr, KxProcessData::GetKxProcessData(&dir, &queue));
}

TEST_F(KxProcesses, CopiesOwnTheirTexts) {
    SS_pid p = pidOf(0xabc);
    char d[] = "/w";
    KxProcessData* a = new KxProcessData(&p, d, 0, 3);
    KxProcessData b(*a);
    char* text = b.pid();
    // The pid text is hexadecimal, padded with zeros to eight digits: 0xabc gives "00000abc".
    EXPECT_STREQ("00000abc", text);
    delete[] text;
    KxProcessData::RemoveKxProcess(&p);  // deletes a
    // The original is gone by now, so a copy that shared its text would read freed memory here.
    text = b.dirName();
    EXPECT_STREQ("/w", text);
    delete[] text;
    char* s = b.asString();
    EXPECT_STREQ("KxProcessData", s);
    delete[] s;
}

// Where send_name puts the name, by the part-merge flag, and what it refuses.
TEST_F(KxProcesses, NameRecordFieldsAndBounds) {
    pt::capture_queues(true);
    // The limits follow from the layout. At 584, 131 characters and the terminator take 132 bytes
    // and end at 716, where the length of the other field starts; at 718, 137 characters and the
    // terminator end at 856, the end of the record. One character more is refused in either place.
    struct Case {
        int mergeFlag;
        std::string name;
        bool sent;
        size_t fileOffset;  // 584 or 718
    } cases[] = {
        {0, "/w/part.prt", true, 584},
        {1, "/w/merge.prt", true, 718},
        {0, "", true, 584},
        {0, std::string(131, 'a'), true, 584},
        {0, std::string(132, 'a'), false, 0},
        {1, std::string(137, 'b'), true, 718},
        {1, std::string(138, 'b'), false, 0},
        {0, std::string(400, 'c'), false, 0},
    };
    for (const Case& c : cases) {
        size_t before = pt::queue_records().size();
        // Set for every case, because a record that is sent resets the flag to 0 while a refused
        // one leaves it as it was.
        KX_set_part_merge_flag(c.mergeFlag);
        status_t rc = send_name(1001, c.name.c_str(), 9);
        std::vector<pt::QueueRecord> recs = pt::queue_records();
        // The recorder keeps the records of the earlier cases; dropping those leaves what this
        // call sent.
        recs.erase(recs.begin(), recs.begin() + static_cast<long>(before));
        if (!c.sent) {
            EXPECT_EQ(status_t::NOT_OK, rc) << c.name.size();
            EXPECT_TRUE(recs.empty());
            EXPECT_EQ(c.mergeFlag, KX_part_merge());
            continue;
        }
        EXPECT_EQ(status_t::OK, rc) << c.name;
        ASSERT_EQ(1u, recs.size());
        const std::vector<unsigned char>& b = recs[0].bytes;
        ASSERT_EQ(856u, b.size());
        EXPECT_EQ(1001, recs[0].queue);
        EXPECT_EQ(2, recs[0].flag);
        EXPECT_EQ(3, int16At(b, 0));
        EXPECT_EQ(9, int16At(b, 6));
        EXPECT_EQ(static_cast<int16_t>(c.name.size()), int16At(b, 10));
        EXPECT_EQ(c.name, textAt(b, 12));
        EXPECT_EQ(0, int16At(b, 314));
        EXPECT_EQ("", textAt(b, 316));
        // Each text has its length in the two bytes before it, at 582 or 716. The field that is
        // not chosen must carry length 0 and an empty text, so the receiver can tell which one
        // applies.
        size_t other = c.fileOffset == 584 ? 718 : 584;
        EXPECT_EQ(static_cast<int16_t>(c.name.size()), int16At(b, c.fileOffset - 2));
        EXPECT_EQ(c.name, textAt(b, c.fileOffset));
        EXPECT_EQ(0, int16At(b, other - 2));
        EXPECT_EQ("", textAt(b, other));
        EXPECT_EQ(0, KX_part_merge());
    }
    // A null name is sent as an empty one, not refused.
    send_name(1001, nullptr, 0);
    ASSERT_FALSE(pt::queue_records().empty());
    EXPECT_EQ("", textAt(pt::queue_records().back().bytes, 12));
}

TEST_F(KxProcesses, SendNameReportsAFailedQueue) {
    // No queue has the identifier -1 and capturing is not switched on in this test, so the error
    // of the send itself has to come back as the status.
    EXPECT_EQ(status_t::NOT_OK, send_name(-1, "x", 0));
}

// The part merge to a real CAD stand-in: a child process with its own
// System V queue, registered idle, receives the record and finds the file.
TEST_F(KxProcesses, PartMergeReachesARealCadProcess) {
    Dataset* d = partDataset("bracket", "PART-BYTES\n");
    ASSERT_NE(nullptr, d);
    // The first pipe tells the parent that the queue exists, since looking it up earlier would
    // fail; the second brings back the record as received and one byte for the file check.
    int ready[2], back[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(back));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // msgrcv would wait forever if the merge sent nothing. The alarm then kills the child, and
        // the parent sees the pipe close and WIFEXITED turn false.
        alarm(20);
        SS_pid self = pidOf(getpid());
        // The key is derived from the child's pid, which the parent knows from fork, so both reach
        // the same queue without passing the key. With IPC_EXCL a queue left over under that key
        // makes the call fail, and the test is skipped instead of reading old messages.
        int q = msgget(static_cast<key_t>(SS_pid_to_key(&self)), IPC_CREAT | IPC_EXCL | 0600);
        char ok = q >= 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1 || q < 0) _exit(2);
        struct {
            long mtype;
            unsigned char bytes[856];
        } message;
        ssize_t n = msgrcv(q, &message, sizeof message.bytes, 0, 0);
        // A System V queue outlives its process, so it is removed before any check can end the
        // child.
        msgctl(q, IPC_RMID, nullptr);
        if (n != 856) _exit(3);
        // What the CAD process would open: the path sent at 584.
        std::string path(reinterpret_cast<const char*>(message.bytes + 584));
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        unsigned char found = line == "PART-BYTES" ? 1 : 0;
        if (write(back[1], message.bytes, 856) != 856 || write(back[1], &found, 1) != 1) _exit(4);
        _exit(0);
    }
    // With its own write ends still open, the parent would never see end of file after the child
    // died, and the reads below would hang.
    close(ready[1]);
    close(back[1]);
    char ok = 0;
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    if (ok != 'y') {
        waitpid(child, nullptr, 0);
        GTEST_SKIP() << "System V message queues are not available here";
    }
    SS_pid cad = pidOf(child);
    int queue = -1;
    ASSERT_EQ(0, SS_msgqatt(SS_pid_to_key(&cad), &queue));
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s", cadDir_.c_str());
    new KxProcessData(&cad, dir, 0, queue);

    EXPECT_EQ(status_t::OK, KX_execute_part_merge(d));
    std::vector<unsigned char> b(857);
    size_t got = 0;
    // The 857 bytes come from two writes, and a pipe may return fewer bytes than asked for, so
    // reading goes on until all are in or the pipe closes.
    while (got < b.size()) {
        ssize_t n = ::read(back[0], b.data() + got, b.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    ASSERT_EQ(857u, got);
    // The copy is named after the dataset, not after the file object's original name "part.prt".
    std::string path = cadDir_ + "/bracket_KXPART.prt";
    EXPECT_EQ(3, int16At(b, 0));
    EXPECT_EQ(0, int16At(b, 6));
    EXPECT_EQ(static_cast<int16_t>(path.size()), int16At(b, 10));
    EXPECT_EQ(path, textAt(b, 12));
    EXPECT_EQ(0, int16At(b, 314));
    EXPECT_EQ(static_cast<int16_t>(path.size()), int16At(b, 582));
    EXPECT_EQ(path, textAt(b, 584));
    EXPECT_EQ(0, int16At(b, 716));
    // The child looked for the file as soon as the record arrived, so this also proves that the
    // copy is complete before the record is sent.
    EXPECT_EQ(1, b[856]) << "the CAD process found the part file";
    // A process is given one part file: it left the registry.
    EXPECT_EQ(0, KxProcessData::registeredCount());
    close(ready[0]);
    close(back[0]);
}

TEST_F(KxProcesses, PartMergeSendsNothingWithoutAPartFile) {
    pt::capture_queues(true);
    SS_pid cad = pidOf(0x4242);
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s", cadDir_.c_str());
    // An idle process is available throughout, so sending nothing can be put down to the missing
    // part file alone.
    new KxProcessData(&cad, dir, 0, 1000);

    // No "KXPART" reference.
    Dataset* plain = newDataset("plain");
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(plain));
    // A "KXPART" reference that is no file: nothing copied or sent.
    Dataset* notFile = newDataset("notfile");
    Dataset* target = newDataset("target");
    ASSERT_EQ(status_t::OK, notFile->addReference("KXPART", target->tag(), 0));
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(notFile));
    EXPECT_TRUE(pt::queue_records().empty());
    EXPECT_EQ(1, KxProcessData::registeredCount());
    EXPECT_FALSE(fileExists(cadDir_ + "/notfile_KXPART.prt"));
    // The cast selects the overload; a bare nullptr would fit both the Dataset and the
    // PM_user_data version.
    EXPECT_EQ(status_t::NOT_OK, KX_execute_part_merge(static_cast<Dataset*>(nullptr)));
}

TEST_F(KxProcesses, PartMergeCopiesOnlyTheFirstPartAndNeedsAnIdleProcess) {
    pt::capture_queues(true);
    Dataset* d = partDataset("twin", "FIRST\n");
    IxarFile* second = savedFile("second.prt", "SECOND\n");
    ASSERT_EQ(status_t::OK, d->addReference("KXPART", second->tag(), 0));

    // No idle process: OK, nothing copied.
    SS_pid busy = pidOf(0x51);
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s", cadDir_.c_str());
    // Both processes share one directory, so the file check below would notice a copy made for the
    // busy one as well.
    new KxProcessData(&busy, dir, 1, 1000);
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(d));
    EXPECT_TRUE(pt::queue_records().empty());
    EXPECT_FALSE(fileExists(cadDir_ + "/twin_KXPART.prt"));

    SS_pid idle = pidOf(0x52);
    new KxProcessData(&idle, dir, 0, 1001);
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(d));
    EXPECT_EQ("FIRST\n", read(cadDir_ + "/twin_KXPART.prt"));
    ASSERT_EQ(1u, pt::queue_records().size());
    EXPECT_EQ(1001, pt::queue_records()[0].queue);
    EXPECT_EQ(1, KxProcessData::registeredCount());
}

// A directory whose path with the file name does not fit the record refuses
// before anything is copied.
TEST_F(KxProcesses, PartMergeRefusesAPathTheRecordCannotHold) {
    pt::capture_queues(true);
    Dataset* d = partDataset("long", "X\n");
    // The 120 characters, the slash before them and "/long_KXPART.prt" make 137, and cadDir_ comes
    // on top, so the path exceeds the 131 characters that fit at 584. The directory does exist, so
    // a copy attempted before the length check would succeed and be seen.
    std::string longDir = cadDir_ + "/" + std::string(120, 'd');
    ASSERT_EQ(0, mkdir(longDir.c_str(), 0755));
    SS_pid idle = pidOf(0x61);
    std::vector<char> dir(longDir.begin(), longDir.end());
    dir.push_back('\0');
    new KxProcessData(&idle, dir.data(), 0, 1000);
    EXPECT_EQ(status_t::NOT_OK, KX_execute_part_merge(d));
    EXPECT_TRUE(pt::queue_records().empty());
    EXPECT_FALSE(fileExists(longDir + "/long_KXPART.prt"));
}

TEST_F(KxProcesses, PartMergeByNameWithoutADatasetSendsAnEmptyName) {
    pt::capture_queues(true);
    SS_pid peer = pidOf(0x77);
    char text[SS_PID_TEXT_SIZE];
    ASSERT_EQ(0, SS_pid_to_ascii(&peer, text));
    PM_user_data* data = PM_get_user_data(text);
    ASSERT_NE(nullptr, data);
    data->queue = 1005;
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(data, "nosuch"));
    // A name that finds no dataset is still answered: the empty name goes to the queue of the
    // asking process, 1005, and the call returns OK.
    ASSERT_EQ(1u, pt::queue_records().size());
    EXPECT_EQ(1005, pt::queue_records()[0].queue);
    EXPECT_EQ("", textAt(pt::queue_records()[0].bytes, 12));
    EXPECT_EQ(status_t::NOT_OK, KX_execute_part_merge(static_cast<PM_user_data*>(nullptr), "x"));
}

// The part merge by name searches the "KXPART" datasets of the session's
// user: with another user's part of the same name saved first, the user's
// own part is the one copied, and a user without a part of that name is
// sent the empty name.
TEST_F(KxProcesses, PartMergeByNameFindsTheUsersOwnPartOnly) {
    pt::capture_queues(true);
    DatasetType* kxpart = aetest::newType("KXPART");
    ASSERT_NE(nullptr, kxpart);
    ASSERT_EQ(status_t::OK, kxpart->addReference("KXPART", "*.prt", 8192));
    ASSERT_EQ(status_t::OK, kxpart->save());
#if AE_EARLIER_BUILD
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    auto savedPart = [&](const char* content) {
        Dataset* d = newDataset("bracket", kxpart->tag());
        IxarFile* f = savedFile("part.prt", content);
        EXPECT_TRUE(d && f);
        if (!d || !f) return;
        EXPECT_EQ(status_t::OK, d->addReference("KXPART", f->tag(), 0));
        EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    };
    // Copied into a string before the user is switched, so the first name can be restored
    // afterwards.
    const std::string me = MACH_ask_username();
    pt::set_user("bob", "bob");
    savedPart("BOB'S\n");
    pt::set_user(me, me);
    savedPart("MINE\n");

    SS_pid peer = pidOf(0x78);
    char text[SS_PID_TEXT_SIZE];
    ASSERT_EQ(0, SS_pid_to_ascii(&peer, text));
    PM_user_data* data = PM_get_user_data(text);
    ASSERT_NE(nullptr, data);
    data->queue = 1006;
    char dir[256];
    std::snprintf(dir, sizeof dir, "%s", cadDir_.c_str());
    SS_pid idle = pidOf(0x79);
    new KxProcessData(&idle, dir, 0, 1007);
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(data, "bracket")) << ERROR_store_ask_last_ifail();
    EXPECT_EQ("MINE\n", read(cadDir_ + "/bracket_KXPART.prt"));
    ASSERT_EQ(1u, pt::queue_records().size());
    // A part that is found goes to the queue of the idle process, 1007, and not to that of the
    // asking process, 1006.
    EXPECT_EQ(1007, pt::queue_records()[0].queue);

    pt::set_user("carol", "carol");
    // The first merge took this process out of the registry, so it is entered again with a new
    // queue. With an idle process at hand, the empty name on 1006 comes from carol having no such
    // part.
    new KxProcessData(&idle, dir, 0, 1008);
    EXPECT_EQ(status_t::OK, KX_execute_part_merge(data, "bracket"));
    ASSERT_EQ(2u, pt::queue_records().size());
    EXPECT_EQ(1006, pt::queue_records()[1].queue);
    EXPECT_EQ("", textAt(pt::queue_records()[1].bytes, 12));
}

TEST_F(KxProcesses, HandlerObject) {
    EXPECT_EQ(0, GS_user_kx_shell_init_module());
    ASSERT_NE(nullptr, KxMsgHandler::instance);
    EXPECT_STREQ("KxMsgHandler", KxMsgHandler::instance->className());
    delete KxMsgHandler::instance;
    // Cleared after the delete so that no later code finds a pointer to the destroyed handler.
    KxMsgHandler::instance = nullptr;
    KxMsgHandler h;
    EXPECT_STREQ("KxMsgHandler", h.className());
    EXPECT_TRUE(h.areYouA("KxMsgHandler"));
    EXPECT_FALSE(h.areYouA("KxProcessData"));
}

}  // namespace
