// The version chain seen from a dataset: the walk to the first, previous,
// next and latest versions (in this process and in a second one on the same
// database), counting, the keep limit, and freezing a chain or a version.
#include "dataset_support.h"
#include "second_process.h"

#include "platform/reservation.h"
#include "platform/testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class DatasetChain : public aetest::DatasetFixture {
protected:
    // Runs the walk of the chain of `name` in a second process on the same
    // database; its exit status (0 when every step answered as expected).
    int walkInSecondProcess(const char* name) {
        return aetest::runSecondProcess("DatasetChainChild.Walk", {{"AE_CHAIN_DB", dbPath_}, {"AE_CHAIN_NAME", name}});
    }
};

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

// The walk over a chain [V, r1, r2, r3]: 0, or the number of the step that
// answered otherwise. Shared by this process and the second one.
int walk(Dataset* v) {
    RevisionAnchor* a = v->anchor();
    if (!a || a->size() != 4) return 1;
    Dataset* r1 = loaded(a->at(1));
    Dataset* r2 = loaded(a->at(2));
    Dataset* r3 = loaded(a->at(3));
    if (!r1 || !r2 || !r3) return 2;
    if (v->count() != 3) return 3;
    if (v->first() != r1 || r2->first() != r1) return 4;
    if (v->last() != r3 || r1->last() != r3) return 5;
    if (r3->version0() != v || r1->version0Tag() != v->tag()) return 6;
    Dataset* out = nullptr;
    if (v->previous(&out) != status_t::OK || out != r2) return 7;
    if (r2->previous(&out) != status_t::OK || out != r1) return 8;
    if (r3->previous(&out) != status_t::OK || out != r2) return 9;
    ERROR_store_clear();
    if (r1->previous(&out) != status_t::NOT_OK || out || ERROR_store_ask_last_ifail() != 9112) return 10;
    if (r1->next(&out) != status_t::OK || out != r2) return 11;
    if (r2->next(&out) != status_t::OK || out != r3) return 12;
    ERROR_store_clear();
    if (r3->next(&out) != status_t::NOT_OK || out || ERROR_store_ask_last_ifail() != 9110) return 13;
    ERROR_store_clear();
    if (v->next(&out) != status_t::NOT_OK || out || ERROR_store_ask_last_ifail() != 9110) return 14;
    if (r1->realRevision() != -1 || v->version0() != v) return 15;
    if (std::string("bracket") != v->idName() || std::string("bracket;3") != r3->idName()) return 16;
    return 0;
}

// The second process: opens the database, finds the chain by name and walks it.
TEST(DatasetChainChild, Walk) {
    const char* db = std::getenv("AE_CHAIN_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the chain tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    tag_t found = NULLTAG;
    if (Dataset::find(std::getenv("AE_CHAIN_NAME"), &found) != status_t::OK || !found) _exit(101);
    Dataset* v = loaded(found);
    int rc = v ? walk(v) : 102;
    std::fflush(nullptr);
    _exit(rc);
}

TEST_F(DatasetChain, AChainBuiltByAppendWalksAlikeHereAndInASecondProcess) {
    std::vector<Dataset*> chain = savedChain("bracket", 3);
    ASSERT_EQ(4u, chain.size());
    EXPECT_EQ(3, chain[0]->anchor()->highestRevision());
    EXPECT_EQ(0, walk(chain[0]));
    EXPECT_EQ(0, walkInSecondProcess("bracket"));
}

TEST_F(DatasetChain, VersionZeroAloneHasNoOtherVersion) {
    Dataset* v = newDataset("bracket");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(v, v->last());
    EXPECT_EQ(0, v->count());
    ERROR_store_clear();
    EXPECT_EQ(nullptr, v->first());
    EXPECT_EQ(9108, ERROR_store_ask_last_ifail());
    // Nothing is older than version 0: no element below index 1 is handed out.
    Dataset* out = reinterpret_cast<Dataset*>(1);
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, v->previous(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(std::vector<int>{9111}, codes());
    EXPECT_EQ(status_t::NOT_OK, v->next(&out));
}

TEST_F(DatasetChain, ThePreviousOfVersionZeroWithOneOlderVersionIsNotItself) {
    std::vector<Dataset*> chain = savedChain("bracket", 1);
    ASSERT_EQ(2u, chain.size());
    Dataset* out = nullptr;
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, chain[0]->previous(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(std::vector<int>{9111}, codes());
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, chain[1]->previous(&out));
    EXPECT_EQ(std::vector<int>{9112}, codes());
}

TEST_F(DatasetChain, ADatasetWithoutAnAnchorIsItsOwnVersionZero) {
    Dataset* d = static_cast<Dataset*>(Dataset::constructor());
    ASSERT_EQ(status_t::OK, d->create());
    ASSERT_EQ(status_t::OK, d->WorkspaceObject::initialize("loose", ""));
    EXPECT_EQ(-2, d->realRevision());
    ERROR_store_clear();
    EXPECT_EQ(nullptr, d->anchor());
    EXPECT_EQ(9201, ERROR_store_ask_last_ifail());
    EXPECT_EQ(-1, d->count());
    EXPECT_EQ(d, d->version0());
    EXPECT_EQ(0, d->realRevision());
    EXPECT_EQ(0, d->revisionLimit());
    EXPECT_FALSE(d->isFrozen());
    Dataset* out = nullptr;
    EXPECT_EQ(status_t::NOT_OK, d->previous(&out));
    EXPECT_EQ(status_t::NOT_OK, d->next(&out));
}

// An older version whose anchor cannot be read for a moment answers itself
// for that call but is not settled as version 0: once the anchor reads
// again it finds its real version 0.
TEST_F(DatasetChain, AVersionWhoseAnchorCannotBeReadIsNotSettledAsVersionZero) {
    Dataset* v = newDataset("bracket");
    ASSERT_NE(nullptr, v);
    Dataset* older = appendVersion(v);
    ASSERT_NE(nullptr, older);
    ASSERT_EQ(-2, older->realRevision());
    pt::inject("Tag::object", 1, pt::Fail::Code, 0, true, v->anchorTag());
    EXPECT_EQ(older, older->version0());
    pt::clear_faults();
    EXPECT_EQ(-2, older->realRevision());
    EXPECT_EQ(v, older->version0());
    EXPECT_EQ(-1, older->realRevision());
}

TEST_F(DatasetChain, TheKeepLimitIsTheAnchorsAndTakesOnlyWhatTheObjectAccepts) {
    Dataset* v = newDataset("bracket");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(8, v->revisionLimit());
    EXPECT_EQ(5, v->revisionLimit(5));
    EXPECT_EQ(5, v->anchor()->keepLimit().getValue());
    EXPECT_EQ(0, v->revisionLimit(0));
    EXPECT_EQ(5, v->revisionLimit());
}

TEST_F(DatasetChain, FreezingVersionZeroFreezesTheChainAndOnlyItUnfreezesIt) {
    std::vector<Dataset*> chain = savedChain("bracket", 1);
    ASSERT_EQ(2u, chain.size());
    Dataset* v = chain[0];
    Dataset* r1 = chain[1];
    ASSERT_EQ(status_t::OK, v->freeze());
    EXPECT_TRUE(v->POMObject::isFrozen());
    EXPECT_TRUE(v->anchor()->isFrozen());
    r1 = loaded(v->anchor()->at(1));  // the freeze unloaded it
    ASSERT_NE(nullptr, r1);
    EXPECT_TRUE(r1->POMObject::isFrozen());
    EXPECT_TRUE(r1->isFrozen());
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, r1->unfreeze());
    EXPECT_EQ(std::vector<int>{9142}, codes());
    EXPECT_TRUE(r1->POMObject::isFrozen());
    ASSERT_EQ(status_t::OK, v->unfreeze());
    EXPECT_FALSE(v->isFrozen());
    r1 = loaded(v->anchor()->at(1));
    ASSERT_NE(nullptr, r1);
    EXPECT_FALSE(r1->POMObject::isFrozen());
    EXPECT_FALSE(v->anchor()->isFrozen());
    // An older version alone.
    ASSERT_EQ(status_t::OK, r1->freeze());
    EXPECT_TRUE(r1->isFrozen());
    EXPECT_FALSE(v->isFrozen());
}

TEST_F(DatasetChain, AFailedFreezeLeavesNothingFrozen) {
    std::vector<Dataset*> chain = savedChain("bracket", 2);
    ASSERT_EQ(3u, chain.size());
    Dataset* v = chain[0];
    pt::inject("freeze", 3, pt::Fail::NotOk);  // the second older version
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, v->freeze());
    EXPECT_EQ(9047, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(v->POMObject::isFrozen());
    EXPECT_FALSE(v->anchor()->isFrozen());
    for (int i = 1; i < 3; ++i) {
        Dataset* r = loaded(v->anchor()->at(i));
        ASSERT_NE(nullptr, r);
        EXPECT_FALSE(r->POMObject::isFrozen()) << i;
    }
}

TEST_F(DatasetChain, AReservedDatasetIsNeitherFrozenNorUnfrozen) {
    std::vector<Dataset*> chain = savedChain("bracket", 1);
    ASSERT_EQ(2u, chain.size());
    ASSERT_EQ(0, RES_checkout(chain[0]->tag(), "", "", "", 0));
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, chain[0]->freeze());
    EXPECT_EQ((std::vector<int>{9144, 9047}), codes());
    EXPECT_TRUE(pt::errors()[0].initial);
    EXPECT_FALSE(chain[0]->isFrozen());
}

}  // namespace
