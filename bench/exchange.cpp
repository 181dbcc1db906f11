// Export and import of a chain between two database files, against the bare
// work of the same transfer.
//
// The chain: 20 versions made by versioning saves, each with a 1 MiB file of
// its own. The library side exports the chain with every version from the
// first database (the transfer: object file, files, manifest) and imports it
// into the second. The bare side does what must be done at least: each file
// copied twice with an fsync (into a transfer directory, then into a volume
// directory) and the transfer's rows inserted into a second SQLite file at
// synchronous FULL in one transaction. Only those calls are timed; between
// pairs the second database is put back as it was (untimed), so every import
// makes the chain anew. Every iteration is one pair, the side that goes first
// alternating. Goal: median ratio <= 1.5.

#include "ae/dataset.h"
#include "ae/dataset_itk.h"
#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/tool_itk.h"
#include "ae/module.h"
#include "ae/revisionanchor.h"
#include "ae/schema.h"
#include "ae/tool.h"
#include "pairing.h"
#include "platform/bier.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/sites.h"
#include "platform/testing.h"
#include "platform/volumes.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kVersions = 20;
const size_t kFileSize = 1 << 20;
const int kRepetitions = 5;

std::string g_dir, g_a, g_b, g_uid;
int g_siteB = 0;
std::vector<std::string> g_files;  // the chain's files in the first volume
std::vector<std::vector<std::string>> g_rows;  // the transfer's value rows
int g_run = 0;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "exchange bench: %s (error %d)\n", what, ERROR_store_ask_last_ifail());
    std::exit(1);
}

void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) die(cmd.c_str());
}

void installSchema() {
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
}

// Opens a site: schema, classes, the catalogue and the volume when new.
void openSite(const std::string& db) {
    if (POM_open_database(db.c_str()) != 0) die("open");
    bool fresh = !classDefined("Dataset");
    if (fresh) installSchema();
    if (AE__init_classes() != 0) die("classes");
    tag_t vol = NULLTAG;
    if (VM_find_volume("vol", &vol) != 0) die("volume");
    if (!vol && VM_create_volume("vol", (db + ".volume").c_str(), &vol) != 0) die("volume");
    VM_set_current_volume(vol, nullptr);
    if (!fresh) return;
    tag_t tool = NULLTAG, type = NULLTAG;
    Tool* t = nullptr;
    DatasetType* dt = nullptr;
    if (AE_create_tool("vi", "Editor", "1.0", "edits text", &tool) != 0 || !Tag(tool).object("Tool", &t).ok() ||
        !t->save().ok() || AE_create_datasettype(tool, "Text", "text files", &type) != 0 ||
        AE_add_datasettype_file_ref(type, "Text", "*.txt", "TEXT") != 0 ||
        !Tag(type).object("DatasetType", &dt).ok() || !dt->save().ok())
        die("catalogue");
}

void set_up() {
    char pattern[] = "/tmp/dorvat-bench-exchange-XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    g_dir = pattern;
    g_a = g_dir + "/a.sqlite";
    g_b = g_dir + "/b.sqlite";
    std::string descriptors = g_dir + "/gs_info";
    mkdir(descriptors.c_str(), 0755);
    setenv("QV_GS_INFO", descriptors.c_str(), 1);
    setenv("IXAR_NT_GS_INFO", descriptors.c_str(), 1);
    pt::reset();
    pt::set_recording(false);
    openSite(g_b);
    POM_ask_local_site(nullptr, &g_siteB);
    POM_close_database();
    sh("cp -a '" + g_b + "' '" + g_b + ".pristine' && cp -a '" + g_b + ".volume' '" + g_b + ".volume.pristine'");

    openSite(g_a);
    tag_t type = NULLTAG, notes = NULLTAG;
    if (AE_find_datasettype("Text", &type) != 0 || AE_create_dataset(type, "notes", "", &notes) != 0) die("dataset");
    Dataset* v0 = nullptr;
    if (!Tag(notes).object("Dataset", &v0).ok()) die("dataset");
    v0->revisionLimit(kVersions + 5);
    std::string block(kFileSize, 'x');
    for (int i = 0; i < kVersions; ++i) {
        std::string src = g_dir + "/src.txt";
        block[0] = static_cast<char>('a' + i % 26);
        std::ofstream(src, std::ios::binary | std::ios::trunc) << block;
        IxarFile* f = nullptr;
        if (!IxarFile::createInstance(4096, "notes.txt", &f).ok() || !f->copyIn(src.c_str()).ok() || !f->save().ok())
            die("file");
        f->unlock();
        tag_t held = NULLTAG;
        int rtype = 0;
        AE_ask_dataset_named_ref(notes, "Text", &rtype, &held);
        ERROR_store_clear();
        int rc = held ? AE_replace_dataset_named_ref(notes, held, "Text", 2, f->tag())
                      : AE_add_dataset_named_ref(notes, "Text", 2, f->tag());
        if (rc != 0 || !v0->save().ok()) die("save");
        g_files.push_back(f->pathName());
    }
    char* uid = POM_tag_to_string(notes);
    g_uid = uid;
    SM_free(uid);
    tag_t site = NULLTAG;
    if (POM_create_site("b", g_siteB, &site) != 0) die("site");
    // One transfer read for the bare side's rows.
    std::string t = g_dir + "/probe";
    if (BIER_export(1, &notes, 1, &site, BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS,
                    t.c_str()) != 0)
        die("export");
    sqlite3* db = nullptr;
    sqlite3_open((t + "/objects.db").c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT uid, attr, pos, kind, value FROM bier_value", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < 5; ++c) {
            const unsigned char* v = sqlite3_column_text(q, c);
            row.push_back(v ? reinterpret_cast<const char*>(v) : "");
        }
        g_rows.push_back(row);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    sh("rm -rf '" + t + "'");
    std::printf("chain of %d versions with a %zu-byte file each; %zu value rows in the transfer\n", kVersions,
                kFileSize, g_rows.size());
}

double copySynced(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) die("bare copy");
    static char block[65536];
    ssize_t n;
    while ((n = ::read(in, block, sizeof block)) > 0)
        if (::write(out, block, static_cast<size_t>(n)) != n) die("bare write");
    ::fsync(out);
    ::close(out);
    ::close(in);
    return 0;
}

// The library side: export from the first database, import into the second.
double libraryPair() {
    ++g_run;
    std::string t = g_dir + "/t" + std::to_string(g_run);
    tag_t notes = NULLTAG, site = NULLTAG;
    POM_string_to_tag(g_uid.c_str(), &notes);
    POM_create_site("b", g_siteB, &site);
    auto t0 = std::chrono::steady_clock::now();
    if (BIER_export(1, &notes, 1, &site, BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS,
                    t.c_str()) != 0)
        die("export");
    double exportTime = benchpair::seconds_since(t0);
    POM_close_database();
    openSite(g_b);
    t0 = std::chrono::steady_clock::now();
    if (BIER_import(t.c_str(), 0, nullptr, nullptr) != 0) die("import");
    double importTime = benchpair::seconds_since(t0);
    POM_close_database();
    sh("rm -rf '" + t + "' '" + g_b + "' '" + g_b + "'-* '" + g_b + ".volume' && cp -a '" + g_b + ".pristine' '" + g_b +
       "' && cp -a '" + g_b + ".volume.pristine' '" + g_b + ".volume'");
    openSite(g_a);
    return exportTime + importTime;
}

// The bare side: each file copied twice with an fsync, the rows inserted
// into a second SQLite file at FULL in one transaction.
double barePair() {
    std::string t = g_dir + "/bare" + std::to_string(g_run), v = t + ".volume";
    sh("mkdir -p '" + t + "' '" + v + "'");
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < g_files.size(); ++i) {
        copySynced(g_files[i], t + "/f" + std::to_string(i));
        copySynced(t + "/f" + std::to_string(i), v + "/f" + std::to_string(i));
    }
    sqlite3* db = nullptr;
    sqlite3_open((t + "/rows.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE v (uid INTEGER, attr TEXT, pos INTEGER, kind INTEGER, value)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO v VALUES (?, ?, ?, ?, ?)", -1, &q, nullptr);
    for (const auto& row : g_rows) {
        for (int c = 0; c < 5; ++c) sqlite3_bind_text(q, c + 1, row[c].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(q);
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    double time = benchpair::seconds_since(t0);
    sh("rm -rf '" + t + "' '" + v + "'");
    return time;
}

void BM_ExportImport(benchmark::State& state) {
    benchpair::Pairs pairs;
    bool libraryFirst = true;
    for (auto _ : state) {
        pairs.run(state, libraryFirst, libraryPair, barePair);
        libraryFirst = !libraryFirst;
    }
    pairs.count(state, "library_us", "bare_us");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    benchpair::paired(benchmark::RegisterBenchmark("BM_ExportImport", BM_ExportImport), 4, kRepetitions);
    benchpair::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedian ratio of %d repetitions [lowest, highest] (median us per transfer)\n", kRepetitions);
    for (const std::string& key : reporter.order) {
        const benchpair::RatioReporter::Spread& s = reporter.ratios[key];
        std::printf("  %-28s %.2f [%.2f, %.2f]  (library %.0f / bare %.0f)\n", key.c_str(), s.median, s.low, s.high,
                    s.counter("library_us"), s.counter("bare_us"));
    }
    POM_close_database();
    sh("rm -rf '" + g_dir + "'");
    benchmark::Shutdown();
    return 0;
}
