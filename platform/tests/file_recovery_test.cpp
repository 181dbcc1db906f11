// What a dead process left in a volume is recovered by the next open: its
// temporaries, kept old content, removals after a commit, files no committed
// object names and file objects nothing references; nothing another live
// process writes, and nothing committed and referenced, is touched. Every
// platform call and SQLite step of that open failing in turn leaves the
// committed data whole, and the next clean open finishes the recovery.

#include "platform_objects_fixture.h"

#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/testing_sqlite.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

// The token of the session that died, and what it left.
const char* kDead = "deadbeef";

struct Scene {
    std::string dir, db, vol;
};

class FileRecovery : public PlatformObjectsTest {
protected:
    // A file object imported here whose volume file is given the dead
    // session's name `name` (as if that session had made it).
    tag_t deadSessionsFile(const std::string& vol, const char* name, const char* content) {
        std::string src = dir_ + "/src";
        write(src, content);
        tag_t t = NULLTAG;
        EXPECT_EQ(0, IMF_import_file(src.c_str(), "x.txt", 4096, &t));
        IxarFile* f = nullptr;
        EXPECT_TRUE(Tag(t).object<IxarFile>("IxarFile", &f).ok());
        std::string from = f->pathName();
        EXPECT_EQ(0, ::rename(from.c_str(), (vol + "/" + name).c_str()));
        EXPECT_EQ(0, POM_set_attr_string(1, &t, attr("file_name", "IxarFile"), name));
        EXPECT_EQ(0, POM_save_instances(1, &t, 0));
        return t;
    }

    // A database in `sub` with a volume, two file objects of the dead session
    // that a widget references ("keep" and "also"), one that nothing
    // references ("lost"), and the dead session's leftovers: a file named by
    // nothing, a temporary, the saved content of "keep" kept aside while an
    // uncommitted copy replaced it, a removal whose deletion committed and
    // one whose deletion was rolled back. Closed.
    Scene build(const std::string& sub) {
        Scene s;
        s.dir = dir_ + "/" + sub;
        s.db = s.dir + "/test.db";
        s.vol = s.dir + "/vol";
        EXPECT_EQ(0, mkdir(s.dir.c_str(), 0700));
        EXPECT_EQ(0, pt::open_fresh_database(s.db));
        define_widget_class();
        EXPECT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
        EXPECT_NE(NULLTAG, pt::make_volume(s.vol));
        tag_t keep = deadSessionsFile(s.vol, "keep_deadbeef_1.txt", "committed");
        tag_t also = deadSessionsFile(s.vol, "also_deadbeef_5.txt", "also");
        deadSessionsFile(s.vol, "lost_deadbeef_2.txt", "lost");
        Widget* w = made("holder");
        EXPECT_TRUE(w->parts.append(keep).ok());
        EXPECT_TRUE(w->parts.append(also).ok());
        EXPECT_TRUE(w->save().ok());
        write(s.vol + "/gone_deadbeef_3.txt", "named by nothing");
        write(s.vol + "/.ixar-tmp-deadbeef-Ab12Cd", "half a copy");
        EXPECT_EQ(0, ::rename((s.vol + "/keep_deadbeef_1.txt").c_str(),
                              (s.vol + "/keep_deadbeef_1.txt.deadbeef.old").c_str()));
        write(s.vol + "/keep_deadbeef_1.txt", "uncommitted");
        write(s.vol + "/trimmed_deadbeef_4.txt", "deleted");
        EXPECT_EQ(0, ::link((s.vol + "/trimmed_deadbeef_4.txt").c_str(),
                            (s.vol + "/trimmed_deadbeef_4.txt.deadbeef.gone").c_str()));
        EXPECT_EQ(0, ::link((s.vol + "/also_deadbeef_5.txt").c_str(),
                            (s.vol + "/also_deadbeef_5.txt.deadbeef.gone").c_str()));
        EXPECT_EQ(0, POM_close_database());
        std::string sessions = s.db + "-sessions";
        mkdir(sessions.c_str(), 0700);
        write(sessions + "/" + kDead, "");
        return s;
    }

    // What must hold once the recovery is done; "" when it does.
    std::string recovered(const Scene& s) {
        std::string faults;
        std::vector<std::string> vol = listing(s.vol);
        std::vector<std::string> expected{"also_deadbeef_5.txt", "keep_deadbeef_1.txt"};
        if (vol != expected) {
            faults += "volume:";
            for (const std::string& n : vol) faults += " " + n;
            faults += "; ";
        }
        if (read(s.vol + "/keep_deadbeef_1.txt") != "committed") faults += "the saved content is not back; ";
        if (read(s.vol + "/also_deadbeef_5.txt") != "also") faults += "a referenced file changed; ";
        auto names = pt::query_rows("SELECT file_name FROM IxarFile ORDER BY file_name", {});
        if (names != std::vector<std::vector<std::string>>{{"also_deadbeef_5.txt"}, {"keep_deadbeef_1.txt"}})
            faults += std::to_string(names.size()) + " file objects; ";
        return faults;
    }

    // Once the recovering process has closed, the dead session's marker
    // is gone (an open holds it until its recoverers have run or it closes;
    // these tests register one that has nothing to do).
    static std::string markerGone(const Scene& s) {
        return exists(s.db + "-sessions/" + kDead) ? "the dead session's marker is left" : "";
    }
    static bool nothingElse(const std::vector<std::string>&) { return true; }

    // What no open may ever do, however it fails: lose a committed,
    // referenced file object or its file.
    std::string committedWhole(const Scene& s) {
        std::string faults;
        for (const char* n : {"keep_deadbeef_1.txt", "also_deadbeef_5.txt"})
            if (!exists(s.vol + "/" + n)) faults += std::string(n) + " is gone; ";
        if (read(s.vol + "/also_deadbeef_5.txt") != "also") faults += "a referenced file changed; ";
        if (pt::query_rows("SELECT puid FROM IxarFile WHERE file_name <> 'lost_deadbeef_2.txt'", {}).size() != 2)
            faults += "a referenced file object is gone; ";
        return faults;
    }
};

}  // namespace

TEST_F(FileRecovery, AnOpenRecoversWhatADeadSessionLeft) {
    Scene s = build("clean");
    ASSERT_EQ(0, POM_open_database(s.db.c_str()));
    EXPECT_EQ("", recovered(s));
    EXPECT_EQ(0, POM_close_database());
    // No recoverer ran for the names made outside the volumes: the marker
    // stays for a process that has one, marked as done with the volumes.
    EXPECT_EQ("v", read(s.db + "-sessions/" + kDead));
    SS_register_file_recoverer(nothingElse);
    ASSERT_EQ(0, POM_open_database(s.db.c_str()));
    EXPECT_EQ("", recovered(s));
    EXPECT_EQ(0, POM_close_database());
    EXPECT_EQ("", markerGone(s));
    EXPECT_FALSE(exists(s.db + "-sessions"));
}

// Each platform call (failing with a code, or throwing) and each SQLite
// step of the recovering open failing in turn: the committed data stays
// whole, and a clean open afterwards finishes the recovery.
TEST_F(FileRecovery, EachFailureOfTheRecoveringOpenLeavesTheRestForTheNext) {
    setenv("POM_SYNCHRONOUS", "NORMAL", 1);  // many scenes to build: no fsync per commit
    Scene probe = build("probe");
    long calls0 = pt::all_calls();
    pt::clear_sqlite_faults();
    ASSERT_EQ(0, POM_open_database(probe.db.c_str()));
    const long calls = pt::all_calls() - calls0;
    const long steps = pt::sqlite_steps();
    ASSERT_EQ("", recovered(probe));
    POM_close_database();
    const char* all = std::getenv("DORVAT_SWEEP_ALL");
    struct Family {
        const char* name;
        long points;
    } families[] = {{"call-code", calls}, {"call-throw", calls}, {"sqlite-step", steps}};
    for (const Family& f : families) {
        long stride = all && *all == '1' ? 1 : (f.points + 19) / 20;
        for (long p = 1; p <= f.points; p += stride) {
            SCOPED_TRACE(std::string(f.name) + " point " + std::to_string(p));
            Scene s = build(std::string(f.name) + "-" + std::to_string(p));
            SS_register_file_recoverer(nothingElse);
            pt::clear_faults();
            pt::clear_sqlite_faults();
            if (std::string(f.name) == "call-code") pt::inject_any(static_cast<int>(p), pt::Fail::Code);
            else if (std::string(f.name) == "call-throw") pt::inject_any(static_cast<int>(p), pt::Fail::Throw);
            else pt::fail_sqlite_step(static_cast<int>(p));
            int rc = -1;
            try {
                rc = POM_open_database(s.db.c_str());
            } catch (...) {
                rc = -2;
            }
            pt::clear_faults();
            pt::clear_sqlite_faults();
            if (rc == 0) {
                EXPECT_EQ("", committedWhole(s));
            }
            POM_close_database();
            ERROR_store_clear();
            ASSERT_EQ(0, POM_open_database(s.db.c_str()));
            EXPECT_EQ("", recovered(s));
            POM_close_database();
            EXPECT_EQ("", markerGone(s));
        }
    }
    unsetenv("POM_SYNCHRONOUS");
}

// A live session's names are never touched: a second process holds a
// session (a new file object's file and a temporary in the volume) while
// this one opens; its files stay, and its own close removes the unsaved
// object's file.
TEST_F(FileRecovery, ALiveSessionsFilesAreNeverTouched) {
    Scene s = build("live");
    SS_register_file_recoverer(nothingElse);
    std::string ready = s.dir + "/ready", go = s.dir + "/go";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child works on the database as a process of its own would.
        pt::reset();
        int rc = 0;
        if (POM_open_database(s.db.c_str()) != 0) _exit(10);
        IxarFile* f = nullptr;
        if (!IxarFile::createInstance(4096, "draft.txt", &f).ok()) _exit(11);
        std::unique_ptr<char[]> name(f->fileName());
        std::string tmp = s.vol + "/.ixar-tmp-" + std::string(name.get()).substr(6, 8) + "-Zz99Yy";
        write(tmp, "being written");
        write(ready, std::string(name.get()) + "\n" + tmp);
        for (int i = 0; i < 1000 && !exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!exists(f->pathName()) || !exists(tmp)) rc = 12;
        ::unlink(tmp.c_str());
        POM_close_database();
        _exit(rc);
    }
    for (int i = 0; i < 1000 && !exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string written = read(ready);
    std::string draft = written.substr(0, written.find('\n'));
    std::string tmp = written.substr(written.find('\n') + 1);
    ASSERT_EQ(0, POM_open_database(s.db.c_str()));  // recovers the dead session only
    EXPECT_TRUE(exists(s.vol + "/" + draft));
    EXPECT_TRUE(exists(tmp));
    EXPECT_FALSE(exists(s.vol + "/gone_deadbeef_3.txt"));
    write(go, "");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's close took its unsaved object's file away.
    EXPECT_FALSE(exists(s.vol + "/" + draft));
    EXPECT_EQ("", recovered(s));
    POM_close_database();
    // The child, which has no recoverer, held the dead session's marker from
    // its open to its close: the next open of a process with one finishes.
    ASSERT_EQ(0, POM_open_database(s.db.c_str()));
    POM_close_database();
    EXPECT_EQ("", markerGone(s));
}

// The recoverers registered for names made outside the volumes run once for
// the dead sessions, with their tokens, while their markers are held: at
// the open when registered before it, else at their registration. One that
// answers "not done" leaves the marker for the next open, which runs it again.
namespace {
std::vector<std::vector<std::string>> recoveredFor;
bool recoveredAnswer = true;
bool noteRecovery(const std::vector<std::string>& tokens) {
    recoveredFor.push_back(tokens);
    return recoveredAnswer;
}
}  // namespace

TEST_F(FileRecovery, RegisteredRecoverersRunForTheDeadSessionsOnce) {
    const std::vector<std::vector<std::string>> once{{kDead}};
    struct Case {
        const char* name;
        bool registeredBeforeOpen;
        bool answer;
    } cases[] = {{"before", true, true}, {"after", false, true}, {"failing", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = build(c.name);
        pt::reset();  // drops the registrations
        recoveredFor.clear();
        recoveredAnswer = c.answer;
        if (c.registeredBeforeOpen) SS_register_file_recoverer(noteRecovery);
        ASSERT_EQ(0, POM_open_database(s.db.c_str()));
        EXPECT_EQ("", recovered(s));
        if (!c.registeredBeforeOpen) {
            EXPECT_TRUE(recoveredFor.empty());
            EXPECT_TRUE(exists(s.db + "-sessions/" + kDead));  // held for the recoverer
            SS_register_file_recoverer(noteRecovery);
        }
        SS_register_file_recoverer(noteRecovery);  // a second registration does nothing
        EXPECT_EQ(once, recoveredFor);
        EXPECT_EQ(c.answer, !exists(s.db + "-sessions/" + kDead));
        POM_close_database();
        if (!c.answer) {
            // The next open tries again, and then it is done.
            recoveredAnswer = true;
            ASSERT_EQ(0, POM_open_database(s.db.c_str()));
            EXPECT_EQ(2u, recoveredFor.size());
            POM_close_database();
        }
        EXPECT_EQ("", markerGone(s));
    }
    pt::reset();
}

// A session that starts making files while another process's close is
// recovering keeps them: here a second process makes its marker, imports a
// file and commits it just before the closing process lists the volume
// (marker scanned and committed names read before the listing, that file
// was taken for a dead session's leftover and removed).
TEST_F(FileRecovery, ASessionStartedDuringAnotherClosesRecoveryKeepsItsFiles) {
    std::string dir = dir_ + "/late", db = dir + "/test.db", vol = dir + "/vol";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    ASSERT_EQ(0, pt::open_fresh_database(db));
    ASSERT_NE(NULLTAG, pt::make_volume(vol));
    std::string src = dir + "/src";
    write(src, "content");
    tag_t mine = NULLTAG;
    ASSERT_EQ(0, IMF_import_file(src.c_str(), "mine.txt", 4096, &mine));  // this session's marker
    const std::string go = dir + "/go", done = dir + "/done", end = dir + "/end";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        pt::reset();
        if (POM_open_database(db.c_str()) != 0) _exit(10);
        for (int i = 0; i < 2000 && !exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tag_t late = NULLTAG;
        if (IMF_import_file(src.c_str(), "late.txt", 4096, &late) != 0) _exit(11);
        IxarFile* f = nullptr;
        if (!Tag(late).object<IxarFile>("IxarFile", &f).ok()) _exit(12);
        write(done, f->pathName());
        for (int i = 0; i < 2000 && !exists(end); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        POM_close_database();
        _exit(0);
    }
    pt::before_volume_listing([&]() {
        if (exists(go)) return;
        write(go, "");
        for (int i = 0; i < 2000 && !exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(0, POM_close_database());
    pt::before_volume_listing(nullptr);
    std::string late = read(done);
    ASSERT_FALSE(late.empty());
    EXPECT_TRUE(exists(late)) << late << " was removed by another process's close";
    write(end, "");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Another process that opens the database between this session's making of
// its marker and its locking of it takes the unlocked marker for a dead
// session's. Whether it then removes the marker (a recoverer ran) or marks
// it recovered, the session must not go on with it: every other close would
// count the session as over and remove the files it makes.
TEST_F(FileRecovery, AMarkerRecoveredBeforeItsLockIsNotTheSessions) {
    for (bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "marker removed" : "marker marked recovered");
        std::string dir = dir_ + (removed ? "/taken" : "/marked"), db = dir + "/test.db", vol = dir + "/vol";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        ASSERT_EQ(0, pt::open_fresh_database(db));
        ASSERT_NE(NULLTAG, pt::make_volume(vol));
        std::string src = dir + "/src";
        write(src, "content");
        // Opens and closes the database in a second process (that makes a
        // file of its own when `makes`: its close then recovers its session).
        auto openAndClose = [&](bool makes) {
            std::fflush(nullptr);
            pid_t child = fork();
            if (child == 0) {
                pt::reset();
                if (POM_open_database(db.c_str()) != 0) _exit(10);
                if (removed) SS_register_file_recoverer(nothingElse);
                tag_t other = NULLTAG;
                if (makes && IMF_import_file(src.c_str(), "other.txt", 4096, &other) != 0) _exit(11);
                POM_close_database();
                _exit(0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        };
        bool once = false;
        pt::before_marker_lock([&]() {
            if (once) return;
            once = true;
            openAndClose(false);
        });
        IxarFile* f = nullptr;  // unsaved: its file is this live session's alone
        ASSERT_TRUE(IxarFile::createInstance(4096, "draft.txt", &f).ok());
        pt::before_marker_lock(nullptr);
        ASSERT_TRUE(once);
        const std::string token = SS_file_session_token();
        // (Looked at without opening it: closing a second descriptor of the
        // marker would drop this process's lock.)
        struct stat marker;
        if (::stat((db + "-sessions/" + token).c_str(), &marker) != 0) ADD_FAILURE() << "the session's marker is not listed";
        else EXPECT_EQ(0, marker.st_size) << "the session's marker reads as recovered";
        // Another process's open and close leaves this live session's
        // uncommitted file alone.
        std::string path = f->pathName();
        openAndClose(true);
        EXPECT_TRUE(exists(path)) << path << " was removed by another process";
        EXPECT_EQ(0, POM_close_database());
        pt::reset();
    }
}
