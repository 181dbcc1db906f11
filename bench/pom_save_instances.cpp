// POM_save_instances against a bare SQLite transaction that writes the same
// rows with prepared statements.
//
// Each side has a database file of its own in one temporary directory, with
// the same schema (the bare side's tables are made from the stand-in's
// CREATE statements), opened with the same flags and given the same pragmas
// explicitly (the settings the stand-in platform uses: WAL journal,
// synchronous FULL, busy timeout 5 s); the program checks that both sides
// read them back alike before it measures.
//
// An object has three scalars (a string, an integer, a date), a list of two
// strings and a list of two references. A first save writes its class rows,
// list rows and back pointers; a re-save (of objects saved and locked
// before) rewrites them. The stand-in's lock checks are its own cost: the
// bare side has no locks.
//
// Every iteration is one pair: one save on each side, the side that goes
// first alternating from one iteration to the next; only the two saves are
// timed. Each repetition reports the median time per save of each side and
// the median ratio of its pairs; main prints, for 1, 10, 100 and 1,000
// objects per save, first saves and re-saves, the median of the repetitions'
// ratios and its spread (the lowest and highest repetition).

#include "pairing.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const int kRepetitions = 9;
const int kListLength = 2;
const char* const kTitle = "a title of some length";
// What POM_open_database opens with.
const int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// Set on both connections, so the comparison does not hang on either side's defaults.
const char* const kPragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA busy_timeout=5000"};
// Read back on both connections before measuring.
const char* const kCheckedPragmas[] = {"journal_mode", "synchronous", "busy_timeout", "page_size",
                                       "wal_autocheckpoint", "locking_mode", "cache_size"};

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "pom_save_instances: %s\n", what);
    std::exit(1);
}

using benchpair::seconds_since;

// ---------------------------------------------------------------- stand-in side

struct StandIn {
    POMClass* cls = nullptr;
    int titleAttr = 0, amountAttr = 0;
    std::vector<tag_t> targets;

    void setUp(const std::string& path) {
        pt::reset();
        if (pt::open_fresh_database(path) != 0) die("cannot open the stand-in's database");
        for (const char* p : kPragmas)
            if (pt::exec_sql(p) != 0) die(p);
        cls = definePOMClass("BenchItem", "POM_application_object", 0, "BENCH");
        definePOMString("title", cls, 64, 0);
        definePOMInteger("amount", cls, 0);
        definePOMDate("stamp", cls, 0);
        definePOMStringList("names", cls, 32, 0);
        definePOMTagList("refs", cls, POM_untyped_reference, 0, 0);
        if (!savePOMClass(cls).ok()) die("savePOMClass");
        if (POM_attr_id_of_attr("title", "BenchItem", &titleAttr) != 0) die("title");
        if (POM_attr_id_of_attr("amount", "BenchItem", &amountAttr) != 0) die("amount");
        for (int i = 0; i < kListLength; ++i) {
            POMAppObject* t = new POMAppObject;
            t->pomDefinition(cls);
            t->create();
            targets.push_back(t->tag());
        }
        if (POM_save_instances(kListLength, targets.data(), 0) != 0) die("saving the targets");
    }

    // n new, unsaved objects with every attribute set.
    std::vector<tag_t> make(int n, int amount) {
        std::vector<tag_t> out;
        POMStringList names;
        POMTagList refs;
        names.pomDeclare(cls, "names");
        refs.pomDeclare(cls, "refs");
        for (int i = 0; i < n; ++i) {
            POMAppObject* o = new POMAppObject;
            o->pomDefinition(cls);
            o->create();
            names.pomInstance(o);
            refs.pomInstance(o);
            for (int k = 0; k < kListLength; ++k) {
                names.append(("name" + std::to_string(k)).c_str());
                refs.append(targets[static_cast<size_t>(k)]);
            }
            out.push_back(o->tag());
        }
        if (POM_set_attr_string(n, out.data(), titleAttr, kTitle) != 0) die("set title");
        if (POM_set_attr_int(n, out.data(), amountAttr, amount) != 0) die("set amount");
        return out;
    }

    double save(const std::vector<tag_t>& tags) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = POM_save_instances(static_cast<int>(tags.size()), tags.data(), 0);
        double s = seconds_since(t0);
        if (rc != 0) die("POM_save_instances");
        return s;
    }
};

// ---------------------------------------------------------------- bare side

struct Bare : benchpair::BareConnection {
    int classId = 0;
    long long nextPuid = 1;
    std::vector<long long> targets;
    std::vector<std::string> names;

    void setUp(const std::string& path, const std::vector<std::vector<std::string>>& schema, int cls) {
        open(path, kOpenFlags, std::vector<const char*>(std::begin(kPragmas), std::end(kPragmas)), schema);
        classId = cls;
        for (int k = 0; k < kListLength; ++k) {
            targets.push_back(1000000000LL + k);
            names.push_back("name" + std::to_string(k));
        }
    }

    std::vector<long long> make(int n) {
        std::vector<long long> out;
        for (int i = 0; i < n; ++i) out.push_back(nextPuid++);
        return out;
    }

    void writeLists(long long puid) {
        sqlite3_stmt* ins = st("INSERT INTO \"BenchItem_names\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)");
        for (int k = 0; k < kListLength; ++k) {
            sqlite3_bind_int64(ins, 1, puid);
            sqlite3_bind_int(ins, 2, k);
            sqlite3_bind_text(ins, 3, names[static_cast<size_t>(k)].c_str(), -1, SQLITE_STATIC);
            run(ins);
        }
        ins = st("INSERT INTO \"BenchItem_refs\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)");
        sqlite3_stmt* bp = st("INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (?, ?)");
        for (int k = 0; k < kListLength; ++k) {
            sqlite3_bind_int64(ins, 1, puid);
            sqlite3_bind_int(ins, 2, k);
            sqlite3_bind_int64(ins, 3, targets[static_cast<size_t>(k)]);
            run(ins);
            sqlite3_bind_int64(bp, 1, targets[static_cast<size_t>(k)]);
            sqlite3_bind_int64(bp, 2, puid);
            run(bp);
        }
    }

    static long long stamp() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    double firstSave(const std::vector<long long>& puids, int amount) {
        auto t0 = std::chrono::steady_clock::now();
        exec("BEGIN IMMEDIATE");
        for (long long puid : puids) {
            sqlite3_stmt* p = st("INSERT INTO \"POM_object\" (puid, pclass, plmd, pfrozen, parchived, \"owning_site\") "
                                 "VALUES (?, ?, ?, ?, ?, ?)");
            sqlite3_bind_int64(p, 1, puid);
            sqlite3_bind_int(p, 2, classId);
            sqlite3_bind_int64(p, 3, stamp());
            sqlite3_bind_int(p, 4, 0);
            sqlite3_bind_int(p, 5, 0);
            sqlite3_bind_null(p, 6);
            run(p);
            p = st("INSERT INTO \"POM_application_object\" (puid, \"owning_user\", \"owning_group\", \"acl_bits\") "
                   "VALUES (?, ?, ?, ?)");
            sqlite3_bind_int64(p, 1, puid);
            sqlite3_bind_null(p, 2);
            sqlite3_bind_null(p, 3);
            sqlite3_bind_null(p, 4);
            run(p);
            p = st("INSERT INTO \"BenchItem\" (puid, \"title\", \"amount\", \"stamp\") VALUES (?, ?, ?, ?)");
            sqlite3_bind_int64(p, 1, puid);
            sqlite3_bind_text(p, 2, kTitle, -1, SQLITE_STATIC);
            sqlite3_bind_int(p, 3, amount);
            sqlite3_bind_null(p, 4);
            run(p);
            writeLists(puid);
        }
        exec("COMMIT");
        return seconds_since(t0);
    }

    double reSave(const std::vector<long long>& puids, int amount) {
        auto t0 = std::chrono::steady_clock::now();
        exec("BEGIN IMMEDIATE");
        for (long long puid : puids) {
            sqlite3_stmt* p = st("UPDATE \"POM_object\" SET plmd = ?, pfrozen = ?, parchived = ?, \"owning_site\" = ? "
                                 "WHERE puid = ?");
            sqlite3_bind_int64(p, 1, stamp());
            sqlite3_bind_int(p, 2, 0);
            sqlite3_bind_int(p, 3, 0);
            sqlite3_bind_null(p, 4);
            sqlite3_bind_int64(p, 5, puid);
            run(p);
            p = st("UPDATE \"POM_application_object\" SET \"owning_user\" = ?, \"owning_group\" = ?, \"acl_bits\" = ? "
                   "WHERE puid = ?");
            sqlite3_bind_null(p, 1);
            sqlite3_bind_null(p, 2);
            sqlite3_bind_null(p, 3);
            sqlite3_bind_int64(p, 4, puid);
            run(p);
            p = st("UPDATE \"BenchItem\" SET \"title\" = ?, \"amount\" = ?, \"stamp\" = ? WHERE puid = ?");
            sqlite3_bind_text(p, 1, kTitle, -1, SQLITE_STATIC);
            sqlite3_bind_int(p, 2, amount);
            sqlite3_bind_null(p, 3);
            sqlite3_bind_int64(p, 4, puid);
            run(p);
            p = st("DELETE FROM POM_BACKPOINTER WHERE from_uid = ?");
            sqlite3_bind_int64(p, 1, puid);
            run(p);
            p = st("DELETE FROM \"BenchItem_names\" WHERE puid = ?");
            sqlite3_bind_int64(p, 1, puid);
            run(p);
            p = st("DELETE FROM \"BenchItem_refs\" WHERE puid = ?");
            sqlite3_bind_int64(p, 1, puid);
            run(p);
            writeLists(puid);
        }
        exec("COMMIT");
        return seconds_since(t0);
    }
};

StandIn g_standIn;
Bare* g_bare = nullptr;
std::string g_dir;

// ---------------------------------------------------------------- the pairs

// Arguments: objects per save, and 0 for first saves or 1 for re-saves. A
// repetition's counters are the medians over its pairs: each side's time per
// save, and the ratio of the two saves of a pair (a median, so that a stray
// slow sync on either side moves it little).
void BM_Save(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool resave = state.range(1) != 0;
    std::vector<tag_t> tags;
    std::vector<long long> puids;
    if (resave) {
        tags = g_standIn.make(n, 0);
        g_standIn.save(tags);
        puids = g_bare->make(n);
        g_bare->firstSave(puids, 0);
    }
    benchpair::Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        ++round;
        if (resave) {
            if (POM_set_attr_int(n, tags.data(), g_standIn.amountAttr, round) != 0) die("set amount");
        } else {
            tags = g_standIn.make(n, round);
            puids = g_bare->make(n);
        }
        pairs.run(state, round % 2, [&] { return g_standIn.save(tags); },
                  [&] { return resave ? g_bare->reSave(puids, round) : g_bare->firstSave(puids, round); });
        // Saved objects leave the cache, so that the stand-in's cache stays the same size.
        if (!resave && POM_unload_instances(n, tags.data()) != 0) die("POM_unload_instances");
    }
    if (resave && POM_unload_instances(n, tags.data()) != 0) die("POM_unload_instances");
    pairs.count(state, "standin_us", "bare_us");
}


// Pairs per repetition: a few hundred saves for small batches, fewer for large ones.
int pairs_for(int objects) {
    switch (objects) {
        case 1: return 400;
        case 10: return 200;
        case 100: return 80;
        default: return 24;
    }
}

void set_up() {
    char pattern[] = "/tmp/pombenchXXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    g_dir = pattern;
    g_standIn.setUp(g_dir + "/standin.db");
    int classId = 0;
    if (POM_class_id_of_class("BenchItem", &classId) != 0) die("class id");
    g_bare = new Bare;
    g_bare->setUp(g_dir + "/bare.db", benchpair::platform_schema(), classId);
    if (!benchpair::same_pragmas(*g_bare, kCheckedPragmas, "stand-in")) die("the two connections differ");
}

void tear_down() {
    delete g_bare;
    POM_close_database();
    for (const char* db : {"/standin.db", "/bare.db"})
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((g_dir + db + suffix).c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    for (int resave : {0, 1})
        for (int objects : {1, 10, 100, 1000})
            benchpair::paired(benchmark::RegisterBenchmark("BM_Save", BM_Save)
                                  ->Args({objects, resave})
                                  ->ArgNames({"objects", "resave"}),
                              pairs_for(objects), kRepetitions);
    benchpair::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPOM_save_instances / bare SQLite transaction: median ratio of %d repetitions [lowest, highest]"
                " (median us per save, stand-in / bare)\n",
                kRepetitions);
    for (const std::string& key : reporter.order) {
        const benchpair::RatioReporter::Spread& s = reporter.ratios[key];
        std::printf("  %-24s %.2f [%.2f, %.2f]  (%.0f / %.0f)\n", s.args.c_str(), s.median, s.low, s.high,
                    s.counter("standin_us"), s.counter("bare_us"));
    }
    tear_down();
    benchmark::Shutdown();
    return 0;
}
