// What the benchmarks that pair a save of the platform or the library
// against a bare SQLite transaction share: the bare side's connection (its
// prepared statements kept for the run), and the median and spread of the
// pairs' numbers. Any failure of the bare side ends the program.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace benchpair {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "bare side: %s\n", what);
    std::exit(1);
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

inline double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
inline double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// A connection opened with the platform's flags and the given pragmas, the
// schema's CREATE statements run on it; statements prepared once and kept.
// With `record` set, the text of every statement taken is appended to it.
struct BareConnection {
    sqlite3* db = nullptr;
    std::map<std::string, sqlite3_stmt*> statements;
    std::vector<std::string>* record = nullptr;

    void open(const std::string& path, int flags, const std::vector<const char*>& pragmas,
              const std::vector<std::vector<std::string>>& schema) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) fail("cannot open the bare database");
        for (const char* p : pragmas) exec(p);
        for (const auto& row : schema) exec(row.at(0).c_str());
    }

    ~BareConnection() {
        for (auto& kv : statements) sqlite3_finalize(kv.second);
        if (db) sqlite3_close(db);
    }

    sqlite3_stmt* st(const char* sql) {
        if (record) record->push_back(sql);
        auto it = statements.find(sql);
        if (it != statements.end()) return it->second;
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &p, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
        statements[sql] = p;
        return p;
    }

    void run(sqlite3_stmt* p) {
        if (sqlite3_step(p) != SQLITE_DONE) fail(sqlite3_errmsg(db));
        sqlite3_reset(p);
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
    }

    std::string pragma(const char* name) {
        std::string sql = std::string("PRAGMA ") + name;
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &p, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
        std::string out;
        if (sqlite3_step(p) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(p, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(p);
        return out;
    }
};

}  // namespace benchpair
