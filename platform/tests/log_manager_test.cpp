/*
 * Checks what the log calls leave in the event list that pt::log_events() returns. Events for the
 * administration and application logs, and notes about obsolete calls, go into that one list in
 * the order posted, each tagged with its log's name. The list and the injected failures are shared
 * state, so the fixture resets them before each test.
 */
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/log_manager.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

namespace {

class LogManagerTest : public ::testing::Test {
protected:
    void SetUp() override { pt::reset(); }
};

TEST_F(LogManagerTest, EventsAreRecordedAtOnceInPostOrder) {
    EXPECT_NE(LM_administration_log(), LM_application_log());
    EXPECT_EQ(0, LM_post_event(LM_administration_log(), 2000, 17, "Text"));
    EXPECT_EQ(0, LM_post_event(LM_application_log(), 2000, 17, "Text"));
    EXPECT_EQ(2u, pt::log_events().size());  // posted at once
    EXPECT_EQ(0, LM_post_info(LM_administration_log(), 2003, "Text"));
    // The info form takes no tag, so 0 is recorded, and a null text is stored as an empty string.
    EXPECT_EQ(0, LM_post_info(LM_application_log(), 3201, nullptr));
    auto e = pt::log_events();
    ASSERT_EQ(4u, e.size());
    struct Expected {
        const char* log;
        int event;
        tag_t tag;
        const char* text;
    } expected[] = {{"administration", 2000, 17, "Text"},
                    {"application", 2000, 17, "Text"},
                    {"administration", 2003, 0, "Text"},
                    {"application", 3201, 0, ""}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].log, e[i].log) << i;
        EXPECT_EQ(expected[i].event, e[i].event) << i;
        EXPECT_EQ(expected[i].tag, e[i].tag) << i;
        EXPECT_EQ(expected[i].text, e[i].text) << i;
    }
}

TEST_F(LogManagerTest, ObsoleteCallsAreNoted) {
    IXAR_obsolete_message("V7.0", "V9.0", "AE_create_dataset", "AE_create_dataset_with_id");
    auto e = pt::log_events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ("obsolete", e[0].log);
    EXPECT_EQ("AE_create_dataset obsolete since V7.0, removed in V9.0, use AE_create_dataset_with_id", e[0].text);
}

TEST_F(LogManagerTest, InjectedFailuresPostNothing) {
    // The last argument limits the failure to tag 17. The call with tag 18 passes and does not use
    // up the count of 1, so the next call with tag 17 still fails, and one event remains.
    pt::inject("LM_post_event", 1, pt::Fail::Code, 26003, false, 17);
    EXPECT_EQ(0, LM_post_event(LM_application_log(), 2000, 18, "other tag"));
    EXPECT_EQ(26003, LM_post_event(LM_application_log(), 2000, 17, "Text"));
    EXPECT_EQ(1u, pt::log_events().size());
    // In Throw mode the code arrives as an exception instead of a return value.
    pt::inject("IXAR_obsolete_message", 1, pt::Fail::Throw, 26003);
    EXPECT_THROW(IXAR_obsolete_message("a", "b", "c", "d"), Vorn::Error::Exception);
}

}  // namespace
