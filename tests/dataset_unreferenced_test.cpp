// The search for unreferenced datasets: exactly the versions 0 that nothing
// but anchors refers to, found with the one query over the persistence
// layer's own tables; a failed lookup or query answers a failure with the
// list empty.
#include "dataset_support.h"

#if !AE_EARLIER_BUILD

#include "platform/folders.h"
#include "platform/pom_codes.h"
#include "platform/relations.h"
#include "platform/testing.h"
#include "platform/testing_hookup.h"
#include "platform/testing_sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class DatasetUnreferenced : public aetest::DatasetFixture {
protected:
    void TearDown() override {
        MACH__checking_level = 0;
        aetest::DatasetFixture::TearDown();
    }

    static std::vector<tag_t> sorted(std::vector<tag_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    static std::vector<tag_t> found() {
        TagList result;
        EXPECT_EQ(status_t::OK, Dataset::findUnreferenced(result)) << ERROR_store_ask_last_ifail();
        return sorted(result.tags());
    }
};

// A fixture with every kind of holder: a folder, a relation (both its ends
// are held), older versions, an unsaved dataset.
TEST_F(DatasetUnreferenced, FindsExactlyTheVersionsZeroThatOnlyAnchorsReferTo) {
    Dataset* alone = savedDataset("alone");
    Dataset* filed = savedDataset("filed");
    Dataset* drawn = savedDataset("drawn");
    Dataset* drawer = savedDataset("drawer");
    ASSERT_TRUE(alone && filed && drawn && drawer);
    Dataset* versioned = newDataset("versioned");
    ASSERT_NE(nullptr, versioned);
    ASSERT_EQ(status_t::OK, versioned->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, versioned->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(3, versioned->anchor()->size());
    ASSERT_NE(nullptr, newDataset("unsaved"));

    tag_t folder = pt::make_folder("holder");
    Folder* f = nullptr;
    ASSERT_EQ(status_t::OK, Tag(folder).object(&f));
    ASSERT_EQ(status_t::OK, f->insert(filed->tag(), 0, FL_END_POSITION));
    ASSERT_EQ(status_t::OK, f->save());
    tag_t drawingType = NULLTAG;
    ASSERT_EQ(0, REL_find_relation_type("IXAR_Drawing", &drawingType));
    IxarRelation* r = new IxarRelation;
    ASSERT_EQ(status_t::OK, r->create(drawer->tag(), drawn->tag(), drawingType));
    ASSERT_EQ(status_t::OK, r->save());

    EXPECT_EQ(sorted({alone->tag(), versioned->tag()}), found());

    // Taken out of its folder, the dataset is held by its anchor alone.
    ASSERT_EQ(status_t::OK, f->remove(filed->tag()));
    ASSERT_EQ(status_t::OK, f->save());
    EXPECT_EQ(sorted({alone->tag(), versioned->tag(), filed->tag()}), found());
    EXPECT_FALSE(pt::transaction_open());
}

// The query is the fixed text over the tables the layer names, logged with
// them from checking level 1 and not at all at level 0.
TEST_F(DatasetUnreferenced, TheQueryRunsOverTheTablesTheLayerNamesAndIsLoggedOnlyWhenChecking) {
    Dataset* alone = savedDataset("alone");
    ASSERT_NE(nullptr, alone);
    auto d = dbName("Dataset", "rev_chain_anchor");
    auto r = dbName("RevisionAnchor", "revisions");
    const std::string query = "SELECT t1.puid FROM " + d.first +
                              " t1 WHERE NOT EXISTS (SELECT t2.to_uid FROM POM_BACKPOINTER t2 WHERE t2.to_uid = "
                              "t1.puid AND NOT EXISTS (SELECT t3.puid FROM " +
                              r.first +
                              " t3 WHERE t3.puid = t2.from_uid)) AND EXISTS (SELECT t3.puid FROM " + r.first +
                              " t3 WHERE t3.pseq = 0 AND t3.pvalu_0 = t1.puid)";
    // What the test's own connection reads with that text is what the search finds.
    std::vector<std::string> direct = rows(query);
    ASSERT_EQ(std::vector<std::string>{uid(alone->tag())}, direct);

    MACH__checking_level = 0;
    pt::clear_recorders();
    EXPECT_EQ(std::vector<tag_t>{alone->tag()}, found());
    EXPECT_TRUE(pt::log_lines().empty());
    std::vector<std::string> runs = pt::call_log("eim");
    ASSERT_EQ(1u, runs.size());
    EXPECT_NE(std::string::npos, runs[0].find("dataset_unreferenced.cpp:")) << runs[0];
    EXPECT_NE(std::string::npos, runs[0].find(" 1 rows ")) << runs[0];

    MACH__checking_level = 1;
    pt::clear_recorders();
    EXPECT_EQ(std::vector<tag_t>{alone->tag()}, found());
    const std::vector<std::string> expected = {
        "\nDataset(rev_chain_anchor) = " + d.first + " [" + d.second + "] \n",
        "RevisionAnchor(revisions) = " + r.first + " [" + r.second + "] \n\n",
        "SQL(" + std::to_string(query.size()) + "): " + query + "\n\n",
    };
    EXPECT_EQ(expected, pt::log_lines());
}

// Failed lookups and a failed query: NOT_OK, the code on the store, the
// list emptied (it held a tag before), no transaction left open.
TEST_F(DatasetUnreferenced, AFailedLookupOrQueryAnswersAFailureWithTheListEmpty) {
    ASSERT_NE(nullptr, savedDataset("alone"));
    struct Case {
        const char* what;
        void (*arm)();
        int code;
    };
    const Case cases[] = {
        {"class", [] { pt::inject("POM_class_id_of_class", 2, pt::Fail::Code, 4711); }, 4711},
        {"attribute", [] { pt::inject("POM_attr_id_of_attr", 1, pt::Fail::Code, 4712); }, 4712},
        {"table", [] { pt::inject("POM_dbname_of_att", 2, pt::Fail::Code, 4713); }, 4713},
        {"transaction", [] { pt::inject("EIM_start_transaction", 1, pt::Fail::Code, 4714); }, 4714},
        {"run", [] { pt::inject("EIM__exec_sql_timing", 1, pt::Fail::Code, 4715); }, 4715},
        {"identifier", [] { pt::inject("EIM_tag_of_uid", 1, pt::Fail::Code, 4716); }, 4716},
        {"database", [] { pt::fail_sqlite_step(1, 10, true); }, POM_database_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagList result;
        result.add(12345);
        ERROR_store_clear();
        c.arm();
        status_t s = Dataset::findUnreferenced(result);
        pt::clear_faults();
        pt::clear_sqlite_faults();
        EXPECT_EQ(status_t::NOT_OK, s);
        EXPECT_EQ(0, result.size());
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        EXPECT_FALSE(pt::transaction_open());
    }
    EXPECT_EQ(1u, found().size());
}

}  // namespace

#endif  // !AE_EARLIER_BUILD
