// Dataset identifiers: the settings read from the preferences, the texts
// that name a dataset, the identifier and revision of a chain with the
// uniqueness rule within a type, and the runtime properties whose values
// wait for the next in-place save.
#include "dataset_support.h"

#include "platform/testing.h"
#include "platform/types_service.h"

#include <cstring>

namespace {

class DatasetIds : public aetest::DatasetFixture {
protected:
    void idsOn() { pt::set_preference("AE_dataset_id_usage", "ON"); }

    // The type of the class "Dataset" itself, set up as the platform sets it
    // up at its start: its property methods then serve every dataset type.
    void setUpDatasetType() {
        tag_t t = pt::make_type("Dataset", "Dataset");
        ASSERT_NE(NULLTAG, t);
        ASSERT_EQ(0, pt::raise_init_intl_props(t));
    }

    // A property message raised on a dataset as the property service raises it.
    std::string askProperty(Dataset* d, const char* property) {
        tag_t prop = NULLTAG;
        EXPECT_EQ(0, PROP_ask_property_by_name(d->tag(), property, &prop)) << property;
        char* value = nullptr;
        EXPECT_EQ(0, PROP_ask_value_string(prop, &value)) << property;
        std::string out = value ? value : "(null)";
        SM_free(value);
        return out;
    }
};

TEST_F(DatasetIds, TheSettingsFollowThePreferencesExactly) {
    struct Case {
        const char* usage;
        const char* useRev;
        const char* separator;
        const char* genByType;
        int wantUsage;
        bool wantUseRev;
        bool wantGen;
        const char* wantSeparator;
    } cases[] = {
        {nullptr, "ON", "-", "OFF", 0, false, false, ""},
        {"on", nullptr, nullptr, nullptr, 0, false, false, ""},
        {"ON", nullptr, nullptr, "off", 1, false, true, "_"},
        {"ON", "ON", "-", "OFF", 1, true, false, "-"},
        {"ON", "On", "", "OFF", 1, false, false, ""},
    };
    for (const Case& c : cases) {
        pt::reset();
        Dataset::dataset_id_usage = -1;  // a new process
        const char* names[] = {"AE_dataset_id_usage", "AE_dataset_id_use_rev", "AE_dataset_id_separator",
                               "AE_dataset_id_gen_by_type"};
        const char* values[] = {c.usage, c.useRev, c.separator, c.genByType};
        for (int i = 0; i < 4; ++i)
            if (values[i]) pt::set_preference(names[i], values[i]);
        int usage = -5;
        bool useRev = true, gen = true;
        String separator("x");
        EXPECT_EQ(status_t::OK, Dataset::dataset_get_id_usage(&usage));
        EXPECT_EQ(status_t::OK, Dataset::dataset_get_id_use_rev(&useRev));
        EXPECT_EQ(status_t::OK, Dataset::dataset_get_id_gen_type(&gen));
        EXPECT_EQ(status_t::OK, Dataset::dataset_get_id_separator(separator));
        std::string label = std::string(c.usage ? c.usage : "(unset)") + "/" + (c.genByType ? c.genByType : "-");
        EXPECT_EQ(c.wantUsage, usage) << label;
        EXPECT_EQ(c.wantUseRev, useRev) << label;
        EXPECT_EQ(c.wantGen, gen) << label;
        EXPECT_STREQ(c.wantSeparator, separator.chars()) << label;
    }
    // Read once per process: a later change takes effect in the next one.
    pt::set_preference("AE_dataset_id_usage", "OFF");
    int usage = -1;
    Dataset::dataset_get_id_usage(&usage);
    EXPECT_EQ(1, usage);
}

TEST_F(DatasetIds, VersionZeroShowsItsNameAndAnOlderVersionItsNumber) {
    std::vector<Dataset*> chain = savedChain("bracket", 3);
    ASSERT_EQ(4u, chain.size());
    EXPECT_STREQ("bracket", chain[0]->idName());
    EXPECT_STREQ("bracket;3", chain[3]->idName());
    EXPECT_STREQ("bracket;1", chain[1]->idName());
    // Ids off: what the platform shows is the same text.
    EXPECT_STREQ("bracket;1", chain[1]->objectString());
    EXPECT_STREQ("bracket", chain[0]->objectString());

    // A long name is cut so that the number still fits the 46 characters.
    std::string longName(60, 'n');
    ASSERT_EQ(status_t::OK, chain[3]->objectName(longName.c_str()));
    EXPECT_EQ(std::string(44, 'n') + ";3", chain[3]->idName());
}

TEST_F(DatasetIds, WithIdsOnTheObjectStringCarriesTheIdentifierAndRevision) {
    idsOn();
    Dataset* bracket = newDataset("bracket", NULLTAG, "000123", "A");
    Dataset* same = newDataset("000124", NULLTAG, "000124", "B");
    Dataset* none = newDataset("plain");
    ASSERT_TRUE(bracket && same && none);
    EXPECT_STREQ("000123/A-bracket", bracket->objectString());
    EXPECT_STREQ("000124/B", same->objectString());
    EXPECT_STREQ("plain", none->objectString());
}

TEST_F(DatasetIds, APairAlreadyHeldInTheTypeIsRefusedAndAnIncompletePairClearsBoth) {
    idsOn();
    Dataset* other = newDataset("other", NULLTAG, "000123", "A");
    Dataset* d = newDataset("bracket", NULLTAG, "000777", "C");
    ASSERT_TRUE(other && d);
    ASSERT_EQ(status_t::OK, writeThrough(other));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    char id[33], rev[33];

    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->setIdRev("Text", "000123", "A"));
    ASSERT_EQ(std::vector<int>{9301}, codes());
    EXPECT_EQ((std::vector<std::string>{"Text", "000123", "A"}), pt::errors()[0].texts);
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(d->tag(), id, rev));
    EXPECT_STREQ("000777", id);
    EXPECT_STREQ("C", rev);
    // Its own saved pair counts too.
    EXPECT_EQ(status_t::NOT_OK, d->setIdRev(d->tag(), "000777", "C"));

    EXPECT_EQ(status_t::OK, d->setIdRev(d->tag(), "000123", "B"));
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(d->tag(), id, rev));
    EXPECT_STREQ("000123", id);
    EXPECT_STREQ("B", rev);

    EXPECT_EQ(status_t::OK, d->setIdRev("Text", "000124", ""));
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(d->tag(), id, rev));
    EXPECT_STREQ("", id);
    EXPECT_STREQ("", rev);
}

TEST_F(DatasetIds, WithIdsOffSetIdRevClearsWithoutASearch) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->anchor()->setDatasetId("000999"));
    EXPECT_EQ(status_t::OK, d->setIdRev("Text", "000123", "A"));
    char id[33], rev[33];
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(d->tag(), id, rev));
    EXPECT_STREQ("", id);
    EXPECT_STREQ("", rev);
}

TEST_F(DatasetIds, TheRuntimePropertiesAnswerTheStoredValueUntilTheSave) {
    idsOn();
    setUpDatasetType();
    Dataset* d = newDataset("bracket", NULLTAG, "000123", "A");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ("000123", askProperty(d, "pubr_object_id"));
    EXPECT_EQ("A", askProperty(d, "rev"));
    tag_t revProp = NULLTAG, idProp = NULLTAG;
    ASSERT_EQ(0, PROP_ask_property_by_name(d->tag(), "rev", &revProp));
    ASSERT_EQ(0, PROP_ask_property_by_name(d->tag(), "pubr_object_id", &idProp));
    EXPECT_EQ(0, pt::raise_prop_message(d->tag(), "rev", "PROP_set_value_string", revProp, "B"));
    EXPECT_EQ(0, pt::raise_prop_message(d->tag(), "pubr_object_id", "PROP_set_value_string", idProp, "000200"));
    EXPECT_EQ("A", askProperty(d, "rev"));
    EXPECT_EQ("000123", askProperty(d, "pubr_object_id"));
}

}  // namespace
