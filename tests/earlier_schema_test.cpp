// The further persistent classes of the earlier build: their definitions as
// the database holds them (class rows, attribute metadata, class and list
// tables), the definers' idempotence, the initial values of new objects,
// and what a definer leaves when a step fails. The current build has none
// of these classes.
#include "ae_fixture.h"

#include "ae/earlier_schema.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The same seventeen names, in the same order, as the entries of expected(). This list stands
// outside the build switch because the check for their absence is compiled in both builds, while
// expected() exists in the earlier one only.
const char* const kEarlierClasses[] = {
    "VeltRootObject",     "VeltConnectionAssocFile", "VeltConnectionFile",       "VeltConnectionXdataFile",
    "VeltConnectionFileList", "VeltConnection",      "VeltEncapsulation",        "VeltBatchOperation",
    "VeltPersistentConnection", "StdFolder",         "AppDataModelDefinition",   "VeltDatasetInfo",
    "VeltComponentInfo",  "VeltExportNode",          "VeltExportAssembly",       "VeltImportOperation",
    "VeltExportOperation",
};

// Holds what both builds need. The helpers that only make sense once the definers have run are in
// EarlierSchemaDefiners, further down inside the build switch.
class EarlierSchema : public aetest::Database {
protected:
    // Returns no row for a class the database does not know and one row otherwise, its columns
    // joined with "|". VeltConnection, once defined, reads
    // "VeltConnection|POM_application_object|0|NURVANEV200|1".
    std::vector<std::string> classRows(const char* cls) const {
        // The outer join with coalesce keeps a class whose parent row is not found: it still gives
        // a row, with an empty second field, instead of looking undefined.
        return rows("SELECT c.name, coalesce(p.name, ''), c.flags, c.schema_name, c.saved FROM POM_CLASS c"
                    " LEFT JOIN POM_CLASS p ON p.class_id = c.parent_id WHERE c.name = '" +
                    std::string(cls) + "'");
    }
};

// Compiled in both builds. In the earlier build it shows that opening the fixture's database does
// not run the further definers by itself, which the tests below depend on when they start from a
// schema without these classes.
TEST_F(EarlierSchema, TheLibrarySchemaHoldsNoneOfTheFurtherClasses) {
    // The five classes are installed and started; the further classes come
    // only from their own definers, which only the earlier build has.
    for (const char* cls : kEarlierClasses) {
        // Three places are asked separately: the layer, the class metadata and SQLite's own
        // catalogue. A class left half defined could be missing from one and present in another.
        EXPECT_FALSE(classDefined(cls)) << cls;
        EXPECT_TRUE(classRows(cls).empty()) << cls;
        // In sqlite_master the tbl_name of an index is the table it belongs to, so this one query
        // finds the class table and its indexes as well.
        EXPECT_TRUE(rows("SELECT name FROM sqlite_master WHERE tbl_name = '" + std::string(cls) + "'").empty()) << cls;
    }
}

#if AE_EARLIER_BUILD

// Runs the seventeen definers in dependency order.
void defineEarlierSchema() {
    // The order follows parents and reference targets, since a class whose target is unknown stays
    // unsaved. The connection file refers to the root object and the associated file, so it comes
    // third; the file list needs both the connection file and the xdata file; the connection needs
    // the file list. A new definer has to go after everything its attributes name.
    defineVelt_Root_ObjectClass();
    defineVelt_Connection_Associated_FileClass();
    defineVelt_Connection_FileClass();
    defineVelt_Connection_Xdata_FileClass();
    defineVelt_Connection_File_ListClass();
    defineVelt_ConnectionClass();
    defineVelt_EncapsulationClass();
    defineVeltBatchOperation();
    // Needs two earlier definers: VeltConnection is its parent and VeltBatchOperation is the
    // target of its batch_refs list.
    defineVelt_Persistent_ConnectionClass();
    defineStd_FolderClass();
    defineAppDataModelDefinition();
    defineVeltDatasetInfo();
    defineVeltComponentInfo();
    // The node's child_refs and parent_ref are expected as untyped references, so the class needs
    // no target of its own kind and can be defined in one pass after VeltComponentInfo.
    defineVeltExportNode();
    defineVeltExportAssembly();
    defineVeltImportOperation();
    defineVeltExportOperation();
}

// Attribute kinds as the layer's metadata records them.
enum Kind { S = 1, I = 2, D = 3, R = 4, L = 5, SL = 6, RL = 8 };

// One expected metadata row. Fields that do not apply to a kind are still compared, so they must
// hold what the database gives for them: 0 for numbers and an empty target.
struct Attr {
    const char* name;
    Kind kind;
    int len;         // strings
    int refKind;     // references: 2009 typed, 2010 untyped, 2011
    const char* target;  // the target class as the database names it
    unsigned flags;
    int initial;     // logicals
};

// The order of attrs matters: it is compared element by element with rows sorted by attr_id, so an
// attribute listed in another place fails even if its values are right.
struct ClassCase {
    const char* name;
    const char* parent;
    std::vector<Attr> attrs;
};

// The flags default to 0x40 and print in decimal. str("desc", 240) is expected as
// "desc|1|240|64|0||0", and str("name", 80, 0) as "name|1|80|0|0||0".
Attr str(const char* n, int len, unsigned flags = 0x40) { return {n, S, len, 0, "", flags, 0}; }
Attr strs(const char* n, int len) { return {n, SL, len, 0, "", 0x40, 0}; }
Attr num(const char* n) { return {n, I, 0, 0, "", 0x40, 0}; }
// Logicals carry flags 1 and are the only kind here with an initial value: logic("exported", true)
// is expected as "exported|5|0|1|0||1".
Attr logic(const char* n, bool initial) { return {n, L, 0, 0, "", 1, initial ? 1 : 0}; }
// The target is the name as the database spells it, because the query joins it from POM_CLASS:
// typed("root", "VeltRootObject") is expected as "root|4|0|64|2009|VeltRootObject|0".
Attr typed(const char* n, const char* target, unsigned flags = 0x40) { return {n, R, 0, 2009, target, flags, 0}; }
Attr typedList(const char* n, const char* target) { return {n, RL, 0, 2009, target, 0x40, 0}; }
Attr untyped(const char* n) { return {n, R, 0, 2010, "", 0x40, 0}; }
Attr untypedList(const char* n) { return {n, RL, 0, 2010, "", 0x40, 0}; }
// Covers single references only. The one list of this reference kind, child_datasets, and the one
// date, effectivity_date, are written out in full in the table below.
Attr external(const char* n, unsigned flags = 0x40) { return {n, R, 0, 2011, "", flags, 0}; }

// The classes in definition order, their attributes in definition order.
// The file class is named "IXARFile" and "Ixarfile" by the definitions; the
// layer finds its "IxarFile" by either.
const std::vector<ClassCase>& expected() {
    // Built on the first call and shared by reference afterwards, so loops over it copy nothing.
    // The order counts for callers too: one test takes the connection file by its index, 2.
    static const std::vector<ClassCase> classes = {
        {"VeltRootObject", "POM_application_object",
         {external("target_object", 0), {"child_datasets", RL, 0, 2011, "", 0x40, 0}, external("item_revision"),
          logic("root_configured", true), logic("export_as_assembly", true), typed("revision_rule", "RevisionRule", 0),
          untyped("naming_rule"), typed("variant_rule", "VariantRule"), typed("override_folder", "Folder"),
          {"effectivity_date", D, 0, 0, "", 0x40, 0}}},
        {"VeltConnectionAssocFile", "POM_application_object",
         {external("file", 0), str("connection_filespec", 240, 0), str("named_ref_type", 32, 0),
          str("client_timestamp", 80, 0)}},
        {"VeltConnectionFile", "POM_application_object",
         {external("file", 0), external("item"), external("item_revision"), external("owning_dataset", 0),
          str("named_ref_type", 32, 0), typed("root", "VeltRootObject"), str("connection_filespec", 240, 0),
          str("client_timestamp", 80, 0), external("associated_tool"), logic("exported", true),
          logic("checked_out", false), typedList("connection_associated_files", "VeltConnectionAssocFile"),
          str("connection_relative_path", 240)}},
        {"VeltConnectionXdataFile", "POM_application_object",
         {str("connection_filespec", 240, 0), str("client_timestamp", 80, 0)}},
        {"VeltConnectionFileList", "POM_application_object",
         {str("export_dir", 240), typedList("connection_files", "VeltConnectionFile"),
          typedList("x_files", "VeltConnectionXdataFile"), typed("transaction_log", "IxarFile"),
          str("temp_directory", 240)}},
        {"VeltConnection", "POM_application_object",
         {str("name", 80, 0), str("desc", 240), logic("export_only", false), external("import_folder"),
          typed("transaction_log", "IxarFile"), typed("file_list", "VeltConnectionFileList", 0),
          untypedList("cko_pom_list")}},
        {"VeltEncapsulation", "VeltConnection", {typed("encapsulation_tool", "Tool", 0), str("session_id1", 2046)}},
        {"VeltBatchOperation", "POM_object", {num("batch_kind"), untyped("op_ref")}},
        {"VeltPersistentConnection", "VeltConnection", {typedList("batch_refs", "VeltBatchOperation")}},
        {"StdFolder", "Folder", {str("lib_rel_path", 2046)}},
        {"AppDataModelDefinition", "POM_object",
         {str("dataset_type_name", 2046), num("definition_type"), strs("info", 2046)}},
        {"VeltDatasetInfo", "POM_object",
         {typed("ds_ref", "Dataset"), str("ds_name", 32), typed("dstype_ref", "DatasetType"), str("dstype_name", 32),
          num("co_status"), num("export_status"), str("co_info", 240), logic("co_request", false), num("num_nr"),
          typedList("nr_refs", "IxarFile")}},
        {"VeltComponentInfo", "POM_object",
         {str("bl_tag", 32), str("bl_name", 255), typed("ir_ref", "ItemRevision"), str("viewtype_name", 32),
          typed("bvr_ref", "PSBOMViewRevision"), num("num_ds"), typedList("ds_refs", "VeltDatasetInfo")}},
        {"VeltExportNode", "POM_object",
         {typed("comp_ref", "VeltComponentInfo"), num("export_comp"), num("export_children"), num("co_comp"),
          num("co_children"), logic("expanded", false), str("owning_assy_ref", 32), num("num_children"),
          untypedList("child_refs"), untyped("parent_ref")}},
        {"VeltExportAssembly", "POM_object",
         {str("bw_ref", 32), typed("root_ds_ref", "Dataset"), typed("toplevel_ref", "VeltExportNode"),
          logic("co_root", false), num("num_dstypes"), typedList("dstype_refs", "DatasetType"),
          str("primary_filespec", 240), str("primary_path", 240), typedList("node_refs", "VeltExportNode")}},
        {"VeltImportOperation", "POM_object",
         {typed("conn_ref", "VeltPersistentConnection"), num("num_files"), strs("file_names", 240),
          str("supplier_user", 240), typed("import_folder_ref", "Folder")}},
        {"VeltExportOperation", "POM_object",
         {typed("conn_ref", "VeltPersistentConnection"), str("conn_dir_name", 240), num("export_rule"),
          str("export_msg", 255), str("co_msg", 255), str("change_id", 32), str("reason", 240),
          num("num_assemblies"), typedList("assembly_refs", "VeltExportAssembly"),
          typed("revrule_ref", "RevisionRule"), typed("variantrule_ref", "VariantRule"), str("tool_name", 32),
          str("logfile_name", 240), num("num_ds"), typedList("ds_refs", "Dataset")}},
    };
    return classes;
}

// One attribute as the metadata row reads: name|kind|max_len|flags|ref_kind|target|initial.
std::string attrRow(const Attr& a) {
    // Must print the fields in the order kAttrRowsSql selects them, joined with "|" as the rows
    // are. A column added to one has to be added to the other, and to the query in held().
    return std::string(a.name) + "|" + std::to_string(a.kind) + "|" + std::to_string(a.len) + "|" +
           std::to_string(a.flags) + "|" + std::to_string(a.refKind) + "|" + a.target + "|" + std::to_string(a.initial);
}

// The inner join drops everything for an unknown class, giving no rows. The outer join keeps
// attributes without a target, whose target name then reads as empty, and the test for 0 stops a
// zero target from matching a class row.
const char* const kAttrRowsSql =
    "SELECT a.name, a.kind, a.max_len, a.flags, a.ref_kind, coalesce(t.name, ''), a.initial_value"
    " FROM POM_ATTRIBUTE a JOIN POM_CLASS c ON c.class_id = a.class_id"
    " LEFT JOIN POM_CLASS t ON t.class_id = a.target_class AND a.target_class != 0"
    " WHERE c.name = '%s' ORDER BY a.attr_id";

class EarlierSchemaDefiners : public EarlierSchema {
protected:
    std::vector<std::string> attrRows(const char* cls) const {
        // The statement takes about 300 characters with the longest class name used here, so 512
        // is enough. A much longer query or name would be cut off by snprintf and fail as SQL.
        char sql[512];
        std::snprintf(sql, sizeof sql, kAttrRowsSql, cls);
        return rows(sql);
    }
    std::vector<std::string> expectedAttrRows(const ClassCase& c) const {
        std::vector<std::string> out;
        for (const Attr& a : c.attrs) out.push_back(attrRow(a));
        return out;
    }
    // The class table and the list tables the metadata names for a class.
    std::vector<std::string> tablesOf(const char* cls) const {
        // The class table is matched without regard to case, the list tables exactly. Attributes
        // that have no list table give NULL in the subquery, which matches no name. Sorting puts a
        // class table ahead of its list tables, whose names begin with the class name in the one
        // case compared.
        std::string c(cls);
        return rows("SELECT name FROM sqlite_master WHERE type = 'table' AND (name = '" + c +
                    "' COLLATE NOCASE OR name IN (SELECT a.list_table FROM POM_ATTRIBUTE a JOIN POM_CLASS c"
                    " ON c.class_id = a.class_id WHERE c.name = '" + c + "')) ORDER BY name");
    }
    std::vector<std::string> columns(const std::string& table) const {
        // A table that does not exist gives an empty list, not an error, so a missing table shows
        // up as a mismatch in the comparison.
        return rows("SELECT name FROM pragma_table_info('" + table + "')");
    }
    // Everything the definers write: SQL objects and the metadata rows.
    std::vector<std::string> snapshot() const {
        // Each query has a fixed order, so two snapshots can be compared as plain vectors. The SQL
        // text is included so that a changed column shows even when the object's name stays;
        // coalesce covers the indexes SQLite makes itself, which have no text.
        std::vector<std::string> out = rows("SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name");
        for (const std::string& r : rows("SELECT * FROM POM_CLASS ORDER BY class_id")) out.push_back(r);
        for (const std::string& r : rows("SELECT * FROM POM_ATTRIBUTE ORDER BY attr_id")) out.push_back(r);
        for (const std::string& r : rows("SELECT * FROM POM_INDEX ORDER BY index_name")) out.push_back(r);
        return out;
    }
    // What the database holds of every class, read in three queries (the
    // sweep reads it twice per point).
    struct Held {
        // Separates a class that has a row but is still under definition (false) from one that has
        // no row at all (no entry).
        std::map<std::string, bool> saved;                       // class -> saved
        std::map<std::string, std::vector<std::string>> attrs;   // class -> attribute rows
        std::map<std::string, std::vector<std::string>> tables;  // class -> its tables that exist
    };
    Held held() const {
        Held h;
        // Name and flag come back as one column and are split at the last bar: "StdFolder|1" gives
        // the key "StdFolder" and true.
        for (const std::string& r : rows("SELECT name || '|' || saved FROM POM_CLASS")) {
            size_t bar = r.rfind('|');
            h.saved[r.substr(0, bar)] = r.substr(bar + 1) == "1";
        }
        // The "#" separates the class from its attribute row, which has bars of its own.
        // "VeltConnection#name|1|80|0|0||0" is filed under "VeltConnection" as "name|1|80|0|0||0",
        // the exact form attrRow() produces.
        for (const std::string& r :
             rows("SELECT c.name || '#' || a.name, a.kind, a.max_len, a.flags, a.ref_kind, coalesce(t.name, ''),"
                  " a.initial_value FROM POM_ATTRIBUTE a JOIN POM_CLASS c ON c.class_id = a.class_id"
                  " LEFT JOIN POM_CLASS t ON t.class_id = a.target_class AND a.target_class != 0"
                  " ORDER BY a.attr_id")) {
            size_t hash = r.find('#');
            h.attrs[r.substr(0, hash)].push_back(r.substr(hash + 1));
        }
        std::set<std::string> existing;
        // SQLite treats table names as equal whatever their case, so both sides are lowered before
        // the lookup.
        for (const std::string& r : rows("SELECT lower(name) FROM sqlite_master WHERE type = 'table'")) existing.insert(r);
        for (const std::string& r : rows("SELECT name, table_name FROM POM_CLASS UNION ALL SELECT c.name, a.list_table"
                                         " FROM POM_ATTRIBUTE a JOIN POM_CLASS c ON c.class_id = a.class_id"
                                         " WHERE a.list_table IS NOT NULL")) {
            size_t bar = r.find('|');
            std::string table = r.substr(bar + 1);
            std::string lowered;
            // tolower() is undefined for negative values, and char may be signed, hence the cast.
            for (char ch : table) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Only tables that really exist are recorded, in the metadata's spelling. A class
            // whose tables are named in the metadata but not created gets no entry, which is how
            // expectWholeOrUnsaved() recognises a class without tables.
            if (existing.count(lowered)) h.tables[r.substr(0, bar)].push_back(table);
        }
        return h;
    }
    // A class is either saved exactly as expected, or not saved and without
    // tables (left under definition).
    void expectWholeOrUnsaved(const Held& h, const ClassCase& c, const std::string& context) const {
        // A class with no row and a class whose row says unsaved are treated alike. A definer can
        // stop before or after the row is written, and a later run can finish from either state.
        auto saved = h.saved.find(c.name);
        bool isSaved = saved != h.saved.end() && saved->second;
        // The layer's answer must agree with the database: a class that failed part way must not
        // be reported as defined.
        EXPECT_EQ(isSaved, classDefined(c.name)) << context << c.name;
        auto tables = h.tables.find(c.name);
        if (isSaved) {
            auto attrs = h.attrs.find(c.name);
            // A saved class with no attribute entry is compared as an empty list, so it fails the
            // expectation with a readable difference instead of dereferencing the end iterator.
            EXPECT_EQ(expectedAttrRows(c), attrs == h.attrs.end() ? std::vector<std::string>() : attrs->second)
                << context << c.name;
            EXPECT_TRUE(tables != h.tables.end()) << context << c.name;
        } else {
            // Attribute rows of an unsaved class are not checked and may remain; only its tables
            // must be missing.
            EXPECT_TRUE(tables == h.tables.end()) << context << c.name;
        }
    }
};

TEST_F(EarlierSchemaDefiners, DefineTheClassesAttributesAndTables) {
    defineEarlierSchema();
    for (const ClassCase& c : expected()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(classDefined(c.name));
        // Fields are name, parent, flags, schema name and saved. This is an ASSERT, so a class
        // that is not there ends the test before its attributes are looked up by name.
        ASSERT_EQ(std::vector<std::string>{std::string(c.name) + "|" + c.parent + "|0|NURVANEV200|1"}, classRows(c.name));
        EXPECT_EQ(expectedAttrRows(c), attrRows(c.name));
        for (const Attr& a : c.attrs) {
            // dbName() answers the table and the column an attribute is stored in. A plain
            // attribute is a column of the class's own table, while a list has a separate table
            // with one row per element: the object, the position and the value.
            auto name = dbName(c.name, a.name);
            std::vector<std::string> cols = columns(name.first);
            bool list = a.kind == SL || a.kind == RL;
            if (list) {
                EXPECT_EQ((std::vector<std::string>{"puid", "pseq", "pvalu_0"}), cols) << a.name;
            } else {
                EXPECT_EQ(c.name, name.first) << a.name;
                EXPECT_NE(cols.end(), std::find(cols.begin(), cols.end(), std::string(a.name))) << a.name;
            }
        }
        // No index of its own.
        EXPECT_TRUE(rows("SELECT index_name FROM POM_INDEX i JOIN POM_CLASS c ON c.class_id = i.class_id"
                         " WHERE c.name = '" + std::string(c.name) + "'")
                        .empty());
        // The query before asks the layer's metadata, this one SQLite. SQLite also lists here the
        // indexes it creates for UNIQUE constraints, so a constraint of that sort on a class table
        // would be noticed.
        EXPECT_TRUE(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + std::string(c.name) +
                         "'")
                        .empty());
    }
    // The subclasses sit under their parents in the tree the layer answers.
    EXPECT_TRUE(POMClass::askPOMClass("VeltPersistentConnection")->isDescendantOf(POMClass::askPOMClass("VeltConnection")));
    // StdFolder's parent is Folder, so this holds only if the layer follows the chain beyond the
    // direct parent.
    EXPECT_TRUE(POMClass::askPOMClass("StdFolder")->isDescendantOf(POMClass::askPOMClass("WorkspaceObject")));
}

TEST_F(EarlierSchemaDefiners, ASecondRunOfEachDefinerChangesNothing) {
    defineEarlierSchema();
    std::vector<std::string> before = snapshot();
    // An equal snapshot alone would also result from repeated definition calls that fail or change
    // nothing. The call counts, taken after the first run, show that the second run does not reach
    // them.
    int classCalls = pt::calls("definePOMClass");
    int attrCalls = pt::calls("definePOMAttribute");
    defineEarlierSchema();
    EXPECT_EQ(before, snapshot());
    EXPECT_EQ(classCalls, pt::calls("definePOMClass"));
    EXPECT_EQ(attrCalls, pt::calls("definePOMAttribute"));
    EXPECT_TRUE(pt::errors().empty());
}

TEST_F(EarlierSchemaDefiners, NewObjectsStartWithTheInitialLogicals) {
    defineEarlierSchema();
    // The initial values come back from the database's metadata.
    POM_close_database();
    // No definer runs after the database is opened again, so the classes and initial values used
    // below can come only from what was stored.
    ASSERT_EQ(0, POM_open_database(dbPath_.c_str()));
    struct Case {
        const char* cls;
        const char* attr;
        bool initial;
    };
    // Every logical of the expected table is here once, plus export_only a second time through
    // VeltPersistentConnection, which inherits it from VeltConnection.
    const Case cases[] = {
        {"VeltConnectionFile", "exported", true},     {"VeltConnectionFile", "checked_out", false},
        {"VeltRootObject", "root_configured", true},  {"VeltRootObject", "export_as_assembly", true},
        {"VeltConnection", "export_only", false},     {"VeltPersistentConnection", "export_only", false},
        {"VeltDatasetInfo", "co_request", false},     {"VeltExportNode", "expanded", false},
        {"VeltExportAssembly", "co_root", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + "." + c.attr);
        POMClass* cls = POMClass::askPOMClass(c.cls);
        ASSERT_NE(nullptr, cls);
        POMObject* obj = new POMObject;
        // The object gets its class before create(). The logical is then bound in two steps, first
        // to class and attribute, then to this object, and only after that is its value read.
        obj->pomDefinition(cls);
        ASSERT_TRUE(obj->create().ok());
        POMLogical value;
        ASSERT_TRUE(value.pomDeclare(cls, c.attr).ok());
        ASSERT_TRUE(value.pomInstance(obj).ok());
        // Read before save(), so this is the value create() gave the new object. The query further
        // down checks separately that the same value reaches the column.
        EXPECT_EQ(c.initial, value.getValue());
        ASSERT_TRUE(obj->save().ok());
        // For an inherited attribute the table need not be that of the object's class, so both
        // table and column are taken from dbName().
        auto name = dbName(c.cls, c.attr);
        char* uid = POM_tag_to_string(obj->tag());
        EXPECT_EQ(std::vector<std::string>{c.initial ? "1" : "0"},
                  rows("SELECT " + name.second + " FROM " + name.first + " WHERE puid = " + uid));
        // The string comes from the platform's allocator and goes back through SM_free(), not
        // delete.
        SM_free(uid);
    }
}

TEST_F(EarlierSchemaDefiners, AClassWhoseTargetIsNotDefinedYetStaysUnsavedUntilItIs) {
    // Out of order: the connection file refers to the root object and the
    // associated file, which are not defined yet.
    defineVelt_Connection_FileClass();
    EXPECT_FALSE(classDefined("VeltConnectionFile"));
    EXPECT_TRUE(tablesOf("VeltConnectionFile").empty());

    // The missing targets are defined first, then the same definer runs again. It has to pick up
    // the class its first run left unsaved, not take it for done.
    defineVelt_Root_ObjectClass();
    defineVelt_Connection_Associated_FileClass();
    defineVelt_Connection_FileClass();
    const ClassCase& file = expected()[2];
    // Guards the index: if an entry is inserted earlier in the table, the test stops here instead
    // of comparing against the wrong class.
    ASSERT_STREQ("VeltConnectionFile", file.name);
    EXPECT_TRUE(classDefined(file.name));
    EXPECT_EQ(expectedAttrRows(file), attrRows(file.name));
    EXPECT_EQ((std::vector<std::string>{"VeltConnectionFile", "VeltConnectionFile_connection_associated_files"}),
              tablesOf("VeltConnectionFile"));
}

// Each platform call of the definers failing in turn (a failing call answers
// the same to the definers whether it stores its code or not): after the
// failed run every class is whole or unsaved, and a run without faults
// completes the schema. Each point needs a database of its own; the points
// are dealt to a few shards that run side by side.
constexpr int kSweepShards = 4;

// The parameter is the shard number. It decides only which points an instance takes; the checks
// are the same in each.
class EarlierSchemaSweep : public EarlierSchemaDefiners, public ::testing::WithParamInterface<int> {};

TEST_P(EarlierSchemaSweep, AFailureAtAnyCallLeavesWholeOrUnsavedClassesThatALaterRunCompletes) {
    setenv("POM_SYNCHRONOUS", "NORMAL", 1);
    long clean = 0;
    {
        // A run without faults counts the calls the definers make, and this count is the range of
        // points to try. It uses the fixture's own database, where the library schema is already
        // installed, just as it is at each point.
        long before = pt::all_calls();
        defineEarlierSchema();
        clean = pt::all_calls() - before;
    }
    // With seventeen definers the count must be well above zero. Without this check a count of 0
    // would leave the loop empty and the sweep would pass without testing anything.
    ASSERT_GT(clean, 17);
    // Points start at 1 and each shard takes every fourth. With four shards, shard 1 takes 2, 6,
    // 10 and so on, and together the shards cover each point from 1 to clean exactly once.
    for (long point = 1 + GetParam(); point <= clean; point += kSweepShards) {
        std::string context = "fault " + std::to_string(point) + " ";
        POM_close_database();
        pt::reset();
        dbPath_ = dir_ + "/sweep" + std::to_string(point) + ".sqlite";
        ASSERT_EQ(0, POM_open_database(dbPath_.c_str())) << context;
        aetest::defineLibrarySchema();
        // Armed only after the library schema is in place, so that the point counts calls of the
        // further definers, as clean does.
        pt::inject_any(static_cast<int>(point), pt::Fail::Code, 515408);
        defineEarlierSchema();
        // Read before the faults are cleared. An empty name means no call failed, so the point
        // would have tested nothing; the name also tells in later messages which call it was.
        std::string failed = pt::last_failed_call();
        pt::clear_faults();
        EXPECT_FALSE(failed.empty()) << context;
        context += failed + ": ";
        Held after = held();
        for (const ClassCase& c : expected()) expectWholeOrUnsaved(after, c, context);
        // Run with no faults on the database the failed run left behind: classes already saved
        // must be accepted as they are and the others completed.
        defineEarlierSchema();
        Held completed = held();
        for (const ClassCase& c : expected()) {
            // The map's operator[] answers false for a class without an entry, so a missing class
            // fails here like an unsaved one.
            EXPECT_TRUE(completed.saved[c.name]) << context << c.name;
            expectWholeOrUnsaved(completed, c, context);
        }
        // Closed before its files are removed. SQLite may have left -wal and -shm files beside the
        // database; unlinking one that does not exist does no harm, and the results are ignored.
        POM_close_database();
        unlink(dbPath_.c_str());
        unlink((dbPath_ + "-wal").c_str());
        unlink((dbPath_ + "-shm").c_str());
        unlink((dbPath_ + "-locks").c_str());
        // Stops the shard at the first point that fails, after its files are gone, so one fault in
        // a definer does not repeat its messages for all later points.
        if (HasFailure()) break;
    }
    unsetenv("POM_SYNCHRONOUS");
}

// Range() leaves out its upper end, so the shards are 0 to 3, matching the 1 + GetParam() start in
// the loop.
INSTANTIATE_TEST_SUITE_P(Shards, EarlierSchemaSweep, ::testing::Range(0, kSweepShards));

#endif

}  // namespace
