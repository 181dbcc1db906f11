// Commits that hold: a failed commit is rolled back and returned, saves of
// several processes wait for each other, the first open of a database is one
// transaction and a half-made schema is repaired or refused, durability
// settings, failed reads, and class definitions kept across a reopen.
// Other processes are this test program run again with the helper test below
// selected and told what to do through its environment.

#include "persistence_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace {

// What is stored last: its code and texts.
pt::Entry last_error() {
    auto e = pt::errors();
    return e.empty() ? pt::Entry{} : e.back();
}

std::string texts(const pt::Entry& e) {
    std::string out;
    for (const std::string& t : e.texts) out += t + "|";
    return out;
}

// True when another connection can take the write lock at once: no
// transaction of ours is left open on the file.
bool writable_by_another(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Runs SQL on the file through a connection of its own.
int raw_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

pid_t spawn(const std::vector<std::pair<std::string, std::string>>& env) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        const char* argv[] = {"platform_tests", "--gtest_filter=CommitChild.Run", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string temp_dir() {
    char tmpl[] = "/tmp/pomcommitXXXXXX";
    return mkdtemp(tmpl);
}

void remove_dir(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

// Saves in a loop for the given time: a new object in a markpoint, then a
// change of it saved outside markpoints. Answers the number of failures and
// counts the saves.
int save_loop(double seconds, int* saves) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int failures = 0;
    *saves = 0;
    while (std::chrono::steady_clock::now() < end) {
        int mp = 0;
        if (POM_place_markpoint(&mp) != 0) { ++failures; continue; }
        Widget* w = new Widget;
        bool ok = w->create().ok() && w->label.assign("new").ok() && w->save().ok();
        if (POM_forget_markpoint(mp) != 0) ok = false;
        if (!ok) { ++failures; continue; }
        tag_t t = w->tag();
        if (!w->count.assign(*saves).ok() || POM_save_instances(1, &t, 0) != 0) { ++failures; continue; }
        *saves += 2;
    }
    return failures;
}

}  // namespace

// The helper process.
TEST(CommitChild, Run) {
    const char* db = std::getenv("POM_COMMIT_DB");
    if (!db) GTEST_SKIP() << "runs only as another process of the commit tests";
    std::string mode = std::getenv("POM_COMMIT_MODE");
    if (mode == "first_open") {
        // Dies at the given statement of the first open.
        pt::kill_at_statement(std::atol(std::getenv("POM_COMMIT_KILL_AT")));
        int rc = POM_open_database(db);
        _exit(rc == 0 ? 0 : 10);
    }
    if (mode == "saves") {
        if (POM_open_database(db) != 0) _exit(10);
        if (!POMObject::restorePomDefinition("Widget", &Widget::def).ok()) _exit(11);
        CXPOM::registerConstructor("Widget", &Widget::make);
        std::string go = std::string(std::getenv("POM_COMMIT_DIR")) + "/go";
        struct stat st;
        for (int i = 0; i < 1000 && stat(go.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int saves = 0;
        int failures = save_loop(1.5, &saves);
        std::ofstream(std::string(std::getenv("POM_COMMIT_DIR")) + "/saves." + std::to_string(getpid()))
            << saves << " " << failures << " " << ERROR_store_ask_last_ifail() << "\n";
        POM_close_database();
        _exit(failures == 0 ? 0 : 12);
    }
    _exit(99);
}

// ------------------------------------------------------------ failed commits

// A commit that SQLite refuses: a deferred foreign key left violated makes
// the COMMIT (or the RELEASE of the outermost savepoint) fail and keeps the
// transaction open, as a full disk may.
class FailedCommit : public PersistenceFileTest {
protected:
    void SetUp() override {
        PersistenceFileTest::SetUp();
        ASSERT_EQ(0, pt::exec_sql("PRAGMA foreign_keys=ON"));
        ASSERT_EQ(0, pt::exec_sql("CREATE TABLE fk_parent (id INTEGER PRIMARY KEY)"));
        ASSERT_EQ(0, pt::exec_sql("CREATE TABLE fk_child (pid INTEGER REFERENCES fk_parent(id)"
                                  " DEFERRABLE INITIALLY DEFERRED)"));
    }
    void breakCommit() { ASSERT_EQ(0, pt::exec_sql("INSERT INTO fk_child (pid) VALUES (42)")); }
    size_t widgets(const char* label) { return rows("SELECT puid FROM Widget WHERE label = ?", {label}); }
};

TEST_F(FailedCommit, AFailedForgetOfTheOutermostMarkpointRollsBackAndIsReturned) {
    Widget* kept = made("kept");
    ASSERT_TRUE(kept->save().ok());
    tag_t keptTag = kept->tag();
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    Widget* w = made("inside");
    ASSERT_TRUE(w->save().ok());
    tag_t t = w->tag();
    ASSERT_TRUE(kept->label.assign("changed").ok());
    ASSERT_EQ(0, POM_save_instances(1, &keptTag, 0));
    breakCommit();
    pt::clear_recorders();

    EXPECT_EQ(POM_database_error, POM_forget_markpoint(mp));
    pt::Entry e = last_error();
    EXPECT_EQ(POM_database_error, e.code);
    EXPECT_NE(std::string::npos, texts(e).find("FOREIGN KEY constraint failed")) << texts(e);
    // No markpoint and no transaction remain; nothing of the markpoint is kept.
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_TRUE(writable_by_another(path()));
    EXPECT_EQ(0u, widgets("inside"));
    EXPECT_EQ(1u, widgets("kept"));
    EXPECT_EQ(0u, rows("SELECT pid FROM fk_child"));
    Widget* gone = nullptr;
    EXPECT_FALSE(Tag(t).object("Widget", &gone).ok());
    EXPECT_STREQ("kept", kept->label.getValue());
    EXPECT_FALSE(kept->isModified());
    // The markpoint is forgotten already.
    EXPECT_EQ(POM_unknown_markpoint, POM_forget_markpoint(mp));
    // The next save commits.
    Widget* next = made("next");
    ASSERT_TRUE(next->save().ok());
    EXPECT_EQ(1u, widgets("next"));
}

TEST_F(FailedCommit, AFailedSaveCommitOutsideMarkpointsKeepsNothingAndIsReturned) {
    Widget* w = made("first");
    tag_t t = w->tag();
    // The save's own insert breaks the key, so its COMMIT is refused.
    ASSERT_EQ(0, pt::exec_sql("CREATE TEMP TRIGGER break_commit AFTER INSERT ON main.Widget"
                              " BEGIN INSERT INTO fk_child (pid) VALUES (42); END"));
    pt::clear_recorders();
    EXPECT_EQ(POM_database_error, POM_save_instances(1, &t, 0));
    EXPECT_NE(std::string::npos, texts(last_error()).find("FOREIGN KEY constraint failed"));
    EXPECT_TRUE(writable_by_another(path()));
    EXPECT_EQ(0u, widgets("first"));
    EXPECT_TRUE(w->isNew());
    EXPECT_TRUE(w->isModified());
    ASSERT_EQ(0, pt::exec_sql("DROP TRIGGER break_commit"));
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ(1u, widgets("first"));
}

// The same through the injectable commit step, for every way a caller
// commits.
struct InjectedCase {
    const char* name;
    // Does the work whose commit fails; answers its result (0 = OK).
    int (*run)(Widget* saved, tag_t* made);
    bool savedStays;  // the saved object keeps its row and label
};

int forget_outer(Widget*, tag_t* made) {
    int mp = 0;
    if (POM_place_markpoint(&mp)) return -1;
    Widget* w = new Widget;
    if (!w->create().ok() || !w->label.assign("inside").ok() || !w->save().ok()) return -1;
    *made = w->tag();
    pt::inject("POM_commit", 1, pt::Fail::Code, POM_database_error);
    return POM_forget_markpoint(mp);
}

int forget_inner(Widget* saved, tag_t* made) {
    int outer = 0, inner = 0;
    if (POM_place_markpoint(&outer) || POM_place_markpoint(&inner)) return -1;
    Widget* w = new Widget;
    if (!w->create().ok() || !w->label.assign("inside").ok() || !w->save().ok()) return -1;
    *made = w->tag();
    pt::inject("POM_commit", 1, pt::Fail::Code, POM_database_error);
    int rc = POM_forget_markpoint(inner);
    // The outer markpoint stays placed and commits what it did before.
    if (POM_markpoint_depth() != 1) return -2;
    if (!saved->label.assign("outer").ok() || !saved->save().ok()) return -3;
    if (POM_forget_markpoint(outer)) return -4;
    return rc;
}

int save_outside(Widget* saved, tag_t*) {
    if (!saved->label.assign("changed").ok()) return -1;
    pt::inject("POM_commit", 1, pt::Fail::Code, POM_database_error);
    return saved->save().ok() ? 0 : ERROR_store_ask_last_ifail();
}

int destroy_outside(Widget* saved, tag_t*) {
    pt::inject("POM_commit", 1, pt::Fail::Code, POM_database_error);
    return saved->destroy().ok() ? 0 : ERROR_store_ask_last_ifail();
}

class InjectedCommit : public PersistenceFileTest, public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(InjectedCommit, FailsWithTheDatabaseCodeAndLeavesNothingOpen) {
    Widget* saved = made("saved");
    ASSERT_TRUE(saved->save().ok());
    tag_t made = NULLTAG;
    pt::clear_recorders();
    EXPECT_EQ(POM_database_error, GetParam().run(saved, &made));
    EXPECT_EQ(POM_database_error, ERROR_store_ask_last_ifail());
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_TRUE(writable_by_another(path()));
    EXPECT_EQ(0u, rows("SELECT puid FROM Widget WHERE label = 'inside'"));
    if (made != NULLTAG) {
        Widget* w = nullptr;
        EXPECT_FALSE(Tag(made).object("Widget", &w).ok());
    }
    const char* label = GetParam().savedStays ? "saved" : "outer";
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE puid = ? AND label = ?", {uid(saved->tag()), label}));
}

INSTANTIATE_TEST_SUITE_P(Cases, InjectedCommit,
                         ::testing::Values(InjectedCase{"forget_outer", forget_outer, true},
                                           InjectedCase{"forget_inner", forget_inner, false},
                                           InjectedCase{"save", save_outside, true},
                                           InjectedCase{"destroy", destroy_outside, true}),
                         [](const ::testing::TestParamInfo<InjectedCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ concurrent saves

class ConcurrentSaves : public PersistenceFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrentSaves, AllSucceedWithinTheBusyTimeout) {
    const int n = GetParam();
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
        pids.push_back(spawn({{"POM_COMMIT_DB", path()}, {"POM_COMMIT_DIR", dir_}, {"POM_COMMIT_MODE", "saves"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(dir_ + "/go") << "go\n";
    int total = 0;
    for (pid_t pid : pids) {
        int status = wait_status(pid);
        std::ifstream in(dir_ + "/saves." + std::to_string(pid));
        int saves = -1, failures = -1, code = -1;
        in >> saves >> failures >> code;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << pid << ": status " << status << ", " << failures << " failures, last code " << code;
        EXPECT_GT(saves, 10) << "process " << pid << " was kept waiting";
        total += saves;
        std::remove((dir_ + "/saves." + std::to_string(pid)).c_str());
    }
    std::remove((dir_ + "/go").c_str());
    // Every save the processes counted is in the database: half of them made an object.
    EXPECT_EQ(static_cast<size_t>(total / 2), rows("SELECT puid FROM Widget WHERE label = 'new'"));
}

INSTANTIATE_TEST_SUITE_P(Processes, ConcurrentSaves, ::testing::Values(2, 4));

// ------------------------------------------------------------ the first open

class FirstOpen : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        dir_ = temp_dir();
        db_ = dir_ + "/first.db";
    }
    void TearDown() override {
        pt::reset();
        remove_dir(dir_);
    }
    void fresh() {
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_ + suffix).c_str());
    }
    // Every platform and session class is saved and an object of the
    // platform can be made and saved.
    void expectComplete() {
        for (const char* cls : {"POM_object", "POM_application_object", "WorkspaceObject", "Folder", "RevisionRule",
                                "VariantRule", "ItemRevision", "PSBOMViewRevision", "Form", "IxarType",
                                "IxarRelation", "IxarNextId", "IxarFile", "POMUser", "POMGroup", "POMRole"})
            EXPECT_TRUE(classDefined(cls)) << cls;
        POMClass* folder = nullptr;
        ASSERT_TRUE(POMObject::restorePomDefinition("Folder", &folder).ok());
        EXPECT_NE(nullptr, folder->describeAttribute("contents"));
        EXPECT_NE(nullptr, folder->describeAttribute("object_name"));
        WorkspaceObject* w = new WorkspaceObject;
        w->pomDefinition(folder);
        ASSERT_TRUE(w->create().ok());
        ASSERT_TRUE(w->save().ok());
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"ok"}}), pt::query_rows("PRAGMA integrity_check"));
    }
    std::string dir_, db_;
};

TEST_F(FirstOpen, AKillAtAnyStatementLeavesADatabaseTheNextOpenCompletes) {
    // How many statements a first open runs.
    pt::kill_at_statement(0);
    ASSERT_EQ(0, POM_open_database(db_.c_str()));
    long total = pt::statements_started();
    ASSERT_GT(total, 20);
    POM_close_database();
    // A stride over the statements, with the first and the last ones.
    std::vector<long> points;
    for (long n = 1; n <= total; n += total / 16 + 1) points.push_back(n);
    for (long n : {2L, 3L, total - 2, total - 1, total}) points.push_back(n);
    for (long n : points) {
        fresh();
        int status = wait_status(spawn({{"POM_COMMIT_DB", db_},
                                        {"POM_COMMIT_MODE", "first_open"},
                                        {"POM_COMMIT_KILL_AT", std::to_string(n)}}));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "statement " << n << ": status " << status;
        pt::reset();
        ASSERT_EQ(0, POM_open_database(db_.c_str())) << "after a kill at statement " << n;
        expectComplete();
        POM_close_database();
    }
}

// A schema left half-made (by an open of an earlier build that did not run
// in one transaction, or damaged from outside) is completed when the parts
// are missing or unsaved, refused when a saved class lost a part.
struct HalfMade {
    const char* name;
    const char* sql;
    int code;           // 0: repaired
    const char* texts;  // of the refusal
};

const HalfMade kHalfMade[] = {
    {"a_class_missing",
     "DELETE FROM POM_ATTRIBUTE WHERE class_id = (SELECT class_id FROM POM_CLASS WHERE name = 'IxarFile');"
     "DELETE FROM POM_CLASS WHERE name = 'IxarFile'; DROP TABLE IxarFile",
     0, ""},
    {"two_classes_missing",
     "DELETE FROM POM_ATTRIBUTE WHERE class_id IN (SELECT class_id FROM POM_CLASS WHERE name IN ('Folder', 'Form'));"
     "DELETE FROM POM_CLASS WHERE name IN ('Folder', 'Form');"
     "DROP TABLE Folder_contents; DROP TABLE Folder; DROP TABLE Form",
     0, ""},
    {"a_class_left_under_definition",
     "UPDATE POM_CLASS SET saved = 0 WHERE name = 'IxarNextId'; DROP TABLE IxarNextId;"
     "DELETE FROM POM_ATTRIBUTE WHERE name = 'next_id'",
     0, ""},
    {"a_session_class_left_under_definition",
     "UPDATE POM_CLASS SET saved = 0 WHERE name = 'POMGroup'; DROP TABLE POMGroup", 0, ""},
    {"the_uid_counter_missing", "DELETE FROM POM_UID", 0, ""},
    {"a_saved_class_without_an_attribute", "DELETE FROM POM_ATTRIBUTE WHERE name = 'object_name'",
     POM_schema_damaged, "WorkspaceObject|object_name|"},
    {"a_saved_class_without_its_list_table", "DROP TABLE Folder_contents", POM_schema_damaged,
     "Folder|Folder_contents|"},
    {"a_saved_class_without_its_table", "DROP TABLE Form", POM_schema_damaged, "Form|Form|"},
};

class HalfMadeSchema : public FirstOpen, public ::testing::WithParamInterface<HalfMade> {};

TEST_P(HalfMadeSchema, IsCompletedOrRefusedAtOpen) {
    ASSERT_EQ(0, POM_open_database(db_.c_str()));
    // A saved object, so that a lost uid counter must start above it.
    WorkspaceObject* w = new WorkspaceObject;
    ASSERT_TRUE(w->create().ok());
    ASSERT_TRUE(w->save().ok());
    long long saved = pt::uid_of(w->tag());
    POM_close_database();
    ASSERT_EQ(SQLITE_OK, raw_sql(db_, GetParam().sql));
    pt::clear_recorders();
    int rc = POM_open_database(db_.c_str());
    EXPECT_EQ(GetParam().code, rc);
    if (GetParam().code) {
        EXPECT_FALSE(POM_database_is_open());
        EXPECT_EQ(GetParam().code, last_error().code);
        EXPECT_EQ(GetParam().texts, texts(last_error()));
        return;
    }
    expectComplete();
    WorkspaceObject* n = new WorkspaceObject;
    ASSERT_TRUE(n->create().ok());
    EXPECT_GT(pt::uid_of(n->tag()), saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfMadeSchema, ::testing::ValuesIn(kHalfMade),
                         [](const ::testing::TestParamInfo<HalfMade>& i) { return std::string(i.param.name); });

// ------------------------------------------------------------ durability

TEST_F(FirstOpen, CommitsAreFullySyncedUnlessTheSettingSaysNormal) {
    ASSERT_EQ(0, POM_open_database(db_.c_str()));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"wal"}}), pt::query_rows("PRAGMA journal_mode"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2"}}), pt::query_rows("PRAGMA synchronous"));
    POM_close_database();
    // Read at the open, in any case; anything else keeps FULL.
    for (const char* value : {"normal", "NORMAL", "off", ""}) {
        setenv("POM_SYNCHRONOUS", value, 1);
        ASSERT_EQ(0, POM_open_database(db_.c_str()));
        unsetenv("POM_SYNCHRONOUS");
        bool normal = std::string(value) == "normal" || std::string(value) == "NORMAL";
        EXPECT_EQ((std::vector<std::vector<std::string>>{{normal ? "1" : "2"}}), pt::query_rows("PRAGMA synchronous"))
            << value;
        POM_close_database();
    }
}

TEST_F(FirstOpen, AFileThatCannotUseTheWriteAheadLogIsRefused) {
    // "" is a temporary file of SQLite's, which keeps its rollback journal.
    pt::clear_recorders();
    EXPECT_EQ(POM_journal_mode_refused, POM_open_database(""));
    EXPECT_FALSE(POM_database_is_open());
    EXPECT_EQ("|delete|", texts(last_error()));
}

// ------------------------------------------------------------ failed reads

// A read that SQLite refuses (here: a table that lost the column the read
// names) is a failure, never an empty answer.
TEST_F(PersistenceFileTest, AFailedBackPointerCountRefusesTheDelete) {
    Widget* a = made("a");
    Widget* b = made("b");
    Widget* c = made("c");
    ASSERT_TRUE(a->ref.assign(b->tag()).ok());
    tag_t all[] = {a->tag(), b->tag(), c->tag()};
    ASSERT_EQ(0, POM_save_instances(3, all, 0));
    ASSERT_TRUE(c->destroy().ok());  // the count's statement is prepared
    ASSERT_EQ(0, pt::exec_sql("ALTER TABLE POM_BACKPOINTER RENAME TO POM_BACKPOINTER_kept"));
    ASSERT_EQ(0, pt::exec_sql("CREATE TABLE POM_BACKPOINTER (from_uid INTEGER)"));
    pt::clear_recorders();
    EXPECT_FALSE(b->destroy().ok());
    EXPECT_EQ(POM_database_error, last_error().code);
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE puid = ?", {uid(b->tag())}));
}

TEST_F(PersistenceFileTest, AFailedListReadFailsTheRefreshAndKeepsTheList) {
    Widget* w = made("w");
    ASSERT_TRUE(w->names.append("x").ok());
    ASSERT_TRUE(w->names.append("y").ok());
    ASSERT_TRUE(w->save().ok());
    ASSERT_EQ(0, pt::exec_sql("ALTER TABLE Widget_names RENAME TO Widget_names_kept"));
    ASSERT_EQ(0, pt::exec_sql("CREATE TABLE Widget_names (puid INTEGER, pseq INTEGER)"));
    pt::clear_recorders();
    EXPECT_FALSE(w->refresh(0, 0).ok());
    EXPECT_EQ(POM_database_error, last_error().code);
    EXPECT_EQ(2, w->names.length());
}

// ------------------------------------------------------------ reopen

// Definitions handed out stay valid across a close and an open: they bind to
// the class of the same name in the database opened, and a class that
// database lacks is unknown until it is defined there.
TEST_F(PersistenceFileTest, DefinitionsHandedOutAreBoundAgainAtAReopen) {
    POMClass* def = Widget::def;
    POMAttribute* label = def->describeAttribute("label");
    ASSERT_NE(nullptr, label);
    Widget* w = made("before");
    ASSERT_TRUE(w->save().ok());
    long long before = pt::uid_of(w->tag());

    ASSERT_EQ(0, POM_close_database());
    EXPECT_STREQ("Widget", def->name());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    EXPECT_STREQ("Widget", def->name());
    EXPECT_TRUE(def->isSaved());
    EXPECT_EQ(label, def->describeAttribute("label"));
    EXPECT_STREQ("WorkspaceObject", def->parent()->name());
    POMClass* again = nullptr;
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &again).ok());
    EXPECT_EQ(def, again);
    Widget* n = made("after");
    ASSERT_TRUE(n->save().ok());
    EXPECT_EQ(2u, rows("SELECT puid FROM Widget"));
    tag_t t = NULLTAG;
    ASSERT_EQ(0, POM_string_to_tag(std::to_string(before).c_str(), &t));
    Widget* old = nullptr;
    ASSERT_TRUE(Tag(t).object("Widget", &old).ok());
    EXPECT_STREQ("before", old->label.getValue());

    // A database without the class: the definition is unknown there.
    ASSERT_EQ(0, pt::open_fresh_database(":memory:"));
    EXPECT_STREQ("Widget", def->name());
    Widget* x = new Widget;
    EXPECT_FALSE(x->create().ok());
    EXPECT_EQ(POM_unknown_class, ERROR_store_ask_last_ifail());
    delete x;
    define_widget_class();
    EXPECT_EQ(label, def->describeAttribute("label"));
    Widget* y = made("fresh");
    ASSERT_TRUE(y->save().ok());
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget"));
}

// A database made by an earlier build keeps its list tables with a row id
// and its back pointers indexed by the referencer alone. An open gives it
// the back-pointer index of the referencer and the target in place of the
// old one; its lists and back pointers read and change as before.
TEST_F(PersistenceFileTest, AnEarlierDatabasesListsAndBackPointersKeepWorking) {
    Widget* a = made("a");
    Widget* b = made("b");
    Widget* c = made("c");
    ASSERT_TRUE(a->save().ok() && b->save().ok() && c->save().ok());
    Widget* w = made("holder");
    ASSERT_TRUE(w->parts.append(a->tag()).ok() && w->parts.append(b->tag()).ok());
    ASSERT_TRUE(w->save().ok());
    // Uids: the tags of this open mean nothing after the reopen.
    const std::string wu = std::to_string(pt::uid_of(w->tag())), au = std::to_string(pt::uid_of(a->tag())),
                      bu = std::to_string(pt::uid_of(b->tag())), cu = std::to_string(pt::uid_of(c->tag()));
    const std::string list =
        pt::query_rows("SELECT list_table FROM POM_ATTRIBUTE WHERE attr_id = ?", {std::to_string(attr("parts"))})[0][0];
    // The earlier shape.
    for (const std::string& sql :
         {"ALTER TABLE \"" + list + "\" RENAME TO earlier_list",
          "CREATE TABLE \"" + list + "\" (puid INTEGER NOT NULL, pseq INTEGER NOT NULL, pvalu_0 INTEGER, PRIMARY KEY (puid, pseq))",
          "INSERT INTO \"" + list + "\" SELECT puid, pseq, pvalu_0 FROM earlier_list", std::string("DROP TABLE earlier_list"),
          std::string("DROP INDEX POM_BACKPOINTER_from_to"),
          std::string("CREATE INDEX POM_BACKPOINTER_from ON POM_BACKPOINTER (from_uid)")})
        ASSERT_EQ(0, pt::exec_sql(sql)) << sql;
    ASSERT_EQ(0, POM_close_database());

    ASSERT_EQ(0, POM_open_database(path().c_str()));
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ((Rows{{"POM_BACKPOINTER_from_to"}, {"POM_BACKPOINTER_to"}}),
              pt::query_rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'POM_BACKPOINTER' "
                             "ORDER BY name"));
    tag_t wt = NULLTAG, ct = NULLTAG;
    ASSERT_EQ(0, POM_string_to_tag(wu.c_str(), &wt));
    ASSERT_EQ(0, POM_string_to_tag(cu.c_str(), &ct));
    Widget* again = nullptr;
    ASSERT_TRUE(Tag(wt).object("Widget", &again).ok());
    ASSERT_EQ(2, again->parts.length());
    ASSERT_TRUE(again->refresh(1, 0).ok());
    ASSERT_TRUE(again->parts.removeAt(0).ok() && again->parts.append(ct).ok());
    ASSERT_TRUE(again->save().ok());
    EXPECT_EQ((Rows{{bu}, {cu}}), pt::query_rows("SELECT pvalu_0 FROM \"" + list + "\" WHERE puid = ? ORDER BY pseq", {wu}));
    std::set<std::string> targets;
    for (const auto& r : pt::query_rows("SELECT to_uid FROM POM_BACKPOINTER WHERE from_uid = ?", {wu})) targets.insert(r[0]);
    EXPECT_TRUE(targets.count(bu) && targets.count(cu) && !targets.count(au));  // besides the owners
}
