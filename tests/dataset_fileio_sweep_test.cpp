// The fault sweep of a file import. Each point runs in a fresh process on a
// fresh database: a saved dataset, a volume and a host file are set up, then
// one thing fails inside the import - the n-th platform call (with a code,
// NOT_OK, or a thrown platform exception), the n-th SQLite step, or the n-th
// SQLite write answering "disk full" - and the dataset is saved afterwards
// with nothing failing. This process, fresh to that database, then checks:
//   - the child ended normally; a failed import stored a non-zero code; the
//     save after it succeeded; no markpoint, transaction or lock is left;
//   - PRAGMA integrity_check is "ok";
//   - after a successful import: the dataset holds one reference in memory,
//     and what is committed is what the clean run committed, the volume
//     holding exactly the files of the saved file objects, each a
//     byte-identical copy of the source;
//   - after a failed import: no reference in memory, no file object and no
//     reference committed, and the volume empty;
//   - the source is unchanged and no stray file is left anywhere.
// Bounded run time: at most kMaxPoints points of a family are run, every
// k-th one (DORVAT_SWEEP_ALL=1 runs every point).
#include "ae_fixture.h"

#include "ae/dataset.h"
#include "ae/datasettype.h"
#include "catalogue_support.h"
#include "sweep_support.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/markpoint.h"
#include "platform/testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace aetest::sweep;

const int kMaxPoints = 30;

std::string sourceBytes() {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += static_cast<char>((i * 131) % 256);
    return s;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
    return "[" + out + "]";
}

std::string dbName(const char* cls, const char* attr, bool column) {
    int classId = 0, attrId = 0;
    char* table = nullptr;
    char* col = nullptr;
    if (POM_class_id_of_class(cls, &classId) != 0 || POM_attr_id_of_attr(attr, cls, &attrId) != 0 ||
        POM_dbname_of_att(classId, attrId, &table, &col) != 0)
        return "?";
    std::string out = column ? (col ? col : "") : (table ? table : "");
    SM_free(table);
    SM_free(col);
    return out;
}

// ---- the child: one import ----

const char* const kChild = "FileImportSweepChild.Run";

TEST(FileImportSweepChild, Run) {
    const char* dirEnv = std::getenv("AE_SWEEP_DIR");
    if (!dirEnv) GTEST_SKIP() << "runs only as a child of the import sweep";
    std::string dir = dirEnv;
    Family family = familyOf(std::getenv("AE_SWEEP_FAMILY") ? std::getenv("AE_SWEEP_FAMILY") : "");
    long point = std::atol(std::getenv("AE_SWEEP_POINT"));
    std::ofstream report(dir + "/report");
    auto say = [&](const std::string& line) { report << line << "\n" << std::flush; };

    setenv("POM_SYNCHRONOUS", "NORMAL", 1);
    setenv("QV_GS_INFO", (dir + "/gs_info").c_str(), 1);
    setenv("IXAR_NT_GS_INFO", (dir + "/gs_info").c_str(), 1);
    pt::use_test_vfs();
    if (POM_open_database((dir + "/db.sqlite").c_str()) != 0) _exit(10);
    aetest::defineLibrarySchema();
    if (AE__init_classes() != 0) _exit(11);
    Tool* tool = aetest::savedTool("Editor");
    DatasetType* type = tool ? aetest::newType("Drawing", tool->tag()) : nullptr;
    if (!type || type->save() != status_t::OK) _exit(12);
    if (pt::make_volume(dir + "/volume") == NULLTAG) _exit(13);
    if (type->refresh(1, 0) != status_t::OK || type->addReference("Data", "*", 8192) != status_t::OK ||
        type->save() != status_t::OK)
        _exit(14);
#if AE_EARLIER_BUILD
    if (Dataset::methodRegisterAllTypes() != 0) _exit(15);
#endif
    Dataset* d = nullptr;
    if (Dataset::createInstance(type->tag(), "bracket", "d", &d) != status_t::OK || !d) _exit(16);
    if (d->save() != status_t::OK || d->refresh(1, 0) != status_t::OK) _exit(17);
    say("tables " + dbName("IxarFile", "file_name", false) + " " + dbName("IxarFile", "file_name", true) + " " +
        dbName("Dataset", "ref_list", false));
    pt::clear_recorders();
    ERROR_store_clear();

    long calls0 = pt::all_calls(), steps0 = pt::sqlite_steps(), writes0 = pt::writes();
    arm(family, point);
    std::string refName = "Data", from = dir + "/src/source.bin", fileName = "drawing.bin";
    std::string result;
    try {
        result = d->importNamedRef(&refName[0], &from[0], &fileName[0], 8192) == status_t::OK
                     ? "ok"
                     : "failed " + std::to_string(ERROR_store_ask_last_ifail());
    } catch (const Vorn::Error::Exception& e) {
        result = "threw " + std::to_string(e.code());
    }
    if (family == Family::None)
        say("points " + std::to_string(pt::all_calls() - calls0) + " " + std::to_string(pt::sqlite_steps() - steps0) +
            " " + std::to_string(pt::writes() - writes0));
    bool wasAnswered = answered(family);
    std::string failedCall = pt::last_failed_call();
    pt::clear_faults();
    pt::clear_sqlite_faults();
    say("import " + result);
    say("size " + std::to_string(d->size()));
    say(std::string("fault ") + (wasAnswered ? "answered " : "not-reached ") + failedCall);
    ERROR_store_clear();
    // What the import left in memory is written as a caller would write it.
    say(std::string("save ") + (d->save() == status_t::OK ? "ok" : std::to_string(ERROR_store_ask_last_ifail())));
    if (d->isLocked()) d->unlock();
    endChild(report);
}

// ---- the parent ----

// A child's directory with the source of its import.
std::string makeDir() {
    std::string dir = aetest::sweep::makeDir("dorvat-import-sweep");
    mkdir((dir + "/src").c_str(), 0755);
    std::ofstream(dir + "/src/source.bin", std::ios::binary) << sourceBytes();
    return dir;
}

// What is committed, read through a connection of this process on SQLite's
// own VFS: the file objects (original name and file name) and the
// references of every dataset version.
struct Committed {
    std::string error;
    std::vector<std::string> originals, fileNames;
    int references = 0;
    std::string integrity;
};

Committed committed(const std::string& dir, const std::string& tables) {
    Committed c;
    std::istringstream t(tables);
    std::string fileTable, fileColumn, refTable;
    t >> fileTable >> fileColumn >> refTable;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dir + "/db.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, "unix") != SQLITE_OK) {
        sqlite3_close(db);
        c.error = "unreadable database";
        return c;
    }
    auto column = [&](const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            c.error += sql + ": " + sqlite3_errmsg(db) + "; ";
            return values;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* v = sqlite3_column_text(st, 0);
            values.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
        }
        sqlite3_finalize(st);
        std::sort(values.begin(), values.end());
        return values;
    };
    for (const std::string& s : column("PRAGMA integrity_check")) c.integrity += s;
    c.originals = column("SELECT original_file_name FROM " + fileTable);
    c.fileNames = column("SELECT " + fileColumn + " FROM " + fileTable);
    c.references = static_cast<int>(column("SELECT pvalu_0 FROM " + refTable).size());
    sqlite3_close(db);
    return c;
}

struct Clean {
    long points[3] = {};  // calls, steps, writes of the import
    int locks = 0;
    Committed state;
    bool ok = false;
};

const Clean& cleanRun() {
    static Clean clean;
    static bool done = false;
    if (done) return clean;
    done = true;
    std::string dir = makeDir();
    Run run = runChild(dir, Family::None, 0, kChild);
    EXPECT_EQ(0, run.exitStatus) << "the clean run did not end normally";
    EXPECT_EQ("ok", lineAfter(run, "import")) << "clean run";
    EXPECT_EQ("1", lineAfter(run, "size")) << "clean run";
    EXPECT_EQ("ok", lineAfter(run, "save")) << "clean run";
    std::istringstream p(lineAfter(run, "points"));
    p >> clean.points[0] >> clean.points[1] >> clean.points[2];
    int mp = -1, tr = -1;
    std::sscanf(lineAfter(run, "left").c_str(), "markpoints %d transaction %d locks %d", &mp, &tr, &clean.locks);
    clean.state = committed(dir, lineAfter(run, "tables"));
    EXPECT_EQ("", clean.state.error);
    EXPECT_FALSE(clean.state.originals.empty());
    EXPECT_GE(clean.state.references, 1);
    removeDir(dir);
    clean.ok = !::testing::Test::HasFailure();
    return clean;
}

std::string checkPoint(const Clean& clean, Family family, long point) {
    std::string dir = makeDir();
    Run run = runChild(dir, family, point, kChild);
    std::vector<std::string> faults;
    if (run.exitStatus != 0) faults.push_back("the child ended with status " + std::to_string(run.exitStatus));
    std::string import = lineAfter(run, "import");
    bool ok = import == "ok";
    if (!ok && (import.empty() || import == "failed 0" || import == "threw 0"))
        faults.push_back("the import failed without a code (" + import + ")");
    if (lineAfter(run, "size") != (ok ? "1" : "0")) faults.push_back("references in memory: " + lineAfter(run, "size"));
    if (lineAfter(run, "save") != "ok") faults.push_back("the save afterwards: " + lineAfter(run, "save"));
    std::string left = leftBehind(lineAfter(run, "left"), clean.locks);
    if (!left.empty()) faults.push_back(left);

    Committed now = committed(dir, lineAfter(run, "tables"));
    if (!now.error.empty()) faults.push_back(now.error);
    if (now.integrity != "ok") faults.push_back("integrity_check: " + now.integrity);
    std::vector<std::string> volume = listing(dir + "/volume");
    if (ok) {
        if (now.originals != clean.state.originals || now.references != clean.state.references)
            faults.push_back("committed files " + join(now.originals) + " references " +
                             std::to_string(now.references) + "; the clean run: " + join(clean.state.originals) +
                             " references " + std::to_string(clean.state.references));
        const std::string bytes = sourceBytes();
        for (const std::string& f : volume)
            if (slurp(dir + "/volume/" + f) != bytes) faults.push_back("the volume file " + f + " differs from the source");
    } else if (!now.originals.empty() || now.references != 0) {
        faults.push_back("a failed import committed files " + join(now.originals) + " and " +
                         std::to_string(now.references) + " reference(s)");
    }
    if (volume != now.fileNames)
        faults.push_back("the volume holds " + join(volume) + "; the file objects name " + join(now.fileNames));
    if (slurp(dir + "/src/source.bin") != sourceBytes() || listing(dir + "/src").size() != 1)
        faults.push_back("the source directory changed: " + join(listing(dir + "/src")));
    for (const std::string& n : strayFiles(dir, {"src", "volume"})) faults.push_back("stray file " + n);
    removeDir(dir);
    if (faults.empty()) return "";
    std::string out = std::string(familyName(family)) + " point " + std::to_string(point) + " (fault " +
                      lineAfter(run, "fault") + "; import " + import + "):";
    for (const std::string& f : faults) out += "\n      - " + f;
    return out;
}

class FileImportSweep : public ::testing::TestWithParam<Family> {};

TEST_P(FileImportSweep, EveryPointEndsInSuccessOrLeavesNothing) {
    const Clean& clean = cleanRun();
    ASSERT_TRUE(clean.ok) << "the clean run failed; no sweep";
    Family family = GetParam();
    long count = clean.points[counterOf(family)];
    if (count <= 0) GTEST_SKIP() << "no points of this family";
    Swept swept = sweepPoints(1, count, kMaxPoints, [&](long p) { return checkPoint(clean, family, p); });
    EXPECT_TRUE(swept.failures.empty()) << swept;
}

INSTANTIATE_TEST_SUITE_P(Sweep, FileImportSweep,
                         ::testing::Values(Family::CallCode, Family::CallNotOk, Family::CallThrow, Family::Step,
                                           Family::Write),
                         [](const ::testing::TestParamInfo<Family>& info) { return testName(info.param); });

}  // namespace
