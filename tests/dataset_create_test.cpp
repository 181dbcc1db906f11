// Creation of datasets through "AE_create_dataset" on both registration
// paths, the rows a new dataset and its chain leave in the database, and the
// lookups by name and by identifier and revision.
#include "dataset_support.h"

#include "platform/enquiry.h"
#include "platform/testing.h"

#include <algorithm>

namespace {

// Each test drives dataset creation through the fixture's newDataset or Dataset::createInstance,
// then compares three views of the result: the object in memory, the recorded log events and
// errors, and the raw table rows. Recorders are cleared just before the step under test, so counts
// and last entries belong to that step. Rows appear only after writeThrough, which is why tests
// that read tables or search call it first. The parameterised test at the end starts the classes
// itself, because the registration path has to be chosen before that start.
class DatasetCreate : public aetest::DatasetFixture {};

TEST_F(DatasetCreate, ANewDatasetIsVersionZeroOfAOneElementChainInTheDatabase) {
    pt::clear_log_events();
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    EXPECT_TRUE(d->isNew());
    EXPECT_EQ(0, d->realRevision());
    EXPECT_EQ(0, d->revision());
    EXPECT_EQ(0, d->count());
    RevisionAnchor* a = d->anchor();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->unsafeSize());
    EXPECT_EQ(d->tag(), a->at(0));
    EXPECT_EQ(0, a->highestRevision());
    // 8 is the limit that applies while the preference is unset; the next test starts from the
    // same value.
    EXPECT_EQ(8, a->keepLimit().getValue());
    EXPECT_EQ(d, d->version0());
    EXPECT_EQ(d, d->last());
    EXPECT_STREQ("Text", d->type());
    // The qualified call reads the base class's value, which is a different thing from the tool
    // name that the call with a buffer gives below.
    EXPECT_STREQ("ApplicationEncapsulation", d->WorkspaceObject::application());
    EXPECT_EQ(type_->tag(), d->datasetType().getValue());
    EXPECT_TRUE(d->siteClassification().isNull());
    // Creation sets no tool: the application is the tool's name once one is set.
    char app[33];
    // Without a tool the call answers null and stores 9113. The store is cleared afterwards so
    // that the code does not linger into the later steps.
    EXPECT_EQ(nullptr, d->application(app));
    EXPECT_EQ(9113, ERROR_store_ask_last_ifail());
    ERROR_store_clear();
    ASSERT_EQ(status_t::OK, d->toolUsed().assign(tool_->tag()));
    EXPECT_STREQ("Editor", d->application(app));
    // One event, although a tool was assigned after creation: the assignment logs nothing of its
    // own.
    ASSERT_EQ(1u, pt::log_events().size());
    EXPECT_EQ("application", pt::log_events()[0].log);
    EXPECT_EQ(2000, pt::log_events()[0].event);
    EXPECT_EQ(d->tag(), pt::log_events()[0].tag);
    EXPECT_EQ("bracket of type Text", pt::log_events()[0].text);

    // Nothing is saved before the caller's save, which takes the anchor along.
    std::vector<std::string> names = savedValues("WorkspaceObject", "object_name");
    // Counting this one name keeps the check independent of other objects whose names share the
    // table.
    EXPECT_EQ(0, std::count(names.begin(), names.end(), "bracket"));
    EXPECT_TRUE(savedValues("RevisionAnchor", "id").empty());
    ASSERT_EQ(status_t::OK, writeThrough(d));
    std::string ds = uid(d->tag()), an = uid(a->tag());
    // dbName gives the table as first and the column as second; the queries are put together from
    // these pairs.
    auto chain = dbName("Dataset", "rev_chain_anchor");
    EXPECT_EQ(std::vector<std::string>{an}, rows("SELECT " + chain.second + " FROM " + chain.first + " WHERE puid = " + ds));
    auto highest = dbName("RevisionAnchor", "highest_rev");
    auto keep = dbName("RevisionAnchor", "keep_limit");
    // rows joins the columns of a row with a bar, so "0|8" is highest revision 0 and keep limit 8.
    EXPECT_EQ(std::vector<std::string>{"0|8"}, rows("SELECT " + highest.second + ", " + keep.second + " FROM " +
                                                    highest.first + " WHERE puid = " + an));
    // The list of versions has a table of its own with one row per element: pseq is the position
    // and pvalu_0 the element. A single row at position 0 holding the dataset's uid is the whole
    // chain.
    auto list = dbName("RevisionAnchor", "revisions");
    EXPECT_EQ(std::vector<std::string>{"0|" + ds},
              rows("SELECT pseq, pvalu_0 FROM " + list.first + " WHERE puid = " + an + " ORDER BY pseq"));
    auto number = dbName("WorkspaceObject", "revision_number");
    auto type = dbName("WorkspaceObject", "object_type");
    EXPECT_EQ(std::vector<std::string>{"0|Text"}, rows("SELECT " + number.second + ", " + type.second + " FROM " +
                                                      number.first + " WHERE puid = " + ds));
}

TEST_F(DatasetCreate, TheKeepLimitOfNewChainsComesFromThePreference) {
    EXPECT_EQ(8, Dataset::defaultKeepLimit());
    pt::set_preference("AE_dataset_default_keep_limit", "3");
    EXPECT_EQ(3, Dataset::defaultKeepLimit());
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(3, d->anchor()->keepLimit().getValue());
    // Zero is taken as given and does not fall back to 8.
    pt::set_preference("AE_dataset_default_keep_limit", "0");
    EXPECT_EQ(0, Dataset::defaultKeepLimit());
}

TEST_F(DatasetCreate, ATagThatIsNoDatasetTypeCreatesNothing) {
    pt::clear_log_events();
    // The address 1 is a marker that is never dereferenced. Finding it unchanged afterwards shows
    // that a failed creation does not write to the caller's pointer.
    Dataset* d = reinterpret_cast<Dataset*>(1);
    // The tag belongs to a real object, but to a tool, so the refusal depends on the object's
    // class and not on a missing object.
    EXPECT_EQ(status_t::NOT_OK, Dataset::createInstance(tool_->tag(), "bracket", "", &d));
    EXPECT_EQ(reinterpret_cast<Dataset*>(1), d);
    EXPECT_TRUE(pt::log_events().empty());
    tag_t found = NULLTAG;
    // A search without a match succeeds and reports NULLTAG; it is not an error.
    ASSERT_EQ(status_t::OK, Dataset::find("bracket", &found));
    EXPECT_EQ(NULLTAG, found);
}

TEST_F(DatasetCreate, AFailedInitialisationLeavesNothingBehind) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    Dataset* first = newDataset("first", NULLTAG, "000123", "A");
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(status_t::OK, writeThrough(first));
    pt::clear_recorders();
    pt::clear_log_events();
    Dataset* d = reinterpret_cast<Dataset*>(1);
    // Type, identifier and revision all equal those of the saved first dataset; only the name
    // differs, and that does not make the triple unique.
    EXPECT_EQ(status_t::NOT_OK, Dataset::createInstance(type_->tag(), "second", "", "000123", "A", &d));
    EXPECT_EQ(reinterpret_cast<Dataset*>(1), d);
    std::vector<int> c = codes();
    ASSERT_FALSE(c.empty());
    // Only the last code is compared, so lower layers may store codes of their own before 9301.
    // Its texts name the clashing type, identifier and revision in that order.
    EXPECT_EQ(9301, c.back());
    EXPECT_EQ((std::vector<std::string>{"Text", "000123", "A"}), pt::errors().back().texts);
    EXPECT_TRUE(pt::log_events().empty());
    // A save of everything in the cache writes no second dataset or anchor.
    int n = 0;
    tag_t* all = nullptr;
    ASSERT_EQ(0, POM_load_class_extent("Dataset", &n, &all, 0));
    SM_free(all);
    EXPECT_EQ(1, n);
    EXPECT_EQ(1u, savedValues("RevisionAnchor", "id").size());
}

TEST_F(DatasetCreate, IdentifiersOnGiveTheNewChainItsIdentifierAndRevision) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    Dataset* d = newDataset("bracket", NULLTAG, "000123", "A");
    ASSERT_NE(nullptr, d);
    char id[33], rev[33];
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(d->tag(), id, rev));
    EXPECT_STREQ("000123", id);
    EXPECT_STREQ("A", rev);
    // An incomplete pair gives the chain none, without a search.
    Dataset* e = newDataset("other", NULLTAG, "000123", "");
    // Creation still succeeds although 000123 is in use. The buffers hold "000123" and "A" from
    // the call before, so the empty strings below prove that both are overwritten.
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(e->tag(), id, rev));
    EXPECT_STREQ("", id);
    EXPECT_STREQ("", rev);
}

// ---- Lookup ----

TEST_F(DatasetCreate, FindByNameAnswersVersionZeroAndPrefersTheExactCase) {
    // Two older versions plus version zero make three datasets of the same name, so the search has
    // to choose; chain[0] is version zero.
    std::vector<Dataset*> chain = savedChain("bracket", 2);
    ASSERT_EQ(3u, chain.size());
    Dataset* upper = newDataset("BRACKET");
    ASSERT_NE(nullptr, upper);
    ASSERT_EQ(status_t::OK, writeThrough(upper));
    Dataset* only = newDataset("Washer");
    ASSERT_NE(nullptr, only);
    ASSERT_EQ(status_t::OK, writeThrough(only));

    tag_t found = NULLTAG;
    ASSERT_EQ(status_t::OK, Dataset::find("bracket", &found));
    EXPECT_EQ(chain[0]->tag(), found);
    // found still holds the previous hit, so NULLTAG here shows that a miss resets it.
    ASSERT_EQ(status_t::OK, Dataset::find("nobody", &found));
    EXPECT_EQ(NULLTAG, found);

    QueryPrefsWindow::ignoreCaseWhenSearchPref(true);
    ASSERT_EQ(status_t::OK, Dataset::find("BRACKET", &found));
    EXPECT_EQ(upper->tag(), found);
    // No dataset is spelled "washer", so the match that differs only in case is accepted.
    ASSERT_EQ(status_t::OK, Dataset::find("washer", &found));
    EXPECT_EQ(only->tag(), found);
    EXPECT_EQ(1, QueryPrefsWindow::ignoreCaseWhenSearch());
    int n = 0;
    tag_t* all = nullptr;
    // The list form returns every match, older versions included: three named bracket and one
    // named BRACKET give 4.
    ASSERT_EQ(status_t::OK, Dataset::find("Bracket", &n, &all));
    EXPECT_EQ(4, n);
    SM_free(all);
}

TEST_F(DatasetCreate, FindByIdentifierAndRevisionAnswersEachChainsLatestVersion) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    DatasetType* drawing = aetest::newType("Drawing", tool_->tag());
    ASSERT_NE(nullptr, drawing);
    ASSERT_EQ(status_t::OK, drawing->save());
#if AE_EARLIER_BUILD
    // In this build creation is registered for the types that exist at the time, so a type made
    // later needs another pass before its datasets can be created.
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    struct Made {
        const char* name;
        tag_t type;
        const char* id;
        const char* rev;
        int older;
        Dataset* latest;
    } made[] = {{"one", type_->tag(), "000123", "A", 2, nullptr},
                {"two", type_->tag(), "000123", "B", 0, nullptr},
                {"three", drawing->tag(), "000123", "A", 1, nullptr}};
    for (Made& m : made) {
        Dataset* v0 = newDataset(m.name, m.type, m.id, m.rev);
        ASSERT_NE(nullptr, v0);
        m.latest = v0;
        // Versions are always appended through version zero, and the last one returned is the
        // latest. With older = 2 that is the second one appended; with older = 0 version zero
        // itself stays the latest.
        for (int i = 0; i < m.older; ++i) m.latest = appendVersion(v0);
        ASSERT_EQ(status_t::OK, writeThrough(v0));
        for (Tag t : {v0->anchor()->latestTag()}) {
            Dataset* l = nullptr;
            ASSERT_EQ(status_t::OK, t.object("Dataset", &l));
            ASSERT_EQ(status_t::OK, writeThrough(l));
        }
        ASSERT_EQ(status_t::OK, v0->anchor()->save());
    }
    // A null revision matches any revision, so Text with 000123 yields both A and B but not the
    // Drawing. Expected entries are latest versions, never version zero of a chain that has older
    // ones.
    struct Case {
        const char* typeName;
        const char* id;
        const char* rev;
        std::vector<Dataset*> expected;
    } cases[] = {
        {"Text", "000123", "A", {made[0].latest}},
        {"Text", "000123", "B", {made[1].latest}},
        {"Drawing", "000123", "A", {made[2].latest}},
        {"Text", "000123", nullptr, {made[0].latest, made[1].latest}},
        {"", "000123", "A", {made[0].latest, made[2].latest}},
        {"Text", "000999", "A", {}},
        // A name that matches no type searches every type, as no name does.
        {"NoSuchType", "000123", "A", {made[0].latest, made[2].latest}},
    };
    for (const Case& c : cases) {
        // Starting at -1 means a search without hits must set the count to 0 itself; an untouched
        // count would give an invalid range below.
        int n = -1;
        tag_t* hits = nullptr;
        ASSERT_EQ(status_t::OK, Dataset::find(c.typeName, c.id, c.rev, &n, &hits)) << c.typeName;
        std::vector<tag_t> got(hits, hits + n), want;
        for (Dataset* d : c.expected) want.push_back(d->tag());
        // Both sides are sorted because the order of the hits is not part of what is checked.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got) << c.typeName << " " << c.id << " " << (c.rev ? c.rev : "(none)");
        SM_free(hits);
    }
}

// ---- Both registration paths ----

class DatasetRegistration : public aetest::DatasetFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Keeps the fixture from starting the classes, so that the test can select the path first.
    bool startClasses() const override { return false; }
};

TEST_P(DatasetRegistration, CreationIsDispatchedToItsHandler) {
    pt::set_bmf(GetParam());
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_TRUE(pt::internal_errors().empty());
    bool viaMap = false, oneByOne = false;
    for (const pt::MapCall& c : pt::map_calls())
        if (c.call == "addMethodMapEntries" && c.className == "Dataset") viaMap = true;
    for (const pt::MethodRegistration& r : pt::method_registrations())
        if (r.via == "METHOD_register_method" && r.message == "AE_create_dataset") oneByOne = true;
#if AE_EARLIER_BUILD
    EXPECT_FALSE(viaMap);
    EXPECT_FALSE(oneByOne);  // no dataset type exists yet
#else
    // Exactly one path may be used: with true the map entries are present and the single
    // registration absent, with false the reverse.
    EXPECT_EQ(GetParam(), viaMap);
    EXPECT_EQ(!GetParam(), oneByOne);
#endif
    // Types and tools are made only after the classes have started, and the creation that follows
    // must behave alike on both paths.
    makeCatalogue();
    pt::clear_log_events();
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, d->realRevision());
    ASSERT_EQ(1u, pt::log_events().size());
    EXPECT_EQ("bracket of type Text", pt::log_events()[0].text);
}

// The parameter true runs as "Maps" and false as "OneByOne", so a failing path can be told from
// the test's name.
INSTANTIATE_TEST_SUITE_P(Paths, DatasetRegistration, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Maps" : "OneByOne"; });

}  // namespace
