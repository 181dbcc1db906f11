/*
 * Checks how preferences are read, through the PREF_ calls and through the Preferences class,
 * against values each test sets up in the test store. The two ways differ on a missing value:
 * PREF_ask_char_value succeeds with a null pointer and stores no error, while Preferences::valueOf
 * stores 1700. The other reads answer with a count of 0, a caller's default or the largest int.
 * Strings handed out are copies the caller frees with SM_free. The search scope is one shared
 * setting that is recorded with a read but does not change what is found.
 */
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/preferences.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    // The reset comes first so that values, reads and errors of an earlier test do not leak in.
    // The three preferences then give one text, one list of two values and one number.
    void SetUp() override {
        pt::reset();
        pt::set_preference("IXAR_PRINTER", "lp -d office");
        pt::set_preference_values("WEB_fullsize_image_generate_type", {"jpg", "png"});
        pt::set_preference("AE_dataset_default_keep_limit", "5");
    }
};

TEST_F(PreferencesTest, CharValuesAreCopiesAndMissingOnesGiveNoValueWithoutFailing) {
    struct Case {
        const char* name;
        int index;
        const char* expected;  // null: no value
    } cases[] = {
        {"IXAR_PRINTER", 0, "lp -d office"},
        {"IXAR_PRINTER", 1, nullptr},
        {"IXAR_PRINTER", -1, nullptr},
        {"WEB_fullsize_image_generate_type", 1, "png"},
        {"AE_dataset_id_usage", 0, nullptr},
        {"ixar_printer", 0, nullptr},  // names are exact
    };
    // Compared again after the loop: equal counts show that freeing the returned strings releases
    // everything and that reads without a value leave no block behind.
    long before = pt::live_blocks();
    for (const Case& c : cases) {
        // A non-null filler, so that a null afterwards was written by the call and not just left
        // over.
        char* value = reinterpret_cast<char*>(1);
        EXPECT_EQ(0, PREF_ask_char_value(c.name, c.index, &value)) << c.name;
        if (c.expected) {
            ASSERT_NE(nullptr, value) << c.name;
            EXPECT_STREQ(c.expected, value);
            value[0] = 'X';  // the caller's copy: the store keeps its own
            SM_free(value);
        } else {
            EXPECT_EQ(nullptr, value) << c.name << " " << c.index;
        }
    }
    EXPECT_EQ(before, pt::live_blocks());
    EXPECT_EQ(0, ERROR_store_count());
    // Read once more after the loop wrote 'X' into its copy: the stored text must still begin with
    // "l".
    char* value = nullptr;
    ASSERT_EQ(0, PREF_ask("IXAR_PRINTER", 0, &value));
    EXPECT_STREQ("lp -d office", value);
    SM_free(value);
}

TEST_F(PreferencesTest, CountsAndLogicalValues) {
    int n = -1;
    EXPECT_EQ(0, PREF_ask_value_count("WEB_fullsize_image_generate_type", &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(0, PREF_ask_value_count("missing", &n));
    EXPECT_EQ(0, n);

    // Paired by index with `expected`. Case is ignored, the whole text must match ("truex" is
    // false), and an empty value counts as false.
    const char* texts[] = {"true", "TRUE", "on", "Yes", "1", "false", "0", "off", "", "truex"};
    const bool expected[] = {true, true, true, true, true, false, false, false, false, false};
    for (size_t i = 0; i < sizeof texts / sizeof *texts; ++i) {
        pt::set_preference("WEB_active_auto_publish", texts[i]);
        // Starts nonzero, so the false cases prove that the call writes the flag.
        logical flag = 2;
        EXPECT_EQ(0, PREF_ask_logical_value("WEB_active_auto_publish", 0, &flag));
        EXPECT_EQ(expected[i], flag != 0) << texts[i];
        // The default passed is the opposite of the expected answer, so falling back to it would
        // fail. The empty text, for example, must give false although the default is true.
        EXPECT_EQ(expected[i], Preferences::logicalValueOf("WEB_active_auto_publish", !expected[i])) << texts[i];
    }
    EXPECT_TRUE(Preferences::logicalValueOf("missing", true));
    EXPECT_FALSE(Preferences::logicalValueOf("missing", false));
    logical flag = 1;
    EXPECT_EQ(0, PREF_ask_logical_value("missing", 0, &flag));
    EXPECT_FALSE(flag);
}

TEST_F(PreferencesTest, ValueOfStores1700WhenMissing) {
    const char* v = Preferences::valueOf("IXAR_PRINTER", 0);
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("lp -d office", v);
    // The pointer is const, yet the block belongs to the caller and has to be freed.
    SM_free(const_cast<char*>(v));
    EXPECT_EQ(0, ERROR_store_count());
    EXPECT_EQ(nullptr, Preferences::valueOf("IXAR_Auto_Checkout", 0));
    EXPECT_EQ(1700, ERROR_store_ask_last_ifail());
    // The stored error carries the name of the missing preference as its first text.
    EXPECT_EQ("IXAR_Auto_Checkout", pt::errors().back().texts.at(0));
}

// 2147483647 stands for "no usable number": trailing letters, a blank and a value too large for an
// int all give it, without storing an error, while -40 is read as it is.
TEST_F(PreferencesTest, IntValuesAnswerTheLargestIntWhenUnsetOrNotANumber) {
    EXPECT_EQ(5, Preferences::intValueOf("AE_dataset_default_keep_limit", 0));
    EXPECT_EQ(2147483647, Preferences::intValueOf("missing", 0));
    const char* texts[] = {"", "12abc", "99999999999", " "};
    for (const char* t : texts) {
        pt::set_preference("WEB_image_size_horiz", t);
        EXPECT_EQ(2147483647, Preferences::intValueOf("WEB_image_size_horiz", 0)) << "[" << t << "]";
    }
    pt::set_preference("WEB_image_size_horiz", "-40");
    EXPECT_EQ(-40, Preferences::intValueOf("WEB_image_size_horiz", 0));
    EXPECT_EQ(0, ERROR_store_count());
}

TEST_F(PreferencesTest, EveryReadIsRecordedWithTheScopeInForceWhichChangesNothing) {
    int scope = -1;
    EXPECT_EQ(0, PREF_ask_search_scope(&scope));
    EXPECT_EQ(0, scope);
    char* v = nullptr;
    PREF_set_search_scope(4);
    PREF_ask_char_value("AE_dataset_id_usage", 0, &v);
    PREF_ask_char_value("IXAR_PRINTER", 0, &v);
    SM_free(v);
    Preferences::setSearchScope(0);
    EXPECT_EQ(0, Preferences::searchScope());
    Preferences::logicalValueOf("RCICO_purge_local_datasets_before_checkin", false);
    PREF_set_search_scope(4);
    EXPECT_EQ(4, Preferences::searchScope());
    EXPECT_EQ(5, Preferences::intValueOf("AE_dataset_default_keep_limit", 0));  // found in any scope
    auto reads = pt::preference_reads();
    // Four reads: two char values, one logical and one int. Reads of missing preferences are
    // included, whereas setting or asking the scope adds no entry.
    ASSERT_EQ(4u, reads.size());
    EXPECT_EQ("PREF_ask_char_value", reads[0].call);
    EXPECT_EQ("AE_dataset_id_usage", reads[0].name);
    EXPECT_EQ(4, reads[0].scope);
    EXPECT_EQ(4, reads[1].scope);
    EXPECT_EQ("Preferences::logicalValueOf", reads[2].call);
    EXPECT_EQ(0, reads[2].scope);
    EXPECT_EQ(4, reads[3].scope);
}

TEST_F(PreferencesTest, FailuresAreReportedAsNotRead) {
    char* v = reinterpret_cast<char*>(1);
    pt::inject("PREF_ask_char_value", 1, pt::Fail::Code, 1701);
    EXPECT_EQ(1701, PREF_ask_char_value("IXAR_PRINTER", 0, &v));
    // The filler pointer is gone: a failed read also sets the output to null, so a caller never
    // frees a stale pointer.
    EXPECT_EQ(nullptr, v);
    EXPECT_EQ(1700, PREF_ask_char_value(nullptr, 0, &v));
    EXPECT_EQ(1700, PREF_ask_value_count("x", nullptr));
    // This kind of failure is given no code, and valueOf answers null although the preference
    // exists.
    pt::inject("Preferences::valueOf", 1, pt::Fail::NotOk);
    EXPECT_EQ(nullptr, Preferences::valueOf("IXAR_PRINTER", 0));
}

}  // namespace
