// The name and description of a dataset over its whole chain (every version
// saved, in this process and a second one; refusals and faults leave every
// version as it was), and the dataset's rows of the information descriptor.
#include "dataset_support.h"
#include "second_process.h"

#include "ae/dataset_itk.h"
#include "ae/tool.h"
#include "platform/eim.h"
#include "platform/exception.h"
#include "platform/markpoint.h"
#include "platform/testing.h"
#include "platform/testing_objects.h"
#include "platform/testing_persistence.h"
#include "platform/workspace_info.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

std::string text(const char* s) { return s ? s : ""; }

// The chain of an anchor as "name|description" per element, comma-separated.
std::string chainText(RevisionAnchor* a) {
    std::string out;
    for (int i = 0; i < a->size(); ++i) {
        Dataset* d = loaded(a->at(i));
        out += (i ? "," : "") + (d ? text(d->name()) + "|" + text(d->description()) : std::string("?"));
    }
    return out;
}

// The second process: for each anchor uid of AE_DESCRIBE_ANCHORS, one line
// with its chain as chainText gives it, and every element and the anchor
// locked once (refused when the first process left a lock behind).
TEST(DescribeChild, Chains) {
    const char* db = std::getenv("AE_DESCRIBE_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the describe tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    std::ofstream out(std::getenv("AE_DESCRIBE_OUT"));
    std::stringstream uids(std::getenv("AE_DESCRIBE_ANCHORS"));
    std::string uid;
    bool firstLine = true;
    while (std::getline(uids, uid, ',')) {
        tag_t t = NULLTAG;
        RevisionAnchor* a = nullptr;
        if (EIM_tag_of_uid(uid.c_str(), &t) != 0 || Tag(t).object("RevisionAnchor", &a) != status_t::OK) _exit(101);
        std::string line = chainText(a);
        std::vector<tag_t> all{t};
        for (int i = 0; i < a->size(); ++i) all.push_back(a->at(i));
        for (tag_t x : all)
            if (POM_refresh_instances(1, &x, 0, 1) != 0) line += " LOCK LEFT";
        out << (firstLine ? "" : "\n") << line;
        firstLine = false;
    }
    out.close();
    std::fflush(nullptr);
    _exit(0);
}

class DatasetDescribe : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        aetest::DatasetFixture::SetUp();
    }

    // A dataset saved `saves` times through the versioning save: version 0
    // and `saves` older versions, nothing locked.
    Dataset* chainSavedTimes(const char* name, int saves) {
        Dataset* d = newDataset(name);
        if (!d) return nullptr;
        for (int i = 0; i < saves; ++i) EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, d->unlock());
        return d;
    }

    // What a second process reads of the chains of these anchors, one line each.
    std::string inSecondProcess(const std::vector<tag_t>& anchors) {
        std::string list;
        for (tag_t a : anchors) list += (list.empty() ? "" : ",") + uid(a);
        std::string outFile = dir_ + "/chains.txt";
        int rc = aetest::runSecondProcess("DescribeChild.Chains", {{"AE_DESCRIBE_DB", dbPath_},
                                                                  {"AE_DESCRIBE_ANCHORS", list},
                                                                  {"AE_DESCRIBE_OUT", outFile}});
        return rc == 0 ? aetest::fileText(outFile) : "child " + std::to_string(rc);
    }

    // The chain as the database holds it (element order, "name|description").
    std::string savedChainText(RevisionAnchor* a) {
        auto names = dbName("WorkspaceObject", "object_name");
        auto descs = dbName("WorkspaceObject", "object_desc");
        auto list = dbName("RevisionAnchor", "revisions");
        std::string out;
        for (const std::string& r :
             rows("SELECT w." + names.second + ", w." + descs.second + " FROM " + list.first + " l JOIN " +
                  names.first + " w ON w.puid = l.pvalu_0 WHERE l.puid = " + uid(a->tag()) + " ORDER BY l.pseq"))
            out += (out.empty() ? "" : ",") + r;
        return out;
    }

    static std::string repeat(const std::string& item, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
        return out;
    }
};

TEST_F(DatasetDescribe, ARenameAndANewDescriptionReachEveryVersionAlsoInASecondProcess) {
    Dataset* d = chainSavedTimes("plan", 2);
    ASSERT_NE(nullptr, d);
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(3, a->size());
    // Renaming through an older version renames the chain all the same.
    Dataset* older = loaded(a->at(1));
    ASSERT_NE(nullptr, older);
    const char* newName = "schedule";
    EXPECT_EQ(newName, older->name(newName)) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, d->setDescription("the new plan")) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_FALSE(d->isLocked());
    EXPECT_FALSE(older->isLocked());
    EXPECT_FALSE(a->isLocked());

    const std::string expected = repeat("schedule|the new plan", 3);
    EXPECT_EQ(expected, chainText(a));
    EXPECT_EQ(expected, savedChainText(a));
    EXPECT_EQ(expected, inSecondProcess({a->tag()}));
    // The in-place saves kept the chain's numbers.
    EXPECT_EQ(2, d->revision());
    EXPECT_EQ(std::string("schedule;1"), older->idName());
}

// A lock the caller holds stays held; a rename of a dataset never saved is
// an assignment in memory alone.
TEST_F(DatasetDescribe, LocksTheCallerHoldsStayAndANewDatasetIsRenamedInMemory) {
    Dataset* d = chainSavedTimes("plan", 1);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->lock(0));
    ASSERT_NE(nullptr, d->name("held"));
    EXPECT_TRUE(d->isLocked());
    EXPECT_TRUE(d->anchor()->isLocked());
    EXPECT_FALSE(loaded(d->anchor()->at(1))->isLocked());
    EXPECT_EQ(repeat("held|a description", 2), savedChainText(d->anchor()));
    ASSERT_EQ(status_t::OK, d->unlock());

    Dataset* fresh = newDataset("draft");
    ASSERT_NE(nullptr, fresh);
    pt::clear_call_log();
    const char* given = "draft-2";
    EXPECT_EQ(given, fresh->name(given));
    EXPECT_STREQ("draft-2", fresh->name());
    EXPECT_TRUE(fresh->isNew());
    EXPECT_TRUE(pt::call_log("markpoint").empty());
    EXPECT_TRUE(pt::call_log("save").empty());
}

// Refusals: a version another user holds (9158 / 9159 at severity 1) and a
// dataset that may not be changed (9144, 9158) leave every version as it was.
TEST_F(DatasetDescribe, ARefusedVersionRollsTheWholeChainBack) {
    Dataset* d = chainSavedTimes("plan", 2);
    ASSERT_NE(nullptr, d);
    RevisionAnchor* a = d->anchor();
    const std::string before = repeat("plan|a description", 3);
    // The middle version: the in-place save of version 0 locks the latest.
    pt::set_held_by_other(a->at(1), true);

    ERROR_store_clear();
    EXPECT_EQ(nullptr, d->name("renamed"));
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(9158, pt::errors().back().code);
    EXPECT_EQ(1, pt::errors().back().severity);
    // The dataset's name at the moment of the failure: version 0 was renamed
    // before the refusal.
    EXPECT_EQ(std::vector<std::string>{"renamed"}, pt::errors().back().texts);

    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->setDescription("changed"));
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(9159, pt::errors().back().code);
    EXPECT_EQ(1, pt::errors().back().severity);

    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_EQ(before, chainText(a));
    EXPECT_EQ(before, savedChainText(a));
    pt::set_held_by_other(a->at(1), false);

    ASSERT_EQ(0, pt::reserve_as(d->tag(), "someone_else"));
    ERROR_store_clear();
    EXPECT_EQ(nullptr, d->name("renamed"));
    std::vector<int> c = codes();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ((std::vector<int>{9144, 9158}), std::vector<int>(c.end() - 2, c.end()));
    EXPECT_EQ(before, savedChainText(a));
    EXPECT_EQ(before, inSecondProcess({a->tag()}));
}

// A dataset without a chain takes the description on itself, saved: a lock
// taken for the change and then given back must not drop it.
TEST_F(DatasetDescribe, WithoutAnAnchorTheDescriptionIsSavedOnTheObjectItself) {
    Dataset* d = static_cast<Dataset*>(Dataset::constructor());
    ASSERT_EQ(status_t::OK, d->create());
    ASSERT_EQ(status_t::OK, d->WorkspaceObject::initialize("loose", "old"));
    ASSERT_EQ(status_t::OK, d->WorkspaceObject::save());
    // The first save left the creator's lock.
    ASSERT_EQ(status_t::OK, d->POMObject::refresh(0, 0));
    ASSERT_FALSE(d->isLocked());

    ERROR_store_clear();
    ASSERT_EQ(status_t::OK, d->setDescription("kept"));
    EXPECT_EQ(0, ERROR_store_count());
    EXPECT_FALSE(d->isLocked());
    EXPECT_STREQ("kept", d->description());
    auto descs = dbName("WorkspaceObject", "object_desc");
    EXPECT_EQ(std::vector<std::string>{"kept"},
              rows("SELECT " + descs.second + " FROM " + descs.first + " WHERE puid = " + uid(d->tag())));
}

// A fault at each platform call of a rename and of a description change in
// turn, each on a chain of its own: success with every version changed, or
// a failure with a code and every version as it was, here and in a second
// process, which also finds no lock left.
TEST_F(DatasetDescribe, AFaultAtEveryCallOfARenameOrDescriptionChangeLeavesTheChainWhole) {
    struct Op {
        const char* what;
        bool (*run)(Dataset*, const char*);
        std::string (*changed)(const std::string& name, const std::string& value);
    };
    const Op ops[] = {
        {"rename", [](Dataset* d, const char* v) { return d->name(v) != nullptr; },
         [](const std::string&, const std::string& v) { return v + "|a description"; }},
        {"description", [](Dataset* d, const char* v) { return d->setDescription(v) == status_t::OK; },
         [](const std::string& n, const std::string& v) { return n + "|" + v; }},
    };
    std::vector<tag_t> anchors;
    std::string expected;
    for (const Op& op : ops) {
        for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
            std::string kindName = kind == pt::Fail::Code ? "code" : "throw";
            for (int n = 1;; ++n) {
                std::string name = std::string(op.what).substr(0, 4) + kindName + std::to_string(n);
                Dataset* d = chainSavedTimes(name.c_str(), 1);
                ASSERT_NE(nullptr, d);
                RevisionAnchor* a = d->anchor();
                std::string value = name + "-x";
                ERROR_store_clear();
                long before = pt::all_calls();
                pt::inject_any(n, kind);
                bool ok = false, threw = false;
                try {
                    ok = op.run(d, value.c_str());
                } catch (const Vorn::Error::Exception&) {
                    threw = true;
                }
                pt::clear_faults();
                bool reached = pt::all_calls() - before >= n;
                std::string where = std::string(op.what) + " " + kindName + " at call " + std::to_string(n) + " (" +
                                    pt::last_failed_call() + ")";
                if (!ok && !threw) {
                    EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
                }
                EXPECT_EQ(0, POM_markpoint_depth()) << where;
                const std::string asBefore = repeat(name + "|a description", 2);
                const std::string changed = repeat(op.changed(name, value), 2);
                std::string saved = savedChainText(a);
                if (ok) {
                    EXPECT_EQ(changed, saved) << where;
                } else {
                    EXPECT_EQ(asBefore, saved) << where << ": half done";
                }
                // The cache tells what the database holds.
                EXPECT_EQ(saved, chainText(a)) << where;
                anchors.push_back(a->tag());
                expected += (expected.empty() ? "" : "\n") + saved;
                if (!reached) {
                    EXPECT_TRUE(ok) << where;
                    break;
                }
                ASSERT_LT(n, 2000) << "the " << op.what << " never ran clean";
            }
        }
    }
    EXPECT_EQ(expected, inSecondProcess(anchors));
}

// ---- The information descriptor ----

// One row of a descriptor as a caller reads it.
struct Row {
    std::string label, value;
    int width, first, second;
    bool operator==(const Row& o) const {
        return label == o.label && value == o.value && width == o.width && first == o.first && second == o.second;
    }
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.label << ", " << r.value << ", " << r.width << ", " << r.first << ", " << r.second << "}";
}

class DatasetInfo : public DatasetDescribe {
protected:
    void SetUp() override {
        DatasetDescribe::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
        for (const char* name : {"A", "B", "C", "H", "V"}) ASSERT_EQ(status_t::OK, type_->addReference(name, "*", 0));
        ASSERT_EQ(status_t::OK, type_->save());
        pt::set_text("k_toolLabel", "Tool");
        pt::set_text("k_typeLabel", "Type");
    }

    // The dataset's rows (entries 17 on) of a descriptor.
    static std::vector<Row> datasetRows(const WSO_descriptor_s& desc) {
        std::vector<Row> out;
        for (int i = WSO_own_rows; i < desc.count; ++i) {
            const WSO_entry_s& e = desc.entries[i];
            out.push_back({e.label, text(e.value), e.width, e.first_flag, e.second_flag});
        }
        return out;
    }
};

TEST_F(DatasetInfo, FourDatasetRowsAndOneRowPerReferenceThatCanBeShown) {
    Dataset* d = savedDataset("plan");
    Dataset* first = savedDataset("first");
    Dataset* second = savedDataset("second");
    Dataset* third = savedDataset("third");
    Dataset* hidden = savedDataset("hidden");
    ASSERT_TRUE(d && first && second && third && hidden);
    for (Dataset* x : {first, second, third, hidden}) ASSERT_EQ(status_t::OK, x->unlock());
    ASSERT_EQ(status_t::OK, d->addReference("A", first->tag(), 0));
    ASSERT_EQ(status_t::OK, d->addReference("B", second->tag(), 0));
    ASSERT_EQ(status_t::OK, d->addReference("C", third->tag(), 0));
    ASSERT_EQ(status_t::OK, d->addReference("H", hidden->tag(), -1));
    ASSERT_EQ(status_t::OK, d->toolUsed().assign(tool_->tag()));
    ASSERT_EQ(status_t::OK, d->format().assign("BINARY"));
    ASSERT_EQ(status_t::OK, d->siteClassification().assign("secret"));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    ASSERT_EQ(status_t::OK, d->unlock());
    // The second target is gone behind this process's back.
    tag_t gone = second->tag();
    ASSERT_EQ(status_t::OK, Tag(gone).unload());
    ASSERT_EQ(0, pt::delete_behind_cache(gone));

    const long blocks = pt::live_blocks();
    WSO_descriptor_s desc{};
    ASSERT_EQ(status_t::OK, d->getInfo(&desc)) << ERROR_store_ask_last_ifail();
    // Neither the unloadable target nor the hidden reference is counted.
    ASSERT_EQ(WSO_own_rows + 4 + 2, desc.count);
    EXPECT_STREQ("plan", desc.entries[0].value);
    const std::vector<Row> expected = {
        {"Tool", "Editor", 32, 1, 0},        {"Type", "Text", 32, 1, 0},  {"k_formatLabel", "BINARY", 32, 1, 0},
        {"k_siteClassLabel", "secret", 32, 0, 0}, {"A", "first", 256, 1, 0}, {"C", "third", 256, 1, 0},
    };
    EXPECT_EQ(expected, datasetRows(desc));
    ASSERT_EQ(status_t::OK, d->freeInfo(&desc));
    EXPECT_EQ(0, desc.count);
    EXPECT_EQ(blocks, pt::live_blocks());

    // Secure volumes show no reference rows.
    pt::set_volumes_secure(true);
    ASSERT_EQ(status_t::OK, d->getInfo(&desc));
    EXPECT_EQ(WSO_own_rows + 4, desc.count);
    ASSERT_EQ(status_t::OK, d->freeInfo(&desc));
    pt::set_volumes_secure(false);
    EXPECT_EQ(blocks, pt::live_blocks());
}

TEST_F(DatasetInfo, ADatasetWithoutAToolShowsTheServersTextOrItsOwn) {
    Dataset* d = savedDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->toolUsed().assign(NULLTAG));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    ASSERT_EQ(status_t::OK, d->unlock());
    struct Case {
        const char* serverText;  // null: the server has none
        const char* shown;
    };
    for (Case c : {Case{nullptr, "This Dataset has no Tool"}, Case{"(no tool)", "(no tool)"}}) {
        if (c.serverText) pt::set_text("k_dataset_tool", c.serverText);
        WSO_descriptor_s desc{};
        ASSERT_EQ(status_t::OK, d->getInfo(&desc));
        EXPECT_STREQ(c.shown, desc.entries[WSO_own_rows].value);
        ASSERT_EQ(status_t::OK, d->freeInfo(&desc));
    }
}

// An idle dataset is brought up to date first; one the caller holds locked
// with edits keeps its edits and its lock.
TEST_F(DatasetInfo, OnlyAnIdleDatasetIsRefreshedFirst) {
    Dataset* d = savedDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->unlock());
    ASSERT_EQ(0, pt::change_behind_cache(d->tag(), "format_used", "CHANGED"));
    WSO_descriptor_s desc{};
    ASSERT_EQ(status_t::OK, d->getInfo(&desc));
    EXPECT_STREQ("CHANGED", desc.entries[WSO_own_rows + 2].value);
    ASSERT_EQ(status_t::OK, d->freeInfo(&desc));

    ASSERT_EQ(status_t::OK, d->lock(0));
    ASSERT_EQ(status_t::OK, d->format().assign("EDITED"));
    ASSERT_EQ(status_t::OK, d->getInfo(&desc));
    EXPECT_STREQ("EDITED", desc.entries[WSO_own_rows + 2].value);
    ASSERT_EQ(status_t::OK, d->freeInfo(&desc));
    EXPECT_TRUE(d->isLocked());
    EXPECT_TRUE(d->isModified());
    EXPECT_STREQ("EDITED", d->format().getValue());
    ASSERT_EQ(status_t::OK, d->unlock());
}

// Of the dataset's rows only the site classification is written back, and
// only when both its flags are set.
TEST_F(DatasetInfo, SetInfoWritesOnlyTheSiteClassificationWithBothFlagsSet) {
    Dataset* d = savedDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->unlock());
    const std::string format = text(d->format().getValue());
    const tag_t tool = d->toolUsed().getValue();
    struct Case {
        int first, second;
        const char* expected;
    };
    for (Case c : {Case{1, 0, ""}, Case{0, 1, ""}, Case{1, 1, "public"}}) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
        WSO_descriptor_s desc{};
        ASSERT_EQ(status_t::OK, d->getInfo(&desc));
        char otherTool[] = "Other tool", otherType[] = "Other type", otherFormat[] = "OTHER", site[] = "public";
        char* values[] = {otherTool, otherType, otherFormat, site};
        for (int i = 0; i < 4; ++i) {
            WSO_entry_s& e = desc.entries[WSO_own_rows + i];
            e.first_flag = i == 3 ? c.first : 1;
            e.second_flag = i == 3 ? c.second : 1;
            // The descriptor's own block stays with entry 17 for freeInfo.
            if (i > 0) e.value = values[i];
        }
        ASSERT_EQ(status_t::OK, d->setInfo(&desc));
        EXPECT_EQ(std::string(c.expected), text(d->siteClassification().getValue()));
        EXPECT_EQ(tool, d->toolUsed().getValue());
        EXPECT_EQ(type_->tag(), d->datasetType().getValue());
        EXPECT_EQ(format, text(d->format().getValue()));
        ASSERT_EQ(status_t::OK, d->freeInfo(&desc));
    }
}

// A fault at each platform call of getInfo: the descriptor is complete, or
// empty with nothing left allocated.
TEST_F(DatasetInfo, AFaultAtEveryCallOfGetInfoLeavesNothingAllocated) {
    Dataset* d = savedDataset("plan");
    Dataset* target = savedDataset("target");
    ASSERT_TRUE(d && target);
    ASSERT_EQ(status_t::OK, d->addReference("A", target->tag(), 0));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    ASSERT_EQ(status_t::OK, d->unlock());
    pt::set_text("k_dataset_type", "no type");
    for (int n = 1; n < 500; ++n) {
        const long blocks = pt::live_blocks();
        long before = pt::all_calls();
        WSO_descriptor_s desc{};
        pt::inject_any(n, pt::Fail::Code);
        status_t s = d->getInfo(&desc);
        pt::clear_faults();
        std::string where = "fault at call " + std::to_string(n) + " (" + pt::last_failed_call() + ")";
        if (s == status_t::OK) {
            EXPECT_LE(WSO_own_rows + 4, desc.count) << where;
            d->freeInfo(&desc);
        } else {
            EXPECT_EQ(0, desc.count) << where;
            EXPECT_EQ(nullptr, desc.entries) << where;
        }
        EXPECT_EQ(blocks, pt::live_blocks()) << where;
        if (pt::all_calls() - before < n) {
            EXPECT_EQ(status_t::OK, s);
            break;
        }
    }
}

// The toolkit's reading of a hidden reference by index: 9037, stored.
TEST_F(DatasetInfo, AHiddenReferenceReadByIndexAnswersNineThousandThirtySeven) {
    Dataset* d = savedDataset("plan");
    Dataset* target = savedDataset("target");
    ASSERT_TRUE(d && target);
    ASSERT_EQ(status_t::OK, d->addReference("H", target->tag(), -1));
    ASSERT_EQ(status_t::OK, d->addReference("V", target->tag(), 0));
    char name[33] = "junk";
    int type = 7;
    tag_t object = 99;
    ERROR_store_clear();
    EXPECT_EQ(9037, AE_find_dataset_named_ref(d->tag(), 0, name, &type, &object));
    EXPECT_EQ(9037, ERROR_store_ask_last_ifail());
    EXPECT_STREQ("", name);
    EXPECT_EQ(0, type);
    EXPECT_EQ(NULLTAG, object);
    EXPECT_EQ(0, AE_find_dataset_named_ref(d->tag(), 1, name, &type, &object));
    EXPECT_STREQ("V", name);
    EXPECT_EQ(target->tag(), object);
    // The objects of all references leave the hidden one out, without a gap.
    int count = 0;
    tag_t* objects = nullptr;
    ASSERT_EQ(0, AE_ask_dataset_named_refs(d->tag(), &count, &objects));
    ASSERT_EQ(1, count);
    EXPECT_EQ(target->tag(), objects[0]);
    SM_free(objects);
}

}  // namespace
