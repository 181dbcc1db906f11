// Saves of one dataset by several processes, and processes killed while they
// save: each acknowledged save is in the chain with its own content, the
// revisions follow each other, no version row is left outside the chain, and
// the volume holds exactly the files that committed file objects name, each
// of them referenced.
//
// The workers are this test program run again (VaultWorker.Run) through the
// toolkit, as a user's program would: find the dataset, replace its file
// (AE_remove_dataset_named_ref, AE_import_named_ref) and save it, with or
// without locking it first. A refused save is refreshed away and tried again.
// Each acknowledged save is written to the worker's log as "<revision>
// <content>" before the next one starts.
//
// AE_VAULT_SECONDS (default 1) sets how long the concurrent workers run;
// AE_VAULT_ROUNDS (default 6) the rounds of the kill loop.

#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/generic_shell.h"
#include "ae/tool_itk.h"
#include "ae/revisionanchor.h"
#include "dataset_support.h"
#include "open_support.h"
#include "platform/pom_codes.h"
#include "platform/types_service.h"
#include "platform/processes.h"
#include "platform/wsom.h"
#include "second_process.h"
#include "sweep_support.h"

#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace aetest;

const char* kShared = "shared";
const int kKeep = 4;

// Starts this test program as a second process running one test, with the
// variables set and its standard output silenced; answers its pid. Unlike
// runSecondProcess it does not wait: the kill loops end it themselves.
pid_t startChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env) {
    std::string filterArg = "--gtest_filter=" + filter;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        const char* argv[] = {"tests", filterArg.c_str(), nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// The refusals a racing save may meet: saved over by another process since
// it was read, or locked by another.
bool raceRefusal() {
    for (const pt::Entry& e : pt::errors())
        if (e.code == POM_stale_image || e.code == POM_locked_by_other) return true;
    return false;
}

// One worker: saves until `until` (or until killed), logging each
// acknowledged save. 0, or the step that failed otherwise than by a race.
int work(const std::string& dir, bool lock, std::chrono::steady_clock::time_point until, bool forever) {
    const std::string tag = std::to_string(getpid());
    const std::string source = dir + "/source." + tag;
    std::ofstream log(dir + "/ack." + tag, std::ios::app);
    for (int i = 1; forever || std::chrono::steady_clock::now() < until; ++i) {
        pt::clear_recorders();
        ERROR_store_clear();
        tag_t d = NULLTAG;
        if (AE_find_dataset(kShared, &d) != 0 || d == NULLTAG) return 1;
        const std::string content = tag + ":" + std::to_string(i);
        std::ofstream(source, std::ios::trunc) << content;
        int rc = lock ? AOM_refresh(d, 1) : 0;
        if (rc == 0) rc = AE_remove_dataset_named_ref(d, "Text");
        if (rc == 0) rc = AE_import_named_ref(d, "Text", source.c_str(), "note.txt", 4096);
        if (rc == 0) rc = AOM_save(d);
        if (rc == 0) {
            // The revision this save gave version 0, from the image in hand
            // (a look at the chain now could already see another's save).
            Dataset* v = nullptr;
            if (!Tag(d).object<Dataset>("Dataset", &v).ok()) return 2;
            log << v->revision() << " " << content << std::endl;
        } else if (!raceRefusal()) {
            std::ofstream(dir + "/failure." + tag) << "step code " << rc;
            return 3;
        }
        // The lock goes, and a refused change with it.
        if (AOM_refresh(d, 0) != 0 && !raceRefusal()) return 4;
    }
    return 0;
}

// The first column of each row of a query on the database file.
std::vector<std::string> textRows(const std::string& dbPath, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Every acknowledged save of the workers' logs: revision -> content.
// A revision acknowledged twice is a fault.
std::map<int, std::string> acknowledged(const std::string& dir, std::string* faults) {
    std::map<int, std::string> out;
    for (const std::string& n : sweep::listing(dir)) {
        if (n.compare(0, 4, "ack.") != 0) continue;
        std::ifstream in(dir + "/" + n);
        int rev = 0;
        std::string content;
        while (in >> rev >> content)
            if (!out.emplace(rev, content).second) *faults += "revision " + std::to_string(rev) + " acknowledged twice; ";
    }
    return out;
}

// Opens the database in this process (recovering what the workers left)
// and checks the chain, its files and the volume against `acks`;
// `unacknowledged`: saves that may have committed without being
// acknowledged (killed workers). "" when all holds.
struct Chain {
    const char* name;     // the dataset
    const char* refName;  // the reference whose file content is logged
    int keep;             // its keep limit
    int first;            // the revision made before the workers started
};

// A file's content as one logged word (line ends as "|").
std::string asWord(std::string text) {
    for (char& c : text)
        if (c == '\n') c = '|';
    return text;
}

std::string check(const std::string& dbPath, const std::string& volumeDir, const std::map<int, std::string>& acks,
                  int unacknowledged, const Chain& c = Chain{kShared, "Text", kKeep, 1}) {
    std::string faults;
    if (POM_open_database(dbPath.c_str()) != 0 || AE__init_classes() != 0) return "cannot open";
    tag_t found = NULLTAG;
    Dataset* v0 = nullptr;
    if (AE_find_dataset(c.name, &found) != 0 || !Tag(found).object<Dataset>("Dataset", &v0).ok()) return "no dataset";
    RevisionAnchor* a = v0->anchor();
    if (!a) return "no anchor";
    std::map<int, std::string> chain;
    int previous = 0;
    for (int i = 1; i < a->size(); ++i) {
        Dataset* v = nullptr;
        if (!Tag(a->at(i)).object<Dataset>("Dataset", &v).ok()) {
            faults += "version " + std::to_string(i) + " cannot be loaded; ";
            continue;
        }
        int rev = v->revision();
        if (previous && rev != previous + 1)
            faults += "revision " + std::to_string(rev) + " follows " + std::to_string(previous) + "; ";
        previous = rev;
        int type = 0;
        tag_t file = NULLTAG;
        IxarFile* f = nullptr;
        if (AE_ask_dataset_named_ref(v->tag(), c.refName, &type, &file) != 0 ||
            !Tag(file).object<IxarFile>("IxarFile", &f).ok()) {
            faults += "revision " + std::to_string(rev) + " has no file; ";
            continue;
        }
        chain[rev] = asWord(fileText(f->pathName()));
    }
    int highest = a->highestRevision();
    if (previous != highest) faults += "the last version is not the highest revision; ";
    // Every committed save after the first revision is one more.
    int acked = static_cast<int>(acks.size());
    if (highest < c.first + acked || highest > c.first + acked + unacknowledged)
        faults += "highest revision " + std::to_string(highest) + " after " + std::to_string(acked) +
                  " acknowledged saves; ";
    for (const auto& ack : acks) {
        if (ack.first <= highest - c.keep) continue;  // trimmed
        auto it = chain.find(ack.first);
        if (it == chain.end()) faults += "acknowledged revision " + std::to_string(ack.first) + " is lost; ";
        else if (it->second != ack.second)
            faults += "revision " + std::to_string(ack.first) + " holds " + it->second + ", not " + ack.second + "; ";
    }
    int count = 0;
    tag_t* all = nullptr;
    if (AE_find_all_datasets(c.name, &count, &all) != 0) faults += "datasets cannot be listed; ";
    SM_free(all);
    if (count != a->size())
        faults += std::to_string(count) + " dataset rows for a chain of " + std::to_string(a->size()) + "; ";
    // The volume holds what committed file objects name, and each of them
    // is referenced.
    std::set<std::string> named, inVolume;
    for (const std::string& n : textRows(dbPath, "SELECT file_name FROM IxarFile")) named.insert(n);
    for (const std::string& n : sweep::listing(volumeDir)) inVolume.insert(n);
    for (const std::string& n : inVolume)
        if (!named.count(n)) faults += "stray file " + n + "; ";
    for (const std::string& n : named)
        if (!inVolume.count(n)) faults += "missing file " + n + "; ";
    for (const std::string& n :
         textRows(dbPath, "SELECT file_name FROM IxarFile WHERE puid NOT IN (SELECT to_uid FROM POM_BACKPOINTER)"))
        faults += "unreferenced file object " + n + "; ";
    return faults;
}

class VaultProcesses : public DatasetFixture {
protected:
    void SetUp() override {
        DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}});
        Dataset* d = newDataset(kShared);
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(kKeep, d->revisionLimit(kKeep));
        std::string source = dir_ + "/first";
        std::ofstream(source) << "first";
        ASSERT_EQ(0, AE_import_named_ref(d->tag(), "Text", source.c_str(), "note.txt", 4096));
        ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        ASSERT_EQ(status_t::OK, d->unlock());
        // The workers and the check start from what is committed.
        POM_close_database();
    }

    // The check of check() run in a fresh process; its faults ("" when none).
    std::string checkInFreshProcess(int unacknowledged) {
        std::remove((dir_ + "/check").c_str());
        int rc = runSecondProcess("VaultWorker.Run", {{"AE_VAULT_DB", dbPath_},
                                                      {"AE_VAULT_DIR", dir_},
                                                      {"AE_VAULT_VOLUME", volumeDir_},
                                                      {"AE_VAULT_CHECK", std::to_string(unacknowledged)}},
                                  true);
        if (rc != 0) return "checker status " + std::to_string(rc);
        return fileText(dir_ + "/check");
    }

    pid_t startWorker(bool lock, int ms) {
        return startChild("VaultWorker.Run", {{"AE_VAULT_DB", dbPath_},
                                              {"AE_VAULT_DIR", dir_},
                                              {"AE_VAULT_LOCK", lock ? "1" : "0"},
                                              {"AE_VAULT_MS", std::to_string(ms)}});
    }

};

}  // namespace

TEST(VaultWorker, Run) {
    const char* db = std::getenv("AE_VAULT_DB");
    if (!db) GTEST_SKIP() << "runs only as a worker of the vault process tests";
    pt::reset();
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    std::string dir = std::getenv("AE_VAULT_DIR");
    if (const char* unacked = std::getenv("AE_VAULT_CHECK")) {
        // The check, in a fresh process: its open recovers what the workers left.
        POM_close_database();
        std::string faults;
        std::map<int, std::string> acks = acknowledged(dir, &faults);
        if (acks.empty()) faults += "nothing acknowledged; ";
        if (std::getenv("AE_VAULT_TAKEBACK"))
            faults += check(db, std::getenv("AE_VAULT_VOLUME"), acks, std::atoi(unacked),
                            Chain{"memo", "TEXT", std::atoi(std::getenv("AE_VAULT_KEEP")), 1});
        else
            faults += check(db, std::getenv("AE_VAULT_VOLUME"), acks, std::atoi(unacked));
        std::ofstream(dir + "/check") << faults;
        POM_close_database();
        std::fflush(nullptr);
        _exit(0);
    }
    if (std::getenv("AE_VAULT_TAKEBACK")) {
        // Opens "memo" with its tool (which appends a line to its file) and
        // takes the edit back, again and again, until killed; each version
        // taken back is logged.
        std::ofstream log(dir + "/ack." + std::to_string(getpid()), std::ios::app);
        for (;;) {
            tag_t memo = NULLTAG, tool = NULLTAG;
            if (AE_find_dataset("memo", &memo) != 0 || !memo || AE_find_tool("Editor", &tool) != 0 || !tool) _exit(101);
            if (GS_open(memo, "", tool, "", 3, nullptr, nullptr) != 0) _exit(102);
            for (int i = 0; i < 1000 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
            tag_t latest = NULLTAG;
            Dataset* v = nullptr;
            AENamedReference* r = nullptr;
            IxarFile* f = nullptr;
            if (AE_ask_dataset_latest_rev(memo, &latest) != 0 || !Tag(latest).object<Dataset>("Dataset", &v).ok() ||
                !(r = v->reference("TEXT")) || !Tag(r->referencedObject).object<IxarFile>("IxarFile", &f).ok())
                _exit(103);
            delete r;
            log << v->revision() << " " << asWord(fileText(f->pathName())) << std::endl;
        }
    }
    int ms = std::atoi(std::getenv("AE_VAULT_MS"));
    bool lock = std::string(std::getenv("AE_VAULT_LOCK")) == "1";
    int rc = work(dir, lock,
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), ms <= 0);
    POM_close_database();
    std::fflush(nullptr);
    _exit(rc);
}

// Two and four processes save the same dataset at once, without and with
// locks taken first.
TEST_F(VaultProcesses, ConcurrentSavesLoseNothingAndLeaveNothing) {
    const int ms = 1000 * envInt("AE_VAULT_SECONDS", 1);
    for (bool lock : {false, true})
        for (int n : {2, 4}) {
            SCOPED_TRACE(std::to_string(n) + " processes" + (lock ? ", locking first" : ""));
            std::vector<pid_t> pids;
            for (int i = 0; i < n; ++i) pids.push_back(startWorker(lock, ms));
            for (pid_t p : pids) {
                int status = 0;
                waitpid(p, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "worker " << p << " status " << status << " "
                    << fileText(dir_ + "/failure." + std::to_string(p));
            }
            EXPECT_EQ("", checkInFreshProcess(0));
        }
}

// A worker killed (SIGKILL) at a random moment of its saves, again and
// again; the next worker's open and a fresh process find every acknowledged
// save and nothing left behind.
TEST_F(VaultProcesses, KilledSaversLoseNothingAndLeaveNothing) {
    const int rounds = envInt("AE_VAULT_ROUNDS", 6);
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int round = 0; round < rounds; ++round) {
        pid_t p = startWorker(false, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 250));
        kill(p, SIGKILL);
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": status " << status << " "
                                         << fileText(dir_ + "/failure." + std::to_string(p));
    }
    EXPECT_EQ("", checkInFreshProcess(rounds));
}

// A process opening a dataset with its tool and taking the edit back, killed
// at a random moment, again and again: every version taken back is in the
// chain, and nothing is left in the volume.
class VaultTakeBacks : public OpenFixture {};

TEST_F(VaultTakeBacks, KilledTakeBacksLoseNothingAndLeaveNothing) {
    const int rounds = envInt("AE_VAULT_ROUNDS", 6);
    const int keep = memo_->revisionLimit();
    POM_close_database();
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int round = 0; round < rounds; ++round) {
        pid_t p = startChild("VaultWorker.Run",
                             {{"AE_VAULT_DB", dbPath_}, {"AE_VAULT_DIR", dir_}, {"AE_VAULT_TAKEBACK", "1"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 300));
        kill(p, SIGKILL);
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": status " << status;
    }
    std::remove((dir_ + "/check").c_str());
    int rc = runSecondProcess("VaultWorker.Run", {{"AE_VAULT_DB", dbPath_},
                                                  {"AE_VAULT_DIR", dir_},
                                                  {"AE_VAULT_VOLUME", volumeDir_},
                                                  {"AE_VAULT_TAKEBACK", "1"},
                                                  {"AE_VAULT_KEEP", std::to_string(keep)},
                                                  {"AE_VAULT_CHECK", std::to_string(rounds)}},
                              true);
    ASSERT_EQ(0, rc);
    EXPECT_EQ("", fileText(dir_ + "/check"));
}

// A process renaming a dataset type ("R0", "R1", ...) and saving it, killed
// at a random moment, again and again: a fresh process finds the type under
// the last acknowledged name or the one after it (a rename that committed
// before its acknowledgement), under no other name, its platform type of the
// same name and no platform type of another of its names; and a new type of
// the next name can be saved.
namespace {

std::string renameName(int n) { return "R" + std::to_string(n); }

tag_t findType(const std::string& name) {
    tag_t t = NULLTAG;
    if (DatasetType::find(name.c_str(), &t) != status_t::OK) t = NULLTAG;
    ERROR_store_clear();
    return t;
}

bool platformTypeOf(const std::string& name) {
    tag_t t = NULLTAG;
    bool found = IXARTYPE_ask_type(name.c_str(), &t) == 0 && t != NULLTAG;
    ERROR_store_clear();
    return found;
}

// The highest name number acknowledged in the workers' logs (0: none).
int lastRenamed(const std::string& dir) {
    int last = 0;
    for (const std::string& n : sweep::listing(dir)) {
        if (n.compare(0, 8, "renamed.") != 0) continue;
        std::ifstream in(dir + "/" + n);
        int k = 0;
        while (in >> k) last = std::max(last, k);
    }
    return last;
}

// What the descriptor directory holds beyond the files of the committed
// types (temporaries, kept, pending and half-renamed files), and whether
// `current` has its file; "" when it holds exactly theirs.
std::string descriptorDirectoryFaults(const std::string& dbPath, const std::string& gsInfo, const std::string& current) {
    std::string faults;
    std::set<std::string> committed;
    for (const std::string& n : textRows(dbPath, "SELECT datasettype_name FROM DatasetType"))
        committed.insert(n.substr(0, 26) + ".des");
    std::vector<std::string> files = sweep::listing(gsInfo);
    for (const std::string& f : files)
        if (!committed.count(f)) faults += "descriptor directory holds " + f + "; ";
    if (std::find(files.begin(), files.end(), current + ".des") == files.end())
        faults += "no descriptor file of " + current + "; ";
    return faults;
}

std::string checkRenames(const std::string& dir) {
    std::string faults;
    const int acked = lastRenamed(dir);
    tag_t at = findType(renameName(acked)), after = findType(renameName(acked + 1));
    if ((at != NULLTAG) == (after != NULLTAG))
        return "the type is under " + std::string(at ? "both of " : "neither of ") + renameName(acked) + " and " +
               renameName(acked + 1);
    const int current = at ? acked : acked + 1;
    // This process's open and start-up recovered what the killed workers left.
    faults += descriptorDirectoryFaults(std::getenv("AE_RENAME_DB"), std::getenv("QV_GS_INFO"), renameName(current));
    for (int j = 0; j <= acked + 2; ++j) {
        const std::string n = renameName(j);
        bool row = findType(n) != NULLTAG, platform = platformTypeOf(n);
        if (row != (j == current)) faults += "dataset type " + n + (row ? " found; " : " missing; ");
        if (platform != (j == current)) faults += "platform type " + n + (platform ? " found; " : " missing; ");
    }
    DatasetType* next = nullptr;
    const std::string nextName = renameName(current + 1);
    if (DatasetType::createInstance(nextName.c_str(), NULLTAG, &next) != status_t::OK || !next ||
        next->save() != status_t::OK)
        faults += "a new type " + nextName + " is refused (" + std::to_string(ERROR_store_ask_last_ifail()) + "); ";
    return faults;
}

class TypeRenames : public DatasetFixture {};

}  // namespace

TEST(TypeRenameWorker, Run) {
    const char* db = std::getenv("AE_RENAME_DB");
    if (!db) GTEST_SKIP() << "runs only as a worker of the type rename kill loop";
    pt::reset();
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    const std::string dir = std::getenv("AE_RENAME_DIR");
    if (std::getenv("AE_RENAME_CHECK")) {
        std::string faults = checkRenames(dir);
        std::ofstream(dir + "/check") << faults;
        POM_close_database();
        std::fflush(nullptr);
        _exit(0);
    }
    std::ofstream log(dir + "/renamed." + std::to_string(getpid()), std::ios::app);
    for (;;) {
        ERROR_store_clear();
        int n = lastRenamed(dir);
        tag_t t = findType(renameName(n));
        if (t == NULLTAG) t = findType(renameName(++n));  // renamed, not acknowledged
        DatasetType* type = nullptr;
        if (t == NULLTAG || !Tag(t).object<DatasetType>("DatasetType", &type).ok() || !type) {
            std::ofstream(dir + "/failure." + std::to_string(getpid())) << "no type under " << renameName(n);
            _exit(101);
        }
        if (!type->name(renameName(n + 1).c_str())) {
            std::ofstream(dir + "/failure." + std::to_string(getpid())) << "rename " << ERROR_store_ask_last_ifail();
            _exit(102);
        }
        log << n + 1 << std::endl;
        if (type->refresh(1, 0) != status_t::OK || type->save() != status_t::OK || type->refresh(0, 0) != status_t::OK) {
            std::ofstream(dir + "/failure." + std::to_string(getpid())) << "save " << ERROR_store_ask_last_ifail();
            _exit(103);
        }
    }
}

TEST_F(TypeRenames, KilledRenamesLeaveNoHalfRenamedType) {
    const int rounds = envInt("AE_VAULT_ROUNDS", 6);
    ASSERT_STREQ("R0", type_->name("R0"));
    ASSERT_EQ(status_t::OK, type_->save());
    POM_close_database();
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int round = 0; round < rounds; ++round) {
        pid_t p = startChild("TypeRenameWorker.Run", {{"AE_RENAME_DB", dbPath_}, {"AE_RENAME_DIR", dir_}});
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 250));
        kill(p, SIGKILL);
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": status " << status << " "
                                         << fileText(dir_ + "/failure." + std::to_string(p));
    }
    EXPECT_GT(lastRenamed(dir_), 0);
    std::remove((dir_ + "/check").c_str());
    ASSERT_EQ(0, runSecondProcess("TypeRenameWorker.Run",
                                  {{"AE_RENAME_DB", dbPath_}, {"AE_RENAME_DIR", dir_}, {"AE_RENAME_CHECK", "1"}}, true));
    EXPECT_EQ("", fileText(dir_ + "/check"));
}
