// Keyed lookups: the indexes equality searches get, prefix searches, the
// session's new objects found without walking the cache, the class-at-a-time
// extent load, and the recorders that stay off and bounded.

#include "persistence_fixture.h"

#include "platform/markpoint.h"
#include "platform/types_service.h"

#include <algorithm>

namespace {

// Checks what searches and class loads find, and what they leave behind in the database. The
// search tests build an Enquiry on the label holder of a scratch Widget and pass it to run(),
// which copies the hits into a vector and frees the returned array, so results can be compared by
// value and in order. One Enquiry is often run again after a save, a rollback or a change of
// scope, to show that nothing stale is kept. The extent tests close and reopen the database first,
// and must then restore Widget::def before any Widget is constructed.
std::vector<tag_t> run(Enquiry& e) {
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_TRUE(e.execute(&n, &tags).ok());
    std::vector<tag_t> out(tags, tags + (n > 0 ? n : 0));
    SM_free(tags);
    return out;
}

// Counts the indexes whose first column is the given one. seqno is the column's place within the
// index, so an index on (a, b) counts for a but not for b, because SQLite can seek an equality on
// b alone only where b leads.
size_t indexes_on(const std::string& table, const std::string& column) {
    return pt::query_rows("SELECT il.name FROM pragma_index_list(?) il, pragma_index_info(il.name) ii "
                          "WHERE ii.name = ? AND ii.seqno = 0",
                          {table, column})
        .size();
}

}  // namespace

// Every attribute the platform's services look objects up by, with the
// table and column its index is on.
const struct {
    const char* table;
    const char* column;
} kPlatformLookups[] = {
    {"WorkspaceObject", "object_name"},        {"IxarType", "type_name"},
    {"IxarNextId", "name"},                    {"IxarRelation", "primary_object"},
    {"IxarRelation", "secondary_object"},      {"IxarVolume", "volume_name"},
    {"POMUser", "user_name"},                  {"POMGroup", "name"},
    {"POMRole", "name"},                       {"ReservationRecord", "object_uid"},
    {"RESAuditRelation", "object_uid"},        {"ProjectObjectRelation", "member"},
    {"IxarExportRecord", "exported_object"},   {"PublicationAuditRecord", "published_object"},
    {"ImageMarkup", "markup_of"},
};

TEST_F(PersistenceTest, EveryLookupOfThePlatformHasItsIndexFromTheFirstOpen) {
    for (const auto& l : kPlatformLookups) {
        EXPECT_EQ(1u, indexes_on(l.table, l.column)) << l.table << "." << l.column;
        EXPECT_EQ(1u, rows("SELECT * FROM POM_INDEX WHERE index_name = ?", {std::string(l.table) + "_" + l.column}))
            << l.table << "." << l.column;
    }
    EXPECT_EQ(2u, rows("SELECT index_name FROM POM_INDEX WHERE index_name IN ('IxarType_type_name', 'IxarNextId_name')"));
}

TEST_F(PersistenceFileTest, ADatabaseWithoutTheLookupIndexesGetsThemAtItsNextOpen) {
    // A database made before some of them existed: the indexes and their
    // records gone.
    for (const auto& l : kPlatformLookups) {
        std::string name = std::string(l.table) + "_" + l.column;
        pt::query_rows("DROP INDEX \"" + name + "\"");
        pt::query_rows("DELETE FROM POM_INDEX WHERE index_name = ?", {name});
        ASSERT_EQ(0u, indexes_on(l.table, l.column)) << name;
    }
    POM_close_database();
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    for (const auto& l : kPlatformLookups) EXPECT_EQ(1u, indexes_on(l.table, l.column)) << l.table << "." << l.column;
    // A search runs on the index.
    auto plan = pt::query_rows("EXPLAIN QUERY PLAN SELECT puid FROM WorkspaceObject WHERE object_name = ?", {"a"});
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(std::string::npos, plan[0].back().find("INDEX")) << plan[0].back();
}

TEST_F(PersistenceTest, ASearchMakesNoIndexAndTheDeclaredOneServesIt) {
    Widget* w = made("alpha");
    ASSERT_TRUE(w->save().ok());
    Widget scratch;
    Enquiry q;
    ASSERT_TRUE(q.create(scratch.label, "alpha", POM_enquiry_equal).ok());
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(q));
    EXPECT_EQ(0u, indexes_on("Widget", "label"));

    // Declared indexes: a scalar on its column, a list on its table's values.
    int label = attr("label"), names = attr("names");
    ASSERT_EQ(0, POM_define_index("label_index", Widget::def->pomId(), 1, &label, 0));
    ASSERT_EQ(0, POM_define_index("names_index", Widget::def->pomId(), 1, &names, 0));
    EXPECT_EQ(1u, indexes_on("Widget", "label"));
    std::string namesTable = pt::query_rows("SELECT tbl_name FROM sqlite_master WHERE name = 'Widget_names_index'")
                                 .at(0)
                                 .at(0);
    EXPECT_EQ(1u, indexes_on(namesTable, "pvalu_0"));
    auto plan = pt::query_rows("EXPLAIN QUERY PLAN SELECT puid FROM Widget WHERE label = ?", {"alpha"});
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(std::string::npos, plan[0].back().find("INDEX")) << plan[0].back();
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(q));

    // Declared again as it is, nothing is written.
    pt::trace_sql(true);
    ASSERT_EQ(0, POM_define_index("label_index", Widget::def->pomId(), 1, &label, 0));
    pt::trace_sql(false);
    for (const std::string& sql : pt::sql_log())
        EXPECT_EQ(0u, sql.rfind("SELECT", 0)) << sql;
    // A list attribute goes alone.
    int pair[2] = {label, names};
    EXPECT_EQ(POM_unknown_attribute, POM_define_index("pair_index", Widget::def->pomId(), 2, pair, 0));
}

TEST_F(PersistenceTest, PrefixSearchesMatchTheHeadOfTheValueInBothScopes) {
    // The values with \xff are there because it is the highest byte: a search by range cannot get
    // its upper bound by raising the last byte of such a prefix, and for "\xff\xff" no byte can be
    // raised at all.
    const char* labels[] = {"ab", "abc", "a", "b", "aB", "abd\xff", "\xff\xff" "x"};
    std::vector<tag_t> tags;
    for (const char* l : labels) {
        Widget* w = made(l);
        ASSERT_TRUE(w->save().ok());
        tags.push_back(w->tag());
    }
    Widget* fresh = made("abz");  // new, unsaved
    POM_session_t session = 0;
    ASSERT_EQ(0, POM_ask_session(&session));
    struct Case {
        const char* prefix;
        bool ignoreCase;
        std::vector<int> saved;  // indexes into labels
        bool fresh;
    };
    // Prefix "ab" matches labels 0, 1 and 5; ignoring case adds 4, "aB". The empty prefix matches
    // everything, and "abcd" nothing, since a value shorter than the prefix is no match. The saved
    // hits are compared in order, so they must come back in the order of saving.
    const Case cases[] = {
        {"ab", false, {0, 1, 5}, true},
        {"ab", true, {0, 1, 4, 5}, true},
        {"abd\xff", false, {5}, false},
        {"\xff\xff", false, {6}, false},
        {"", false, {0, 1, 2, 3, 4, 5, 6}, true},
        {"abcd", false, {}, false},
    };
    Widget scratch;
    for (const Case& c : cases) {
        QueryPrefsWindow::ignoreCaseWhenSearchPref(c.ignoreCase);
        Enquiry q;
        ASSERT_TRUE(q.create(scratch.label, c.prefix, POM_enquiry_begins_with).ok());
        std::vector<tag_t> expected;
        for (int i : c.saved) expected.push_back(tags[i]);
        EXPECT_EQ(expected, run(q)) << c.prefix << (c.ignoreCase ? " nocase" : "");
        // The same Enquiry is run again over the session's new objects only: the saved labels drop
        // out, and "abz" is found when the prefix fits it.
        ASSERT_TRUE(q.setSearchScope(session).ok());
        EXPECT_EQ(c.fresh ? std::vector<tag_t>{fresh->tag()} : std::vector<tag_t>{}, run(q)) << c.prefix;
    }
    // The preference is set by a static call and belongs to no Enquiry, so it is turned off again
    // before anything else searches.
    QueryPrefsWindow::ignoreCaseWhenSearchPref(false);
    // Only texts are searched by prefix.
    Enquiry bad;
    EXPECT_FALSE(bad.create(scratch.ref, NULLTAG, POM_enquiry_begins_with).ok());
}

TEST_F(PersistenceTest, SessionScopeFindsNewObjectsAmongManySavedAndAfterARollbackOfTheirSave) {
    for (int i = 0; i < 50; ++i) {
        Widget* w = made(("w" + std::to_string(i)).c_str());
        ASSERT_TRUE(w->save().ok());
    }
    POM_session_t session = 0;
    ASSERT_EQ(0, POM_ask_session(&session));
    Widget scratch;
    Enquiry q;
    ASSERT_TRUE(q.create(scratch.label, "late", POM_enquiry_equal).ok());
    ASSERT_TRUE(q.setSearchScope(session).ok());
    // Empty although fifty Widgets are in the session: they are saved, and none is called "late".
    EXPECT_TRUE(run(q).empty());
    Widget* late = made("late");
    EXPECT_EQ((std::vector<tag_t>{late->tag()}), run(q));
    // Saved inside a markpoint, searched (so the layer may forget it), then
    // rolled back: the object is new again and must be found again.
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_TRUE(late->save().ok());
    // Once saved, the object no longer counts as new, even though the markpoint is still open.
    EXPECT_TRUE(run(q).empty());
    logical restored = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, &restored));
    EXPECT_TRUE(late->isNew());
    EXPECT_EQ((std::vector<tag_t>{late->tag()}), run(q));
}

TEST_F(PersistenceTest, TypeLookupsSeeUnsavedRenamesAndNewTypesAmongSavedOnes) {
    for (int i = 0; i < 20; ++i) {
        IxarType* t = nullptr;
        ASSERT_TRUE(IxarType::create(("T" + std::to_string(i)).c_str(), "Widget", &t).ok());
        ASSERT_TRUE(t->save().ok());
    }
    IxarType* renamed = nullptr;
    ASSERT_TRUE(IxarType::find("T3", renamed).ok());
    ASSERT_NE(nullptr, renamed);
    // The new name is not saved, so the database still says "T3". The lookup has to go by the
    // object in memory, both to find "Renamed" and to stop finding "T3".
    ASSERT_TRUE(renamed->setName("Renamed").ok());
    IxarType* fresh = nullptr;
    ASSERT_TRUE(IxarType::create("Fresh", "Widget", &fresh).ok());
    struct Case {
        const char* name;
        tag_t expected;
    };
    for (const Case& c : {Case{"Renamed", renamed->tag()}, Case{"T3", NULLTAG}, Case{"Fresh", fresh->tag()}}) {
        IxarType* found = nullptr;
        // A name that no type has is not an error: find succeeds and leaves found null, which the
        // next line compares as NULLTAG.
        ASSERT_TRUE(IxarType::find(c.name, found).ok()) << c.name;
        EXPECT_EQ(c.expected, found ? found->tag() : NULLTAG) << c.name;
    }
    tag_t t19 = NULLTAG;
    EXPECT_EQ(0, IXARTYPE_ask_type("T19", &t19));
    EXPECT_NE(NULLTAG, t19);
}

TEST_F(PersistenceFileTest, AnExtentLoadReadsEveryImageAsTheSingleReadDoesAndLeavesNoTransaction) {
    std::vector<tag_t> made_;
    for (int i = 0; i < 5; ++i) {
        Widget* w = made(("w" + std::to_string(i)).c_str());
        ASSERT_TRUE(w->count.assign(i).ok());
        ASSERT_TRUE(w->names.append("n").ok());
        // The first Widget has neither ref nor parts, so empty and filled attributes are both read
        // back. The others point to the one before and to the first, which are already saved by
        // then.
        if (i > 0) {
            ASSERT_TRUE(w->ref.assign(made_.back()).ok());
            ASSERT_TRUE(w->parts.append(made_.front()).ok());
        }
        ASSERT_TRUE(w->save().ok());
        made_.push_back(w->tag());
    }
    // A fresh process's view: reopen, load the extent, compare with values.
    ASSERT_EQ(0, POM_close_database());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    Widget::loads = 0;
    int n = 0;
    tag_t* tags = nullptr;
    ASSERT_EQ(0, POM_load_class_extent("Widget", &n, &tags, 0));
    ASSERT_EQ(5, n);
    // Checked before the loop below fetches the objects, so the count is of the extent load alone:
    // one load for each object.
    EXPECT_EQ(5, Widget::loads);
    for (int i = 0; i < n; ++i) {
        Widget* w = nullptr;
        ASSERT_TRUE(Tag(tags[i]).object("Widget", &w).ok());
        EXPECT_EQ("w" + std::to_string(i), std::string(w->label.getValue()));
        EXPECT_EQ(i, w->count.getValue());
        EXPECT_EQ(1, w->names.length());
        EXPECT_EQ(i > 0 ? 1 : 0, w->parts.length());
        // Compared with the tags this load returned, not with those from before the reopen. For i
        // = 3 the label is "w3", the count 3, and ref is tags[2].
        EXPECT_EQ(i > 0 ? tags[i - 1] : NULLTAG, w->ref.getValue());
    }
    SM_free(tags);
    // Nothing of the load stays open: a save commits for another connection.
    Widget* after = made("after");
    ASSERT_TRUE(after->save().ok());
    ASSERT_EQ(0, POM_close_database());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    // Had the load left a transaction open, the save would have joined it and been lost on
    // closing; the row is still there after the reopen.
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE label = 'after'"));
}

TEST_F(PersistenceTest, RecordersStayOffUntilTurnedOnAndKeepABoundedNumberOfEntries) {
    pt::set_recording(false);
    pt::clear_call_log();
    for (int i = 0; i < 20; ++i) {
        Widget* w = made("x");
        ASSERT_TRUE(w->save().ok());
    }
    ERROR_lprintf("a line\n");
    ERROR_note(__FILE__, __LINE__, "a note");
    EXPECT_TRUE(pt::call_log().empty());
    EXPECT_TRUE(pt::log_lines().empty());
    EXPECT_TRUE(pt::notes().empty());

    pt::set_recording(true);
    Widget* w = made("y");
    ASSERT_TRUE(w->save().ok());
    EXPECT_FALSE(pt::call_log("save").empty());
    size_t cap = pt::recorder_cap();
    for (size_t i = 0; i < cap + 10; ++i) ERROR_lprintf("line %zu\n", i);
    std::vector<std::string> lines = pt::log_lines();
    EXPECT_LE(lines.size(), cap);
    EXPECT_EQ("line " + std::to_string(cap + 9) + "\n", lines.back());
}

TEST_F(PersistenceFileTest, LoadHooksThatWriteOrPlaceMarkpointsDuringAnExtentLoadWork) {
    for (int i = 0; i < 3; ++i) {
        Widget* w = made(("w" + std::to_string(i)).c_str());
        ASSERT_TRUE(w->save().ok());
    }
    ASSERT_EQ(0, POM_close_database());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    ASSERT_TRUE(POMObject::restorePomDefinition("Widget", &Widget::def).ok());
    // Each load saves a new object; the second also rolls a markpoint back.
    static int hookCalls = 0;
    hookCalls = 0;
    Widget::onLoad = [](Widget* loaded) {
        // Only the three "w" objects count; an "extra" object or one without a label is passed
        // over, so the hook cannot set itself off through its own objects. rfind with position 0
        // tests only the start of the text.
        if (std::string(loaded->label.getValue() ? loaded->label.getValue() : "").rfind("w", 0) != 0) return;
        ++hookCalls;
        int mp = 0;
        if (hookCalls == 2) {
            EXPECT_EQ(0, POM_place_markpoint(&mp));
        }
        Widget* extra = new Widget;
        EXPECT_TRUE(extra->create().ok());
        EXPECT_TRUE(extra->label.assign(("extra" + std::to_string(hookCalls)).c_str()).ok());
        EXPECT_TRUE(extra->save().ok());
        logical restored = 0;
        if (hookCalls == 2) {
            EXPECT_EQ(0, POM_roll_to_markpoint(mp, &restored));
        }
    };
    int n = 0;
    tag_t* tags = nullptr;
    ASSERT_EQ(0, POM_load_class_extent("Widget", &n, &tags, 0));
    SM_free(tags);
    Widget::onLoad = nullptr;
    EXPECT_EQ(3, hookCalls);
    ASSERT_EQ(0, POM_close_database());
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE label = 'extra1'"));
    // "extra2" was saved between placing the markpoint and rolling it back, so it alone is gone;
    // the saves before and after it are still there after the reopen.
    EXPECT_EQ(0u, rows("SELECT puid FROM Widget WHERE label = 'extra2'"));
    EXPECT_EQ(1u, rows("SELECT puid FROM Widget WHERE label = 'extra3'"));
}
