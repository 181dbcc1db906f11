// The object cache over SQLite: schema, life cycle, holders, extents,
// back pointers, deletion refusals and the safety of the SQL.

#include "persistence_fixture.h"

#include "platform/wsom.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <dirent.h>

// These statics are shared by the whole process, and tests compare the counters with absolute
// numbers: loads must be 1 after one reload, refreshes 1 after one refresh. A count carried over
// from an earlier test would break them. def is the definition whose pomId() the flat calls need.
POMClass* Widget::def = nullptr;
int Widget::loads = 0;
void (*Widget::onLoad)(Widget*) = nullptr;
int Widget::refreshes = 0;

using Rows = std::vector<std::vector<std::string>>;

TEST_F(PersistenceTest, SchemaCreatesClassTableListTablesAndIndex) {
    EXPECT_TRUE(classDefined("Widget"));
    EXPECT_TRUE(classDefined("WIDGET"));
    // The class table carries the scalar columns; each list has its own table.
    Rows cols = pt::query_rows("SELECT name FROM pragma_table_info('Widget') ORDER BY cid");
    // The column names are read in cid order, so the comparison fixes the order as well as the
    // set: the key puid first, then the scalars. The lists parts, names and numbers must not
    // appear here.
    std::vector<std::string> names;
    for (auto& r : cols) names.push_back(r[0]);
    EXPECT_EQ((std::vector<std::string>{"puid", "label", "count", "ref", "when_done", "flag"}), names);
    for (const char* attrName : {"parts", "names", "numbers"}) {
        // POM_dbname_of_att hands back two strings that the caller frees with SM_free, hence the
        // pairs of calls below.
        char *table = nullptr, *column = nullptr;
        ASSERT_EQ(0, POM_dbname_of_att(Widget::def->pomId(), attr(attrName), &table, &column));
        EXPECT_EQ(std::string("Widget_") + attrName, table);
        EXPECT_STREQ("pvalu_0", column);
        Rows lc = pt::query_rows("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
        ASSERT_EQ(3u, lc.size());
        EXPECT_EQ("puid", lc[0][0]);
        EXPECT_EQ("pseq", lc[1][0]);
        EXPECT_EQ("pvalu_0", lc[2][0]);
        SM_free(table);
        SM_free(column);
    }
    char *table = nullptr, *column = nullptr;
    // Class id 0 is enough here, since the attribute id alone leads to the table of the class that
    // declares it.
    ASSERT_EQ(0, POM_dbname_of_att(0, attr("object_name", "WorkspaceObject"), &table, &column));
    EXPECT_STREQ("WorkspaceObject", table);
    EXPECT_STREQ("object_name", column);
    SM_free(table);
    SM_free(column);

    int labelId = attr("label");
    EXPECT_EQ(0, POM_define_index("label_index", Widget::def->pomId(), 1, &labelId, 0));
    // sqlite_master also lists the automatic indexes SQLite makes for UNIQUE constraints, so the
    // count of one holds only while Widget has no such constraint.
    EXPECT_EQ(1u, rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Widget'"));
    EXPECT_EQ(1u, rows("SELECT * FROM POM_INDEX WHERE class_id = ?", {std::to_string(Widget::def->pomId())}));

    // A second definition changes nothing; a class under definition has an id.
    EXPECT_EQ(nullptr, definePOMClass("Widget", "WorkspaceObject", 0, "TEST"));
    EXPECT_EQ(POM_class_exists, ERROR_store_ask_last_ifail());
    POMClass* c = definePOMClass("Gadget", "Widget", POM_class_flag_top, "TEST");
    ASSERT_NE(nullptr, c);
    // Between definePOMClass and savePOMClass the class can already be found by id, but it does
    // not yet count as defined. The id is the one the definition object carries.
    int gid = 0;
    EXPECT_EQ(0, POM_class_id_of_class("GADGET", &gid));
    EXPECT_EQ(c->pomId(), gid);
    EXPECT_FALSE(classDefined("Gadget"));
    EXPECT_TRUE(savePOMClass(c).ok());
    EXPECT_TRUE(classDefined("Gadget"));
    logical desc = 0, exists = 1;
    // The ancestor goes first and the possible descendant second. A class counts as its own
    // descendant, as the second call shows with gid on both sides.
    EXPECT_EQ(0, POM_is_descendant(Widget::def->pomId(), gid, &desc));
    EXPECT_TRUE(desc);
    EXPECT_EQ(0, POM_is_descendant(gid, gid, &desc));
    EXPECT_TRUE(desc);
    // This call distinguishes case, unlike POM_class_id_of_class above, which found the same class
    // as GADGET. The outputs start from the opposite of the expected answer, so a call that wrote
    // nothing would be noticed.
    EXPECT_EQ(0, POM_does_class_exist("gadget", &exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(0, POM_does_class_exist("Gadget", &exists));
    EXPECT_TRUE(exists);
}

TEST_F(PersistenceTest, SchemaRefusesNamesThatAreNotIdentifiers) {
    // Each name breaks the rule in its own way: punctuation that ends a statement, a quote, no
    // characters, a leading digit. POM_LOCK is a well-formed identifier and is refused all the
    // same.
    for (const char* bad : {"x; DROP TABLE POM_CLASS", "a\"b", "", "9lives", "POM_LOCK"}) {
        EXPECT_EQ(nullptr, definePOMClass(bad, "WorkspaceObject", 0, "TEST")) << bad;
        EXPECT_EQ(POM_invalid_name, ERROR_store_ask_last_ifail()) << bad;
    }
    POMClass* c = definePOMClass("Odd", "WorkspaceObject", 0, "TEST");
    // Attribute names become column names. This one would close a quoted name and add a second
    // column; puid would collide with the key column that the class tables carry.
    EXPECT_EQ(nullptr, definePOMString("x\" TEXT, y", c, 10, 0));
    EXPECT_EQ(nullptr, definePOMString("puid", c, 10, 0));
    EXPECT_EQ(nullptr, definePOMString("object_name", c, 10, 0));  // inherited
    EXPECT_EQ(1u, rows("SELECT name FROM sqlite_master WHERE name = 'POM_CLASS'"));
}

TEST_F(PersistenceTest, PlatformClassesArePreinstalled) {
    for (const char* cls : {"POM_object", "POM_application_object", "WorkspaceObject", "Folder", "RevisionRule",
                            "VariantRule", "ItemRevision", "PSBOMViewRevision", "IxarNextId", "IxarFile", "Form"})
        EXPECT_TRUE(classDefined(cls)) << cls;
    POMClass* wso = POMClass::askPOMClass("WorkspaceObject");
    ASSERT_NE(nullptr, wso);
    POMAttribute* on = wso->describeAttribute("object_name");
    ASSERT_NE(nullptr, on);
    // The attribute is reached by two routes, through its class object and through the lookup by
    // name, and both must give the same id, because the flat calls work by that id alone.
    EXPECT_EQ(attr("object_name", "WorkspaceObject"), on->pomId());
    EXPECT_EQ(attr("name", "IxarNextId"), attr("name", "ixarnextid"));
    EXPECT_EQ(nullptr, POMClass::askPOMClass("NoSuchClass"));
    EXPECT_EQ(POM_unknown_class, ERROR_store_ask_last_ifail());
}

TEST_F(PersistenceTest, CreateSaveWritesRowsInEveryClassTableOfThePath) {
    Widget* w = made("first");
    tag_t t = w->tag();
    // create() already gives the object a tag, a lock and initial values, but writes no row: the
    // Widget table is still empty a few lines below. Rows first appear with save().
    EXPECT_NE(NULLTAG, t);
    EXPECT_TRUE(w->isNew());
    EXPECT_TRUE(w->isModified());
    EXPECT_TRUE(w->isLocked());  // the creator's
    EXPECT_TRUE(w->flag.getValue());  // initial value of the logical
    // Unset looks different for each kind of holder: an int reads as the sentinel POM_unset_int, a
    // string as a null pointer, and a date compares equal to POM_null_date().
    EXPECT_EQ(POM_unset_int, w->count.getValue());
    EXPECT_EQ(nullptr, w->objectName().getValue());
    // POM_compare_dates writes 0 for equal dates. Starting from 1 makes sure that the zero comes
    // from the call.
    int same = 1;
    EXPECT_EQ(0, POM_compare_dates(w->when.getValue(), POM_null_date(), &same));
    EXPECT_EQ(0, same);
    logical b = 0;
    EXPECT_EQ(0, POM_is_newly_created(t, &b));
    EXPECT_TRUE(b);
    EXPECT_EQ(0u, rows("SELECT * FROM Widget"));

    EXPECT_TRUE(w->initialize("w1", "a widget").ok());
    EXPECT_TRUE(w->count.assign(7).ok());
    EXPECT_TRUE(w->names.append("n1").ok());
    EXPECT_TRUE(w->names.append("n2").ok());
    EXPECT_TRUE(w->numbers.append(42).ok());
    EXPECT_TRUE(w->save().ok());
    EXPECT_FALSE(w->isNew());
    EXPECT_FALSE(w->isModified());
    EXPECT_TRUE(w->isLocked());  // a save keeps the lock
    EXPECT_EQ(0, POM_is_newly_created(t, &b));
    EXPECT_FALSE(b);

    // One object is spread over a row in each class table on its path, tied together by the same
    // puid, so a save has to write every one of them or later reads by class would miss it.
    for (const char* table : {"POM_object", "POM_application_object", "WorkspaceObject", "Widget"})
        EXPECT_EQ(1u, rows(std::string("SELECT puid FROM ") + table + " WHERE puid = ?", {uid(t)})) << table;
    EXPECT_EQ((Rows{{"first", "7", "1"}}), pt::query_rows("SELECT label, count, flag FROM Widget"));
    EXPECT_EQ((Rows{{"w1", "a widget"}}), pt::query_rows("SELECT object_name, object_desc FROM WorkspaceObject"));
    // pseq counts from 0 in list order, and query_rows returns values as text, so the appends "n1"
    // and "n2" read back as {"0","n1"} and {"1","n2"}.
    EXPECT_EQ((Rows{{"0", "n1"}, {"1", "n2"}}), pt::query_rows("SELECT pseq, pvalu_0 FROM Widget_names ORDER BY pseq"));
    EXPECT_EQ((Rows{{"42"}}), pt::query_rows("SELECT pvalu_0 FROM Widget_numbers"));
    // The answer is the object's own class, not one of the ancestors that also hold a row for it.
    int cid = 0;
    EXPECT_EQ(0, POM_class_of_instance(t, &cid));
    EXPECT_EQ(Widget::def->pomId(), cid);
}

TEST_F(PersistenceTest, UnsetAndEmptyStringsStayApart) {
    Widget* w = made();
    // The string starts as "x" to show that reading an unset value overwrites it with "". That
    // form therefore cannot tell unset from empty; the pointer form can, returning null for unset.
    String s("x");
    w->label.getValue(s);
    EXPECT_STREQ("", s.chars());
    EXPECT_EQ(nullptr, w->label.getValue());
    EXPECT_TRUE(w->label.assign("").ok());
    ASSERT_NE(nullptr, w->label.getValue());
    EXPECT_TRUE(w->save().ok());
    char* v = nullptr;
    // Both flags start with the opposite of what is expected, so a call that left them untouched
    // would fail the checks.
    logical isNull = 1, isEmpty = 0;
    EXPECT_EQ(0, POM_ask_attr_string(w->tag(), attr("label"), &v, &isNull, &isEmpty));
    EXPECT_FALSE(isNull);
    EXPECT_TRUE(isEmpty);
    EXPECT_STREQ("", v);
    SM_free(v);
    EXPECT_EQ((Rows{{""}}), pt::query_rows("SELECT label FROM Widget"));
    // No save follows this assignment, so the row read next is the one written by the earlier
    // save, when object_name had not been set. query_rows shows an SQL NULL as the text (null),
    // which sets it apart from the empty label above.
    EXPECT_TRUE(w->objectName().assign(nullptr).ok());
    EXPECT_EQ((Rows{{"(null)"}}), pt::query_rows("SELECT object_name FROM WorkspaceObject"));
}

TEST_F(PersistenceTest, OverLongStringsAreRefusedAndTheValueKept) {
    Widget* w = made("keep");
    // The limit is inclusive: 32 characters fit into label and 33 are refused. The string list
    // names refuses 33 as well, and a refused append leaves its length at 0.
    std::string exact(32, 'a'), over(33, 'b');
    EXPECT_TRUE(w->label.assign(exact.c_str()).ok());
    EXPECT_FALSE(w->label.assign(over.c_str()).ok());
    EXPECT_EQ(POM_value_too_long, ERROR_store_ask_last_ifail());
    EXPECT_EQ(exact, w->label.getValue());
    EXPECT_FALSE(w->names.append(over.c_str()).ok());
    EXPECT_EQ(0, w->names.length());
    // The flat call must apply the same limit as the holder. The temporary vector lives until the
    // end of the full expression, so its data() pointer is valid during the call.
    EXPECT_NE(0, POM_set_attr_string(1, std::vector<tag_t>{w->tag()}.data(), attr("label"), over.c_str()));
    EXPECT_EQ(exact, w->label.getValue());
}

TEST_F(PersistenceTest, ListHoldersInsertRemoveAndIndex) {
    Widget* w = made();
    Widget* a = made();
    Widget* b = made();
    Widget* c = made();
    // The list grows as [a], then [b, a] after the insert before 0, then [b, a, c], because
    // position 99 is past the end.
    EXPECT_TRUE(w->parts.append(a->tag()).ok());
    EXPECT_TRUE(w->parts.putAt(b->tag(), 0).ok());   // inserts before 0
    EXPECT_TRUE(w->parts.putAt(c->tag(), 99).ok());  // past the end appends
    EXPECT_EQ(3, w->parts.length());
    EXPECT_EQ(b->tag(), w->parts.at(0));
    EXPECT_EQ(a->tag(), w->parts.at(1));
    EXPECT_EQ(c->tag(), w->parts.at(2));
    // at() returns a plain tag, so NULLTAG alone does not say why. Clearing the store first makes
    // sure that the code read below was recorded by at(3).
    ERROR_store_clear();
    EXPECT_EQ(NULLTAG, w->parts.at(3));
    EXPECT_EQ(POM_index_out_of_range, ERROR_store_ask_last_ifail());
    EXPECT_EQ(NULLTAG, w->parts.at(-1));
    // Looking for a missing element succeeds and answers -1, while removing a missing element
    // fails. Starting from 5 shows that index() really wrote the -1.
    int i = 5;
    EXPECT_TRUE(w->parts.index(w->tag(), &i).ok());
    EXPECT_EQ(-1, i);
    EXPECT_FALSE(w->parts.remove(w->tag()).ok());
    EXPECT_EQ(POM_not_in_list, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(w->parts.remove(a->tag()).ok());
    TagList l;
    EXPECT_TRUE(w->parts.getValues(l).ok());
    EXPECT_EQ((std::vector<tag_t>{b->tag(), c->tag()}), l.tags());

    // The inserts give [z], [a, z] and [a, m, z], so "m" is at 1. The search distinguishes case:
    // "M" is not found.
    EXPECT_TRUE(w->names.putAt("z", 0).ok());
    EXPECT_TRUE(w->names.putAt("a", 0).ok());
    EXPECT_TRUE(w->names.putAt("m", 1).ok());
    EXPECT_EQ(1, w->names.index("m"));
    EXPECT_EQ(-1, w->names.index("M"));
    int n = 0;
    // getValues allocates both the array and each string in it. The caller frees the strings first
    // and the array last.
    char** vals = nullptr;
    EXPECT_TRUE(w->names.getValues(&n, &vals).ok());
    ASSERT_EQ(3, n);
    EXPECT_STREQ("a", vals[0]);
    EXPECT_STREQ("m", vals[1]);
    EXPECT_STREQ("z", vals[2]);
    for (int k = 0; k < n; ++k) SM_free(vals[k]);
    SM_free(vals);
    String s;
    EXPECT_FALSE(w->names.at(3, s).ok());

    // The flat removal: count <= 0 is harmless, a range beyond the list is refused.
    tag_t wt = w->tag();
    EXPECT_EQ(0, POM_remove_from_attr(1, &wt, attr("names"), 0, -1));
    EXPECT_EQ(3, w->names.length());
    // The last two arguments are the start and the count. Starting at 1, two elements go, which
    // leaves [a]; the next call asks for two elements from a list of one and is refused.
    EXPECT_EQ(0, POM_remove_from_attr(1, &wt, attr("names"), 1, 2));
    EXPECT_EQ(1, w->names.length());
    EXPECT_NE(0, POM_remove_from_attr(1, &wt, attr("names"), 0, 2));
}

TEST_F(PersistenceTest, LoadingThroughTheCacheUsesTheFactoryAndTheVirtualLoad) {
    Widget* w = made("loaded");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    // Unloading a locked object reports success but keeps it, so without this unlock the isLoaded
    // check below would fail. After the unload the test works through the tag and no longer
    // through w.
    ASSERT_TRUE(w->unlock().ok());
    ASSERT_TRUE(Tag(t).unload().ok());
    EXPECT_FALSE(Tag(t).isLoaded());
    Widget* again = nullptr;
    ASSERT_TRUE(Tag(t).object("Widget", &again).ok());
    EXPECT_NE(nullptr, again);
    EXPECT_EQ(1, Widget::loads);
    EXPECT_STREQ("loaded", again->label.getValue());
    Widget* same = nullptr;
    ASSERT_TRUE(Tag(t).object("WorkspaceObject", &same).ok());  // an ancestor passes
    EXPECT_EQ(again, same);
    EXPECT_EQ(1, Widget::loads);  // a cached object is not re-read
    // A failed lookup leaves the pointer null. The three failures have separate codes: a loaded
    // object of an unrelated class, the null tag, and a tag that belongs to no object.
    POMObject* wrong = nullptr;
    EXPECT_FALSE(Tag(t).object("Folder", &wrong).ok());
    EXPECT_EQ(POM_wrong_class, ERROR_store_ask_last_ifail());
    EXPECT_EQ(nullptr, wrong);
    EXPECT_FALSE(Tag(NULLTAG).object(&wrong).ok());
    EXPECT_EQ(POM_null_tag, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(Tag(999999).object(&wrong).ok());
    EXPECT_EQ(POM_invalid_tag, ERROR_store_ask_last_ifail());
}

TEST_F(PersistenceTest, ExtentsIncludeSubclassesAndIgnoreCase) {
    POMClass* g = definePOMClass("Gizmo", "Widget", 0, "TEST");
    ASSERT_TRUE(savePOMClass(g).ok());
    Widget* w1 = made("a");
    Widget* w2 = made("b");
    ASSERT_TRUE(w1->save().ok());
    ASSERT_TRUE(w2->save().ok());
    POMObject* gz = new POMAppObject;  // stand-in C++ object of the subclass
    // The definition has to be set before create(), because it decides the class of the new
    // instance; the C++ type is only POMAppObject and knows nothing of Gizmo.
    gz->pomDefinition(g);
    ASSERT_TRUE(gz->create().ok());
    ASSERT_TRUE(gz->save().ok());
    // The unsaved object is there to be left out: an extent answers with saved objects only.
    Widget* unsaved = made("new");
    (void)unsaved;

    TagList l;
    ASSERT_TRUE(POMObject::extent("widget", l).ok());
    // The extent of an ancestor lists the subclass object too, here after the two widgets. The
    // second call with the same list leaves only gz in it, so extent() replaces the contents and
    // does not append.
    EXPECT_EQ((std::vector<tag_t>{w1->tag(), w2->tag(), gz->tag()}), l.tags());
    ASSERT_TRUE(POMObject::extent("Gizmo", l).ok());
    EXPECT_EQ((std::vector<tag_t>{gz->tag()}), l.tags());
}

TEST_F(PersistenceFileTest, LoadClassExtentBuildsEveryObjectWithItsFactory) {
    Widget* w1 = made("a");
    Widget* w2 = made("b");
    ASSERT_TRUE(w1->save().ok());
    ASSERT_TRUE(w2->save().ok());
    tag_t t1 = w1->tag(), t2 = w2->tag();
    // A second open of the file sees nothing cached.
    ASSERT_EQ(0, POM_close_database());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    // The definition is looked up again after the reopen, before any widget is loaded from the
    // database.
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    // The injected failure hits the first call only. That call must report the injected code with
    // a count of 0, and the same call made again then succeeds.
    pt::inject("POM_load_class_extent", 1, pt::Fail::Code, 515999);
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_EQ(515999, POM_load_class_extent("WIDGET", &n, &tags, 0));
    EXPECT_EQ(0, n);
    ASSERT_EQ(0, POM_load_class_extent("WIDGET", &n, &tags, 0));
    ASSERT_EQ(2, n);
    // Two objects mean two loads, so the failed call built none. Fetching tags[0] below then comes
    // from the cache.
    EXPECT_EQ(2, Widget::loads);
    Widget* a = nullptr;
    ASSERT_TRUE(Tag(tags[0]).object("Widget", &a).ok());
    EXPECT_STREQ("a", a->label.getValue());
    EXPECT_NE(t1, NULLTAG);
    EXPECT_NE(t2, NULLTAG);
    SM_free(tags);
    // An empty extent is a success with a count of 0 and a null array, so there is nothing to
    // free. The call also overwrites the pointer that was freed just above.
    EXPECT_EQ(0, POM_load_class_extent("Folder", &n, &tags, 0));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, tags);
}

TEST_F(PersistenceTest, RefreshDropsUnsavedChangesAndSeesRowsChangedBehind) {
    Widget* w = made("saved");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    date_s before{};
    ASSERT_TRUE(w->askDateLastModified(before).ok());
    EXPECT_NE(0, before.year);
    ASSERT_TRUE(w->label.assign("unsaved").ok());
    EXPECT_TRUE(w->isModified());
    // The first argument of refresh is the lock mode: 0 gives the lock up, while 1, used further
    // down, takes it. Both read the stored values again, so the unsaved label is lost.
    ASSERT_TRUE(w->refresh(0, 0).ok());
    EXPECT_EQ(1, Widget::refreshes);
    EXPECT_STREQ("saved", w->label.getValue());
    EXPECT_FALSE(w->isModified());
    EXPECT_FALSE(w->isLocked());  // (0,0) releases
    logical mod = 1;
    EXPECT_EQ(0, POM_modifiable(t, &mod));
    EXPECT_FALSE(mod);

    ASSERT_EQ(0, pt::change_behind_cache(t, "label", "changed"));
    EXPECT_STREQ("saved", w->label.getValue());  // the cache keeps its image
    ASSERT_TRUE(w->refresh(1, 0).ok());
    EXPECT_STREQ("changed", w->label.getValue());
    EXPECT_TRUE(w->isLocked());
    // The date is compared as well as the label, since a refresh has to bring in the new
    // modification date along with the value. A positive cmp means that the first date is the
    // later one.
    date_s after{};
    ASSERT_TRUE(w->askDateLastModified(after).ok());
    int cmp = 0;
    EXPECT_EQ(0, POM_compare_dates(after, before, &cmp));
    EXPECT_GT(cmp, 0);

    // A never-saved object: refresh changes nothing.
    Widget* n = made("fresh");
    // There is no row to read for this object, so the refresh succeeds and must leave the label
    // and the new state alone.
    ASSERT_TRUE(n->refresh(0, 0).ok());
    EXPECT_STREQ("fresh", n->label.getValue());
    EXPECT_TRUE(n->isNew());
}

TEST_F(PersistenceTest, DeletedBehindTheCacheLoadsWith515177) {
    Widget* w = made("gone");
    tag_t t = w->tag();
    ASSERT_TRUE(w->save().ok());
    ASSERT_EQ(0, pt::delete_behind_cache(t));
    // w still held its creator's lock when it was asked to refresh with a lock, and the row was
    // already gone. The failed call must therefore also give up the lock held before it, which the
    // last check looks at.
    EXPECT_FALSE(w->refresh(1, 0).ok());
    EXPECT_TRUE(ERROR_store_ask_had_error(POM_object_deleted));
    ERROR_store_clear();
    POMObject* o = nullptr;
    EXPECT_FALSE(Tag(t).object(&o).ok());
    EXPECT_EQ(POM_object_deleted, ERROR_store_ask_last_ifail());
    // Nothing was left locked by the failed refresh.
    EXPECT_FALSE(w->isLocked());
}

TEST_F(PersistenceTest, DestroyedObjectsLoadWith515177AndLeaveNoRows) {
    Widget* w = made("doomed");
    tag_t t = w->tag();
    ASSERT_TRUE(w->names.append("x").ok());
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ(0, Tag(t).destroy());
    for (const char* table : {"POM_object", "WorkspaceObject", "Widget", "Widget_names"})
        EXPECT_EQ(0u, rows(std::string("SELECT * FROM ") + table + " WHERE puid = ?", {uid(t)})) << table;
    POMObject* o = nullptr;
    EXPECT_FALSE(Tag(t).object(&o).ok());
    EXPECT_EQ(POM_object_deleted, ERROR_store_ask_last_ifail());
    // A second destroy of the same tag returns the deletion code itself, so callers can tell it
    // from other failures.
    EXPECT_EQ(POM_object_deleted, Tag(t).destroy());

    Widget* never = made("never saved");
    EXPECT_TRUE(never->destroy().ok());
    // The pointer is still read after the destroy. A direct destroy() does not free the C++
    // object, so tag() can still be asked here.
    EXPECT_FALSE(Tag(never->tag()).object(&o).ok());
}

TEST_F(PersistenceTest, BackPointersFollowSavesAndDeletesAndGuardDeletion) {
    Widget* target = made("target");
    Widget* other = made("other");
    Widget* holder = made("holder");
    ASSERT_TRUE(target->save().ok());
    ASSERT_TRUE(other->save().ok());
    // holder refers to target twice, by ref and by parts, and to other once. That gives three back
    // pointer rows of its own, but only one referencer of target in the counts below.
    ASSERT_TRUE(holder->ref.assign(target->tag()).ok());
    ASSERT_TRUE(holder->parts.append(other->tag()).ok());
    ASSERT_TRUE(holder->parts.append(target->tag()).ok());

    // Referenced by a new object of this session: 515110, and counted as a referencer.
    EXPECT_EQ(POM_referenced_in_session, Tag(target->tag()).destroy());
    int unsavedRefs = 0;
    EXPECT_TRUE(target->noOfReferencers(&unsavedRefs).ok());
    EXPECT_EQ(1, unsavedRefs);
    ASSERT_TRUE(holder->save().ok());
    std::string h = uid(holder->tag());
    // Every object also refers to its owning user and group; the rows below
    // are those of the references the test made.
    const std::string notOwners =
        " AND to_uid NOT IN (SELECT puid FROM POMUser) AND to_uid NOT IN (SELECT puid FROM POMGroup)";
    EXPECT_EQ(2u, rows("SELECT * FROM POM_BACKPOINTER WHERE from_uid = ? AND (to_uid IN (SELECT puid FROM POMUser) OR "
                       "to_uid IN (SELECT puid FROM POMGroup))",
                       {h}));
    // One row per reference: the tag attribute and each list element.
    EXPECT_EQ((Rows{{uid(target->tag())}, {uid(target->tag())}, {uid(other->tag())}}),
              pt::query_rows("SELECT to_uid FROM POM_BACKPOINTER WHERE from_uid = ?" + notOwners + " ORDER BY to_uid",
                             {h}));
    // Referenced by a saved object: 515109, and the target stays.
    ERROR_store_clear();
    // The code depends on the state of the referencing object: the same call answered
    // POM_referenced_in_session while holder was unsaved, and answers POM_referenced_in_database
    // now that its rows exist.
    EXPECT_EQ(POM_referenced_in_database, Tag(target->tag()).destroy());
    EXPECT_EQ(1u, rows("SELECT * FROM Widget WHERE puid = ?", {uid(target->tag())}));
    int refs = 0;
    EXPECT_TRUE(target->noOfReferencers(&refs).ok());
    EXPECT_EQ(1, refs);
    // Unsaved references of this process count too, each referencer once:
    // the saved holder changed in the cache, and a new object.
    Widget* unsaved = made("unsaved");
    ASSERT_TRUE(unsaved->parts.append(target->tag()).ok());
    // Changing an unrelated attribute makes the saved holder a modified object. It is now found
    // both in its rows and in the cache, and must still count once: holder plus unsaved is 2, not
    // 3.
    ASSERT_TRUE(holder->label.assign("changed").ok());
    EXPECT_TRUE(target->noOfReferencers(&refs).ok());
    EXPECT_EQ(2, refs);
    ASSERT_TRUE(unsaved->parts.remove(target->tag()).ok());
    EXPECT_TRUE(target->noOfReferencers(&refs).ok());
    EXPECT_EQ(1, refs);

    // The reference goes with the next save; then the delete passes.
    ASSERT_TRUE(holder->ref.assign(NULLTAG).ok());
    // Both references have to go. One left in either ref or parts would keep a back pointer row,
    // and the destroy below would be refused.
    ASSERT_TRUE(holder->parts.remove(target->tag()).ok());
    ASSERT_TRUE(holder->save().ok());
    EXPECT_EQ((Rows{{uid(other->tag())}}),
              pt::query_rows("SELECT to_uid FROM POM_BACKPOINTER WHERE from_uid = ?" + notOwners, {h}));
    EXPECT_EQ(0, Tag(target->tag()).destroy());
    // Deleting the referencing object takes its rows with it; the one left
    // refers to its owners only.
    EXPECT_EQ(0, Tag(holder->tag()).destroy());
    // The WHERE 1 only gives the appended condition, which begins with AND, something to attach
    // to.
    EXPECT_EQ(0u, rows("SELECT * FROM POM_BACKPOINTER WHERE 1" + notOwners));
    EXPECT_EQ(2u, rows("SELECT * FROM POM_BACKPOINTER WHERE from_uid = ?", {uid(other->tag())}));
}

TEST_F(PersistenceTest, UnreferencedDatasetQueryRunsUnchangedOnTheLayout) {
    // D = the class table, R = a reference-list table; the query of the
    // administration tools finds objects that nothing saved refers to and
    // that are the first element of some list.
    Widget* a = made("a");
    Widget* b = made("b");
    Widget* list1 = made("l1");
    ASSERT_TRUE(a->save().ok());
    ASSERT_TRUE(b->save().ok());
    ASSERT_TRUE(list1->parts.append(a->tag()).ok());
    ASSERT_TRUE(list1->save().ok());
    char *d = nullptr, *dcol = nullptr, *r = nullptr, *rcol = nullptr;
    ASSERT_EQ(0, POM_dbname_of_att(Widget::def->pomId(), attr("label"), &d, &dcol));
    ASSERT_EQ(0, POM_dbname_of_att(Widget::def->pomId(), attr("parts"), &r, &rcol));
    char sql[1024];
    // Table names cannot be bound as parameters, so the names just looked up are formatted into
    // the text. The arguments follow the placeholders: the class table once, then the list table
    // twice.
    std::snprintf(sql, sizeof sql,
                  "SELECT t1.puid FROM %s t1 WHERE NOT EXISTS (SELECT t2.to_uid FROM POM_BACKPOINTER t2 WHERE "
                  "t2.to_uid = t1.puid AND NOT EXISTS (SELECT t3.puid FROM %s t3 WHERE t3.puid = t2.from_uid)) AND "
                  "EXISTS (SELECT t3.puid FROM %s t3 WHERE t3.pseq = 0 AND t3.pvalu_0 = t1.puid)",
                  d, r, r);
    // a is referred to only by list1, which itself has rows in R, and heads
    // its list; b heads no list; list1 heads none.
    EXPECT_EQ((Rows{{uid(a->tag())}}), pt::query_rows(sql));
    SM_free(d);
    SM_free(dcol);
    SM_free(r);
    SM_free(rcol);
}

TEST_F(PersistenceTest, ValuesNeverBecomeSqlText) {
    const char* evil = "x'); DROP TABLE Widget; --\"";
    // Tracing starts before the object is made, so that the statements of its save, of the refresh
    // and of the enquiry are all in the log that is searched below.
    pt::trace_sql(true);
    Widget* w = made(evil);
    ASSERT_TRUE(w->names.append(evil).ok());
    ASSERT_TRUE(w->save().ok());
    // Reading the row again shows that the text survives the round trip unchanged, and not merely
    // that the cache still holds it.
    ASSERT_TRUE(w->refresh(0, 0).ok());
    EXPECT_STREQ(evil, w->label.getValue());
    POM_session_t s = 0;
    ASSERT_EQ(0, POM_ask_session(&s));
    const char* key = evil;
    POM_enquiry_t q = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_string(Widget::def->pomId(), attr("label"), 8, &key, &q));
    int n = 0;
    tag_t* hits = nullptr;
    ASSERT_EQ(0, POM_execute_enquiry(q, &n, &hits));
    EXPECT_EQ(1, n);
    SM_free(hits);
    // Tracing has to stop before the next query, which contains quoted literals itself and would
    // fail the search for a quote.
    pt::trace_sql(false);
    EXPECT_EQ(1u, rows("SELECT name FROM sqlite_master WHERE name = 'Widget'"));
    std::vector<std::string> log = pt::sql_log();
    // An empty log would let the loop below pass without checking anything.
    ASSERT_FALSE(log.empty());
    for (const std::string& sql : log) {
        EXPECT_EQ(std::string::npos, sql.find("DROP")) << sql;
        EXPECT_EQ(std::string::npos, sql.find('\'')) << sql;  // no literal at all
    }
}

TEST_F(PersistenceFileTest, DatabaseDescriptorsAreCloseOnExec) {
    Widget* w = made("x");
    ASSERT_TRUE(w->save().ok());
    int found = 0;
    DIR* d = opendir("/proc/self/fd");
    ASSERT_NE(nullptr, d);
    while (dirent* ent = readdir(d)) {
        int fd = std::atoi(ent->d_name);
        // This passes over the standard streams, and also the entries "." and "..", for which atoi
        // gives 0.
        if (fd <= 2) continue;
        char link[PATH_MAX] = {0};
        std::string p = std::string("/proc/self/fd/") + ent->d_name;
        // readlink does not terminate its result. The zeroed buffer and the one byte held back
        // make sure that the text ends.
        ssize_t len = readlink(p.c_str(), link, sizeof link - 1);
        if (len <= 0) continue;
        // Only links that begin with the test's own directory count. Other open descriptors of the
        // process are no concern of the database.
        if (std::string(link).find(dir_) != 0) continue;
        ++found;
        int flags = fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags & FD_CLOEXEC) << link;
    }
    closedir(d);
    // Without this, finding no database file at all would pass, since the flag check sits inside
    // the loop.
    EXPECT_GE(found, 1);
}

TEST_F(PersistenceTest, ConstructorRegistryAndRegisterObject) {
    // The class already has a constructor by the time the test begins, so a second registration is
    // refused. The code is both returned and left in the error store.
    EXPECT_EQ(POM_constructor_registered, CXPOM::registerConstructor("Widget", &Widget::make));
    EXPECT_EQ(POM_constructor_registered, ERROR_store_ask_last_ifail());
    // This object is never created in the cache, which is why registering it fails, while
    // registering one that came from made() succeeds although it is already known.
    Widget scratch;
    EXPECT_EQ(POM_not_created, CXPOM::registerObject(&scratch));
    Widget* w = made();
    EXPECT_EQ(0, CXPOM::registerObject(w));
    // A holder of a never-created object still names its class and attribute.
    EXPECT_EQ(attr("label"), scratch.label.pomId());
    EXPECT_EQ(Widget::def, scratch.label.pomClass());
    EXPECT_FALSE(scratch.label.assign("no").ok());
    // A holder declared on a null definition fails without a crash.
    POMString loose;
    EXPECT_FALSE(loose.pomDeclare(nullptr, "label").ok());
    // A failed restore does not keep the old definition but sets the pointer to null. As def is
    // shared, nothing after this point may rely on it until it is restored again.
    EXPECT_FALSE(POMObject::restorePomDefinition("NoSuchClass", &Widget::def).ok());
    EXPECT_EQ(nullptr, Widget::def);
}

TEST_F(PersistenceTest, FlatAttributeAccessAndOwners) {
    Widget* w = made("flat");
    tag_t t = w->tag();
    // Flat setters take a count and an array of tags, then the attribute id. The holder is not
    // involved, and the getter below must see the value without a save in between.
    EXPECT_EQ(0, POM_set_attr_int(1, &t, attr("count"), 12));
    int v = 0;
    logical isNull = 1;
    EXPECT_EQ(0, POM_ask_attr_int(t, attr("count"), &v, &isNull, nullptr));
    EXPECT_EQ(12, v);
    EXPECT_FALSE(isNull);
    // Asking for a string attribute as an int is refused by kind. The null pointers show that the
    // two flags are optional outputs.
    EXPECT_EQ(POM_wrong_attribute_kind, POM_ask_attr_int(t, attr("label"), &v, nullptr, nullptr));
    Widget* o = made("owner");
    Widget* g = made("group");
    // Ordinary widgets stand in for the user and the group, so the owners need not be of a special
    // class here. The holder's ownersTag() must agree with the flat call.
    EXPECT_EQ(0, POM_set_owners(1, &t, o->tag(), g->tag()));
    tag_t ow = 0, gr = 0;
    EXPECT_EQ(0, POM_ask_owner(t, &ow, &gr));
    EXPECT_EQ(o->tag(), ow);
    EXPECT_EQ(g->tag(), gr);
    EXPECT_EQ(o->tag(), w->ownersTag());
    // The text form is the uid, which is what the tables store, and it converts back to the same
    // tag. The null tag becomes "0". The caller frees each string.
    char* text = POM_tag_to_string(t);
    EXPECT_EQ(uid(t), text);
    tag_t back = 0;
    EXPECT_EQ(0, POM_string_to_tag(text, &back));
    EXPECT_EQ(t, back);
    SM_free(text);
    text = POM_tag_to_string(NULLTAG);
    EXPECT_STREQ("0", text);
    SM_free(text);
}

TEST_F(PersistenceTest, UnloadKeepsModifiedAndLockedObjects) {
    Widget* w = made("kept");
    tag_t t = w->tag();
    // unload() answers success whether or not it lets the object go, so only isLoaded() tells what
    // happened. A new, modified or locked object stays, because its state could not be read back
    // from the rows.
    EXPECT_TRUE(Tag(t).unload().ok());  // new: kept
    EXPECT_TRUE(Tag(t).isLoaded());
    ASSERT_TRUE(w->save().ok());
    EXPECT_TRUE(Tag(t).unload().ok());  // locked: kept
    EXPECT_TRUE(Tag(t).isLoaded());
    ASSERT_TRUE(w->unlock().ok());
    EXPECT_TRUE(Tag(t).unload().ok());
    EXPECT_FALSE(Tag(t).isLoaded());
    logical l = 1;
    EXPECT_EQ(0, POM_is_loaded(t, &l));
    EXPECT_FALSE(l);
    EXPECT_EQ(0, POM_load_instances(1, &t, 0, 0));
    EXPECT_EQ(0, POM_is_loaded(t, &l));
    EXPECT_TRUE(l);              // the layer holds it
    EXPECT_FALSE(Tag(t).isLoaded());  // without a C++ object
}

TEST_F(PersistenceTest, SaveInstancesIsOneTransaction) {
    Widget* a = made("a");
    Widget* b = made("b");
    Widget* c = made("c");
    // c refers to a while both are still unsaved. That is allowed, since the two are saved in the
    // same call.
    ASSERT_TRUE(c->ref.assign(a->tag()).ok());
    tag_t tags[] = {a->tag(), b->tag(), c->tag()};
    // A failure in the middle (an unknown tag held as a reference) saves nothing.
    ASSERT_TRUE(b->ref.assign(424242).ok());
    // a comes before b in the array, so its rows are written or due before the failure. An empty
    // table and a still being new show that both the rows and the cached state are undone
    // together.
    EXPECT_NE(0, POM_save_instances(3, tags, 0));
    EXPECT_EQ(0u, rows("SELECT * FROM Widget"));
    EXPECT_TRUE(a->isNew());
    ASSERT_TRUE(b->ref.assign(NULLTAG).ok());
    pt::clear_call_log();
    EXPECT_EQ(0, POM_save_instances(3, tags, 0));
    EXPECT_EQ(3u, rows("SELECT * FROM Widget"));
    EXPECT_FALSE(a->isNew() || b->isNew() || c->isNew());
    EXPECT_FALSE(a->isModified());
    std::vector<std::string> saves = pt::call_log("save");
    // One log entry holding the three tags in order means that the batch went down as a single
    // call, not as three saves.
    ASSERT_EQ(1u, saves.size());
    EXPECT_EQ(std::to_string(tags[0]) + " " + std::to_string(tags[1]) + " " + std::to_string(tags[2]), saves[0]);
    pt::inject("POM_save_instances", 1, pt::Fail::Code, 515555);
    EXPECT_EQ(515555, POM_save_instances(3, tags, 0));
}

// A fresh process that brings a saved object in with POM_refresh_instances
// (no C++ object yet) finds it through Tag::objectJustLoaded, built by the
// class's registered factory with the saved values.
TEST(RefreshChild, Run) {
    // With the variable missing, as in an ordinary run, the body is skipped. The parent test sets
    // it and then runs just this test.
    const char* db = std::getenv("POM_REFRESH_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the refresh test";
    // Each step has its own exit code from 10 to 18, so the status seen by the parent names the
    // step that failed. _exit ends the process at once, without returning to the test framework.
    if (POM_open_database(db) != 0) _exit(10);
    if (!POMObject::restorePomDefinition("Widget", &Widget::def).ok()) _exit(11);
    CXPOM::registerConstructor("Widget", &Widget::make);
    tag_t t = NULLTAG;
    // A tag is valid only within one process, so the parent passes the uid as text and the child
    // turns it into a tag of its own.
    if (POM_string_to_tag(std::getenv("POM_REFRESH_UID"), &t) != 0) _exit(12);
    int rc = 0;
    int lockMode = std::atoi(std::getenv("POM_REFRESH_LOCK"));
    Widget* w = nullptr;
    // The object must not be loaded beforehand, or the refresh would prove nothing. The chain
    // stops at the first failure, so later checks may rely on earlier ones, for example on w not
    // being null.
    if (Tag(t).isLoaded()) rc = 13;
    else if (POM_refresh_instances(1, &t, 0, lockMode) != 0) rc = 14;
    else if (!Tag(t).objectJustLoaded(&w).ok() || !w) rc = 15;
    else if (!w->areYouA("Widget") || std::string(w->className()) != "Widget") rc = 16;
    else if (!w->label.getValue() || std::string(w->label.getValue()) != "saved") rc = 17;
    else if (Widget::loads != 1) rc = 18;
    // _exit does not flush the standard streams, so pending output has to be written first.
    std::fflush(nullptr);
    _exit(rc);
}

TEST_F(PersistenceFileTest, RefreshInAFreshProcessBuildsTheObject) {
    Widget* w = made("saved");
    ASSERT_TRUE(w->save().ok());
    // The second round has the child ask for the lock, which it could not get while this process
    // still held it from the creation.
    ASSERT_TRUE(w->unlock().ok());
    for (const char* lockMode : {"0", "1"}) {
        // Output still buffered at the fork would exist in both processes and could be printed
        // twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        // The child replaces itself with a new run of the same binary, so it starts with an empty
        // cache and its own connection and does not go on using the parent's.
        if (pid == 0) {
            setenv("POM_REFRESH_DB", path().c_str(), 1);
            setenv("POM_REFRESH_UID", std::to_string(pt::uid_of(w->tag())).c_str(), 1);
            setenv("POM_REFRESH_LOCK", lockMode, 1);
            const char* argv[] = {"platform_tests", "--gtest_filter=RefreshChild.Run", nullptr};
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            // This is reached only when execv fails. The value 127 differs from the codes of the
            // child's own steps.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << lockMode;
        EXPECT_EQ(0, WEXITSTATUS(status)) << "lock mode " << lockMode;
    }
}

TEST_F(PersistenceTest, RevisionLimitBelowOneAnswersZeroAndLeavesTheLimit) {
    Widget* w = made("limited");
    // Without an argument revisionLimit() reads the limit; with one it sets it and returns the new
    // value. The limit before any setting is remembered here, so the test need not know what it
    // is.
    const int unset = w->revisionLimit();
    for (int n : {0, -1, INT_MIN}) {
        EXPECT_EQ(0, w->revisionLimit(n)) << n;
        EXPECT_EQ(unset, w->revisionLimit()) << n;
    }
    EXPECT_EQ(3, w->revisionLimit(3));
    // The same refusal is tried again with a limit in place: 0 and -7 answer 0, but the limit must
    // stay at 3 and is what the save writes.
    for (int n : {0, -7}) {
        EXPECT_EQ(0, w->revisionLimit(n)) << n;
        EXPECT_EQ(3, w->revisionLimit()) << n;
    }
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ(1u, rows("SELECT * FROM WorkspaceObject WHERE puid = ? AND revision_limit = 3", {uid(w->tag())}));
}

TEST_F(PersistenceTest, ASavedListIsWrittenByWhatChangedAndReadsBackInOrder) {
    // Labels name the elements: a text for the string list, a saved widget
    // for the reference list.
    std::map<std::string, tag_t> widgets;
    for (const char* l : {"a", "b", "c", "d", "e", "f", "g", "x"}) {
        Widget* t = made(l);
        ASSERT_TRUE(t->save().ok());
        widgets[l] = t->tag();
    }
    using List = std::vector<std::string>;
    const List base{"a", "b", "c", "d", "e", "f"};
    struct Case {
        const char* what;
        List to;
        bool onlyInserts;  // an append writes no other list statement
    };
    // For each case a holder is first saved with the base list and then with the target list, so
    // the second save is the one that works out a difference.
    const Case cases[] = {
        {"append", {"a", "b", "c", "d", "e", "f", "g"}, true},
        {"remove the head", {"b", "c", "d", "e", "f"}, false},
        {"remove one inside", {"a", "b", "d", "e", "f"}, false},
        {"trim after the first and append", {"a", "c", "d", "e", "f", "g"}, false},
        {"remove the tail", {"a", "b", "c", "d"}, false},
        {"insert inside", {"a", "b", "x", "c", "d", "e", "f"}, false},
        {"reverse", {"f", "e", "d", "c", "b", "a"}, false},
        {"repeat", {"a", "a", "b", "b", "c", "d", "e", "f"}, false},
        {"empty", {}, false},
        {"unchanged", base, true},
    };
    // Both lists are cleared and refilled, so the cache sees a full replacement even for
    // "unchanged". The save must compare with what is stored to find what really differs. The
    // lambda returns nothing because ASSERT macros need a void function.
    auto assign = [&](Widget* w, const List& l) {
        ASSERT_TRUE(w->names.clear().ok());
        ASSERT_TRUE(w->parts.clear().ok());
        for (const std::string& s : l) {
            ASSERT_TRUE(w->names.append(s.c_str()).ok());
            ASSERT_TRUE(w->parts.append(widgets[s]).ok());
        }
    };
    for (const Case& c : cases) {
        Widget* w = made("holder");
        assign(w, base);
        ASSERT_TRUE(w->save().ok());
        assign(w, c.to);
        // Only the second save is traced. The log has to start afresh with each case, or
        // statements of earlier cases, deletes among them, would fail the insert-only check of
        // "unchanged".
        pt::trace_sql(true);
        ASSERT_TRUE(w->save().ok()) << c.what;
        pt::trace_sql(false);
        Rows names, parts, back;
        // A multiset is needed because a list may repeat an element: in the "repeat" case a and b
        // occur twice, and each occurrence has its own back pointer row.
        std::multiset<std::string> expectedBack;
        for (size_t i = 0; i < c.to.size(); ++i) {
            // Positions must run from 0 without gaps whatever was removed. For "trim after the
            // first and append" the rows are (0, a), (1, c), up to (5, g).
            names.push_back({std::to_string(i), c.to[i]});
            parts.push_back({std::to_string(i), uid(widgets[c.to[i]])});
            expectedBack.insert(uid(widgets[c.to[i]]));
        }
        EXPECT_EQ(names, pt::query_rows("SELECT pseq, pvalu_0 FROM Widget_names WHERE puid = ? ORDER BY pseq", {uid(w->tag())}))
            << c.what;
        EXPECT_EQ(parts, pt::query_rows("SELECT pseq, pvalu_0 FROM Widget_parts WHERE puid = ? ORDER BY pseq", {uid(w->tag())}))
            << c.what;
        // The back pointers of the list (the owners' are the object's too).
        std::set<std::string> listed;
        // Only rows that point at one of the labelled widgets are compared, which leaves out those
        // for the owners.
        for (const auto& kv : widgets) listed.insert(uid(kv.second));
        std::multiset<std::string> storedBack;
        for (const auto& r : pt::query_rows("SELECT to_uid FROM POM_BACKPOINTER WHERE from_uid = ?", {uid(w->tag())}))
            if (listed.count(r[0])) storedBack.insert(r[0]);
        EXPECT_EQ(expectedBack, storedBack) << c.what;
        if (c.onlyInserts) {
            // The second pattern matches updates of the list tables only, so updating the row in
            // Widget itself is allowed. A delete is refused for any table, back pointers included.
            for (const std::string& sql : pt::sql_log())
                EXPECT_TRUE(sql.find("DELETE") == std::string::npos && sql.find("UPDATE \"Widget_") == std::string::npos)
                    << c.what << ": " << sql;
        }
        // Read back by a fresh load.
        tag_t t = w->tag();
        // The lock is released and the object read again with lock mode 0, so that the values
        // compared below come from the tables and not from what assign() left in the cache.
        ASSERT_TRUE(w->unlock().ok());
        ASSERT_EQ(0, POM_refresh_instances(1, &t, 0, 0));
        EXPECT_EQ(static_cast<int>(c.to.size()), w->names.length()) << c.what;
        for (size_t i = 0; i < c.to.size(); ++i) {
            EXPECT_STREQ(c.to[i].c_str(), w->names.at(static_cast<int>(i))) << c.what;
            EXPECT_EQ(widgets[c.to[i]], w->parts.at(static_cast<int>(i))) << c.what;
        }
    }
}

TEST_F(PersistenceTest, AListChangedInsideARolledBackMarkpointKeepsItsRows) {
    Widget* w = made("holder");
    for (const char* s : {"a", "b", "c", "d"}) ASSERT_TRUE(w->names.append(s).ok());
    ASSERT_TRUE(w->save().ok());
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    // Inside the markpoint the list becomes [a, c, d, e] and is saved, so the stored rows really
    // change before the roll back restores [a, b, c, d].
    ASSERT_TRUE(w->names.removeAt(1).ok());
    ASSERT_TRUE(w->names.append("e").ok());
    ASSERT_TRUE(w->save().ok());
    logical restored = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, &restored));
    EXPECT_EQ((Rows{{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}}),
              pt::query_rows("SELECT pseq, pvalu_0 FROM Widget_names WHERE puid = ? ORDER BY pseq", {uid(w->tag())}));
    // The restored image saves again from what is stored.
    ASSERT_TRUE(w->names.append("z").ok());
    ASSERT_TRUE(w->save().ok());
    EXPECT_EQ((Rows{{"0", "a"}, {"1", "b"}, {"2", "c"}, {"3", "d"}, {"4", "z"}}),
              pt::query_rows("SELECT pseq, pvalu_0 FROM Widget_names WHERE puid = ? ORDER BY pseq", {uid(w->tag())}));
}

TEST_F(PersistenceTest, DestroyedObjectsAreLetGoAfterTheirMarkpointAndTheirTagsStayDeleted) {
    // A day of saves: each round makes an object and destroys another, each
    // call under its own markpoint. The cache stays as large as what lives.
    std::vector<tag_t> destroyed;
    tag_t previous = NULLTAG;
    for (int i = 0; i < 300; ++i) {
        int mp = 0;
        ASSERT_EQ(0, POM_place_markpoint(&mp));
        Widget* w = made("round");
        ASSERT_TRUE(w->save().ok());
        // The first round has nothing to destroy, so 300 rounds make 300 widgets and destroy 299,
        // leaving one alive. The bound of 20 leaves room for the few other entries without hiding
        // growth with each round.
        if (previous) {
            ASSERT_EQ(0, AOM_delete(previous));
            destroyed.push_back(previous);
        }
        previous = w->tag();
        ASSERT_EQ(0, POM_forget_markpoint(mp));
    }
    EXPECT_LT(pt::cached_entries(), 20u);
    EXPECT_LT(pt::cached_objects(), 20u);  // their C++ objects are freed too
    // The oldest and the newest destroyed tags are checked, so an answer that held only for recent
    // deletions would be noticed.
    for (tag_t t : {destroyed.front(), destroyed.back()}) {
        Widget* w = nullptr;
        EXPECT_FALSE(Tag(t).object("Widget", &w).ok());
        EXPECT_EQ(POM_object_deleted, ERROR_store_ask_last_ifail());
        EXPECT_NE(0, pt::uid_of(t));  // the tag keeps its uid
    }
    // A destroy rolled back inside its markpoint brings the object back with
    // its values, also past an inner markpoint placed after it.
    Widget* kept = nullptr;
    ASSERT_TRUE(Tag(previous).object("Widget", &kept).ok());
    int mp = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_EQ(0, AOM_delete(previous));
    // This markpoint is nested, so forgetting it must not let the destroyed object go: the outer
    // one is still open and may be rolled back.
    ASSERT_EQ(0, POM_place_markpoint(&inner));
    ASSERT_EQ(0, POM_forget_markpoint(inner));
    logical restored = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, &restored));
    // After the roll back a whole outermost markpoint passes. An object still marked for release
    // would be freed here, so the revived one must no longer be.
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_EQ(0, POM_forget_markpoint(mp));
    Widget* back = nullptr;
    ASSERT_TRUE(Tag(previous).object("Widget", &back).ok());
    // The same C++ object must come back, so pointers taken before the delete remain good.
    EXPECT_EQ(kept, back);
    EXPECT_STREQ("round", back->label.getValue());
}

namespace {

// A class whose own destroy goes on after its base destroy, as a library
// class's may: it places and forgets an outermost markpoint (when none is
// open) and then reads its own object. With `ownMark` it runs its base
// destroy under a markpoint of its own.
class Gadget : public Widget {
public:
    bool ownMark = false;
    tag_t seen = NULLTAG;  // its tag, read after that later markpoint
    status_t destroy() override {
        int own = 0, later = 0;
        // With ownMark unset the condition stops at once and no markpoint is placed. When the flag
        // is set, the base destroy is not reached unless the markpoint could be placed.
        if (ownMark && POM_place_markpoint(&own) != 0) return status_t::NOT_OK;
        status_t s = Widget::destroy();
        if (ownMark && POM_forget_markpoint(own) != 0) return status_t::NOT_OK;
        if (POM_place_markpoint(&later) != 0 || POM_forget_markpoint(later) != 0) return status_t::NOT_OK;
        // The member call comes after the later markpoint is forgotten, on an object whose base
        // destroy is done. It would read freed memory if that markpoint had released the object.
        seen = tag();
        return s;
    }
};

}  // namespace

TEST_F(PersistenceTest, ADestroyedObjectStaysValidWhileItsDestroyOrItsCallerCanStillHoldIt) {
    // EXPECT is used here because the lambda returns a value, which the ASSERT macros do not
    // allow.
    auto saved = [&]() {
        Gadget* g = new Gadget;
        EXPECT_TRUE(g->create().ok());
        EXPECT_TRUE(g->save().ok());
        return g;
    };
    auto outermostMarkpoint = []() {
        int mp = 0;
        ASSERT_EQ(0, POM_place_markpoint(&mp));
        ASSERT_EQ(0, POM_forget_markpoint(mp));
    };
    struct Case {
        const char* how;
        bool viaTag, inCallersMark, ownMark;
        // Only one case expects this: destroyed through the tag, with the caller's markpoint
        // around the call. In a direct destroy the caller has its own pointer, and without an
        // outer markpoint the one placed inside destroy() is itself the outermost.
        bool freed;  // freed by the first outermost markpoint after the call
    };
    const Case cases[] = {
        {"Tag::destroy under the caller's markpoint", true, true, false, true},
        {"Tag::destroy outside markpoints", true, false, false, false},
        {"Tag::destroy outside markpoints, under the destroy's own", true, false, true, false},
        {"direct destroy under the caller's markpoint", false, true, false, false},
        {"direct destroy outside markpoints", false, false, false, false},
        {"direct destroy under its own markpoint", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Gadget* g = saved();
        // The tag is copied because g may be freed before the last checks.
        const tag_t t = g->tag();
        g->ownMark = c.ownMark;
        const size_t before = pt::cached_objects();
        int mp = 0;
        if (c.inCallersMark) {
            ASSERT_EQ(0, POM_place_markpoint(&mp));
        }
        if (c.viaTag) ASSERT_EQ(0, Tag(t).destroy());
        else ASSERT_TRUE(g->destroy().ok());
        if (c.inCallersMark) {
            ASSERT_EQ(0, POM_forget_markpoint(mp));
        }
        // The destroy read its own object after its later markpoint, and the
        // caller's pointer is still good after the call (the sanitizer
        // build checks both reads).
        EXPECT_EQ(t, g->seen);
        EXPECT_EQ(t, g->tag());
        // The count must not have moved yet, even when the caller's own markpoint was just
        // forgotten. Only the next outermost markpoint may lower it, by exactly one, and only in
        // the freed case.
        EXPECT_EQ(before, pt::cached_objects());
        outermostMarkpoint();
        EXPECT_EQ(c.freed ? before - 1 : before, pt::cached_objects());
        // In the freed case g no longer points to an object, so it must not be read.
        if (!c.freed) {
            EXPECT_EQ(t, g->tag());
        }
        EXPECT_FALSE(Tag(t).isLoaded());
        Widget* w = nullptr;
        EXPECT_FALSE(Tag(t).object("Widget", &w).ok());
        EXPECT_EQ(POM_object_deleted, ERROR_store_ask_last_ifail());
        // The store is emptied so that the next case cannot pass on a code left by this one.
        ERROR_store_clear();
    }
}
