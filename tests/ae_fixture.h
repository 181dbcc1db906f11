// The fixture every library test starts from: a fresh database file in a
// temporary directory, the library's schema installed through its own
// definers, the classes started, and the platform's recorders cleared.
#pragma once

#include "ae/module.h"
#include "ae/schema.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace aetest {

// Runs the five definers in dependency order.
inline void defineLibrarySchema() {
    defineToolClass();
    defineDatasetTypeClass();
    defineRevisionAnchor();
    defineDatasetClass();
    defineNamedRevisionAnchor();
}

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        pt::reset();
        // A test's directory goes under $TMPDIR, which the test then points
        // at its own directory: the second processes it starts (which may end
        // with _exit or be killed, never reaching TearDown) make theirs inside
        // it, and TearDown removes them with it.
        const char* tmp = std::getenv("TMPDIR");
        savedTmpdir_ = tmp ? tmp : "";
        hadTmpdir_ = tmp != nullptr;
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dorvat-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
        setenv("TMPDIR", dir_.c_str(), 1);
        dbPath_ = dir_ + "/db.sqlite";
        // Descriptor files go to a directory of the test's own.
        descriptorDir_ = dir_ + "/gs_info";
        ASSERT_EQ(0, mkdir(descriptorDir_.c_str(), 0755));
        setenv("QV_GS_INFO", descriptorDir_.c_str(), 1);
        setenv("IXAR_NT_GS_INFO", descriptorDir_.c_str(), 1);
        ASSERT_EQ(0, POM_open_database(dbPath_.c_str()));
        if (installSchema()) defineLibrarySchema();
        if (startClasses()) {
            ASSERT_EQ(0, AE__init_classes());
        }
        pt::clear_recorders();
    }

    void TearDown() override {
        POM_close_database();
        if (hadTmpdir_) setenv("TMPDIR", savedTmpdir_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }

    virtual bool installSchema() const { return true; }
    virtual bool startClasses() const { return true; }

    // Rows of a query on the database file, read through a connection of the
    // test's own; each row's columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << dbPath_;
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    if (i) row += "|";
                    const unsigned char* t = sqlite3_column_text(st, i);
                    row += t ? reinterpret_cast<const char*>(t) : "NULL";
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // The table and column of an attribute, from the layer's own metadata.
    static std::pair<std::string, std::string> dbName(const char* cls, const char* attr) {
        int classId = 0, attrId = 0;
        EXPECT_EQ(0, POM_class_id_of_class(cls, &classId)) << cls;
        EXPECT_EQ(0, POM_attr_id_of_attr(attr, cls, &attrId)) << cls << "." << attr;
        char* table = nullptr;
        char* column = nullptr;
        EXPECT_EQ(0, POM_dbname_of_att(classId, attrId, &table, &column)) << cls << "." << attr;
        std::pair<std::string, std::string> out(table ? table : "", column ? column : "");
        SM_free(table);
        SM_free(column);
        return out;
    }

    // The saved values of a string attribute of a class, in uid order.
    std::vector<std::string> savedValues(const char* cls, const char* attr) const {
        auto name = dbName(cls, attr);
        return rows("SELECT " + name.second + " FROM " + name.first + " ORDER BY puid");
    }

    static bool fileExists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    std::string dir_;
    std::string dbPath_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
    std::string descriptorDir_;
};

}  // namespace aetest
