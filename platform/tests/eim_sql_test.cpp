// The SQL access calls: a query over the layer's own tables handed back as a
// list of rows, refusals of anything but one read-only query, failures kept
// for the error check, and the caller's read transaction beside writes.
#include "objects_fixture.h"

#include "platform/eim.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/pom_codes.h"
#include "platform/testing.h"
#include "platform/testing_persistence.h"
#include "platform/testing_sqlite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class EimSql : public ObjectsTest {
protected:
    // Runs the query; its rows with the columns joined by '|' ("NULL" for SQL NULL).
    std::vector<std::string> run(const std::string& sql, int maxRows = 0, int* rc = nullptr) {
        EIM_result_t result = nullptr;
        EIM_row_t* first = nullptr;
        int code = EIM__exec_sql_timing(__FILE__, __LINE__, sql.c_str(), &result, &first, maxRows);
        if (rc) *rc = code;
        std::vector<std::string> out;
        for (EIM_row_t* r = first; r; r = r->next) {
            std::string line;
            for (int i = 0;; ++i) {
                const char* v = nullptr;
                if (EIM_find_value(result, r, nullptr, i, &v) != 0) break;
                line += (i ? "|" : "") + std::string(v ? v : "NULL");
            }
            out.push_back(line);
        }
        EIM_free_result(result, first);
        // The walk ends at the first position past the last column.
        if (code == 0) EIM_check_error("walking the columns");
        return out;
    }
};

TEST_F(EimSql, AQueryOverTheLayersTablesListsItsRowsByNameAndPosition) {
    tag_t a = workspace_object("Dataset", nullptr);
    tag_t b = workspace_object("Dataset", nullptr);
    std::string ua = std::to_string(pt::uid_of(a)), ub = std::to_string(pt::uid_of(b));
    std::string sql = "SELECT t1.puid, t1.object_desc FROM WorkspaceObject t1 WHERE t1.puid IN (" + ua + ", " + ub +
                      ") ORDER BY t1.puid";
    EXPECT_EQ((std::vector<std::string>{ua + "|NULL", ub + "|NULL"}), run(sql));
    EXPECT_EQ((std::vector<std::string>{ua + "|NULL"}), run(sql, 1));
    EXPECT_TRUE(run("SELECT puid FROM WorkspaceObject WHERE puid = -1").empty());

    EIM_result_t result = nullptr;
    EIM_row_t* first = nullptr;
    ASSERT_EQ(0, EIM__exec_sql_timing("here.cpp", 7, sql.c_str(), &result, &first, 0));
    ASSERT_NE(nullptr, first);
    const char* v = nullptr;
    ASSERT_EQ(0, EIM_find_value(result, first->next, "puid", 0, &v));
    EXPECT_EQ(ub, v);
    // The uid text leads back to the object.
    tag_t back = NULLTAG;
    ASSERT_EQ(0, EIM_tag_of_uid(v, &back));
    EXPECT_EQ(b, back);
    EXPECT_EQ(EIM_no_such_column, EIM_find_value(result, first, "name", 0, &v));
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(EIM_no_such_column, EIM_find_value(result, first, nullptr, 2, &v));
    EXPECT_EQ(POM_invalid_argument, EIM_find_value(nullptr, first, "puid", 0, &v));
    EXPECT_EQ(0, EIM_free_result(result, first));
    std::vector<std::string> log = pt::call_log("eim");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(0u, log.back().rfind("here.cpp:7 2 rows ", 0)) << log.back();
    // The first failed call is what the check answers.
    EXPECT_EQ(EIM_no_such_column, EIM_check_error("listing"));
}

// Only one read-only query runs: a text that would write, change the
// connection or carry a second statement is refused before anything runs.
TEST_F(EimSql, AnythingButOneReadOnlyQueryIsRefusedAndChangesNothing) {
    tag_t a = workspace_object("Dataset", nullptr);
    std::string ua = std::to_string(pt::uid_of(a));
    struct Case {
        std::string sql;
        int code;
    };
    const std::vector<Case> cases = {
        {"DELETE FROM WorkspaceObject", EIM_not_read_only},
        {"UPDATE WorkspaceObject SET object_name = 'x'", EIM_not_read_only},
        {"INSERT INTO POM_BACKPOINTER (to_uid, from_uid) VALUES (1, 2)", EIM_not_read_only},
        {"DROP TABLE WorkspaceObject", EIM_not_read_only},
        {"CREATE TABLE t (x)", EIM_not_read_only},
        {"WITH x AS (SELECT 1) DELETE FROM WorkspaceObject", EIM_not_read_only},
        {"SELECT 1; DELETE FROM WorkspaceObject", EIM_not_read_only},
        {"BEGIN", EIM_not_read_only},
        {"ATTACH DATABASE '/tmp/eim-attached.db' AS other", EIM_not_read_only},
        {"PRAGMA writable_schema = 1", EIM_not_read_only},
        {"SELECT nothing FROM nowhere", POM_database_error},
        {"", EIM_not_read_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ERROR_store_clear();
        int rc = -1;
        EXPECT_TRUE(run(c.sql, 0, &rc).empty());
        EXPECT_EQ(c.code, rc);
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        EXPECT_EQ(c.code, EIM_check_error("refusing"));
    }
    EXPECT_EQ(1u, rows("SELECT puid FROM WorkspaceObject WHERE puid = " + ua + " AND object_name = 'thing'"));
    EXPECT_FALSE(pt::transaction_open());
    EIM_result_t result = nullptr;
    EIM_row_t* first = nullptr;
    EXPECT_EQ(POM_invalid_argument, EIM__exec_sql_timing("f", 1, nullptr, &result, &first, 0));
    EXPECT_EQ(POM_invalid_argument, EIM__exec_sql_timing("f", 1, "SELECT 1", nullptr, &first, 0));
}

// A step that fails mid-way hands out nothing; the failure is kept for the
// error check, which answers it once and writes it to the log.
TEST_F(EimSql, AFailedRunHandsOutNoRowsAndTheCheckAnswersItOnce) {
    for (int i = 0; i < 3; ++i) workspace_object("Dataset", nullptr);
    pt::clear_recorders();
    pt::fail_sqlite_step(2);
    EIM_result_t result = reinterpret_cast<EIM_result_t>(1);
    EIM_row_t* first = reinterpret_cast<EIM_row_t*>(1);
    int rc = EIM__exec_sql_timing("f", 1, "SELECT puid FROM WorkspaceObject", &result, &first, 0);
    pt::clear_sqlite_faults();
    EXPECT_EQ(POM_database_error, rc);
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(POM_database_error, ERROR_store_ask_last_ifail());
    EXPECT_EQ(POM_database_error, EIM_check_error("finding things"));
    EXPECT_EQ(0, EIM_check_error("finding things"));
    std::vector<std::string> log = pt::log_lines();
    ASSERT_EQ(1u, log.size());
    EXPECT_NE(std::string::npos, log[0].find("finding things")) << log[0];

    pt::inject("EIM__exec_sql_timing", 1, pt::Fail::Code, 4711);
    EXPECT_EQ(4711, EIM__exec_sql_timing("f", 1, "SELECT 1", &result, &first, 0));
    EXPECT_EQ(4711, EIM_check_error("x"));
}

// The caller's transaction is a read transaction that a write in between
// neither breaks nor is refused by; inside a markpoint nothing is started.
TEST_F(EimSql, TheCallersTransactionStandsBesideWritesAndMarkpoints) {
    ASSERT_EQ(0, EIM_start_transaction());
    ASSERT_EQ(0, EIM_start_transaction());
    EXPECT_TRUE(pt::transaction_open());
    EXPECT_EQ(1u, run("SELECT 1").size());
    tag_t a = workspace_object("Dataset", nullptr);
    std::string ua = std::to_string(pt::uid_of(a));
    EXPECT_EQ(1u, run("SELECT puid FROM WorkspaceObject WHERE puid = " + ua).size());
    EXPECT_EQ(0, EIM_commit_transaction("inner"));
    EXPECT_TRUE(pt::transaction_open());
    EXPECT_EQ(0, EIM_commit_transaction("outer"));
    EXPECT_FALSE(pt::transaction_open());
    EXPECT_EQ(0, EIM_commit_transaction("none started"));

    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    tag_t b = workspace_object("Dataset", nullptr);
    ASSERT_EQ(0, EIM_start_transaction());
    // The markpoint's unsaved-to-others rows are seen by its own queries.
    EXPECT_EQ(1u, run("SELECT puid FROM WorkspaceObject WHERE puid = " + std::to_string(pt::uid_of(b))).size());
    EXPECT_EQ(0, EIM_commit_transaction("in a markpoint"));
    EXPECT_TRUE(pt::transaction_open());
    logical state = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, &state));
    EXPECT_FALSE(pt::transaction_open());
    EXPECT_EQ(0u, rows("SELECT puid FROM WorkspaceObject WHERE puid = " + std::to_string(pt::uid_of(b))));

    pt::inject("EIM_start_transaction", 1, pt::Fail::Code, 4712);
    EXPECT_EQ(4712, EIM_start_transaction());
    EXPECT_FALSE(pt::transaction_open());
}

}  // namespace
