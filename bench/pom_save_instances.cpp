// POM_save_instances of a batch of objects against a bare SQLite transaction
// that writes the same rows with prepared statements, on the same database
// file under the layer's default settings (WAL journal, synchronous FULL).
// Each object has three scalar attributes, a string list and a reference list
// of n elements (n = 1, 8, 64); every save rewrites its class rows, its list
// rows and its back pointers. main prints the ratio for each n.

#include "platform/persistence.h"
#include "platform/testing.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const int kObjects = 10;
std::string g_dir, g_db;

void setup_database() {
    if (!g_db.empty()) return;
    char tmpl[] = "/tmp/pombenchXXXXXX";
    g_dir = mkdtemp(tmpl);
    g_db = g_dir + "/bench.db";
    pt::reset();
    if (pt::open_fresh_database(g_db) != 0) std::abort();
    POMClass* c = definePOMClass("BenchItem", "POM_application_object", 0, "BENCH");
    definePOMString("title", c, 64, 0);
    definePOMInteger("amount", c, 0);
    definePOMDate("stamp", c, 0);
    definePOMStringList("names", c, 32, 0);
    definePOMTagList("refs", c, POM_untyped_reference, 0, 0);
    if (!savePOMClass(c).ok()) std::abort();
}

struct StandIn {
    std::vector<tag_t> objects;
    std::vector<tag_t> targets;
    int titleAttr = 0, amountAttr = 0;
};

// Saved objects holding n names and n references, locked for the saves.
StandIn make_standin(int n) {
    StandIn s;
    POMClass* c = POMClass::askPOMClass("BenchItem");
    POM_attr_id_of_attr("title", "BenchItem", &s.titleAttr);
    POM_attr_id_of_attr("amount", "BenchItem", &s.amountAttr);
    POMAttribute* namesDef = c->describeAttribute("names");
    POMAttribute* refsDef = c->describeAttribute("refs");
    for (int i = 0; i < n; ++i) {
        POMAppObject* t = new POMAppObject;
        t->pomDefinition(c);
        t->create();
        s.targets.push_back(t->tag());
    }
    POM_save_instances(static_cast<int>(s.targets.size()), s.targets.data(), 0);
    for (int i = 0; i < kObjects; ++i) {
        POMAppObject* o = new POMAppObject;
        o->pomDefinition(c);
        o->create();
        POMStringList names;
        POMTagList refs;
        names.pomDeclare(c, namesDef->pomName());
        refs.pomDeclare(c, refsDef->pomName());
        names.pomInstance(o);
        refs.pomInstance(o);
        for (int k = 0; k < n; ++k) {
            names.append(("name" + std::to_string(k)).c_str());
            refs.append(s.targets[static_cast<size_t>(k)]);
        }
        s.objects.push_back(o->tag());
    }
    for (tag_t t : s.objects) POM_set_attr_string(1, &t, s.titleAttr, "a title of some length");
    POM_save_instances(kObjects, s.objects.data(), 0);
    return s;
}

void BM_StandIn(benchmark::State& state) {
    setup_database();
    int n = static_cast<int>(state.range(0));
    StandIn s = make_standin(n);
    int round = 0;
    for (auto _ : state) {
        ++round;
        if (POM_set_attr_int(kObjects, s.objects.data(), s.amountAttr, round) != 0) state.SkipWithError("set");
        if (POM_save_instances(kObjects, s.objects.data(), 0) != 0) state.SkipWithError("save");
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// The same rows through a second connection with prepared statements.
struct Bare {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> st;
    sqlite3_stmt* s(const char* sql) {
        auto it = st.find(sql);
        if (it != st.end()) return it->second;
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &p, nullptr) != SQLITE_OK) std::abort();
        st[sql] = p;
        return p;
    }
    void run(sqlite3_stmt* p) {
        if (sqlite3_step(p) != SQLITE_DONE) std::abort();
        sqlite3_reset(p);
    }
    ~Bare() {
        for (auto& kv : st) sqlite3_finalize(kv.second);
        sqlite3_close(db);
    }
};

void BM_BareSqlite(benchmark::State& state) {
    setup_database();
    int n = static_cast<int>(state.range(0));
    Bare b;
    if (sqlite3_open_v2(g_db.c_str(), &b.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(b.db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(b.db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(b.db, 5000);
    const int64_t base = 1000000000000LL + n * 100000LL;
    int classId = 0;
    POM_class_id_of_class("BenchItem", &classId);
    // Initial rows, as the stand-in's first save writes them.
    sqlite3_exec(b.db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kObjects; ++i) {
        int64_t puid = base + i;
        sqlite3_stmt* p = b.s("INSERT OR REPLACE INTO POM_object (puid, pclass, plmd, pfrozen, parchived, owning_site) VALUES (?, ?, 0, 0, 0, NULL)");
        sqlite3_bind_int64(p, 1, puid);
        sqlite3_bind_int(p, 2, classId);
        b.run(p);
        p = b.s("INSERT OR REPLACE INTO POM_application_object (puid) VALUES (?)");
        sqlite3_bind_int64(p, 1, puid);
        b.run(p);
        p = b.s("INSERT OR REPLACE INTO BenchItem (puid) VALUES (?)");
        sqlite3_bind_int64(p, 1, puid);
        b.run(p);
    }
    sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k) names.push_back("name" + std::to_string(k));
    int round = 0;
    for (auto _ : state) {
        ++round;
        sqlite3_exec(b.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < kObjects; ++i) {
            int64_t puid = base + i;
            sqlite3_stmt* p = b.s("UPDATE POM_object SET plmd = ?, pfrozen = ?, parchived = ?, owning_site = ? WHERE puid = ?");
            sqlite3_bind_int64(p, 1, round);
            sqlite3_bind_int(p, 2, 0);
            sqlite3_bind_int(p, 3, 0);
            sqlite3_bind_null(p, 4);
            sqlite3_bind_int64(p, 5, puid);
            b.run(p);
            p = b.s("UPDATE POM_application_object SET owning_user = ?, owning_group = ?, acl_bits = ? WHERE puid = ?");
            sqlite3_bind_null(p, 1);
            sqlite3_bind_null(p, 2);
            sqlite3_bind_null(p, 3);
            sqlite3_bind_int64(p, 4, puid);
            b.run(p);
            p = b.s("UPDATE BenchItem SET title = ?, amount = ?, stamp = ? WHERE puid = ?");
            sqlite3_bind_text(p, 1, "a title of some length", -1, SQLITE_STATIC);
            sqlite3_bind_int(p, 2, round);
            sqlite3_bind_null(p, 3);
            sqlite3_bind_int64(p, 4, puid);
            b.run(p);
            p = b.s("DELETE FROM POM_BACKPOINTER WHERE from_uid = ?");
            sqlite3_bind_int64(p, 1, puid);
            b.run(p);
            p = b.s("DELETE FROM BenchItem_names WHERE puid = ?");
            sqlite3_bind_int64(p, 1, puid);
            b.run(p);
            sqlite3_stmt* ins = b.s("INSERT INTO BenchItem_names (puid, pseq, pvalu_0) VALUES (?, ?, ?)");
            for (int k = 0; k < n; ++k) {
                sqlite3_bind_int64(ins, 1, puid);
                sqlite3_bind_int(ins, 2, k);
                sqlite3_bind_text(ins, 3, names[static_cast<size_t>(k)].c_str(), -1, SQLITE_STATIC);
                b.run(ins);
            }
            p = b.s("DELETE FROM BenchItem_refs WHERE puid = ?");
            sqlite3_bind_int64(p, 1, puid);
            b.run(p);
            ins = b.s("INSERT INTO BenchItem_refs (puid, pseq, pvalu_0) VALUES (?, ?, ?)");
            sqlite3_stmt* bp = b.s("INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (?, ?)");
            for (int k = 0; k < n; ++k) {
                sqlite3_bind_int64(ins, 1, puid);
                sqlite3_bind_int(ins, 2, k);
                sqlite3_bind_int64(ins, 3, base + 50000 + k);
                b.run(ins);
                sqlite3_bind_int64(bp, 1, base + 50000 + k);
                sqlite3_bind_int64(bp, 2, puid);
                b.run(bp);
            }
        }
        if (sqlite3_exec(b.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit");
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(BM_StandIn)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqlite)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// Keeps the real time of each run so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nPOM_save_instances / bare SQLite transaction (%d objects per save, goal <= 1.5):\n", kObjects);
    for (int n : {1, 8, 64}) {
        std::string a = "BM_StandIn/" + std::to_string(n), b = "BM_BareSqlite/" + std::to_string(n);
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            std::printf("  n = %2d: %.2f\n", n, reporter.times[a] / reporter.times[b]);
    }
    POM_close_database();
    if (!g_db.empty()) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((g_db + suffix).c_str());
        rmdir(g_dir.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
