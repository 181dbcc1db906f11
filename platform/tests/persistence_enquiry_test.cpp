// Enquiries: the Enquiry class and the flat forms, on saved rows and on the
// session's new objects.

#include "persistence_fixture.h"

namespace {
// Both out-parameters start with values a correct execute must overwrite: n is -1 and tags is a
// non-null dummy. An empty result therefore passes only if execute itself sets tags to null. The
// dummy is never dereferenced or freed, because it is used only when n is positive.
std::vector<tag_t> run(Enquiry& e) {
    int n = -1;
    tag_t* tags = reinterpret_cast<tag_t*>(1);
    EXPECT_TRUE(e.execute(&n, &tags).ok());
    // With no hits both iterators are null, which makes an empty vector.
    std::vector<tag_t> out(tags && n > 0 ? tags : nullptr, tags && n > 0 ? tags + n : nullptr);
    if (n == 0) {
        EXPECT_EQ(nullptr, tags);
    }
    SM_free(n > 0 ? tags : nullptr);
    return out;
}

// Unlike run, this starts tags at null and makes no check of the pointer on an empty result. A
// count left at -1 by a failed call is clamped to 0, so the vector's range stays valid.
std::vector<tag_t> run_flat(POM_enquiry_t q) {
    int n = -1;
    tag_t* tags = nullptr;
    EXPECT_EQ(0, POM_execute_enquiry(q, &n, &tags));
    std::vector<tag_t> out(tags, tags + (n > 0 ? n : 0));
    SM_free(tags);
    return out;
}
}  // namespace

TEST_F(PersistenceTest, SessionScopeSeesNewObjectsTheDefaultScopeDoesNot) {
    Widget* w = made("alpha");
    // Never created or saved; it only supplies the attribute that the enquiry is made on.
    Widget scratch;
    Enquiry q;
    ASSERT_TRUE(q.create(scratch.label, "alpha", POM_enquiry_equal).ok());
    EXPECT_TRUE(run(q).empty());  // default scope: saved rows only
    POM_session_t s = 0;
    ASSERT_EQ(0, POM_ask_session(&s));
    EXPECT_NE(0u, s);
    ASSERT_TRUE(q.setSearchScope(s).ok());
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(q));
    // Saving moves w from one scope to the other, so the same enquiry loses it under the session
    // scope and finds it again under scope 0.
    ASSERT_TRUE(w->save().ok());
    EXPECT_TRUE(run(q).empty());  // the scope stays; saved objects are not "new"
    ASSERT_TRUE(q.setSearchScope(0).ok());
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(q));
}

TEST_F(PersistenceTest, EnquiryRestrictsToTheHoldersClassAndOrdersByUid) {
    Widget* b = made("b");
    Widget* a = made("a");
    ASSERT_TRUE(b->objectName().assign("same").ok());
    ASSERT_TRUE(a->objectName().assign("same").ok());
    // Saved in the reverse of the creation order, so the expected result b, a shows sorting by uid
    // and not by the order of saving.
    ASSERT_TRUE(a->save().ok());
    ASSERT_TRUE(b->save().ok());
    // A folder of the same name is not a Widget.
    WorkspaceObject* f = new WorkspaceObject;
    f->pomDefinition(POMClass::askPOMClass("Folder"));
    ASSERT_TRUE(f->create().ok());
    ASSERT_TRUE(f->objectName().assign("same").ok());
    ASSERT_TRUE(f->save().ok());

    Widget scratch;  // declared on Widget: restricts to Widgets
    Enquiry q;
    ASSERT_TRUE(q.create(scratch.objectName(), "same", POM_enquiry_equal).ok());
    EXPECT_EQ((std::vector<tag_t>{b->tag(), a->tag()}), run(q));  // created first, lower uid
    WorkspaceObject any;
    Enquiry all;
    ASSERT_TRUE(all.create(any.objectName(), "same", POM_enquiry_equal).ok());
    // The holder is now a WorkspaceObject, so the two Widgets and the Folder all match.
    EXPECT_EQ(3u, run(all).size());
    // Replaces the value of the existing enquiry; the next run uses it without another create.
    ASSERT_TRUE(q.testValue("other").ok());
    EXPECT_TRUE(run(q).empty());
}

TEST_F(PersistenceTest, EnquiryCapturesTheCaseRuleAndMatchesNullValues) {
    Widget* w = made("MiXed");
    Widget* parent = made("parent");
    ASSERT_TRUE(w->ref.assign(parent->tag()).ok());
    ASSERT_TRUE(parent->save().ok());
    ASSERT_TRUE(w->save().ok());
    Widget scratch;
    Enquiry exact, folded;
    ASSERT_TRUE(exact.create(scratch.label, "mixed", POM_enquiry_equal).ok());
    // The preference is read when an enquiry is created, not when it runs: folded still ignores
    // case after the preference is switched off below. Switching it off at once also keeps the
    // enquiries created later exact.
    QueryPrefsWindow::ignoreCaseWhenSearchPref(true);
    ASSERT_TRUE(folded.create(scratch.label, "mixed", POM_enquiry_equal).ok());
    QueryPrefsWindow::ignoreCaseWhenSearchPref(false);
    EXPECT_TRUE(run(exact).empty());
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(folded));
    EXPECT_EQ((std::vector<std::string>{"create label case", "create label nocase"}), pt::call_log("enquiry"));

    Enquiry roots, children;
    // NULLTAG matches a reference that was never set: parent has none, while w refers to parent.
    ASSERT_TRUE(roots.create(scratch.ref, NULLTAG, POM_enquiry_equal).ok());
    ASSERT_TRUE(children.create(scratch.ref, parent->tag(), POM_enquiry_equal).ok());
    EXPECT_EQ((std::vector<tag_t>{parent->tag()}), run(roots));
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(children));

    // The operator returns a new Enquiry that the caller must delete.
    Enquiry* both = folded & children;
    ASSERT_NE(nullptr, both);
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(*both));
    delete both;
    EXPECT_EQ((std::vector<tag_t>{w->tag()}), run(children));  // operands stay alive
}

TEST_F(PersistenceTest, FlatEnquiriesReadTheirValueAtExecuteTime) {
    POMClass* wso = POMClass::askPOMClass("WorkspaceObject");
    int nameAttr = wso->describeAttribute("object_name")->pomId();
    Widget* t1 = made("t1");
    Widget* t2 = made("t2");
    ASSERT_TRUE(t1->objectName().assign("tool one").ok());
    ASSERT_TRUE(t2->objectName().assign("tool two").ok());
    Widget* user = made("user");
    ASSERT_TRUE(user->parts.append(t2->tag()).ok());
    for (Widget* w : {t1, t2, user}) ASSERT_TRUE(w->save().ok());

    // The flat calls take the address of the value, and each execute reads what it holds then. The
    // variable must therefore outlive the enquiries; it may still be null when they are created.
    static const char* key = nullptr;
    POM_enquiry_t byName = 0, byRef = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_string(wso->pomId(), nameAttr, POM_enquiry_equal, &key, &byName));
    // byRef nests byName, so it follows key as well: it finds Widgets whose parts contain an
    // object that byName selects at that moment.
    ASSERT_EQ(0, POM_create_enquiry_on_ref(Widget::def->pomId(), attr("parts"), POM_enquiry_ref_contains, byName, &byRef));
    key = "tool one";
    EXPECT_EQ((std::vector<tag_t>{t1->tag()}), run_flat(byName));
    // key selects t1, but user's parts hold only t2.
    EXPECT_TRUE(run_flat(byRef).empty());
    key = "TOOL TWO";
    EXPECT_TRUE(run_flat(byName).empty());
    POM_enquiry_t folded = 0;
    ASSERT_EQ(0, POM_create_enquiry_on_string(wso->pomId(), nameAttr, POM_enquiry_equal_ignore_case, &key, &folded));
    EXPECT_EQ((std::vector<tag_t>{t2->tag()}), run_flat(folded));
    // Now byName selects t2, which is in user's parts, so byRef finds user without being rebuilt.
    key = "tool two";
    EXPECT_EQ((std::vector<tag_t>{user->tag()}), run_flat(byRef));

    static tag_t refValue = NULLTAG;
    POM_enquiry_t old = 0, combined = 0, labelled = 0;
    // On a list attribute, equal matches when an element of the list is the tag.
    ASSERT_EQ(0, POM_create_old_enquiry_on_tag(Widget::def->pomId(), attr("parts"), POM_enquiry_equal, &refValue, &old));
    refValue = t2->tag();
    EXPECT_EQ((std::vector<tag_t>{user->tag()}), run_flat(old));
    static const char* label = "user";
    ASSERT_EQ(0, POM_create_enquiry_on_string(Widget::def->pomId(), attr("label"), POM_enquiry_equal, &label, &labelled));
    ASSERT_EQ(0, POM_old_combine_enquiries(old, POM_enquiry_and, labelled, &combined));
    int n = 0;
    tag_t* hits = nullptr;
    ASSERT_EQ(0, POM_old_execute_enquiry(combined, &n, &hits));
    ASSERT_EQ(1, n);
    EXPECT_EQ(user->tag(), hits[0]);
    SM_free(hits);
    // The combined enquiry reads its operands' variables too, so changing label alone empties it.
    // hits still holds the freed pointer of the previous run, so the null check below shows that
    // execute resets it.
    label = "nobody";
    ASSERT_EQ(0, POM_old_execute_enquiry(combined, &n, &hits));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, hits);
    POM_enquiry_t all[] = {old, labelled, combined, byName, byRef, folded};
    EXPECT_EQ(0, POM_old_delete_enquiries(6, all));
    EXPECT_EQ(POM_invalid_enquiry, POM_execute_enquiry(byName, &n, &hits));

    // The session scope of a flat enquiry finds only new objects.
    Widget* fresh = made("fresh");
    // t1 has a saved row with this same name, so only the scope can keep it out of the result.
    ASSERT_TRUE(fresh->objectName().assign("tool one").ok());
    key = "tool one";
    ASSERT_EQ(0, POM_create_enquiry_on_string(wso->pomId(), nameAttr, POM_enquiry_equal, &key, &byName));
    POM_session_t s = 0;
    ASSERT_EQ(0, POM_ask_session(&s));
    ASSERT_EQ(0, POM_scope_enquiry(byName, s));
    EXPECT_EQ((std::vector<tag_t>{fresh->tag()}), run_flat(byName));
}

TEST_F(PersistenceTest, NamedEnquiryFindsNextIdCountersAndIsDroppedWithTheSession) {
    POMAppObject* counter = new POMAppObject;
    counter->pomDefinition(POMClass::askPOMClass("IxarNextId"));
    ASSERT_TRUE(counter->create().ok());
    tag_t ct = counter->tag();
    ASSERT_EQ(0, POM_set_attr_string(1, &ct, attr("name", "IxarNextId"), "MyType"));
    ASSERT_EQ(0, POM_save_instances(1, &ct, 0));

    // POM_cache_for_session is given the address of this flag, and dropping the session's
    // enquiries sets it back to 0. Being static, it stays valid after the test returns.
    static logical built = 0;
    const char* q = "Ixar_Nextid finds the ixar_nextid for the given name";
    // A failed ASSERT in here leaves only the lambda, not the test.
    auto build = [&]() {
        const char* select[] = {"puid"};
        ASSERT_EQ(0, POM_enquiry_create(q));
        ASSERT_EQ(0, POM_enquiry_add_select_attrs(q, "IxarNextId", 1, select));
        const char* v[] = {"MyType"};
        ASSERT_EQ(0, POM_enquiry_set_string_value(q, "nameval", 1, v, 0));
        // The expression refers to the value by its name, "nameval", and the where clause refers
        // to the expression by "expr1".
        ASSERT_EQ(0, POM_enquiry_set_attr_expr(q, "expr1", "IxarNextId", "name", POM_enquiry_named_equal, "nameval"));
        ASSERT_EQ(0, POM_enquiry_set_where_expr(q, "expr1"));
        ASSERT_EQ(0, POM_cache_for_session(&built));
        built = 1;
    };
    build();
    int rows = 0, cols = 0;
    void** report = nullptr;
    ASSERT_EQ(0, POM_enquiry_execute(q, &rows, &cols, reinterpret_cast<void***>(&report)));
    ASSERT_EQ(1, rows);
    ASSERT_EQ(1, cols);
    // The report is an array of rows, each an array of pointers to column values; cell [0][0]
    // points to the puid as a tag.
    EXPECT_EQ(ct, *static_cast<tag_t*>(static_cast<void**>(report[0])[0]));
    SM_free(report);
    const char* none[] = {"Other"};
    // Setting "nameval" again replaces the value for the next execute; the expression and where
    // clause stay as built.
    ASSERT_EQ(0, POM_enquiry_set_string_value(q, "nameval", 1, none, 0));
    ASSERT_EQ(0, POM_enquiry_execute(q, &rows, &cols, reinterpret_cast<void***>(&report)));
    EXPECT_EQ(0, rows);
    EXPECT_EQ(nullptr, report);

    pt::drop_session_enquiries();
    EXPECT_FALSE(built);
    // The name is no longer known after the drop, so a caller must look at the flag and build
    // again before executing.
    EXPECT_NE(0, POM_enquiry_execute(q, &rows, &cols, reinterpret_cast<void***>(&report)));
    build();  // built again under the same name
    EXPECT_TRUE(built);
}
