// Two users in two processes. The first process is the owner of the
// fixture's tool, type and the dataset "memo" (a chain of two versions with
// a text file); a second process logs in as "bob" and tries to change each
// of them: the tool, the type, opening the dataset with the tool and taking
// the edit back, the versioning save, the in-place save, Save As, the owner
// change and the deletion. Whether bob may is decided by the owners' group
// and world bits, bob's group and his bypass privilege; what he may not do
// is refused with the library's codes and leaves the owner's objects as
// they were in the database.
#include "open_support.h"

#include "ae/dataset_itk.h"
#include "ae/tool.h"
#include "platform/reservation.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

bool holds(const std::vector<pt::Entry>& errors, int code) {
    return std::any_of(errors.begin(), errors.end(), [&](const pt::Entry& e) { return e.code == code; });
}

// Whether bob may, and the code he is refused with otherwise (after the
// platform's 515442 somewhere on the store, unless the operation discards
// it as the in-place save does with a refused lock of the latest version).
void expectOutcome(bool allowed, bool ok, int refusedWith, const char* what, bool platformCodeKept = true) {
    SCOPED_TRACE(what);
    std::vector<pt::Entry> errors = pt::errors();
    std::string seen;
    for (const pt::Entry& e : errors) seen += " " + std::to_string(e.code);
    SCOPED_TRACE("stored:" + seen);
    if (allowed) {
        EXPECT_TRUE(ok) << ERROR_store_ask_last_ifail();
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(platformCodeKept, holds(errors, AM_no_write_access));
    if (refusedWith) {
        EXPECT_EQ(refusedWith, ERROR_store_ask_last_ifail());
    }
}

void dispatchAll() {
    for (int i = 0; i < 100 && PM_ask_pending_count() > 0; ++i) PM_dispatch(100);
}

// The second process: bob's session over the owner's database.
TEST(TwoUsersChild, Act) {
    const char* db = std::getenv("AE_TWO_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the two-user tests";
    const bool allowed = std::string(std::getenv("AE_TWO_ALLOWED")) == "1";
    pt::reset();
    // The cache and the process-wide state go with the database, on every
    // way out of the test.
    struct Closing {
        ~Closing() {
            POM_close_database();
            pt::reset();
        }
    } closing;
    ASSERT_EQ(0, POM_open_database(db));
    ASSERT_EQ(0, AE__init_classes());
#if AE_EARLIER_BUILD
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    pt::set_user("bob", "bob");
    pt::set_group(std::getenv("AE_TWO_GROUP"));
    if (std::string(std::getenv("AE_TWO_BYPASS")) == "1") pt::set_bypass(true);
    const tag_t bob = loginUser::currentUserTag();
    const tag_t bobsGroup = loginUser::currentGroupTag();

    tag_t t = NULLTAG;
    Tool* tool = nullptr;
    ASSERT_EQ(status_t::OK, Tool::find("Editor", &t));
    ASSERT_EQ(status_t::OK, Tag(t).object(&tool));
    DatasetType* type = nullptr;
    ASSERT_EQ(status_t::OK, DatasetType::find("Text", &t));
    ASSERT_EQ(status_t::OK, Tag(t).object(&type));
    Dataset* memo = nullptr;
    ASSERT_EQ(status_t::OK, Dataset::find("memo", &t));
    ASSERT_EQ(status_t::OK, Tag(t).object(&memo));
    RevisionAnchor* chain = memo->anchor();
    ASSERT_NE(nullptr, chain);
    const int versions = chain->size();

    // The tool and the type: a change saved, and (refused only) a rename of
    // the tool, which would rename it in the types' tool data.
    ERROR_store_clear();
    pt::clear_recorders();
    bool ok = tool->refresh(1, 0) == status_t::OK && tool->vendorName("bob's") == status_t::OK &&
              tool->save() == status_t::OK && tool->unlock() == status_t::OK;
    expectOutcome(allowed, ok, AM_no_write_access, "tool");
    if (!allowed) {
        ERROR_store_clear();
        pt::clear_recorders();
        expectOutcome(false, tool->name("Editor2") != nullptr, AM_no_write_access, "tool rename");
        ASSERT_EQ(status_t::OK, tool->refresh(0, 0));
    }
    ERROR_store_clear();
    pt::clear_recorders();
    ok = type->refresh(1, 0) == status_t::OK && type->description("bob's") == status_t::OK &&
         type->save() == status_t::OK && type->unlock() == status_t::OK;
    expectOutcome(allowed, ok, AM_no_write_access, "type");

    // The open: read-only (the placed file cannot be written, an edit is
    // reported and not taken back) unless bob may change the dataset. The
    // first run leaves its file alone, so its mode is the open's until the
    // end is dispatched; the second edits it.
    for (const char* act : {"none", "edit"}) {
        SCOPED_TRACE(act);
        ERROR_store_clear();
        setenv("GS_TEST_ACT", act, 1);
        ASSERT_EQ(0, GS_open(memo->tag(), "", tool->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
        struct stat st;
        ASSERT_EQ(0, stat((std::string(ae::GS_work_dir()) + "/memo.txt").c_str(), &st));
        if (std::string(act) == "none") {
            EXPECT_EQ(!allowed, (st.st_mode & 0777) == 0400) << "open";
        }
        dispatchAll();
        ASSERT_EQ(status_t::OK, memo->refresh(0, 0));
    }
    chain = memo->anchor();
    EXPECT_EQ(versions + (allowed ? 1 : 0), chain->size()) << "open";

    // A description change (saved in place on every version), the
    // versioning save and the in-place save.
    ERROR_store_clear();
    pt::clear_recorders();
    expectOutcome(allowed, memo->setDescription(String("bob's")) == status_t::OK, 9159, "description");
    ASSERT_EQ(status_t::OK, memo->refresh(0, 0));
    const int before = memo->anchor()->size();
    ERROR_store_clear();
    pt::clear_recorders();
    expectOutcome(allowed, memo->save() == status_t::OK, 9139, "versioning save");
    ASSERT_EQ(status_t::OK, memo->refresh(0, 0));
    EXPECT_EQ(before + (allowed ? 1 : 0), memo->anchor()->size()) << "versioning save";
    ERROR_store_clear();
    pt::clear_recorders();
    expectOutcome(allowed, AE_save_myself(memo->tag()) == 0, 9139, "in-place save", false);
    ASSERT_EQ(status_t::OK, memo->refresh(0, 0));

    // Save As is anyone's: the copy and its chain are bob's.
    ERROR_store_clear();
    WorkspaceObject* copied = memo->copy("bob's memo");
    ASSERT_NE(nullptr, copied) << ERROR_store_ask_last_ifail();
    Dataset* copy = static_cast<Dataset*>(copied);
    EXPECT_EQ(status_t::OK, copy->save()) << ERROR_store_ask_last_ifail();
    for (tag_t own : {copy->tag(), copy->anchorTag(), copy->anchor()->latestTag()}) {
        tag_t u = NULLTAG, g = NULLTAG;
        ASSERT_EQ(0, POM_ask_owner(own, &u, &g));
        EXPECT_EQ(bob, u);
        EXPECT_EQ(bobsGroup, g);
    }

    // The owner change of a chain nothing else here touched (every version,
    // the anchor and the file move), then the deletion of memo's chain.
    Dataset* plan = nullptr;
    ASSERT_EQ(status_t::OK, Dataset::find("plan", &t));
    ASSERT_EQ(status_t::OK, Tag(t).object(&plan));
    ERROR_store_clear();
    pt::clear_recorders();
    expectOutcome(allowed, plan->changeOwner(bob, bobsGroup) == status_t::OK, 9068, "owner change");
    ERROR_store_clear();
    pt::clear_recorders();
    const tag_t version0 = memo->tag();
    expectOutcome(allowed, AE_delete_all_dataset_revs(version0) == 0, 9043, "deletion");
    tag_t found = NULLTAG;
    EXPECT_EQ(status_t::OK, Dataset::find("memo", &found));
    EXPECT_EQ(allowed ? NULLTAG : version0, found) << "deletion";
}

struct Access {
    const char* name;
    int bits;            // the owner's objects' acl_bits
    const char* group;   // bob's group; "users" is the owner's
    bool bypass;         // bob holds the bypass privilege
    bool allowed;
};

void PrintTo(const Access& a, std::ostream* os) { *os << a.name; }

const Access kAccess[] = {
    {"NoBits", 0, "others", false, false},
    {"SameGroupWithoutTheGroupBit", 0, "users", false, false},
    {"GroupBitOtherGroup", AM_GROUP_WRITE, "others", false, false},
    {"GroupBitSameGroup", AM_GROUP_WRITE, "users", false, true},
    {"WorldBit", AM_WORLD_WRITE, "others", false, true},
    {"BypassPrivilege", 0, "others", true, true},
};

class TwoUsers : public aetest::OpenFixture, public ::testing::WithParamInterface<Access> {
protected:
    // The owner's objects as the database holds them: uid and last save.
    std::vector<std::string> stored(const std::vector<tag_t>& objects) const {
        std::string in;
        for (tag_t t : objects) in += (in.empty() ? "" : ",") + uid(t);
        return rows("SELECT puid, plmd FROM POM_object WHERE puid IN (" + in + ") ORDER BY puid");
    }
};

TEST_P(TwoUsers, WhatAnotherUserMayDoToTheOwnersObjects) {
    const Access& a = GetParam();
    // The owner's objects, with the case's bits. The file stays shared: a
    // Save As copy refers to it too.
    Dataset* plan = textDataset("plan", "plan.txt", "to do\n");
    ASSERT_NE(nullptr, plan);
    std::vector<tag_t> owners{tool_->tag(), type_->tag()};
    for (Dataset* d : {memo_, plan}) {
        owners.push_back(d->anchorTag());
        for (int i = 0; i < d->anchor()->size(); ++i) owners.push_back(d->anchor()->at(i));
        AENamedReference* ref = d->reference(0);
        ASSERT_NE(nullptr, ref);
        owners.push_back(ref->referencedObject);
        // The file keeps the lock of its creation until now.
        POMObject* file = nullptr;
        ASSERT_EQ(status_t::OK, Tag(ref->referencedObject).object(&file));
        ASSERT_EQ(status_t::OK, file->unlock());
        delete ref;
    }
    for (tag_t t : owners) ASSERT_EQ(0, pt::set_acl_bits(t, a.bits));
    for (POMObject* o : std::vector<POMObject*>{tool_, type_, memo_, plan}) ASSERT_EQ(status_t::OK, o->unlock());
    const std::vector<std::string> before = stored(owners);
    const std::string descriptor = aetest::readFile(descriptorDir_ + "/Text.des");
    ASSERT_FALSE(descriptor.empty());

    EXPECT_EQ(0, aetest::runChildTest("TwoUsersChild.Act", {{"AE_TWO_DB", dbPath_},
                                                            {"AE_TWO_GROUP", a.group},
                                                            {"AE_TWO_BYPASS", a.bypass ? "1" : "0"},
                                                            {"AE_TWO_ALLOWED", a.allowed ? "1" : "0"}}));
    if (!a.allowed) {
        EXPECT_EQ(before, stored(owners));
        EXPECT_EQ(descriptor, aetest::readFile(descriptorDir_ + "/Text.des"));
    } else {
        EXPECT_NE(before, stored(owners));
    }
    // Bob's copy is there whatever he may do to the owner's chain.
    tag_t copy = NULLTAG;
    EXPECT_EQ(status_t::OK, Dataset::find("bob's memo", &copy));
    EXPECT_NE(NULLTAG, copy);
}

// A Save As copy shares the source's local file. When the source's owner
// has deleted the source, the copy's owner deletes the copy: the file, the
// other user's, is not his to delete and stays, and the deletion succeeds.
TEST_F(TwoUsers, DeletingACopyLeavesTheSourceOwnersSharedFile) {
    AENamedReference* ref = memo_->reference(0);
    ASSERT_NE(nullptr, ref);
    const tag_t file = ref->referencedObject;
    delete ref;
    // Its creation's lock, which the session holds, would let any user of
    // this process write it.
    POMObject* f = nullptr;
    ASSERT_EQ(status_t::OK, Tag(file).object(&f));
    ASSERT_EQ(status_t::OK, f->unlock());
    const std::string me = MACH_ask_username();
    pt::set_user("bob", "bob");
    pt::set_group("others");
    WorkspaceObject* copied = memo_->copy("bob's memo");
    ASSERT_NE(nullptr, copied) << ERROR_store_ask_last_ifail();
    Dataset* copy = static_cast<Dataset*>(copied);
    ASSERT_EQ(status_t::OK, copy->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, copy->unlock());

    pt::set_user(me, me);
    pt::set_group("users");
    ASSERT_EQ(0, AE_delete_all_dataset_revs(memo_->tag())) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(1u, rows("SELECT * FROM POM_object WHERE puid = " + uid(file)).size());

    pt::set_user("bob", "bob");
    pt::set_group("others");
    ERROR_store_clear();
    EXPECT_EQ(0, AE_delete_all_dataset_revs(copy->tag())) << ERROR_store_ask_last_ifail();
    tag_t found = NULLTAG;
    EXPECT_EQ(status_t::OK, Dataset::find("bob's memo", &found));
    EXPECT_EQ(NULLTAG, found);
    EXPECT_EQ(1u, rows("SELECT * FROM POM_object WHERE puid = " + uid(file)).size());
}

INSTANTIATE_TEST_SUITE_P(Access, TwoUsers, ::testing::ValuesIn(kAccess),
                         [](const ::testing::TestParamInfo<Access>& info) { return std::string(info.param.name); });

}  // namespace
