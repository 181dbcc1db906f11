// The CAD dataset string over the stand-in CAD-manager server: the legacy
// path for the latest version of an item's dataset, the preference for older
// versions, the key=value form with its quoting, bounds and substitutes.
#include "dataset_support.h"

#include "ae/hookup.h"
#include "cad/hookup_internal.h"
#include "platform/environment.h"
#include "platform/testing.h"
#include "platform/wsom.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Checks the text that HOOKUP_get_kxmgr_string builds for a dataset, and the two helpers that add
// fields and replace blanks. The tests of whole strings first make a dataset, start a server in
// slot 3 or 2 where one is needed, and compare what text() returns; a refused call comes back as
// "rc=" and its code, so both outcomes compare as strings. The slot matters: the path tests use 3
// and the key=value test without an item uses 2. Servers started by a test are killed in TearDown,
// before the base fixture goes.
class KxmgrString : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be asked for here.
        if (HasFatalFailure()) return;
        unsetenv("APISERVER_PID");
    }
    void TearDown() override {
        // Both slots are cleared whichever the test used, so a test that stops early at an ASSERT
        // leaves no server to the next one.
        HOOKUP_kill_apiserver(3);
        HOOKUP_kill_apiserver(2);
        aetest::DatasetFixture::TearDown();
    }
    // A saved dataset tied to a new item revision through the relation type.
    Dataset* itemDataset(const char* name, const char* item, const char* rev, const char* relation) {
        Dataset* d = newDataset(name);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(status_t::OK, d->save());
        pt::ItemAndRevision ir = pt::make_item(item, rev);
        pt::relate(ir.revision, d->tag(), relation);
        return d;
    }
    std::string text(tag_t dataset, bool escape = false) {
        char out[HOOKUP_KXMGR_STRING_SIZE];
        // The buffer starts without any zero byte, so the terminator that std::string relies on
        // must come from the call itself.
        std::memset(out, 'z', sizeof out);
        int rc = HOOKUP_get_kxmgr_string(dataset, escape, out);
        return rc == 0 ? std::string(out) : "rc=" + std::to_string(rc);
    }
};

TEST_F(KxmgrString, EmptySlotIsRefusedAndDisplayed) {
    // No server is started here, so the call must fail with 30021 and also put that code on the
    // error list with severity 3.
    Dataset* d = newDataset("bracket");
    EXPECT_EQ("rc=30021", text(d->tag()));
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(30021, pt::errors().back().code);
    EXPECT_EQ(3, pt::errors().back().severity);
}

TEST_F(KxmgrString, LegacyFormOfTheLatestVersion) {
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    struct Case {
        const char* item;
        const char* relation;
        const char* expected;
    } cases[] = {
        {"P100", "has specification", "@DB/P100/A/specification/bracket"},
        {"P101", "has shape", "@DB/P101/A/master"},
        {"P102", "has manifestation", "@DB/P102/A/manifestation/bracket"},
        {"P103", "has altrep", "@DB/P103/A/altrep/bracket"},
        {"P104", "KX_scenario", "@DB/P104/A/scenario/bracket"},
        {"P105", "IXAR_reference", "@DB/P105/A//bracket"},
        {"P/106", "has manifestation", "@DB@P/106@A@manifestation@bracket"},
    };
    for (const Case& c : cases) {
        Dataset* d = itemDataset("bracket", c.item, "A", c.relation);
        EXPECT_EQ(c.expected, text(d->tag())) << c.item;
    }
}

TEST_F(KxmgrString, OlderVersionTakesTheLegacyFormOnlyWhenThePreferenceSaysFalse) {
    std::vector<Dataset*> chain = savedChain("bracket", 4);
    ASSERT_EQ(5u, chain.size());
    pt::ItemAndRevision ir = pt::make_item("P100", "A");
    Dataset* older = nullptr;
    int revision = 0;
    for (Dataset* v : chain) {
        // Every version is related to the item revision, so the older one has an item too and only
        // the preference decides its form.
        pt::relate(ir.revision, v->tag(), "has manifestation");
        ASSERT_EQ(0, WSOM_ask_revision(v->tag(), &revision));
        if (revision == 3) older = v;
    }
    ASSERT_NE(nullptr, older);
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    pt::set_preference("IXAR_KX_LEGACY_SPEC", "false");
    EXPECT_EQ("@DB/P100/A/manifestation/bracket/3", text(older->tag()));
    // The match is exact: "FALSE" counts as little as "true", and both give the key=value form, as
    // does a missing preference.
    for (const char* value : {"FALSE", "true"}) {
        pt::set_preference("IXAR_KX_LEGACY_SPEC", value);
        EXPECT_EQ(0u, text(older->tag()).find("%KXMGR=1b~AVT=")) << value;
    }
    pt::remove_preference("IXAR_KX_LEGACY_SPEC");
    EXPECT_EQ(0u, text(older->tag()).find("%KXMGR=1b~AVT=")) << text(older->tag());
}

TEST_F(KxmgrString, WithoutAnItemTheKeyValueForm) {
    // Even with the preference at "false" there is no path to build, since this dataset belongs to
    // no item.
    pt::set_preference("IXAR_KX_LEGACY_SPEC", "false");
    Dataset* d = newDataset("my part");
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(0, HOOKUP_start_apiserver(2));
    int revision = 0;
    ASSERT_EQ(0, WSOM_ask_revision(d->tag(), &revision));
    char expected[120];
    // AN holds a blank: quoted, then every blank becomes "~".
    std::snprintf(expected, sizeof expected, "%%KXMGR=1b~AVT=%u~VN=%d~AN=\"my~part\"~AT=Text", d->tag(), revision);
    EXPECT_EQ(expected, text(d->tag(), false));
    std::snprintf(expected, sizeof expected, "%%KXMGR=1b~AVT=%u~VN=%d~AN=\\\"my~part\\\"~AT=Text", d->tag(), revision);
    EXPECT_EQ(expected, text(d->tag(), true));
}

TEST_F(KxmgrString, FieldsQuotingAndTheirBound) {
    struct Case {
        const char* value;
        bool escape;
        const char* expected;
    } cases[] = {
        {"plain", false, "X K=plain"},
        {"two words", false, "X K=\"two words\""},
        {"two words", true, "X K=\\\"two words\\\""},
        {"say \"hi\"", false, "X K=\"say \"\"hi\"\"\""},
        {"a\"b", true, "X K=a\"\\\"b"},
        {"", false, "X"},
        {nullptr, false, "X"},
        // A value with a quote beyond its 31-character area is left out.
        {"\"1234567890123456789012345678901", false, "X"},
        {"\"123456789012345678901234567890", false, "X K=\"\"123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        char buffer[HOOKUP_KXMGR_STRING_SIZE] = "X";
        HOOKUP_add_kxmgr_field(buffer, "K", c.value, c.escape);
        EXPECT_STREQ(c.expected, buffer) << (c.value ? c.value : "null");
    }
    // A field passing 118 characters is left out; a later short one still fits.
    char buffer[HOOKUP_KXMGR_STRING_SIZE];
    // From 110 characters, " LONG=12345" would reach 121 and is dropped, while " S=12345" adds 8
    // and lands exactly on the limit of 118.
    std::snprintf(buffer, sizeof buffer, "%s", std::string(110, 'x').c_str());
    HOOKUP_add_kxmgr_field(buffer, "LONG", "12345", false);
    EXPECT_EQ(110u, std::strlen(buffer));
    HOOKUP_add_kxmgr_field(buffer, "S", "12345", false);
    EXPECT_EQ(std::string(110, 'x') + " S=12345", buffer);
    EXPECT_EQ(118u, std::strlen(buffer));
    HOOKUP_add_kxmgr_field(buffer, "S", "", false);
    HOOKUP_add_kxmgr_field(buffer, nullptr, "v", false);
    EXPECT_EQ(118u, std::strlen(buffer));
}

TEST_F(KxmgrString, BlankSubstitutes) {
    // "~" already occurs in the text, so the next candidate, "#", replaces the blanks.
    char a[] = "a b~c d";
    HOOKUP_substitute_blanks(a);
    EXPECT_STREQ("a#b~c#d", a);
    // All ten candidates occur here, so the text is cut at its first blank and one internal error
    // is logged.
    char all[] = "~#@!$?^+{} a b";
    HOOKUP_substitute_blanks(all);
    EXPECT_STREQ("~#@!$?^+{}", all);
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_NE(std::string::npos, pt::internal_errors()[0].text.find("Ran out of possible subs chars for kxmgr string"));
}

TEST_F(KxmgrString, LegacyFormThatDoesNotFitIsRefused) {
    // The path would take 25 characters before the name and 125 with it; it is refused, not
    // shortened.
    std::string longName(100, 'n');
    Dataset* d = itemDataset(longName.c_str(), "P100", "A", "has manifestation");
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    EXPECT_EQ("rc=30021", text(d->tag()));
}

TEST_F(KxmgrString, ApplicationDataRefusedIsDisplayed) {
    // With the server running, the null tag is what causes the refusal, under the same code as an
    // empty slot.
    ASSERT_EQ(0, HOOKUP_start_apiserver(3));
    EXPECT_EQ("rc=30021", text(NULLTAG));
    EXPECT_EQ(30021, pt::errors().back().code);
}

}  // namespace
