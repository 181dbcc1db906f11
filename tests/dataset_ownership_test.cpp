// Ownership of a version chain: a version and its part-of targets take the
// anchor's owners (a target already right is passed over), only for a user who may change the chain; the
// owner change of a chain is one transaction; after an import a failing
// target does not stop the others.
#include "dataset_support.h"

#include "platform/exception.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/persistence.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reaches the protected ownership steps of a dataset.
struct Ownership : Dataset {
    // The pointer to member is formed through Ownership because C++ lets a derived class name a
    // protected member only through itself. The pointer can still be applied to a plain Dataset,
    // so no test has to create an Ownership object.
    static status_t unify(Dataset* d) { return (d->*(&Ownership::unifyOwnership))(); }
};

// The second process of the owner-change tests: AE_OWN_EXPECT holds lines
// "<name> <user> <group>" (identifiers in the database); every version of the
// chain of each name, its anchor and the versions' part-of targets belong to
// that user and group. Exits 0, or 100 + the line that does not hold.
TEST(DatasetOwnershipChild, Check) {
    const char* db = std::getenv("AE_OWN_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the ownership tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(99);
    std::istringstream expect(std::getenv("AE_OWN_EXPECT"));
    int lineNo = 0;
    for (std::string name, userUid, groupUid; expect >> name >> userUid >> groupUid;) {
        ++lineNo;
        tag_t user = NULLTAG, group = NULLTAG;
        if (POM_string_to_tag(userUid.c_str(), &user) != 0 || POM_string_to_tag(groupUid.c_str(), &group) != 0)
            _exit(100 + lineNo);
        tag_t found = NULLTAG;
        Dataset* d = nullptr;
        if (Dataset::find(name.c_str(), &found) != status_t::OK || Tag(found).object(&d) != status_t::OK || !d)
            _exit(100 + lineNo);
        RevisionAnchor* a = d->anchor();
        if (!a) _exit(100 + lineNo);
        std::vector<tag_t> all{a->tag()};
        for (int i = 0; i < a->size(); ++i) {
            all.push_back(a->at(i));
            Dataset* v = nullptr;
            if (Tag(a->at(i)).object(&v) != status_t::OK || !v) _exit(100 + lineNo);
            for (int r = 0; r < v->size(); ++r) {
                std::unique_ptr<AENamedReference> ref(v->reference(r));
                if (ref && ref->referenceType == AE_PART_OF) all.push_back(ref->referencedObject);
            }
        }
        for (tag_t t : all) {
            tag_t u = NULLTAG, g = NULLTAG;
            if (POM_ask_owner(t, &u, &g) != 0 || u != user || g != group) _exit(100 + lineNo);
        }
    }
    std::fflush(nullptr);
    _exit(0);
}

class DatasetOwnership : public aetest::DatasetFixture {
protected:
    // A fatal failure in a called SetUp returns only from that function, hence the check before
    // going on. Errors and recorders are cleared last, so a test sees only what it caused itself.
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(NULLTAG, pt::make_volume(dir_ + "/volume"));
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        ASSERT_EQ(status_t::OK, type_->addReference("Any", "*", 0));
        ASSERT_EQ(status_t::OK, type_->save());
        // The tags of the current user and group can be read only while they are current: me_ is
        // taken before the switch and other_ after it. The switch back has to follow, because the
        // tests run as the original user.
        me_ = {loginUser::currentUserTag(), loginUser::currentGroupTag()};
        pt::set_user("other", "other");
        pt::set_group("others");
        other_ = {loginUser::currentUserTag(), loginUser::currentGroupTag()};
        pt::set_user(userName_, userName_);
        pt::set_group("users");
        ASSERT_EQ(me_.first, loginUser::currentUserTag());
        ERROR_store_clear();
        pt::clear_recorders();
    }

    IxarFile* savedFile(const char* name) { return DatasetFixture::savedFile(name, 4096); }

    // A failed query is reported as a non-fatal failure, so the calling test goes on and compares
    // the pair it gets back.
    static std::pair<tag_t, tag_t> owners(tag_t t) {
        std::pair<tag_t, tag_t> o{NULLTAG, NULLTAG};
        EXPECT_EQ(0, POM_ask_owner(t, &o.first, &o.second));
        return o;
    }

    std::string ownersText(const std::pair<tag_t, tag_t>& o) { return uid(o.first) + " " + uid(o.second); }

    std::string userName_ = MACH_ask_username();
    std::pair<tag_t, tag_t> me_, other_;
};

TEST_F(DatasetOwnership, AVersionAndItsPartOfTargetsTakeTheAnchorsOwners) {
    Dataset* d = newDataset("Owned");
    ASSERT_NE(nullptr, d);
    IxarFile* mine = savedFile("mine.txt");
    IxarFile* right = savedFile("right.txt");
    ASSERT_TRUE(mine && right);
    for (IxarFile* f : {mine, right}) ASSERT_EQ(status_t::OK, d->makePartOf("Any", f->tag()));
    ASSERT_EQ(status_t::OK, d->save());
    const tag_t mineTag = mine->tag(), rightTag = right->tag();
    // The anchor belongs to the other user, whose group may write it and the chain.
    tag_t anchor = d->anchorTag();
    ASSERT_EQ(0, pt::set_owner(anchor, other_.first, other_.second));
    // One target gets the anchor's owners in advance and the other keeps its creator's, so a
    // single call meets both a target to change and one that is already right.
    ASSERT_EQ(0, pt::set_owner(rightTag, other_.first, other_.second));
    pt::clear_recorders();

    ASSERT_EQ(status_t::OK, Ownership::unify(d)) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(other_, owners(d->tag()));
    EXPECT_EQ(other_, owners(mineTag));
    EXPECT_EQ(other_, owners(rightTag));
}

TEST_F(DatasetOwnership, AUserWhoMayNotChangeTheChainGetsNoOwnersChanged) {
    Dataset* d = newDataset("Foreign");
    ASSERT_NE(nullptr, d);
    IxarFile* f = savedFile("f.txt");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", f->tag()));
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(status_t::OK, d->unlock());
    // Everything belongs to the other user, without group or world write.
    for (tag_t t : {d->tag(), d->anchorTag(), f->tag()}) ASSERT_EQ(0, pt::set_owner(t, other_.first, other_.second));
    tag_t anchor = d->anchorTag();
    // The anchor goes back to the current user while the version and the file stay with the other
    // one. This difference gives the ownership step something to change; with equal owners there
    // would be nothing to refuse.
    ASSERT_EQ(0, pt::set_owner(anchor, me_.first, me_.second));
    pt::set_bypass(false);
    ERROR_store_clear();

    EXPECT_EQ(status_t::NOT_OK, Ownership::unify(d));
    EXPECT_EQ(9065, ERROR_store_ask_last_ifail());
    EXPECT_EQ(other_, owners(f->tag()));
    // The refused step must not leave the bypass on, or later calls in the session would run with
    // it.
    EXPECT_FALSE(pt::bypass_held());
    ERROR_store_clear();
    // The public entry point has to refuse in the same way and leave the file's owners alone.
    EXPECT_EQ(status_t::NOT_OK, d->synchVersionOwnership());
    EXPECT_EQ(other_, owners(f->tag()));
}

TEST_F(DatasetOwnership, AChainOwnerChangeFailingOnTheThirdVersionChangesNone) {
    // Asking for 4 gives a chain of 5, because the first version is counted separately.
    std::vector<Dataset*> chain = savedChain("Five", 4);
    ASSERT_EQ(5u, chain.size());
    for (Dataset* v : chain) ASSERT_EQ(status_t::OK, v->unlock());
    std::vector<std::pair<tag_t, tag_t>> before;
    for (Dataset* v : chain) before.push_back(owners(v->tag()));
    const std::pair<tag_t, tag_t> anchorBefore = owners(chain[0]->anchorTag());
    // Versions are changed from the last to version 0: the third is chain[2].
    pt::inject("changeOwner", 1, pt::Fail::NotOk, 4711, false, chain[2]->tag());
    // The fault is bound to the tag of chain[2], so chain[4] and chain[3] are changed before it
    // strikes. The comparison below therefore shows that finished changes are undone, not just
    // that later ones are not started.
    EXPECT_EQ(status_t::NOT_OK, chain[0]->changeOwner(other_.first, other_.second));
    // The last error is the chain's own 9068, not the injected 4711.
    EXPECT_EQ(9068, ERROR_store_ask_last_ifail());
    pt::clear_faults();
    for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(before[i], owners(chain[i]->tag())) << i;
    EXPECT_EQ(anchorBefore, owners(chain[0]->anchorTag()));
}

TEST_F(DatasetOwnership, AChainOwnerChangeIsKeptInTheDatabase) {
    std::vector<Dataset*> chain = savedChain("Moved", 2);
    ASSERT_EQ(3u, chain.size());
    for (Dataset* v : chain) ASSERT_EQ(status_t::OK, v->unlock());
    ASSERT_EQ(status_t::OK, chain[0]->changeOwner(other_.first, other_.second)) << ERROR_store_ask_last_ifail();
    // What a refresh reads back is what the change wrote.
    ASSERT_EQ(status_t::OK, chain[0]->refresh(0, 0));
    for (Dataset* v : chain) EXPECT_EQ(other_, owners(v->tag()));
    EXPECT_FALSE(chain[0]->isLocked());

    EXPECT_EQ(0, aetest::runChildTest("DatasetOwnershipChild.Check",
                                      {{"AE_OWN_DB", dbPath_}, {"AE_OWN_EXPECT", "Moved " + ownersText(other_)}}));
}

// A fault at each platform call of an owner change in turn (a code, NOT_OK,
// a thrown platform exception), each on a chain of its own [V, r1, r2] whose
// version 0 owns a file: the change is whole or not there at all, in this
// process and in a second one; a failure carries a code; no markpoint, open
// transaction or lock is left behind.
TEST_F(DatasetOwnership, AFaultAtEveryCallOfAnOwnerChangeChangesAllOrNothing) {
    std::string expect;
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::NotOk, pt::Fail::Throw}) {
        const std::string kindName = kind == pt::Fail::Code ? "code" : kind == pt::Fail::NotOk ? "notok" : "throw";
        for (int n = 1;; ++n) {
            const std::string name = kindName + std::to_string(n);
            std::vector<Dataset*> chain = savedChain(name.c_str(), 2);
            ASSERT_EQ(3u, chain.size());
            IxarFile* file = savedFile((name + ".txt").c_str());
            ASSERT_NE(nullptr, file);
            ASSERT_EQ(status_t::OK, chain[0]->makePartOf("Any", file->tag()));
            ASSERT_EQ(status_t::OK, writeThrough(chain[0]));
            for (Dataset* v : chain) ASSERT_EQ(status_t::OK, v->unlock());
            std::vector<tag_t> all{chain[0]->anchorTag(), file->tag()};
            for (Dataset* v : chain) all.push_back(v->tag());
            for (tag_t t : all) ASSERT_EQ(0, pt::set_owner(t, me_.first, me_.second));
            const int locksBefore = pt::held_locks();
            ERROR_store_clear();

            const long before = pt::all_calls();
            pt::inject_any(n, kind);
            status_t s = status_t::NOT_OK;
            bool threw = false;
            try {
                s = chain[0]->changeOwner(other_.first, other_.second);
            } catch (const Vorn::Error::Exception&) {
                threw = true;
            }
            pt::clear_faults();
            const bool reached = pt::all_calls() - before >= n;
            const std::string where = kindName + " at call " + std::to_string(n) + " (" + pt::last_failed_call() + ")";
            if (s != status_t::OK && !threw) {
                EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
            }
            EXPECT_EQ(0, POM_markpoint_depth()) << where;
            EXPECT_FALSE(pt::transaction_open()) << where;
            EXPECT_EQ(locksBefore, pt::held_locks()) << where;
            const std::pair<tag_t, tag_t> expected = s == status_t::OK ? other_ : me_;
            for (tag_t t : all) EXPECT_EQ(expected, owners(t)) << where << ": tag " << t;
            expect += name + " " + ownersText(expected) + "\n";
            if (!reached) {
                EXPECT_EQ(status_t::OK, s) << where;
                break;
            }
            ASSERT_LT(n, 1000) << "the owner change never ran clean";
        }
    }
    EXPECT_EQ(0, aetest::runChildTest("DatasetOwnershipChild.Check", {{"AE_OWN_DB", dbPath_}, {"AE_OWN_EXPECT", expect}}));
}

// Both saves give the versions they write the anchor's owners.
TEST_F(DatasetOwnership, TheSavesGiveTheirVersionsTheAnchorsOwners) {
    Dataset* d = newDataset("Shared");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(status_t::OK, d->unlock());
    const std::pair<tag_t, tag_t> before = owners(d->tag());
    ASSERT_EQ(0, pt::set_owner(d->anchorTag(), other_.first, other_.second));
    // The chain is now partly another user's, which only a user holding the
    // bypass privilege may write.
    pt::set_bypass(true);

    ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(3, a->size());
    EXPECT_EQ(other_, owners(a->latestTag()));
    EXPECT_EQ(before, owners(a->at(1)));
    EXPECT_EQ(before, owners(d->tag()));

    ASSERT_EQ(status_t::OK, d->saveMe(false)) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(other_, owners(d->tag()));
}

TEST_F(DatasetOwnership, AfterAnImportAFailingTargetDoesNotStopTheOthers) {
    Dataset* d = newDataset("Imported");
    ASSERT_NE(nullptr, d);
    IxarFile* bad = savedFile("bad.txt");
    IxarFile* good = savedFile("good.txt");
    ASSERT_TRUE(bad && good);
    const std::pair<tag_t, tag_t> badBefore = owners(bad->tag());
    // The failing file is attached before the good one, so a walk in reference order meets the
    // failure first and has to go on to reach the other.
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", bad->tag()));
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", good->tag()));
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(0, pt::set_owner(d->anchorTag(), other_.first, other_.second));
    ERROR_store_clear();
    pt::inject("POM_set_owners", 1, pt::Fail::Code, 4712, true, bad->tag());
    // The result is NOT_OK although the version and the good file were changed: a single failure
    // decides the status but does not undo the rest.
    EXPECT_EQ(status_t::NOT_OK, d->synchVersionOwnership());
    pt::clear_faults();
    EXPECT_EQ(9065, ERROR_store_ask_last_ifail());
    EXPECT_EQ(other_, owners(d->tag()));
    EXPECT_EQ(other_, owners(good->tag()));
    EXPECT_EQ(badBefore, owners(bad->tag()));
}

}  // namespace
