// Ownership of a version chain: a version and its part-of targets take the
// anchor's owners (a target already right is passed over), only for a user who may change the chain; the
// owner change of a chain is one transaction; after an import a failing
// target does not stop the others.
#include "dataset_support.h"

#include "platform/ixar_file.h"
#include "platform/persistence.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

namespace {

// Reaches the protected ownership steps of a dataset.
struct Ownership : Dataset {
    static status_t unify(Dataset* d) { return (d->*(&Ownership::unifyOwnership))(); }
};

class DatasetOwnership : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(NULLTAG, pt::make_volume(dir_ + "/volume"));
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        ASSERT_EQ(status_t::OK, type_->addReference("Any", "*", 0));
        ASSERT_EQ(status_t::OK, type_->save());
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

    IxarFile* savedFile(const char* name) {
        std::string source = dir_ + "/source";
        std::ofstream(source) << "data\n";
        IxarFile* f = nullptr;
        EXPECT_EQ(status_t::OK, IxarFile::createInstance(4096, name, &f)) << name;
        if (!f) return nullptr;
        EXPECT_EQ(status_t::OK, f->copyIn(source.c_str()));
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    static std::pair<tag_t, tag_t> owners(tag_t t) {
        std::pair<tag_t, tag_t> o{NULLTAG, NULLTAG};
        EXPECT_EQ(0, POM_ask_owner(t, &o.first, &o.second));
        return o;
    }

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
    ASSERT_EQ(0, pt::set_owner(anchor, me_.first, me_.second));
    pt::set_bypass(false);
    ERROR_store_clear();

    EXPECT_EQ(status_t::NOT_OK, Ownership::unify(d));
    EXPECT_EQ(9065, ERROR_store_ask_last_ifail());
    EXPECT_EQ(other_, owners(f->tag()));
    EXPECT_FALSE(pt::bypass_held());
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->synchVersionOwnership());
    EXPECT_EQ(other_, owners(f->tag()));
}

TEST_F(DatasetOwnership, AChainOwnerChangeFailingOnTheThirdVersionChangesNone) {
    std::vector<Dataset*> chain = savedChain("Five", 4);
    ASSERT_EQ(5u, chain.size());
    for (Dataset* v : chain) ASSERT_EQ(status_t::OK, v->unlock());
    std::vector<std::pair<tag_t, tag_t>> before;
    for (Dataset* v : chain) before.push_back(owners(v->tag()));
    const std::pair<tag_t, tag_t> anchorBefore = owners(chain[0]->anchorTag());
    // Versions are changed from the last to version 0: the third is chain[2].
    pt::inject("changeOwner", 1, pt::Fail::NotOk, 4711, false, chain[2]->tag());
    EXPECT_EQ(status_t::NOT_OK, chain[0]->changeOwner(other_.first, other_.second));
    EXPECT_EQ(9068, ERROR_store_ask_last_ifail());
    pt::clear_faults();
    for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(before[i], owners(chain[i]->tag())) << i;
    EXPECT_EQ(anchorBefore, owners(chain[0]->anchorTag()));
}

TEST_F(DatasetOwnership, AfterAnImportAFailingTargetDoesNotStopTheOthers) {
    Dataset* d = newDataset("Imported");
    ASSERT_NE(nullptr, d);
    IxarFile* bad = savedFile("bad.txt");
    IxarFile* good = savedFile("good.txt");
    ASSERT_TRUE(bad && good);
    const std::pair<tag_t, tag_t> badBefore = owners(bad->tag());
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", bad->tag()));
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", good->tag()));
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(0, pt::set_owner(d->anchorTag(), other_.first, other_.second));
    ERROR_store_clear();
    pt::inject("POM_set_owners", 1, pt::Fail::Code, 4712, true, bad->tag());
    EXPECT_EQ(status_t::NOT_OK, d->synchVersionOwnership());
    pt::clear_faults();
    EXPECT_EQ(9065, ERROR_store_ask_last_ifail());
    EXPECT_EQ(other_, owners(d->tag()));
    EXPECT_EQ(other_, owners(good->tag()));
    EXPECT_EQ(badBefore, owners(bad->tag()));
}

}  // namespace
