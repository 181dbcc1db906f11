// A database closed and opened again in one process, the same file or
// another: every search of the toolkits (datasets by name and by identifier,
// dataset types and their children, tools, named revision anchors,
// unreferenced datasets, a tool's symbol) answers from the database open now, and the
// operations that raise messages or look up classes (create, save, copy,
// delete) work on it, although each kept its enquiries and identifiers
// from the first database.
#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "ae/datasettype_itk.h"
#include "ae/hookup.h"
#include "ae/revisionanchor_itk.h"
#include "ae/tool_itk.h"
#include "platform/memory.h"
#include "platform/pom_schema.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What one database holds: a tool, a type with a subtype, a dataset with an
// identifier and a revision, a named revision anchor.
struct Made {
    tag_t tool = NULLTAG, type = NULLTAG, child = NULLTAG, dataset = NULLTAG, nra = NULLTAG;
};

class DatabaseReopen : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        pt::set_preference("AE_dataset_id_usage", "ON");
        Dataset::dataset_id_usage = -1;  // read again
    }

    // Makes the catalogue and the objects searched for, in this database;
    // `toolName` tells the databases apart.
    Made make(const char* toolName) {
        Made m;
        Tool* tool = aetest::savedTool(toolName);
        EXPECT_NE(nullptr, tool);
        if (!tool) return m;
        m.tool = tool->tag();
        DatasetType* type = aetest::newType("Memo", tool->tag());
        DatasetType* child = aetest::newType("Prose", tool->tag());
        EXPECT_TRUE(type && child);
        if (!type || !child) return m;
        EXPECT_EQ(status_t::OK, type->save());
        m.type = type->tag();
        m.child = child->tag();
        EXPECT_EQ(0, AE_set_datasettype_parent(m.child, m.type)) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, child->save());
#if AE_EARLIER_BUILD
        EXPECT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
        Dataset* d = newDataset("notes", m.type, "000123", "A");
        EXPECT_NE(nullptr, d);
        if (!d) return m;
        EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, d->unlock());
        m.dataset = d->tag();
        EXPECT_EQ(0, AE_create_nra("chain", &m.nra)) << ERROR_store_ask_last_ifail();
        POMObject* nra = nullptr;
        EXPECT_EQ(status_t::OK, Tag(m.nra).object(&nra));
        if (nra) {
            EXPECT_EQ(status_t::OK, nra->save());
        }
        return m;
    }

    std::string uids(const tag_t* tags, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(uid(tags[i]));
        std::sort(out.begin(), out.end());
        std::string text;
        for (const std::string& u : out) text += (text.empty() ? "" : ",") + u;
        return "[" + text + "]";
    }

    // What the searches should answer for `m`.
    // What the searches should answer for `m`: by name every version of the
    // chain (version 0 for one), by identifier the latest version.
    std::string expected(const Made& m) {
        Dataset* d = nullptr;
        EXPECT_EQ(status_t::OK, Tag(m.dataset).object("Dataset", &d));
        RevisionAnchor* a = d ? d->anchor() : nullptr;
        if (!a) return "no chain";
        std::vector<tag_t> versions;
        for (int i = 0; i < a->size(); ++i) versions.push_back(a->at(i));
        const tag_t latest = a->latestTag();
        return "dataset " + uid(m.dataset) + "; all " + uids(versions.data(), static_cast<int>(versions.size())) +
               "; unique 1; by id " + uid(latest) + "; all by id " + uids(&latest, 1) + "; type " + uid(m.type) +
               "; children " + uids(&m.child, 1) + "; tool " + uid(m.tool) + "; nra " + uids(&m.nra, 1) + "; symbol vi";
    }

    // What the searches answer (a failed search shows its code).
    std::string searched(const char* toolName) {
        std::string out;
        auto step = [&](const std::string& label, int rc, const std::string& value) {
            out += (out.empty() ? "" : "; ") + label + " " + (rc == 0 ? value : "failed " + std::to_string(rc));
        };
        tag_t t = NULLTAG;
        int n = 0;
        tag_t* tags = nullptr;
        int rc = AE_find_dataset("notes", &t);
        step("dataset", rc, uid(t));
        rc = AE_find_all_datasets("notes", &n, &tags);
        step("all", rc, uids(tags, n));
        SM_free(tags);
        logical unique = 1;
        rc = AE_is_dataset_unique("notes", &unique);
        step("unique", rc, std::to_string(unique));
        tag_t type = NULLTAG;
        AE_find_datasettype("Memo", &type);
        t = NULLTAG;
        rc = AE_find_dataset_by_id_rev(type, "000123", "A", &t);
        step("by id", rc, uid(t));
        n = 0;
        tags = nullptr;
        rc = AE_find_all_datasets_by_id(type, "000123", &n, &tags);
        step("all by id", rc, uids(tags, n));
        SM_free(tags);
        type = NULLTAG;
        rc = AE_find_datasettype("Memo", &type);
        step("type", rc, uid(type));
        n = 0;
        tags = nullptr;
        rc = AE_ask_datasettype_children(type, &n, &tags);
        step("children", rc, uids(tags, n));
        SM_free(tags);
        t = NULLTAG;
        rc = AE_find_tool(toolName, &t);
        step("tool", rc, uid(t));
        n = 0;
        tags = nullptr;
        rc = AE_find_nra("chain", &n, &tags);
        step("nra", rc, uids(tags, n));
        SM_free(tags);
        char symbol[HOOKUP_ATTRIBUTE_SIZE] = "", format[HOOKUP_ATTRIBUTE_SIZE] = "";
        tag_t found = NULLTAG;
        AE_find_dataset("notes", &found);
        rc = HOOKUP_ask_tool_symbol_and_format(toolName, found, symbol, format);
        step("symbol", rc, symbol);
        return out;
    }

    // Saves, copies and deletes in the database open now: each raises its
    // message or looks its classes up.
    void operate(tag_t datasetTag) {
        Dataset* d = nullptr;
        ASSERT_EQ(status_t::OK, Tag(datasetTag).object("Dataset", &d));
        ASSERT_EQ(status_t::OK, d->lock(0)) << ERROR_store_ask_last_ifail();
        ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        ASSERT_EQ(status_t::OK, d->unlock());
        tag_t copy = NULLTAG;
        ASSERT_EQ(0, AE_copy_dataset(datasetTag, "notes-copy", &copy)) << ERROR_store_ask_last_ifail();
        ASSERT_NE(NULLTAG, copy);
        ASSERT_EQ(0, AE_delete_all_dataset_revs(copy)) << ERROR_store_ask_last_ifail();
#if !AE_EARLIER_BUILD
        TagList unreferenced;
        ASSERT_EQ(status_t::OK, Dataset::findUnreferenced(unreferenced)) << ERROR_store_ask_last_ifail();
#endif
    }

    void reopen(const std::string& path) {
        ASSERT_EQ(0, POM_close_database());
        ASSERT_EQ(0, POM_open_database(path.c_str()));
        ERROR_store_clear();
    }
};

TEST_F(DatabaseReopen, EverySearchAnswersFromTheDatabaseOpenNow) {
    Made first = make("Editor-A");
    ASSERT_FALSE(HasFailure());
    operate(first.dataset);
    const std::string firstExpected = expected(first);
    EXPECT_EQ(firstExpected, searched("Editor-A"));

    // The same file again: the same objects, under new tags.
    reopen(dbPath_);
    EXPECT_EQ(firstExpected, searched("Editor-A"));
    tag_t found = NULLTAG;
    ASSERT_EQ(0, AE_find_dataset("notes", &found));
    operate(found);

    // Another file: only what it holds.
    const std::string second = dir_ + "/second.sqlite";
    reopen(second);
    // A class defined first there gives the library's classes and attributes
    // other identifiers than in the first file.
    POMClass* scratch = definePOMClass("Scratch", "POM_object", 0, "test");
    ASSERT_NE(nullptr, scratch);
    ASSERT_NE(nullptr, definePOMString("scratch_name", scratch, 32, 0));
    ASSERT_EQ(status_t::OK, savePOMClass(scratch));
    aetest::defineLibrarySchema();
    ASSERT_EQ(0, AE__init_classes());
    Made other = make("Editor-B");
    ASSERT_FALSE(HasFailure());
    operate(other.dataset);
    EXPECT_EQ(expected(other), searched("Editor-B"));
    // The CAD hookup's lookup of a tool's symbol and a dataset's format asks
    // its attribute ids of the database open now.
    ASSERT_EQ(0, AE_set_dataset_format(other.dataset, "BINARY"));
    char symbol[HOOKUP_ATTRIBUTE_SIZE] = "", wanted[HOOKUP_ATTRIBUTE_SIZE] = "";
    char format[HOOKUP_ATTRIBUTE_SIZE] = "";
    ASSERT_EQ(0, AE_ask_tool_symbol_name(other.tool, wanted));
    EXPECT_EQ(0, HOOKUP_ask_tool_symbol_and_format("Editor-B", other.dataset, symbol, format))
        << ERROR_store_ask_last_ifail();
    EXPECT_STREQ(wanted, symbol);
    EXPECT_STREQ("BINARY", format);
    tag_t none = NULLTAG;
    EXPECT_EQ(0, AE_find_tool("Editor-A", &none));
    EXPECT_EQ(NULLTAG, none);
}

}  // namespace
