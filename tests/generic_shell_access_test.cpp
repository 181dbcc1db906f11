// Read-only opens that arise from the access model: a chain the user may not
// write, and a chain whose version 0 alone another user reserved (the version
// opened is the latest). A change the tool makes is reported and nothing is
// taken back. Also the remove flag: while it is off the take-back leaves the
// work directory and its files in place.
#include "open_support.h"

#include "platform/reservation.h"
#include "platform/session.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using aetest::readFile;

class GenericShellAccess : public aetest::OpenFixture {
protected:
    void SetUp() override {
        aetest::OpenFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string me = MACH_ask_username();
        pt::set_user("other", "other");
        pt::set_group("others");
        other_ = {loginUser::currentUserTag(), loginUser::currentGroupTag()};
        pt::set_user(me, me);
        pt::set_group("users");
        ASSERT_NE(other_.first, loginUser::currentUserTag());
        // A reservation by this open would hide the read-only mode.
        pt::set_preference("IXAR_Auto_Checkout", "ON");
        pt::clear_recorders();
    }

    static bool reserved(tag_t t) {
        logical r = false;
        EXPECT_EQ(0, RES_is_reserved(t, &r, nullptr));
        return r;
    }

    struct Outcome {
        bool fileReadOnly = false;
        std::vector<std::string> results;
        std::vector<int> stored;
        int versionsAdded = -1;
        std::string text;
        bool workDirLeft = true;
        int busy = -1;
        bool reservedByThisOpen = true;
    };

    // Opens the dataset with a tool that acts as `act`, and dispatches its end.
    Outcome openAndEnd(Dataset* d, const char* act) {
        Outcome o;
        Dataset* latest = d->last();
        int before = d->anchor()->size();
        setenv("GS_TEST_ACT", act, 1);
        std::string modeFile = dir_ + "/tool.mode";
        unlink(modeFile.c_str());
        setenv("GS_TEST_MODE", modeFile.c_str(), 1);
        pt::clear_recorders();
        ERROR_store_clear();
        EXPECT_EQ(0, GS_open(d->tag(), "", tool_->tag(), "", 3, nullptr, nullptr)) << ERROR_store_ask_last_ifail();
        std::string workDir = ae::GS_work_dir();
        // Version 0's reservation is another user's in one case; only the
        // opened version can carry this open's.
        o.reservedByThisOpen = reserved(latest->tag());
        dispatchAll();
        // The tool writes its file's mode down before it acts on the file.
        o.fileReadOnly = readFile(modeFile) == "400\n";
        o.results = handlerResults();
        o.stored = codes();
        o.versionsAdded = d->anchor()->size() - before;
        o.text = refContent(d->last(), "TEXT");
        o.workDirLeft = fileExists(workDir);
        o.busy = busy(latest);
        return o;
    }

    std::pair<tag_t, tag_t> other_;
};

TEST_F(GenericShellAccess, AChainTheUserMayNotWriteOpensReadOnlyAndAChangeIsReported) {
    struct Case {
        const char* act;
        bool changed;
    };
    const Case cases[] = {{"none", false}, {"edit", true}, {"new", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.act);
        std::string name = std::string("denied-") + c.act;
        Dataset* d = textDataset(name.c_str(), "memo.txt", "hello\n");
        ASSERT_NE(nullptr, d);
        // Every version and the anchor belong to another user and group, with
        // no group or world write access.
        std::vector<tag_t> chain{d->anchorTag()};
        for (int i = 0; i < d->anchor()->size(); ++i) chain.push_back(d->anchor()->at(i));
        for (tag_t t : chain) {
            ASSERT_EQ(0, pt::set_owner(t, other_.first, other_.second));
            ASSERT_EQ(0, pt::set_acl_bits(t, 0));
        }
        ASSERT_EQ(AM_no_write_access, AM_check_write_access(d->tag()));
        ERROR_store_clear();

        Outcome o = openAndEnd(d, c.act);
        EXPECT_TRUE(o.fileReadOnly);
        EXPECT_FALSE(o.reservedByThisOpen);
        if (c.changed) {
            EXPECT_EQ(std::vector<std::string>{"0"}, o.results);
            ASSERT_GE(o.stored.size(), 2u);
            EXPECT_EQ(51003, o.stored[o.stored.size() - 2]);
            EXPECT_EQ(9139, o.stored.back());
        } else {
            EXPECT_EQ(std::vector<std::string>{"1"}, o.results);
        }
        EXPECT_EQ(0, o.versionsAdded);
        EXPECT_EQ("hello\n", o.text);
        tag_t misc = NULLTAG;
        ASSERT_EQ(status_t::OK, Dataset::find("misc", &misc));
        EXPECT_EQ(NULLTAG, misc);
        EXPECT_FALSE(o.workDirLeft);
        EXPECT_EQ(0, o.busy);
    }
}

// The reservation state of a chain is version 0's, while whether another
// user holds the opened version is asked of the latest: with only version 0
// reserved by another user the open is read-only as one the user may not
// change (51003), not as one reserved by another (51004).
TEST_F(GenericShellAccess, OnlyVersion0ReservedByAnotherUserOpensAsNotModifiable) {
    Dataset* d = textDataset("shared", "memo.txt", "hello\n");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(0, pt::reserve_as(d->tag(), "someone"));
    ASSERT_TRUE(d->isReserved());
    ASSERT_EQ(status_t::OK, d->last()->okToModifyRES());
    ERROR_store_clear();

    Outcome o = openAndEnd(d, "edit");
    EXPECT_TRUE(o.fileReadOnly);
    EXPECT_FALSE(o.reservedByThisOpen);
    EXPECT_EQ(std::vector<std::string>{"0"}, o.results);
    ASSERT_GE(o.stored.size(), 2u);
    EXPECT_EQ(51003, o.stored[o.stored.size() - 2]);
    EXPECT_EQ(9139, o.stored.back());
    EXPECT_EQ(0, o.versionsAdded);
    EXPECT_EQ("hello\n", o.text);
    EXPECT_FALSE(o.workDirLeft);
    EXPECT_EQ(0, o.busy);
    // The other user's reservation is untouched.
    char* holder = nullptr;
    logical isReserved = false;
    ASSERT_EQ(0, RES_is_reserved(d->tag(), &isReserved, &holder));
    EXPECT_TRUE(isReserved);
    EXPECT_STREQ("someone", holder);
    SM_free(holder);
}

TEST_F(GenericShellAccess, WithTheRemoveFlagOffTheTakeBackLeavesTheWorkDirectory) {
    pt::remove_preference("IXAR_Auto_Checkout");
    ASSERT_TRUE(GS_get_exported_remove_flag());
    GS_set_exported_remove_flag(false);
    EXPECT_FALSE(GS_get_exported_remove_flag());

    Outcome o = openAndEnd(memo_, "edit");
    GS_set_exported_remove_flag(true);
    EXPECT_TRUE(GS_get_exported_remove_flag());
    // The edit is taken back all the same; the files stay where the tool left them.
    EXPECT_EQ(std::vector<std::string>{"1"}, o.results);
    EXPECT_EQ(1, o.versionsAdded);
    EXPECT_EQ("hello\nedited\n", o.text);
    EXPECT_TRUE(o.workDirLeft);
    EXPECT_EQ("hello\nedited\n", readFile(std::string(ae::GS_work_dir()) + "/memo.txt"));
    EXPECT_EQ(0, o.busy);
    char buf[4096];
    ASSERT_NE(nullptr, getcwd(buf, sizeof buf));
    EXPECT_EQ(cwd_, buf);
}

}  // namespace
