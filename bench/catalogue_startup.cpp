// Start-up as the catalogue grows: AE_init_module (the dataset-type extent
// brought into the cache, each type's load hook and descriptor-file check)
// in a fresh process, per type, against the bare baseline: a plain SQLite
// connection (same flags and pragmas) reading the same rows set-based in one
// read transaction and reading each type's descriptor file whole.
// Alternated and repeated; the goal is at most 20 us per type (side_us).

#include "catalogue_support.h"

#include <sqlite3.h>

namespace {

// Seconds per type of AE_init_module in a fresh process.
double init_cost(int n) {
    const benchcat::Catalogue& c = benchcat::catalogue(n, false);
    if (!c.ok) return 0;
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        if (benchcat::open_catalogue(c.db, c.descriptors) != 0) return {};
        double t0 = benchcat::now_seconds();
        if (AE_init_module() != 0) return {};
        double t1 = benchcat::now_seconds();
        POM_close_database();
        return {(t1 - t0) / n};
    });
    return r.size() == 1 ? r[0] : 0;
}

bool step_all(sqlite3* db, const std::string& sql, std::vector<std::string>* firstColumn, long* cells) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        int cols = sqlite3_column_count(q);
        for (int i = 0; i < cols; ++i) {
            const unsigned char* t = sqlite3_column_text(q, i);
            if (t) ++*cells;
        }
        if (firstColumn) {
            const unsigned char* t = sqlite3_column_text(q, 0);
            firstColumn->push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
    }
    sqlite3_finalize(q);
    return rc == SQLITE_DONE;
}

// Seconds per type of the bare read.
double bare_cost(int n) {
    const benchcat::Catalogue& c = benchcat::catalogue(n, false);
    if (!c.ok) return 0;
    std::vector<double> r = benchcat::in_child([&]() -> std::vector<double> {
        sqlite3* db = nullptr;
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(c.db.c_str(), &db, flags, nullptr) != SQLITE_OK) return {};
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        long cells = 0;
        double t0 = benchcat::now_seconds();
        bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        std::vector<std::string> lists, names;
        ok = ok && step_all(db,
                            "SELECT list_table FROM POM_ATTRIBUTE WHERE class_id IN (SELECT class_id FROM POM_CLASS "
                            "WHERE name IN ('DatasetType', 'POM_application_object', 'POM_object')) AND list_table <> ''",
                            &lists, &cells);
        ok = ok && step_all(db,
                            "SELECT d.datasettype_name, o.*, a.*, d.* FROM DatasetType d JOIN POM_application_object a "
                            "ON a.puid = d.puid JOIN POM_object o ON o.puid = d.puid",
                            &names, &cells);
        for (const std::string& lt : lists)
            ok = ok && step_all(db, "SELECT puid, pvalu_0 FROM \"" + lt + "\" WHERE puid IN (SELECT puid FROM DatasetType) ORDER BY puid, pseq",
                                nullptr, &cells);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        // Each type's descriptor file read whole (or found missing).
        std::vector<char> buf(1 << 16);
        for (const std::string& name : names) {
            std::string path = c.descriptors + "/" + name.substr(0, 26) + ".des";
            FILE* f = std::fopen(path.c_str(), "rbe");
            if (!f) continue;
            while (std::fread(buf.data(), 1, buf.size(), f) > 0) ++cells;
            std::fclose(f);
        }
        double t1 = benchcat::now_seconds();
        sqlite3_close(db);
        if (!ok || static_cast<int>(names.size()) != n || cells == 0) return {};
        return {(t1 - t0) / n};
    });
    return r.size() == 1 ? r[0] : 0;
}

void BM_InitModulePerType(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    benchcat::pair_sides(state, 7, [n]() { return init_cost(n); }, [n]() { return bare_cost(n); });
}

}  // namespace

BENCHMARK(BM_InitModulePerType)->Arg(10)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
