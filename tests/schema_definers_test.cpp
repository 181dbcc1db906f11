#include "ae_fixture.h"

#include "platform/error_store.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One attribute to look up. A row marked as a list is also checked for the columns pseq and
// pvalu_0 in the table that holds its values.
struct AttrCase {
    const char* cls;
    const char* attr;
    bool list;
};

// Every attribute of the five classes, lists marked.
const AttrCase kAttributes[] = {
    {"DatasetType", "datasettype_name", false}, {"DatasetType", "parent_type", false},
    {"DatasetType", "list_of_tools", true},     {"DatasetType", "description", false},
    {"DatasetType", "action_list", false},      {"DatasetType", "named_ref_list", true},
    {"Tool", "symbol_name", false},             {"Tool", "site_classification", false},
    {"Tool", "vendor_name", false},             {"Tool", "version", false},
    {"Tool", "install_date", false},            {"Tool", "variables", true},
    {"Tool", "default_values", true},           {"Tool", "encapsulator", false},
    {"Tool", "input_formats", true},            {"Tool", "output_formats", true},
    {"Tool", "shell_or_translator", false},     {"Tool", "tool_flags", false},
    {"Dataset", "tool_used", false},            {"Dataset", "dataset_type", false},
    {"Dataset", "ref_list", true},              {"Dataset", "ref_names", true},
    {"Dataset", "ref_types", true},             {"Dataset", "format_used", false},
    {"Dataset", "user_class", false},           {"Dataset", "rev_chain_anchor", false},
    {"RevisionAnchor", "keep_limit", false},    {"RevisionAnchor", "highest_rev", false},
    {"RevisionAnchor", "revisions", true},      {"RevisionAnchor", "rev", false},
    {"RevisionAnchor", "id", false},            {"NamedRevisionAnchor", "object_name", false},
};

class SchemaDefiners : public aetest::Database {
protected:
    bool installSchema() const override { return false; }
    bool startClasses() const override { return false; }

    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> out;
        for (const std::string& r : rows("SELECT name FROM pragma_table_info('" + table + "')")) out.push_back(r);
        return out;
    }

    // One line per table and index, sorted by name so that two snapshots compare equal whatever
    // the creation order. SQLite keeps a null sql for the indexes it makes itself; without
    // coalesce the whole concatenated line would become null.
    std::vector<std::string> schemaSnapshot() {
        return rows("SELECT type || ':' || name || ':' || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    for (const std::string& x : v)
        if (x == s) return true;
    return false;
}

TEST_F(SchemaDefiners, CreateTheClassTablesListTablesAndIndexes) {
    aetest::defineLibrarySchema();
    for (const char* cls : {"DatasetType", "Tool", "Dataset", "RevisionAnchor", "NamedRevisionAnchor"})
        EXPECT_TRUE(classDefined(cls)) << cls;

    for (const AttrCase& c : kAttributes) {
        // The pair is the table and the column that hold the attribute.
        auto name = dbName(c.cls, c.attr);
        std::vector<std::string> cols = columns(name.first);
        // An assertion, because without the table the column checks below would only repeat the
        // same failure.
        ASSERT_FALSE(cols.empty()) << "no table " << name.first << " for " << c.cls << "." << c.attr;
        EXPECT_TRUE(contains(cols, "puid")) << name.first;
        EXPECT_TRUE(contains(cols, name.second)) << name.first << " lacks " << name.second;
        if (c.list) {
            EXPECT_TRUE(contains(cols, "pseq")) << name.first;
            EXPECT_EQ("pvalu_0", name.second) << c.cls << "." << c.attr;
        }
    }

    // The two indexes: on RevisionAnchor's id and on NamedRevisionAnchor's object_name.
    for (const AttrCase& c : {AttrCase{"RevisionAnchor", "id", false}, AttrCase{"NamedRevisionAnchor", "object_name", false}}) {
        auto name = dbName(c.cls, c.attr);
        std::vector<std::string> indexed = rows("SELECT ii.name FROM pragma_index_list('" + name.first +
                                                "') il, pragma_index_info(il.name) ii");
        EXPECT_TRUE(contains(indexed, name.second)) << "no index on " << name.first << "." << name.second;
    }

    // The parents, as the class tree has them.
    struct Parent {
        const char* cls;
        const char* parent;
    };
    for (const Parent& p : {Parent{"DatasetType", "POM_application_object"}, Parent{"Tool", "WorkspaceObject"},
                            Parent{"Dataset", "WorkspaceObject"}, Parent{"RevisionAnchor", "POM_application_object"},
                            Parent{"NamedRevisionAnchor", "RevisionAnchor"}}) {
        int cls = 0, parent = 0;
        logical descends = 0;
        ASSERT_EQ(0, POM_class_id_of_class(p.cls, &cls));
        ASSERT_EQ(0, POM_class_id_of_class(p.parent, &parent));
        // The parent's id goes first. This check accepts any depth: NamedRevisionAnchor also
        // descends from POM_application_object, through RevisionAnchor. The name comparison below
        // is what demands the direct parent.
        ASSERT_EQ(0, POM_is_descendant(parent, cls, &descends));
        EXPECT_TRUE(descends) << p.cls << " under " << p.parent;
        POMClass* def = POMClass::askPOMClass(p.cls);
        ASSERT_NE(nullptr, def);
        ASSERT_NE(nullptr, def->parent());
        EXPECT_STREQ(p.parent, def->parent()->name());
    }
    EXPECT_EQ(0u, POMClass::askPOMClass("DatasetType")->flags());
    EXPECT_EQ(2147483648u, POMClass::askPOMClass("Dataset")->flags());
    EXPECT_EQ(2147483648u, POMClass::askPOMClass("RevisionAnchor")->flags());
}

TEST_F(SchemaDefiners, ASecondRunChangesNothing) {
    aetest::defineLibrarySchema();
    std::vector<std::string> before = schemaSnapshot();
    // Read after the first run, so that run's own calls are in the count and a single further call
    // in the second run would show.
    int classesBefore = pt::calls("definePOMClass");
    aetest::defineLibrarySchema();
    EXPECT_EQ(before, schemaSnapshot());
    EXPECT_EQ(classesBefore, pt::calls("definePOMClass"));
}

TEST_F(SchemaDefiners, AFailedIndexWarnsAndKeepsTheClass) {
    defineToolClass();
    defineDatasetTypeClass();
    // Makes the next POM_define_index call answer 515408. It is armed just before the definer
    // under test, and again for the second class, so that each definer meets its own failure.
    pt::inject("POM_define_index", 1, pt::Fail::Code, 515408);
    testing::internal::CaptureStdout();
    defineRevisionAnchor();
    std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, including the blank before the line end, so any other warning
    // would fail the test too.
    EXPECT_EQ("WARNING: unable to create the index for RevisionAnchor, id \n", out);
    EXPECT_TRUE(classDefined("RevisionAnchor"));

    defineDatasetClass();
    pt::inject("POM_define_index", 1, pt::Fail::Code, 515408);
    testing::internal::CaptureStdout();
    defineNamedRevisionAnchor();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("WARNING: unable to create the index for NamedRevisionAnchor object_name.\n", out);
    EXPECT_TRUE(classDefined("NamedRevisionAnchor"));
}

}  // namespace

namespace {

// The attributes the library's searches read: the definers' indexes, the
// ones the class start makes, and the platform's on object names.
const AttrCase kSearched[] = {
    {"DatasetType", "datasettype_name", false}, {"DatasetType", "parent_type", false},
    {"DatasetType", "list_of_tools", true},     {"RevisionAnchor", "rev", false},
    {"RevisionAnchor", "id", false},            {"NamedRevisionAnchor", "object_name", false},
    {"Dataset", "object_name", false},          {"Tool", "object_name", false},
};

TEST_F(SchemaDefiners, EverySearchedAttributeHasItsIndexOnceTheClassesStart) {
    aetest::defineLibrarySchema();
    ASSERT_EQ(0, AE__init_classes());
    for (const AttrCase& c : kSearched) {
        auto name = dbName(c.cls, c.attr);
        std::string column = c.list ? "pvalu_0" : name.second;
        EXPECT_EQ(1u, rows("SELECT il.name FROM pragma_index_list('" + name.first + "') il, pragma_index_info(il.name) ii "
                           "WHERE ii.name = '" + column + "' AND ii.seqno = 0")
                          .size())
            << c.cls << "." << c.attr;
    }
    // A second start writes nothing.
    std::vector<std::string> before = schemaSnapshot();
    int indexCalls = pt::calls("POM_define_index");
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_EQ(before, schemaSnapshot());
    EXPECT_LT(indexCalls, pt::calls("POM_define_index"));
}

TEST_F(SchemaDefiners, AStartWhoseIndexFailsStillStartsAndStoresNothing) {
    aetest::defineLibrarySchema();
    pt::inject("POM_define_index", 1, pt::Fail::Code, 515408, /*always*/ true);
    ERROR_store_clear();
    EXPECT_EQ(0, AE__init_classes());
    EXPECT_EQ(0, ERROR_store_count());
    pt::clear_faults();
    // The next start makes them.
    ASSERT_EQ(0, AE__init_classes());
    auto name = dbName("DatasetType", "datasettype_name");
    EXPECT_EQ(1u, rows("SELECT il.name FROM pragma_index_list('" + name.first + "') il, pragma_index_info(il.name) ii "
                       "WHERE ii.name = '" + name.second + "'")
                      .size());
}

}  // namespace
