/*
 * Exercises a revision anchor, an ordered chain of version tags kept in a database: its numbering,
 * its purge of old versions, its searches, and the named anchor derived from it. A fixture builds
 * saved versions and chains, and the tests compare what the anchor object holds with the rows
 * stored for it. Functions in pt inject failures, simulate other sites and lock holders, and
 * record log lines and calls, while ChainVersion records the deletions asked for. Tests that need
 * a real second process start this same binary again, steered by environment variables, and read
 * its exit code and its output file.
 */
#include "anchor_support.h"

#include "ae/namedrevisionanchor.h"
#include "platform/collections.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/sites.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using aetest::ChainVersion;
using Tags = std::vector<tag_t>;

// The fixture works on process-wide state as well as on its database: ChainVersion's static
// members, the error store, the checking level and the pt recorders. What one test leaves there is
// visible to the next unless SetUp resets it.
class Anchor : public aetest::Database {
protected:
    void SetUp() override {
        // The purge's trace lines are checked: the debug switch is read once
        // per process, at the start-up.
        setenv("QV_DATASET_DEBUG", "yes", 1);
        aetest::Database::SetUp();
        ChainVersion::install();
        // Both lists are static and outlive a test. A fatal assertion can end a test before it
        // empties the refused list itself, and the next test's deletions would then be refused.
        ChainVersion::destroyCalls.clear();
        ChainVersion::refused.clear();
        // Tests that look for trace lines raise this to 1 and several leave it raised, so each
        // test has to start from 0.
        MACH__checking_level = 0;
        ERROR_store_clear();
        pt::clear_recorders();
    }

    // A saved, unlocked version.
    tag_t version(const std::string& name) {
        // The steps use EXPECT because a fatal gtest assertion cannot be used in a function that
        // returns a value. A failed step is reported, yet the helper carries on and still returns
        // a tag.
        ChainVersion* v = static_cast<ChainVersion*>(ChainVersion::make());
        EXPECT_EQ(status_t::OK, v->create());
        EXPECT_EQ(status_t::OK, v->initialize(name.c_str(), nullptr));
        EXPECT_EQ(status_t::OK, v->save());
        EXPECT_EQ(status_t::OK, v->unlock());
        return v->tag();
    }

    // A saved, unlocked anchor holding version 0 and `older` older versions.
    RevisionAnchor* chain(int older, Tags* versions, int keepLimit = 3) {
        RevisionAnchor* a = nullptr;
        EXPECT_EQ(status_t::OK, RevisionAnchor::createInstance(keepLimit, "ID-1", "A", &a));
        if (!a) return nullptr;
        // The loop includes the upper bound, so the chain holds older + 1 entries: chain(3)
        // appends v0 to v3 and the highest revision becomes 3. The names matter too, since some
        // tests look for text such as [v1] in the log.
        for (int i = 0; i <= older; ++i) {
            tag_t v = version("v" + std::to_string(i));
            versions->push_back(v);
            EXPECT_EQ(status_t::OK, a->append(v));
        }
        EXPECT_EQ(status_t::OK, a->save());
        EXPECT_EQ(status_t::OK, a->unlock());
        // This is a single static slot, so it refers to the chain built last. A test that builds a
        // second chain moves it.
        ChainVersion::anchor = a->tag();
        return a;
    }

    static Tags elements(RevisionAnchor* a) {
        // Counts with unsafeSize because size can re-read an unlocked anchor, which would change
        // the very list being checked.
        Tags out;
        for (int i = 0; i < a->unsafeSize(); ++i) out.push_back(a->at(i));
        return out;
    }

    // The saved chain, read from the database.
    std::vector<std::string> savedChain(RevisionAnchor* a) {
        // Reads the table directly, so a change made only in the anchor object does not show up
        // here. Without ORDER BY pseq the rows could come back in any order and the comparison
        // with the chain would mean nothing.
        auto list = pt::query_rows("SELECT pvalu_0 FROM RevisionAnchor_revisions WHERE puid = ? ORDER BY pseq",
                                   {std::to_string(pt::uid_of(a->tag()))});
        std::vector<std::string> out;
        for (auto& row : list) out.push_back(row.at(0));
        return out;
    }
    static std::vector<std::string> uids(const Tags& tags) {
        // Turns tags into uid text, the form in which savedChain returns the rows, so the two can
        // be compared directly.
        std::vector<std::string> out;
        for (tag_t t : tags) out.push_back(std::to_string(pt::uid_of(t)));
        return out;
    }

    static bool logged(const std::string& text) {
        // Matches a part of a line, so callers may pass a fragment. A test that needs the whole
        // line must compare it itself.
        for (const std::string& line : pt::log_lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    static int loggedCount(const std::string& text) {
        // Counts matching lines, not occurrences: a line containing the text twice adds one.
        int n = 0;
        for (const std::string& line : pt::log_lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    // Runs a mode of the second process on this database and waits for it.
    pid_t startChild(const std::string& mode, const std::vector<std::string>& env) {
        // Flushes stdio before the fork, so that the child does not start with a copy of output
        // the parent has yet to write.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("AE_ANCHOR_DB", dbPath_.c_str(), 1);
            setenv("AE_ANCHOR_DIR", dir_.c_str(), 1);
            setenv("AE_ANCHOR_MODE", mode.c_str(), 1);
            // putenv keeps the pointer instead of copying the string. That holds here because env
            // stays alive until execv has copied the environment into the new process image.
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            // The filter confines the new process to the one test written for it; without it the
            // whole suite would run again inside the child.
            const char* argv[] = {"tests", "--gtest_filter=AnchorChild.Run", nullptr};
            // Running the binary afresh gives the child none of the parent's loaded objects, so
            // what it reports about a chain must come from the database.
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            // Reached only if execv fails. _exit avoids running the parent's exit handlers in the
            // child, and 127 reaches the parent as a non-zero result.
            _exit(127);
        }
        return pid;
    }
    // Gives the child's exit code, or -1 if it ended in another way, such as by a signal. A crash
    // therefore cannot pass for the 0 that the tests require.
    static int waitChild(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Call this only after waitChild: the child buffers its output and closes the file just before
    // it exits.
    std::vector<std::string> childOutput() {
        std::ifstream in(dir_ + "/child.out");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// ---- the second process ----

bool waitForFile(const std::string& path, int ms) {
    struct stat st;
    // Polls every 10 ms, so a limit of 20000 means up to 2000 checks, or about 20 seconds. Only
    // the file's existence counts; its content is not looked at.
    for (int waited = 0; waited < ms; waited += 10) {
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Tags travel between the processes as uid text, which is turned back into a tag here. A missing
// variable and a uid that cannot be converted both give NULLTAG.
tag_t tagOfUid(const char* var) {
    tag_t t = NULLTAG;
    const char* uid = std::getenv(var);
    if (!uid || POM_string_to_tag(uid, &t) != 0) return NULLTAG;
    return t;
}

// Walks a chain ("walk"), appends a saved version to it ("append"), or holds
// a version's lock until the first process is done ("hold").
TEST(AnchorChild, Run) {
    // A normal run of the suite does not set this variable, so the test skips itself. It uses no
    // fixture because it has to open the database of the process that started it.
    const char* db = std::getenv("AE_ANCHOR_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the revision-anchor tests";
    std::string dir = std::getenv("AE_ANCHOR_DIR");
    std::string mode = std::getenv("AE_ANCHOR_MODE");
    // The exit code is the child's verdict, as _exit bypasses gtest's own reporting. Different
    // codes separate the steps within a mode: 10 for opening the database, 11 for loading the
    // anchor, higher ones for what follows.
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(10);
    std::ofstream out(dir + "/child.out");
    int rc = 0;
    if (mode == "walk") {
        RevisionAnchor* a = nullptr;
        if (Tag(tagOfUid("AE_ANCHOR_UID")).object("RevisionAnchor", &a) != status_t::OK) _exit(11);
        out << "size " << a->size() << "\nhighest " << a->highestRevision() << "\n";
        // Forward from version 0, then back from the latest version.
        for (int i = 0; i < a->size(); ++i) out << "next " << pt::uid_of(a->at(i)) << "\n";
        int position = -1;
        // The loop body sets position before the step expression uses it. With four versions
        // position runs 3, 2, 1, 0, and at 0 the step yields NULLTAG and ends the walk after
        // version 0 has been written.
        for (tag_t t = a->latestTag(); t != NULLTAG; t = position > 0 ? a->at(position - 1) : NULLTAG) {
            if (a->index(t, &position) != status_t::OK) _exit(12);
            out << "previous " << pt::uid_of(t) << "\n";
        }
        int count = 0;
        tag_t* found = nullptr;
        // The anchor was created as ID-1 and A; searching in lower case checks in this process too
        // that case is ignored.
        if (RevisionAnchor::find("id-1", "a", &count, &found) != status_t::OK) _exit(13);
        for (int i = 0; i < count; ++i) out << "found " << pt::uid_of(found[i]) << "\n";
        SM_free(found);
    } else if (mode == "append") {
        RevisionAnchor* a = nullptr;
        POMObject* v = nullptr;
        if (Tag(tagOfUid("AE_ANCHOR_UID")).object("RevisionAnchor", &a) != status_t::OK) _exit(11);
        if (Tag(tagOfUid("AE_ANCHOR_VERSION")).object(&v) != status_t::OK) _exit(12);
        // The order is lock, append, save, unlock, and the chain of conditions stops at the first
        // failure. A failure here sets rc instead of leaving at once, so the output file is still
        // closed below.
        if (a->lock(0) != status_t::OK || a->append(v->tag()) != status_t::OK || a->save() != status_t::OK ||
            a->unlock() != status_t::OK)
            rc = 13;
    } else if (mode == "hold") {
        POMObject* v = nullptr;
        // The lock must be held before the ready file appears, because the first process starts
        // its purge as soon as it sees that file.
        if (Tag(tagOfUid("AE_ANCHOR_VERSION")).object(&v) != status_t::OK || v->lock(0) != status_t::OK) _exit(12);
        { std::ofstream ready(dir + "/ready"); }
        // The lock is not released by a call here: it has to last until the first process reports
        // that its purge is over. The time limit keeps this process from waiting for good if that
        // report never comes.
        if (!waitForFile(dir + "/done", 20000)) rc = 14;
    }
    // _exit runs no destructors, so without this close the lines still buffered in the stream
    // would be lost.
    out.close();
    std::fflush(nullptr);
    _exit(rc);
}

// ---- the chain ----

TEST_F(Anchor, ANewAnchorHoldsAnEmptyChain) {
    RevisionAnchor* a = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-7", "B", &a));
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->isNew());
    EXPECT_EQ(0, a->size());
    // An empty chain reports -1, so that the first version appended gets number 0.
    EXPECT_EQ(-1, a->highestRevision());
    EXPECT_EQ(3, a->keepLimit().getValue());
    EXPECT_EQ(NULLTAG, a->latestTag());
    EXPECT_EQ(nullptr, a->latestObject());
    EXPECT_EQ(nullptr, a->latestNoRefresh());
    String id, rev;
    ASSERT_EQ(status_t::OK, a->askDatasetId(id));
    ASSERT_EQ(status_t::OK, a->askDatasetRev(rev));
    EXPECT_STREQ("ID-7", id.chars());
    EXPECT_STREQ("B", rev.chars());
    EXPECT_FALSE(a->areYouA("NamedRevisionAnchor"));
    EXPECT_TRUE(a->areYouA("RevisionAnchor"));
    // Class names are compared with regard to case, unlike the identifiers and revisions given to
    // find.
    EXPECT_FALSE(a->areYouA("revisionanchor"));
}

TEST_F(Anchor, ACreationThatCannotInitialiseLeavesNoAnchorBehind) {
    pt::inject("POMInteger::assign", 1, pt::Fail::Code, 26003);
    // The pointer starts as a non-null dummy, so the check below proves that a failed creation
    // sets it to null and does not merely leave it alone.
    RevisionAnchor* a = reinterpret_cast<RevisionAnchor*>(1);
    EXPECT_EQ(status_t::NOT_OK, RevisionAnchor::createInstance(3, "ID-7", "B", &a));
    EXPECT_EQ(nullptr, a);
    pt::clear_faults();
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-7", "B", &a));
    ASSERT_EQ(status_t::OK, a->save());
    TagList extent;
    ASSERT_EQ(status_t::OK, POMObject::extent("RevisionAnchor", extent));
    // One anchor in the extent means that only the second creation left something behind; a
    // leftover of the failed one would make it two.
    EXPECT_EQ(1, extent.size());
}

TEST_F(Anchor, AppendInsertAndRemoveKeepTheOrderAndTheHighestRevision) {
    RevisionAnchor* a = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, nullptr, nullptr, &a));
    tag_t v0 = version("v0"), r1 = version("r1"), r2 = version("r2"), x = version("x"), y = version("y");
    ASSERT_EQ(status_t::OK, a->append(v0));
    EXPECT_EQ(0, a->highestRevision());
    // Version 0 alone is the latest version.
    EXPECT_EQ(v0, a->latestTag());
    ASSERT_NE(nullptr, a->latestObject());
    EXPECT_EQ(v0, a->latestObject()->tag());
    ASSERT_EQ(status_t::OK, a->append(r1));
    ASSERT_EQ(status_t::OK, a->append(r2));
    EXPECT_EQ(2, a->highestRevision());

    // Below the end: an insertion before element 1, the highest revision stays.
    ASSERT_EQ(status_t::OK, a->insert(x, 1));
    EXPECT_EQ((Tags{v0, x, r1, r2}), elements(a));
    EXPECT_EQ(2, a->highestRevision());
    // At the end: an append.
    ASSERT_EQ(status_t::OK, a->insert(y, a->size()));
    EXPECT_EQ((Tags{v0, x, r1, r2, y}), elements(a));
    // The chain now has five elements but the highest revision is 3, since the insertion in the
    // middle took no number. The highest revision must therefore not be derived from the size.
    EXPECT_EQ(3, a->highestRevision());
    EXPECT_EQ(y, a->latestTag());

    int position = -1;
    ASSERT_EQ(status_t::OK, a->index(r2, &position));
    EXPECT_EQ(3, position);
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, a->index(version("stranger"), &position));
    EXPECT_EQ(7006, ERROR_store_ask_last_ifail());

    // Removal is tried through both overloads, first by tag and then by object.
    ASSERT_EQ(status_t::OK, a->remove(x));
    POMObject* object = nullptr;
    ASSERT_EQ(status_t::OK, Tag(y).object(&object));
    ASSERT_EQ(status_t::OK, a->remove(static_cast<POMAppObject*>(object)));
    EXPECT_EQ((Tags{v0, r1, r2}), elements(a));
    // Removing y, which had number 3, does not lower the highest revision, so a number once given
    // is not handed out again by the next append.
    EXPECT_EQ(3, a->highestRevision());
    EXPECT_EQ(status_t::NOT_OK, a->remove(x));
    EXPECT_EQ(7006, ERROR_store_ask_last_ifail());
    // Valid positions are now 0 to 2; one past the end gives NULLTAG.
    EXPECT_EQ(NULLTAG, a->at(3));

    // Re-initialising starts the numbering again and keeps the list.
    ASSERT_EQ(status_t::OK, a->initialize(5, nullptr, nullptr));
    EXPECT_EQ(-1, a->highestRevision());
    EXPECT_EQ(3, a->unsafeSize());
}

TEST_F(Anchor, AnAppendWhoseNumberCannotBeStoredLeavesTheChainAsItWas) {
    RevisionAnchor* a = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, nullptr, nullptr, &a));
    tag_t v0 = version("v0"), r1 = version("r1");
    ASSERT_EQ(status_t::OK, a->append(v0));
    // Injected after v0 has been appended, so that it hits the append of r1. An append changes
    // both the list and the highest revision, and a failure in storing the number must leave
    // neither changed.
    pt::inject("POMInteger::assign", 1, pt::Fail::Code, 26003);
    EXPECT_EQ(status_t::NOT_OK, a->append(r1));
    EXPECT_EQ((Tags{v0}), elements(a));
    EXPECT_EQ(0, a->highestRevision());
}

TEST_F(Anchor, AChainIsWalkedAlikeHereAndInASecondProcess) {
    Tags v;
    RevisionAnchor* a = chain(3, &v);
    ASSERT_NE(nullptr, a);
    // Here: forward through at, back through index, from the latest.
    EXPECT_EQ(4, a->size());
    EXPECT_EQ(v[0], a->at(0));
    EXPECT_EQ(v[3], a->latestTag());
    Tags back;
    int position = -1;
    for (tag_t t = a->latestTag(); t != NULLTAG; t = position > 0 ? a->at(position - 1) : NULLTAG) {
        ASSERT_EQ(status_t::OK, a->index(t, &position));
        back.push_back(t);
    }
    EXPECT_EQ((Tags{v[3], v[2], v[1], v[0]}), back);
    // The walks above used the loaded object; this compares the same order with the stored rows.
    EXPECT_EQ(uids(v), savedChain(a));

    pid_t child = startChild("walk", {"AE_ANCHOR_UID=" + std::to_string(pt::uid_of(a->tag()))});
    // The child must have finished before its output is read, and its exit code shows whether each
    // step of its walk succeeded.
    ASSERT_EQ(0, waitChild(child));
    std::vector<std::string> expected{"size 4", "highest 3"};
    for (tag_t t : v) expected.push_back("next " + std::to_string(pt::uid_of(t)));
    for (auto it = v.rbegin(); it != v.rend(); ++it) expected.push_back("previous " + std::to_string(pt::uid_of(*it)));
    // The output is compared as a whole, so the search in the child must find this anchor and no
    // other.
    expected.push_back("found " + std::to_string(pt::uid_of(a->tag())));
    EXPECT_EQ(expected, childOutput());
}

TEST_F(Anchor, SizeCountsWhatAnotherProcessSavedUnsafeSizeDoesNot) {
    Tags v;
    RevisionAnchor* a = chain(1, &v);
    ASSERT_NE(nullptr, a);
    tag_t added = version("from the other process");
    pid_t child = startChild("append", {"AE_ANCHOR_UID=" + std::to_string(pt::uid_of(a->tag())),
                                        "AE_ANCHOR_VERSION=" + std::to_string(pt::uid_of(added))});
    ASSERT_EQ(0, waitChild(child));
    // The unrefreshed reads must come first. The call to size below re-reads the unlocked anchor,
    // after which the object would hold the third version and the difference would be gone.
    EXPECT_EQ(2, a->unsafeSize());
    EXPECT_EQ(v[1], a->latestNoRefresh()->tag());
    EXPECT_EQ(3, a->size());
    EXPECT_EQ(added, a->latestTag());
    EXPECT_EQ(2, a->highestRevision());
    // A locked anchor is not re-read: what it holds is the caller's.
    ASSERT_EQ(status_t::OK, a->lock(0));
    // The removal is not saved, so the database still lists three versions. A size of 2 shows that
    // the locked anchor kept its own list; a re-read would have brought back 3.
    ASSERT_EQ(status_t::OK, a->remove(added));
    EXPECT_EQ(2, a->size());
}

TEST_F(Anchor, AppendToAnAnchorOfAnotherSiteIsRefusedWith515193) {
    Tags v;
    RevisionAnchor* a = chain(1, &v);
    ASSERT_NE(nullptr, a);
    RevisionAnchor* empty = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, nullptr, nullptr, &empty));
    ASSERT_EQ(status_t::OK, empty->save());
    // The formula always yields an id other than the local one: a local id of 5 gives 22, and so
    // does 8000005.
    tag_t site = pt::add_site("elsewhere", pt::local_site_id() % 8000000 + 17);
    ASSERT_NE(NULLTAG, site);
    ASSERT_EQ(0, pt::make_foreign(a->tag(), site));
    ASSERT_EQ(0, pt::make_foreign(empty->tag(), site));
    ERROR_store_clear();

    struct Case {
        RevisionAnchor* anchor;
        const char* shown;  // the latest version's name, else the class name
    } cases[] = {{a, "v1"}, {empty, "RevisionAnchor"}};
    for (const Case& c : cases) {
        // Both values are taken before the refused append to prove that it changes nothing: 2 and
        // 1 for the filled anchor, 0 and -1 for the empty one.
        int before = c.anchor->unsafeSize(), highest = c.anchor->highestRevision();
        ERROR_store_clear();
        EXPECT_EQ(status_t::NOT_OK, c.anchor->append(version("refused")));
        ASSERT_FALSE(pt::errors().empty());
        EXPECT_EQ(515193, pt::errors().back().code);
        EXPECT_EQ(3, pt::errors().back().severity);
        EXPECT_EQ(std::vector<std::string>{c.shown}, pt::errors().back().texts);
        EXPECT_EQ(before, c.anchor->unsafeSize());
        EXPECT_EQ(highest, c.anchor->highestRevision());
    }
    // A replica made modifiable here takes the version.
    pt::set_replica_modifiable(a->tag(), true);
    EXPECT_EQ(status_t::OK, a->append(version("taken")));
}

// ---- the purge ----

struct VictimCase {
    const char* what;
    // Counts the versions after version 0, so the chain holds one more than this.
    int older;
    int saveCount;
    std::vector<int> deleted;  // positions in the original chain
    // Whether the anchor is still locked when makeRoom returns. In the cases below it is locked as
    // soon as the older versions reach the limit, even if none has to go.
    bool anchorLocked;
};

// gtest finds this function through the namespace of VictimCase and prints the description in
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const VictimCase& c, std::ostream* os) { *os << c.what; }

class Purge : public Anchor, public ::testing::WithParamInterface<VictimCase> {};

TEST_P(Purge, DeletesTheOldestOlderVersionsBeyondTheLimit) {
    const VictimCase& c = GetParam();
    Tags v;
    RevisionAnchor* a = chain(c.older, &v);
    ASSERT_NE(nullptr, a);
    MACH__checking_level = 1;
    ChainVersion::destroyCalls.clear();
    ASSERT_EQ(status_t::OK, a->makeRoom(c.saveCount, NULLTAG));
    Tags expectedDeleted, kept;
    // Victims are taken from position 1 upwards, and their number is older minus the larger of
    // saveCount and 1. Five older versions with a limit of 2 lose 5 - 2 = 3, at positions 1, 2 and
    // 3, while version 0 stays.
    for (int i : c.deleted) expectedDeleted.push_back(v[static_cast<size_t>(i)]);
    for (tag_t t : v)
        if (std::find(expectedDeleted.begin(), expectedDeleted.end(), t) == expectedDeleted.end()) kept.push_back(t);
    // The comparison includes the order, so the oldest victim must be deleted first.
    EXPECT_EQ(expectedDeleted, ChainVersion::destroyCalls);
    EXPECT_EQ(uids(kept), savedChain(a));
    EXPECT_EQ(c.anchorLocked, a->isLocked());
    EXPECT_EQ(c.older, a->highestRevision());
    // The traced count includes version 0, hence older + 1: six for five older versions. The
    // NULLTAG argument appears as 0.
    std::string traced = "==> RevisionAnchor::makeRoom(saveCount " + std::to_string(c.saveCount) +
                         ", currDataset 0), current revCount " + std::to_string(c.older + 1);
#if AE_EARLIER_BUILD
    EXPECT_FALSE(logged("RevisionAnchor::makeRoom"));
#else
    EXPECT_TRUE(logged(traced)) << traced;
    EXPECT_EQ(c.anchorLocked, logged(" auto locked RevisionAnchor " + std::to_string(a->tag())));
#endif
    for (tag_t t : expectedDeleted) EXPECT_EQ(0, pt::query_rows("SELECT puid FROM POM_object WHERE puid = ?",
                                                                {std::to_string(pt::uid_of(t))}).size());
}

INSTANTIATE_TEST_SUITE_P(
    Victims, Purge,
    ::testing::Values(VictimCase{"five older, keep two", 5, 2, {1, 2, 3}, true},
                      VictimCase{"two older, keep two: locked, nothing deleted", 2, 2, {}, true},
                      VictimCase{"one older, keep two: nothing locked", 1, 2, {}, false},
                      VictimCase{"zero counts as one", 3, 0, {1, 2}, true},
                      VictimCase{"minus five counts as one", 3, -5, {1, 2}, true}),
    [](const ::testing::TestParamInfo<VictimCase>& info) {
        // gtest accepts only letters, digits and underscores in these names and needs them to be
        // unique. "zero counts as one" becomes zero_counts_as_one; two descriptions that differ
        // only in punctuation would collide.
        std::string name = info.param.what;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(Anchor, TheVersionToSpareIsLockedForDeleteButKept) {
    Tags v;
    RevisionAnchor* a = chain(4, &v);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(status_t::OK, a->makeRoom(2, v[2]));
    // With four older versions and a limit of 2 the candidates are v1 and v2. Sparing v2 does not
    // make v3 take its place, so three older versions remain.
    EXPECT_EQ((Tags{v[1]}), ChainVersion::destroyCalls);
    EXPECT_EQ(uids({v[0], v[2], v[3], v[4]}), savedChain(a));
    POMObject* spared = nullptr;
    ASSERT_EQ(status_t::OK, Tag(v[2]).object(&spared));
    EXPECT_TRUE(spared->isLocked());
    EXPECT_TRUE(pt::holds_lock(v[2]));
}

TEST_F(Anchor, VersionsThatCannotBeLockedOrWereDeletedMeanwhileArePassedOver) {
    Tags v;
    RevisionAnchor* a = chain(5, &v);
    ASSERT_NE(nullptr, a);
    MACH__checking_level = 1;
    // v1 held by another user (the privilege does not lift it here), v2
    // deleted by someone else since this process last had it.
    pt::set_bypass_effect(false);
    pt::set_held_by_other(v[1], true);
    // Drops the loaded copy first, so that the purge has to fetch v2 again and meets its deletion.
    ASSERT_EQ(status_t::OK, Tag(v[2]).unload());
    ASSERT_EQ(0, pt::delete_behind_cache(v[2]));
    ERROR_store_clear();
    ASSERT_EQ(status_t::OK, a->makeRoom(1, NULLTAG));
    // A limit of 1 makes v1 to v4 the candidates. The two that cannot be handled neither stop the
    // purge nor leave the list, and v5 is not touched because it is the one to keep.
    EXPECT_EQ((Tags{v[3], v[4]}), ChainVersion::destroyCalls);
    EXPECT_EQ(uids({v[0], v[1], v[2], v[5]}), savedChain(a));
#if !AE_EARLIER_BUILD
    std::string lockTrace = "Ignored error code 515405 while purging: failed to lock Dataset version tag " +
                            std::to_string(v[1]) + " [v1]";
    EXPECT_TRUE(logged(lockTrace)) << lockTrace;
    // Only the failed lock on v1 is traced; the vanished v2 is passed over without such a line.
    EXPECT_EQ(1, loggedCount("Ignored error code"));
#endif
    // The dropped failures do not reach the caller.
    for (const pt::Entry& e : pt::errors()) EXPECT_NE(515177, e.code);
}

TEST_F(Anchor, AFailedDeletionGivesBackOnlyTheLockThePurgeTook) {
    Tags v;
    RevisionAnchor* a = chain(4, &v);
    ASSERT_NE(nullptr, a);
    MACH__checking_level = 1;
    // v1 was held by this process before; both deletions fail as a version
    // whose deletion is refused does.
    POMObject* heldBefore = nullptr;
    ASSERT_EQ(status_t::OK, Tag(v[1]).object(&heldBefore));
    // Taken before the purge, so the purge must tell this lock from those it takes itself and
    // leave it in place afterwards.
    ASSERT_EQ(status_t::OK, heldBefore->lock(0));
    ChainVersion::refused = {v[1], v[2]};
    ASSERT_EQ(status_t::OK, a->makeRoom(1, NULLTAG));
    ChainVersion::refused.clear();
    // The record holds attempts, refused ones included, so v1 and v2 appear although they survive.
    // It also shows that the purge goes on to v3 after two failures.
    EXPECT_EQ((Tags{v[1], v[2], v[3]}), ChainVersion::destroyCalls);
    EXPECT_EQ(uids({v[0], v[1], v[2], v[4]}), savedChain(a));
    EXPECT_TRUE(pt::holds_lock(v[1]));
    EXPECT_FALSE(pt::holds_lock(v[2]));
#if !AE_EARLIER_BUILD
    EXPECT_TRUE(logged("Ignored error code 26003 while purging: failed to delete Dataset version tag " +
                       std::to_string(v[2]) + " [v2]"));
    EXPECT_EQ(2, loggedCount("failed to delete"));
#endif
}

TEST_F(Anchor, AVersionHeldByAnotherProcessIsKept) {
    Tags v;
    RevisionAnchor* a = chain(3, &v);
    ASSERT_NE(nullptr, a);
    MACH__checking_level = 1;
    pid_t child = startChild("hold", {"AE_ANCHOR_VERSION=" + std::to_string(pt::uid_of(v[1]))});
    // Without this wait the purge could run before the child holds its lock, and v1 would be
    // deleted.
    ASSERT_TRUE(waitForFile(dir_ + "/ready", 20000));
    // The result is kept and checked later. A fatal assertion here would leave the test before the
    // done file is written, and the child would sit out its full time limit.
    status_t purged = a->makeRoom(1, NULLTAG);
    { std::ofstream done(dir_ + "/done"); }
    ASSERT_EQ(0, waitChild(child));
    EXPECT_EQ(status_t::OK, purged);
    // The bulk lock failed as a whole; each version was then taken alone.
    EXPECT_EQ((Tags{v[2]}), ChainVersion::destroyCalls);
    EXPECT_EQ(uids({v[0], v[1], v[3]}), savedChain(a));
    // The lock belongs to the child; this process must not have gained one of its own on v1.
    EXPECT_FALSE(pt::holds_lock(v[1]));
#if !AE_EARLIER_BUILD
    EXPECT_TRUE(logged("failed to lock Dataset version tag " + std::to_string(v[1]) + " [v1]"));
#endif
}

TEST_F(Anchor, TheAnchorLockFallsBackToAModifyLockOnlyFor51010) {
    struct Case {
        int code;
        status_t result;
        bool locked;
    } cases[] = {{51010, status_t::OK, true}, {515405, status_t::NOT_OK, false}};
    for (const Case& c : cases) {
        Tags v;
        RevisionAnchor* a = chain(3, &v);
        ASSERT_NE(nullptr, a);
        ChainVersion::destroyCalls.clear();
        ERROR_store_clear();
        // The fault is tied to the anchor's tag, so locking the versions for deletion is not
        // affected.
        pt::inject("lockForDelete", 1, pt::Fail::Code, c.code, false, a->tag());
        EXPECT_EQ(c.result, a->makeRoom(1, NULLTAG)) << c.code;
        EXPECT_EQ(c.locked, a->isLocked()) << c.code;
        if (c.result == status_t::OK) {
            EXPECT_EQ((Tags{v[1], v[2]}), ChainVersion::destroyCalls);
            // When the fallback succeeds, the first error must be gone from the store, or the
            // caller would see a failure after an OK result.
            for (const pt::Entry& e : pt::errors()) EXPECT_NE(51010, e.code);
        } else {
            EXPECT_TRUE(ChainVersion::destroyCalls.empty());
            // The reason stays for the caller.
            EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        }
        // Clears the faults between rounds, so that nothing set up for one case can reach the
        // next.
        pt::clear_faults();
    }
}

TEST_F(Anchor, AVersionThatCannotBeLoadedForAnotherReasonFailsThePurge) {
    Tags v;
    RevisionAnchor* a = chain(3, &v);
    ASSERT_NE(nullptr, a);
    // Without the bulk refresh the versions are loaded one by one.
    pt::inject("POM_refresh_instances", 1, pt::Fail::Code, 26003);
    pt::inject("Tag::object", 1, pt::Fail::Code, 515408, false, v[1]);
    EXPECT_EQ(status_t::NOT_OK, a->makeRoom(1, NULLTAG));
    EXPECT_EQ(515408, ERROR_store_ask_last_ifail());
    // A limit of 1 makes v1 and v2 the candidates. Only v1 fails to load, yet v2 is not deleted
    // either, so the failure ends the purge before its first deletion. This differs from a failed
    // lock, which is passed over.
    EXPECT_TRUE(ChainVersion::destroyCalls.empty());
    // The privilege granted for the purge was given back.
    EXPECT_FALSE(pt::bypass_held());
}

TEST_F(Anchor, ThePurgeRunsUnderTheBypassPrivilege) {
    Tags v;
    RevisionAnchor* a = chain(2, &v);
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(status_t::OK, a->purge());
    std::vector<std::string> calls;
    for (const pt::BypassCall& c : pt::bypass_calls()) calls.push_back(c.call);
    EXPECT_EQ((std::vector<std::string>{"query", "grant", "revoke"}), calls);
    EXPECT_FALSE(pt::bypass_held());
    // The anchor has the fixture's default limit of 3 and holds three versions. The purge deletes
    // v1, leaving v0 and the latest.
    EXPECT_EQ((Tags{v[1]}), ChainVersion::destroyCalls);
}

TEST_F(Anchor, TheBypassGuardRevokesOnlyWhatItGranted) {
    struct Case {
        const char* what;
        // Also the state expected afterwards: a privilege held before the purge must survive it,
        // and one not held must not remain.
        bool heldBefore;
        const char* failing;  // the privilege call that fails, or null
        // Expected calls in order. Only a granted privilege is revoked, so none of these cases
        // ends in a revoke, and after a refused query no grant is tried.
        std::vector<std::string> calls;
        const char* logLine;
    } cases[] = {
        {"already held", true, nullptr, {"query"}, "granted bypass"},
        {"grant refused", false, "loginUser::grantByPassPrivilege", {"query", "grant"},
         "Error 4711: failed to grant bypass"},
        {"query refused", false, "loginUser::isByPassPrivilege", {"query"}, "Error 4711: failed to grant bypass"},
    };
    for (const Case& c : cases) {
        Tags v;
        RevisionAnchor* a = chain(2, &v);
        ASSERT_NE(nullptr, a);
        ChainVersion::destroyCalls.clear();
        pt::set_bypass(c.heldBefore);
        if (c.failing) pt::inject(c.failing, 1, pt::Fail::Code, 4711);
        pt::clear_recorders();
        // Remembers how many calls are already recorded, so that only those made by the purge
        // below are compared.
        size_t seen = pt::bypass_calls().size();
        MACH__checking_level = 1;
        // The purge runs on whether or not the privilege could be had.
        EXPECT_EQ(status_t::OK, a->purge()) << c.what;
        MACH__checking_level = 0;
        EXPECT_EQ((Tags{v[1]}), ChainVersion::destroyCalls) << c.what;
        std::vector<std::string> calls;
        std::vector<pt::BypassCall> made = pt::bypass_calls();
        for (size_t i = seen; i < made.size(); ++i) calls.push_back(made[i].call);
        EXPECT_EQ(c.calls, calls) << c.what;
        EXPECT_EQ(c.heldBefore, pt::bypass_held()) << c.what;
        bool exact = false;
        // Compares whole lines, since logged would also accept a longer line that merely contains
        // the text.
        for (const std::string& line : pt::log_lines()) exact = exact || line == c.logLine;
#if AE_EARLIER_BUILD
        EXPECT_FALSE(exact) << c.what;
#else
        EXPECT_TRUE(exact) << c.what;
#endif
        pt::clear_faults();
    }
}

#if !AE_EARLIER_BUILD
TEST_F(Anchor, TheLocalPurgeTouchesOnlyVersionsMadeHere) {
    Tags v;
    RevisionAnchor* a = chain(5, &v);
    ASSERT_NE(nullptr, a);
    tag_t site = pt::add_site("elsewhere", pt::local_site_id() % 8000000 + 17);
    for (int i : {0, 1, 2}) ASSERT_EQ(0, pt::make_foreign(v[static_cast<size_t>(i)], site));
    ERROR_store_clear();
    ASSERT_EQ(status_t::OK, a->makeRoomLocalVersions(1, NULLTAG));
    // Versions 0 to 2 now belong to another site. Of the local v3, v4 and v5 the limit of 1 keeps
    // the latest, so v3 and v4 go while v1 and v2 stay although they are older.
    EXPECT_EQ((Tags{v[3], v[4]}), ChainVersion::destroyCalls);
    EXPECT_TRUE(a->isLocked());

    // Version 0 is never a candidate, even when it is local.
    Tags w;
    RevisionAnchor* b = chain(2, &w);
    ASSERT_NE(nullptr, b);
    ChainVersion::destroyCalls.clear();
    ASSERT_EQ(status_t::OK, b->makeRoomLocalVersions(1, NULLTAG));
    EXPECT_EQ((Tags{w[1]}), ChainVersion::destroyCalls);
}
#endif

// ---- the search by identifier and revision ----

TEST_F(Anchor, FindSearchesByIdentifierRevisionOrBothIgnoringCase) {
    RevisionAnchor *a1 = nullptr, *a2 = nullptr, *b = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-1", "A", &a1));
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-1", "B", &a2));
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-2", "A", &b));
    for (RevisionAnchor* x : {a1, a2, b}) ASSERT_EQ(status_t::OK, x->save());

    struct Case {
        // A null identifier or revision leaves that part out of the search; it does not match
        // anchors with an empty value.
        const char* id;
        const char* rev;
        Tags found;
    } cases[] = {{"ID-1", "A", {a1->tag()}},
                 {"id-1", nullptr, {a1->tag(), a2->tag()}},  // after both: the identifier alone
                 {nullptr, "a", {a1->tag(), b->tag()}},
                 {"ID-2", "B", {}},
                 {"nobody", nullptr, {}}};
    for (const Case& c : cases) {
        int count = -1;
        // The count of -1 and the dummy pointer show that find sets both results even when nothing
        // matches: 0 and null.
        tag_t* tags = reinterpret_cast<tag_t*>(1);
        ASSERT_EQ(status_t::OK, RevisionAnchor::find(c.id, c.rev, &count, &tags));
        EXPECT_EQ(c.found, Tags(tags, tags + count)) << (c.id ? c.id : "-") << "/" << (c.rev ? c.rev : "-");
        if (count == 0) {
            EXPECT_EQ(nullptr, tags);
        }
        // The array belongs to the caller and is freed in each round.
        SM_free(tags);
    }
    // The case rule of the process is left as it was.
    EXPECT_EQ(0, QueryPrefsWindow::ignoreCaseWhenSearch());
}

TEST_F(Anchor, ARollbackMakesFindCreateItsSearchesAgain) {
    RevisionAnchor* a = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(3, "ID-1", "A", &a));
    ASSERT_EQ(status_t::OK, a->save());
    int mark = 0;
    // The mark is placed after the anchor is saved and before the first search, so the rollback
    // undoes the searches but leaves the anchor to be found.
    ASSERT_EQ(0, POM_place_markpoint(&mark));
    int creates = pt::calls("Enquiry::create");
    int count = 0;
    tag_t* tags = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::find("ID-1", "A", &count, &tags));
    SM_free(tags);
    // The first call creates two searches. Counts are compared with the value taken just before,
    // as the counter may already have moved.
    EXPECT_EQ(creates + 2, pt::calls("Enquiry::create"));
    logical scratch = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mark, &scratch));
    ASSERT_EQ(status_t::OK, RevisionAnchor::find("ID-1", nullptr, &count, &tags));
    EXPECT_EQ((Tags{a->tag()}), Tags(tags, tags + count));
    SM_free(tags);
    // Two more are created although only the identifier is given this time, so both are made again
    // together and not one by one as needed.
    EXPECT_EQ(creates + 4, pt::calls("Enquiry::create"));
    // Without a rollback the searches are kept and re-targeted.
    ASSERT_EQ(status_t::OK, RevisionAnchor::find("ID-1", "A", &count, &tags));
    SM_free(tags);
    EXPECT_EQ(creates + 4, pt::calls("Enquiry::create"));
}

// ---- the named anchor ----

TEST_F(Anchor, ANamedAnchorHasItsNameKeepLimitEightAndNoIdentifier) {
    NamedRevisionAnchor* n = nullptr;
    ASSERT_EQ(status_t::OK, NamedRevisionAnchor::createInstance("Drawings", &n));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(8, n->keepLimit().getValue());
    EXPECT_EQ(-1, n->highestRevision());
    String id, rev;
    ASSERT_EQ(status_t::OK, n->askDatasetId(id));
    ASSERT_EQ(status_t::OK, n->askDatasetRev(rev));
    EXPECT_TRUE(id.isEmpty());
    EXPECT_TRUE(rev.isEmpty());
    EXPECT_TRUE(n->areYouA("RevisionAnchor"));
    EXPECT_TRUE(n->areYouA("NamedRevisionAnchor"));
    EXPECT_STREQ("NamedRevisionAnchor", n->className());

    // Each read hands out a copy of its own, which the caller frees.
    long before = pt::live_blocks();
    const char* first = n->name();
    const char* second = n->name();
    EXPECT_STREQ("Drawings", first);
    EXPECT_STREQ("Drawings", second);
    EXPECT_NE(first, second);
    SM_free(const_cast<char*>(first));
    SM_free(const_cast<char*>(second));
    // Setting a name also returns a copy, which the caller has to free just like one from a plain
    // read.
    const char* renamed = n->name("Sheets");
    EXPECT_STREQ("Sheets", renamed);
    SM_free(const_cast<char*>(renamed));
    EXPECT_EQ(before, pt::live_blocks());

    // The chain operations are the inherited ones.
    tag_t v0 = version("v0");
    ASSERT_EQ(status_t::OK, n->append(v0));
    EXPECT_EQ(v0, n->latestTag());
}

TEST_F(Anchor, NamedAnchorsAreFoundByNameWithOneSearch) {
    NamedRevisionAnchor *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(status_t::OK, NamedRevisionAnchor::createInstance("Drawings", &a));
    // Two anchors may share a name, and the search below must return both.
    ASSERT_EQ(status_t::OK, NamedRevisionAnchor::createInstance("Drawings", &b));
    ASSERT_EQ(status_t::OK, NamedRevisionAnchor::createInstance("Sheets", &c));
    for (NamedRevisionAnchor* x : {a, b, c}) ASSERT_EQ(status_t::OK, x->save());
    int creates = pt::calls("Enquiry::create");

    int count = -1;
    tag_t* tags = reinterpret_cast<tag_t*>(1);
    // This overload returns a plain code with 0 for success, and finding nothing counts as
    // success.
    EXPECT_EQ(0, NamedRevisionAnchor::find("Nobody", &count, &tags));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, tags);
    // The overload returning a collection reports no match as null, not as an empty collection, so
    // callers must test the pointer.
    EXPECT_EQ(nullptr, NamedRevisionAnchor::find("Nobody"));

    ASSERT_EQ(0, NamedRevisionAnchor::find("Drawings", &count, &tags));
    EXPECT_EQ((Tags{a->tag(), b->tag()}), Tags(tags, tags + count));
    SM_free(tags);
    Collection* found = NamedRevisionAnchor::find("Sheets");
    ASSERT_NE(nullptr, found);
    ASSERT_EQ(1, found->size());
    EXPECT_EQ(c, found->at(0));
    // The collection is the caller's to delete, unlike the tag array, which goes to SM_free.
    delete found;
    // Four calls through both overloads, with three different names, share the one search that the
    // first of them created.
    EXPECT_EQ(creates + 1, pt::calls("Enquiry::create"));
}

TEST_F(Anchor, ANamedSearchThatCannotBeMadeIs9251AndIsMadeAtTheNextCall) {
    NamedRevisionAnchor* a = nullptr;
    ASSERT_EQ(status_t::OK, NamedRevisionAnchor::createInstance("Drawings", &a));
    ASSERT_EQ(status_t::OK, a->save());
    pt::inject("Enquiry::create", 1, pt::Fail::NotOk);
    int count = -1;
    tag_t* tags = reinterpret_cast<tag_t*>(1);
    // The code is returned directly. The loop below checks that it is not put into the error store
    // as well, so a caller has to look at the return value.
    EXPECT_EQ(9251, NamedRevisionAnchor::find("Drawings", &count, &tags));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, tags);
    for (const pt::Entry& e : pt::errors()) EXPECT_NE(9251, e.code);
    // The failed attempt must not be remembered: this call creates the search anew and finds the
    // anchor.
    ASSERT_EQ(0, NamedRevisionAnchor::find("Drawings", &count, &tags));
    EXPECT_EQ((Tags{a->tag()}), Tags(tags, tags + count));
    SM_free(tags);
}

}  // namespace
