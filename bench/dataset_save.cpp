// The versioning save of a dataset, in three pairings.
//
// 1. Against a bare SQLite transaction that writes the same rows with
//    prepared statements, for a dataset with k = 1, 8 and 32 named
//    references. A save of version 0 updates version 0's scalar rows (its
//    reference lists and back pointers are unchanged and left alone), inserts
//    the new version's rows, and updates the anchor, appending the new
//    version to its list (one row and one back pointer). The bare side runs
//    exactly those writes (no reads, no locks, no object cache) in one
//    BEGIN IMMEDIATE ... COMMIT; the program checks before measuring that
//    one save on each side runs the same write statements the same number
//    of times. Both chains start anew every kSavesPerChain saves (untimed),
//    so that both anchors' lists stay short alike; the keep limit is high
//    enough that no save trims. Goal: ratio <= 1.5.
//
// 2. The first save that trims (the 9th of a new chain with keep limit 8)
//    against the 1000th and later saves of one chain with the same limit:
//    both delete one old version, so what differs is what a long history
//    costs. Goal: ratio <= 1.1 (late / early).
//
// 3. BM_FileSaveAgainstBare/k: what a user's program does, through the flat
//    calls only: write new text into a work file, IMF_import_file it,
//    AE_ask_dataset_named_ref and AE_replace_dataset_named_ref to put it in
//    place of the file the dataset held, AOM_save; one chain with k
//    references per k, never restarted (keep limit above any length
//    reached). Bare side: write the same work file, copy it into a volume
//    directory by hand (write a temporary, fsync, rename, fsync of the
//    directory), then one transaction at FULL in the bare database holding
//    the rows of pairing 1's bare save plus plain rows up to the number of
//    write statements the library's save ran (counted once from its SQL
//    trace). Goal: ratio <= 1.5, and fsyncs per save at most the bare
//    side's plus one (counted outside the benchmark, under strace).
//
// Both databases live in one temporary directory and get the same pragmas
// (WAL journal, synchronous FULL), read back alike from both
// connections before measuring; every save is one transaction, so one sync
// of the journal. Every iteration is one pair, the side that goes first
// alternating; only the two saves are timed. Each repetition reports each
// side's median time per save and the median ratio of its pairs; main
// prints the median of the repetitions' ratios and their spread.

#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/module.h"
#include "ae/revisionanchor_itk.h"
#include "ae/revisionanchor.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "pairing.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/persistence.h"
#include "platform/testing.h"
#include "platform/testing_persistence.h"
#include "platform/volumes.h"
#include "platform/wsom.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const int kRepetitions = 7;
const int kSavesPerChain = 8;
const int kNoTrimLimit = 1000;
const int kTrimLimit = 8;
const int kLateSave = 1000;
const int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// The platform's own durability settings, set on both connections. No other
// process writes, so the waits when busy (the platform's handler, SQLite's
// timeout) never come into play and are left as each side has them.
const char* const kPragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"};
const char* const kCheckedPragmas[] = {"journal_mode", "synchronous", "page_size", "wal_autocheckpoint",
                                       "locking_mode", "cache_size"};
#if AE_EARLIER_BUILD
const char* const kDescriptorVariable = "IXAR_NT_GS_INFO";
#else
const char* const kDescriptorVariable = "QV_GS_INFO";
#endif

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "dataset_save: %s (error %d)\n", what, ERROR_store_ask_last_ifail());
    std::exit(1);
}

using benchpair::seconds_since;

bool isWrite(const std::string& sql) {
    return sql.rfind("INSERT", 0) == 0 || sql.rfind("UPDATE", 0) == 0 || sql.rfind("DELETE", 0) == 0;
}

// ---------------------------------------------------------------- the library's side

struct Library {
    tag_t type = NULLTAG;
    int chains = 0;

    void setUp(const std::string& dir) {
        std::string descriptors = dir + "/gs_info";
        mkdir(descriptors.c_str(), 0700);
        setenv(kDescriptorVariable, descriptors.c_str(), 1);
        if (POM_open_database((dir + "/library.db").c_str()) != 0) die("cannot open the library's database");
        for (const char* p : kPragmas)
            if (pt::exec_sql(p) != 0) die(p);
        defineToolClass();
        defineDatasetTypeClass();
        defineRevisionAnchor();
        defineDatasetClass();
        defineNamedRevisionAnchor();
        if (AE__init_classes() != 0 || AE_init_module() != 0) die("start-up");
        tag_t tool = NULLTAG, volume = NULLTAG;
        Tool* t = nullptr;
        DatasetType* dt = nullptr;
        if (AE_create_tool("vi", "TextEditor", "1.0", "edits text", &tool) != 0 ||
            AE_add_tool_input_format(tool, "TEXT") != 0 || Tag(tool).object("Tool", &t) != status_t::OK ||
            t->save() != status_t::OK)
            die("the tool");
        if (AE_create_datasettype(tool, "PlainText", "plain text", &type) != 0 ||
            AE_add_datasettype_file_ref(type, "Any", "*", "TEXT") != 0 ||
            Tag(type).object("DatasetType", &dt) != status_t::OK || dt->save() != status_t::OK)
            die("the dataset type");
#if AE_EARLIER_BUILD
        if (Dataset::methodRegisterAllTypes() != 0) die("the dataset messages");
#endif
        if (VM_create_volume("bench", (dir + "/volume").c_str(), &volume) != 0) die("the volume");
    }

    // A new chain with k files attached and saved once (untimed).
    Dataset* newChain(int k, int keepLimit) {
        tag_t t = NULLTAG;
        std::string name = "chain" + std::to_string(++chains);
        Dataset* d = nullptr;
        if (AE_create_dataset(type, name.c_str(), "a benchmark chain", &t) != 0 ||
            Tag(t).object("Dataset", &d) != status_t::OK)
            die("AE_create_dataset");
        if (d->revisionLimit(keepLimit) != keepLimit) die("the keep limit");
        for (int i = 0; i < k; ++i) {
            IxarFile* f = nullptr;
            if (IxarFile::createInstance(4096, "part.txt", &f) != status_t::OK || f->save() != status_t::OK)
                die("a file");
            f->unlock();
            if (AE_add_dataset_named_ref(t, "Any", AE_PART_OF, f->tag()) != 0) die("a reference");
        }
        save(d);
        return d;
    }

    double save(Dataset* d) {
        auto t0 = std::chrono::steady_clock::now();
        status_t s = d->save();
        double took = seconds_since(t0);
        if (s != status_t::OK) die("Dataset::save");
        return took;
    }
};

// ---------------------------------------------------------------- bare side

// The rows a chain has on the bare side.
struct BareChain {
    long long v0 = 0, anchor = 0;
    std::vector<long long> elements;  // the anchor's list, version 0 first
    std::vector<long long> files;
};

struct Bare : benchpair::BareConnection {
    long long nextPuid = 1;
    const long long typePuid = 900000001, classDataset = 1, classAnchor = 2;
    const long long userPuid = 900000002, groupPuid = 900000003;
    std::map<long long, long long> modified;  // each object's last plmd

    void setUp(const std::string& path, const std::vector<std::vector<std::string>>& schema) {
        open(path, kOpenFlags, std::vector<const char*>(std::begin(kPragmas), std::end(kPragmas)), schema);
    }

    static long long stamp() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void byPuid(const char* sql, long long puid) {
        sqlite3_stmt* p = st(sql);
        sqlite3_bind_int64(p, 1, puid);
        run(p);
    }

    void backPointer(long long to, long long from) {
        sqlite3_stmt* p = st("INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (?, ?)");
        sqlite3_bind_int64(p, 1, to);
        sqlite3_bind_int64(p, 2, from);
        run(p);
    }

    void listRow(const char* sql, long long puid, int seq, long long value, const char* text) {
        sqlite3_stmt* p = st(sql);
        sqlite3_bind_int64(p, 1, puid);
        sqlite3_bind_int(p, 2, seq);
        if (text)
            sqlite3_bind_text(p, 3, text, -1, SQLITE_STATIC);
        else
            sqlite3_bind_int64(p, 3, value);
        run(p);
    }

    // One row of `puid` in a class table: the INSERT (puid its first
    // column) or the UPDATE (puid in its WHERE); `bind(p, i)` binds the other
    // columns from index i on.
    template <class Bind>
    void classRow(long long puid, bool insert, const char* insertSql, const char* updateSql, Bind&& bind) {
        sqlite3_stmt* p = st(insert ? insertSql : updateSql);
        int i = 1;
        if (insert) sqlite3_bind_int64(p, i++, puid);
        bind(p, i);
        if (!insert) sqlite3_bind_int64(p, i++, puid);
        run(p);
    }

    void objectRows(long long puid, long long cls, bool insert) {
        classRow(puid, insert,
                 "INSERT INTO \"POM_object\" (puid, pclass, plmd, pfrozen, parchived, \"owning_site\") "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 "UPDATE \"POM_object\" SET plmd = ?, pfrozen = ?, parchived = ?, \"owning_site\" = ? WHERE puid = ? "
                 "AND IFNULL(plmd, 0) = ?",
                 [&](sqlite3_stmt* p, int& i) {
                     if (insert) sqlite3_bind_int64(p, i++, cls);
                     const long long now = stamp();
                     sqlite3_bind_int64(p, i++, now);
                     sqlite3_bind_int(p, i++, 0);
                     sqlite3_bind_int(p, i++, 0);
                     sqlite3_bind_null(p, i++);
                     // An update is guarded by the modification time read
                     // with the object, as the library's save is.
                     if (!insert) sqlite3_bind_int64(p, i + 1, modified[puid]);
                     modified[puid] = now;
                 });
        classRow(puid, insert,
                 "INSERT INTO \"POM_application_object\" (puid, \"owning_user\", \"owning_group\", \"acl_bits\") "
                 "VALUES (?, ?, ?, ?)",
                 "UPDATE \"POM_application_object\" SET \"owning_user\" = ?, \"owning_group\" = ?, "
                 "\"acl_bits\" = ? WHERE puid = ?",
                 [](sqlite3_stmt* p, int& i) {
                     for (int k = 0; k < 3; ++k) sqlite3_bind_null(p, i++);
                 });
    }

    // A dataset version's rows: the workspace-object and dataset rows, its
    // tag attributes' back pointers and its three reference lists.
    void datasetRows(long long puid, const BareChain& c, int revision, bool insert) {
        objectRows(puid, classDataset, insert);
        classRow(puid, insert,
                 "INSERT INTO \"WorkspaceObject\" (puid, \"object_name\", \"object_desc\", \"object_type\", "
                 "\"object_application\", \"creation_date\", \"last_mod_date\", \"revision_number\", "
                 "\"revision_limit\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 "UPDATE \"WorkspaceObject\" SET \"object_name\" = ?, \"object_desc\" = ?, \"object_type\" = ?, "
                 "\"object_application\" = ?, \"creation_date\" = ?, \"last_mod_date\" = ?, "
                 "\"revision_number\" = ?, \"revision_limit\" = ? WHERE puid = ?",
                 [&](sqlite3_stmt* p, int& i) {
                     sqlite3_bind_text(p, i++, "chain", -1, SQLITE_STATIC);
                     sqlite3_bind_text(p, i++, "a benchmark chain", -1, SQLITE_STATIC);
                     sqlite3_bind_text(p, i++, "PlainText", -1, SQLITE_STATIC);
                     sqlite3_bind_text(p, i++, "", -1, SQLITE_STATIC);
                     sqlite3_bind_int64(p, i++, stamp());
                     sqlite3_bind_int64(p, i++, stamp());
                     sqlite3_bind_int(p, i++, revision);
                     sqlite3_bind_int(p, i++, 0);
                 });
        classRow(puid, insert,
                 "INSERT INTO \"Dataset\" (puid, \"tool_used\", \"dataset_type\", \"format_used\", \"user_class\", "
                 "\"rev_chain_anchor\") VALUES (?, ?, ?, ?, ?, ?)",
                 "UPDATE \"Dataset\" SET \"tool_used\" = ?, \"dataset_type\" = ?, \"format_used\" = ?, "
                 "\"user_class\" = ?, \"rev_chain_anchor\" = ? WHERE puid = ?",
                 [&](sqlite3_stmt* p, int& i) {
                     sqlite3_bind_null(p, i++);
                     sqlite3_bind_int64(p, i++, typePuid);
                     sqlite3_bind_text(p, i++, "", -1, SQLITE_STATIC);
                     sqlite3_bind_text(p, i++, "", -1, SQLITE_STATIC);
                     sqlite3_bind_int64(p, i++, c.anchor);
                 });
        // A saved version keeps its lists and back pointers as they are: only
        // a new version writes them.
        if (!insert) return;
        backPointer(typePuid, puid);
        backPointer(userPuid, puid);  // its owning user and group
        backPointer(groupPuid, puid);
        for (size_t k = 0; k < c.files.size(); ++k) {
            listRow("INSERT INTO \"Dataset_ref_list\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)", puid, int(k), c.files[k],
                    nullptr);
            backPointer(c.files[k], puid);
        }
        for (size_t k = 0; k < c.files.size(); ++k)
            listRow("INSERT INTO \"Dataset_ref_names\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)", puid, int(k), 0, "Any");
        for (size_t k = 0; k < c.files.size(); ++k)
            listRow("INSERT INTO \"Dataset_ref_types\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)", puid, int(k), AE_PART_OF,
                    nullptr);
        backPointer(c.anchor, puid);
    }

    void anchorRows(const BareChain& c, bool insert) {
        objectRows(c.anchor, classAnchor, insert);
        classRow(c.anchor, insert,
                 "INSERT INTO \"RevisionAnchor\" (puid, \"keep_limit\", \"highest_rev\", \"rev\", \"id\") "
                 "VALUES (?, ?, ?, ?, ?)",
                 "UPDATE \"RevisionAnchor\" SET \"keep_limit\" = ?, \"highest_rev\" = ?, \"rev\" = ?, \"id\" = ? "
                 "WHERE puid = ?",
                 [&](sqlite3_stmt* p, int& i) {
                     sqlite3_bind_int(p, i++, kNoTrimLimit);
                     sqlite3_bind_int(p, i++, static_cast<int>(c.elements.size()) - 1);
                     sqlite3_bind_null(p, i++);
                     sqlite3_bind_null(p, i++);
                 });
        // A saved anchor gains its newest version only: one list row and one
        // back pointer.
        for (size_t k = insert ? 0 : c.elements.size() - 1; k < c.elements.size(); ++k) {
            listRow("INSERT INTO \"RevisionAnchor_revisions\" (puid, pseq, pvalu_0) VALUES (?, ?, ?)", c.anchor, int(k),
                    c.elements[k], nullptr);
            backPointer(c.elements[k], c.anchor);
        }
    }

    // A new chain (version 0 and its anchor, saved together) with k
    // referenced objects, then its first save (untimed).
    BareChain newChain(int k) {
        BareChain c;
        c.v0 = nextPuid++;
        c.anchor = nextPuid++;
        c.elements.push_back(c.v0);
        for (int i = 0; i < k; ++i) c.files.push_back(800000000LL + i);
        exec("BEGIN IMMEDIATE");
        datasetRows(c.v0, c, 0, true);
        anchorRows(c, true);
        exec("COMMIT");
        save(c);
        return c;
    }

    // The versioning save of version 0: version 0 rewritten, the copy
    // inserted, the anchor rewritten with the copy appended.
    double save(BareChain& c) {
        auto t0 = std::chrono::steady_clock::now();
        saveWithExtra(c, 0);
        return seconds_since(t0);
    }

    // The same save with `extra` plain rows in its transaction.
    void saveWithExtra(BareChain& c, int extra) {
        exec("BEGIN IMMEDIATE");
        const int revision = static_cast<int>(c.elements.size());
        datasetRows(c.v0, c, revision, false);
        long long copy = nextPuid++;
        datasetRows(copy, c, revision, true);
        c.elements.push_back(copy);
        anchorRows(c, false);
        sqlite3_stmt* p = extra > 0 ? st("INSERT INTO bench_rows (a, b) VALUES (?, ?)") : nullptr;
        for (int i = 0; i < extra; ++i) {
            sqlite3_bind_text(p, 1, "part.txt", -1, SQLITE_STATIC);
            sqlite3_bind_int64(p, 2, copy);
            run(p);
        }
        exec("COMMIT");
    }
};

Library g_library;
Bare* g_bare = nullptr;
std::string g_dir;

// One save on each side, of a chain with k references saved once, runs the
// same write statements the same number of times, in one transaction.
void checkSameWrites(int k) {
    Dataset* d = g_library.newChain(k, kNoTrimLimit);
    BareChain c = g_bare->newChain(k);
    pt::trace_sql(true);
    g_library.save(d);
    pt::trace_sql(false);
    const std::vector<std::string> log = pt::sql_log();
    std::vector<std::string> library, bare;
    for (const std::string& s : log)
        if (isWrite(s)) library.push_back(s);
    g_bare->record = &bare;
    g_bare->save(c);
    g_bare->record = nullptr;
    const long commits = std::count(log.begin(), log.end(), std::string("COMMIT"));
    std::sort(library.begin(), library.end());
    std::sort(bare.begin(), bare.end());
    if (library != bare) {
        std::fprintf(stderr, "k=%d: the library wrote %zu statements, the bare side %zu\n", k, library.size(),
                     bare.size());
        for (const std::string& s : library) std::fprintf(stderr, "  library: %s\n", s.c_str());
        for (const std::string& s : bare) std::fprintf(stderr, "  bare:    %s\n", s.c_str());
        die("the two sides write different rows");
    }
    if (commits != 1) die("a save is not one transaction");
    std::printf("k=%d: both sides run the same %zu writes in one transaction\n", k, bare.size());
}

// Argument: named references. Counters per repetition: each side's median
// time per save and the median ratio of the pairs.
void BM_SaveAgainstBare(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    Dataset* d = nullptr;
    BareChain c;
    benchpair::Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        if (round % kSavesPerChain == 0) {
            state.PauseTiming();
            if (d) d->unlock();
            d = g_library.newChain(k, kNoTrimLimit);
            c = g_bare->newChain(k);
            state.ResumeTiming();
        }
        ++round;
        pairs.run(state, round % 2, [&] { return g_library.save(d); }, [&] { return g_bare->save(c); });
    }
    if (d) d->unlock();
    pairs.count(state, "library_us", "bare_us");
}

// Early: the first save that trims (keep limit 8, the 9th save of a new
// chain); late: the 1000th and later saves of one chain with the same limit.
void BM_LateAgainstEarly(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    static Dataset* longChain = nullptr;
    static int longSaves = 0;
    if (!longChain) {
        longChain = g_library.newChain(k, kTrimLimit);
        for (longSaves = 1; longSaves < kLateSave - 1; ++longSaves) g_library.save(longChain);
    }
    benchpair::Pairs pairs;  // a: the late save, b: the early one
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Dataset* fresh = g_library.newChain(k, kTrimLimit);
        for (int i = 1; i < kTrimLimit; ++i) g_library.save(fresh);
        state.ResumeTiming();
        ++round;
        pairs.run(state, round % 2 == 0, [&] { return g_library.save(longChain); },
                  [&] { return g_library.save(fresh); });
        ++longSaves;
        fresh->unlock();
    }
    pairs.count(state, "late_us", "early_us");
}


// ---------------------------------------------------------------- a changed file, through the flat calls

std::map<int, int> g_extraRows;  // per k: rows the bare side adds to pairing 1's save

bool writeWork(const std::string& path, int round) {
    std::ofstream out(path, std::ios::trunc);
    for (int i = 0; i < 64; ++i) out << "round " << round << " line " << i << " of the changed file\n";
    return static_cast<bool>(out);
}

struct FlatChain {
    tag_t dataset = NULLTAG;
    std::string work;
    int round = 0;

    void make(int k, const std::string& dir, const std::string& name) {
        work = dir + "/" + name + ".txt";
        tag_t anchor = NULLTAG;
        if (AE_create_dataset(g_library.type, name.c_str(), "a changed file", &dataset) != 0) die("AE_create_dataset");
        for (int i = 0; i < k; ++i) {
            tag_t file = NULLTAG;
            if (!writeWork(work, -1 - i) || IMF_import_file(work.c_str(), "part.txt", 4096, &file) != 0 ||
                AE_add_dataset_named_ref(dataset, "Any", AE_PART_OF, file) != 0)
                die("a reference");
        }
        if (AOM_save(dataset) != 0 || AE_ask_dataset_anchor(dataset, &anchor) != 0 ||
            AE_set_anchor_keep_limit(anchor, kNoTrimLimit) != 0 || AOM_save(anchor) != 0)
            die("the flat chain");
    }

    // The user's save of the changed file; its time in seconds.
    double save() {
        auto t0 = std::chrono::steady_clock::now();
        tag_t held = NULLTAG, file = NULLTAG;
        int kind = 0;
        if (!writeWork(work, ++round) || AE_ask_dataset_named_ref(dataset, "Any", &kind, &held) != 0 ||
            IMF_import_file(work.c_str(), "part.txt", 4096, &file) != 0 ||
            AE_replace_dataset_named_ref(dataset, held, "Any", AE_PART_OF, file) != 0 || AOM_save(dataset) != 0)
            die("the flat save");
        return seconds_since(t0);
    }
};

void fsyncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) die("bare fsync");
}

// The bare side's save of the same changed file.
double bareFileSave(BareChain& c, int k, const std::string& work, const std::string& volume, int round) {
    auto t0 = std::chrono::steady_clock::now();
    if (!writeWork(work, round)) die("bare work file");
    std::string tmp = volume + "/part.txt.tmp", dest = volume + "/part_" + std::to_string(round) + ".txt";
    {
        std::ifstream in(work, std::ios::binary);
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out) die("bare copy");
    }
    fsyncPath(tmp, O_RDONLY);
    if (rename(tmp.c_str(), dest.c_str()) != 0) die("bare rename");
    fsyncPath(volume, O_RDONLY | O_DIRECTORY);
    g_bare->saveWithExtra(c, g_extraRows[k]);
    return seconds_since(t0);
}

void BM_FileSaveAgainstBare(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    static std::map<int, FlatChain> chains;
    static std::map<int, BareChain> bares;
    static int bareRound = 0;
    if (!chains.count(k)) {
        chains[k].make(k, g_dir, "flat" + std::to_string(k));
        bares[k] = g_bare->newChain(k);
    }
    FlatChain& d = chains[k];
    BareChain& c = bares[k];
    const std::string work = g_dir + "/bare_work.txt", volume = g_dir + "/bare_volume";
    benchpair::Pairs pairs;
    int round = 0;
    for (auto _ : state) {
        ++round;
        ++bareRound;
        pairs.run(state, round % 2, [&] { return d.save(); },
                  [&] { return bareFileSave(c, k, work, volume, bareRound); });
    }
    pairs.count(state, "library_us", "bare_us");
}

// Counts the library's writes in one flat save and sets the bare side's
// extra rows to match; prints both.
void countFlatWrites(int k) {
    FlatChain d;
    d.make(k, g_dir, "counted" + std::to_string(k));
    pt::trace_sql(true);
    d.save();
    pt::trace_sql(false);
    long writes = 0, commits = 0;
    for (const std::string& sql : pt::sql_log()) {
        if (isWrite(sql)) ++writes;
        if (sql == "COMMIT") ++commits;
    }
    std::vector<std::string> bare;
    BareChain c = g_bare->newChain(k);
    g_bare->record = &bare;
    g_bare->save(c);
    g_bare->record = nullptr;
    long bareWrites = 0;
    for (const std::string& sql : bare)
        if (isWrite(sql)) ++bareWrites;
    g_extraRows[k] = writes > bareWrites ? static_cast<int>(writes - bareWrites) : 0;
    std::printf("k=%d: a flat save of a changed file runs %ld writes in %ld commits; the bare side %ld + %d plain rows "
                "in one\n",
                k, writes, commits, bareWrites, g_extraRows[k]);
}

void set_up() {
    char pattern[] = "/tmp/dorvat-save-bench-XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    g_dir = pattern;
    g_library.setUp(g_dir);
    g_bare = new Bare;
    g_bare->setUp(g_dir + "/bare.db", benchpair::platform_schema());
    if (!benchpair::same_pragmas(*g_bare, kCheckedPragmas, "library")) die("the two connections differ");
    for (int k : {1, 8, 32}) checkSameWrites(k);
    mkdir((g_dir + "/bare_volume").c_str(), 0700);
    g_bare->exec("CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, a TEXT, b INTEGER)");
    for (int k : {1, 8, 32}) countFlatWrites(k);
}

void tear_down() {
    delete g_bare;
    AE_exit_module();
    POM_close_database();
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (g_dir.rfind("/tmp/dorvat-save-bench-", 0) == 0 && std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", g_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    for (int k : {1, 8, 32})
        benchpair::paired(benchmark::RegisterBenchmark("BM_SaveAgainstBare", BM_SaveAgainstBare)->Arg(k)->ArgName("k"),
                          k == 32 ? 48 : 96, kRepetitions);
    benchpair::paired(benchmark::RegisterBenchmark("BM_LateAgainstEarly", BM_LateAgainstEarly)->Arg(8)->ArgName("k"),
                      12, kRepetitions);
    for (int k : {1, 8, 32})
        benchpair::paired(
            benchmark::RegisterBenchmark("BM_FileSaveAgainstBare", BM_FileSaveAgainstBare)->Arg(k)->ArgName("k"), 24,
            kRepetitions);
    benchpair::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedian ratio of %d repetitions [lowest, highest] (median us per save)\n", kRepetitions);
    for (const std::string& key : reporter.order) {
        const benchpair::RatioReporter::Spread& s = reporter.ratios[key];
        bool late = key.rfind("BM_LateAgainstEarly", 0) == 0;
        std::printf("  %-28s %.2f [%.2f, %.2f]  (%s %.0f / %s %.0f)\n", key.c_str(), s.median, s.low, s.high,
                    late ? "1000th+" : "library", s.counter(late ? "late_us" : "library_us"), late ? "9th" : "bare",
                    s.counter(late ? "early_us" : "bare_us"));
    }
    tear_down();
    benchmark::Shutdown();
    return 0;
}
