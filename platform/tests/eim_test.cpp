/*
 * Checks the conversion between an object's tag and its identifier text in both directions, first
 * as a round trip that also finds the text in the Dataset table, then with null, unknown and
 * malformed input.
 */
#include "objects_fixture.h"

#include "platform/eim.h"
#include "platform/error_store.h"
#include "platform/pom_codes.h"

#include <cstring>
#include <gtest/gtest.h>

using Eim = ObjectsTest;

TEST_F(Eim, AnIdentifierLeadsBackToItsObject) {
    tag_t t = workspace_object("Dataset", nullptr);
    char uid[EIM_UID_BUFFER_SIZE];
    ASSERT_EQ(0, EIM_uid_of_tag(t, uid));
    EXPECT_EQ(1u, rows("SELECT puid FROM Dataset WHERE puid = ?", {uid}));
    tag_t back = NULLTAG;
    ASSERT_EQ(0, EIM_tag_of_uid(uid, &back));
    EXPECT_EQ(t, back);
}

TEST_F(Eim, NullAndUnknownTagsAndTexts) {
    char uid[EIM_UID_BUFFER_SIZE] = "x";
    EXPECT_EQ(0, EIM_uid_of_tag(NULLTAG, uid));
    EXPECT_STREQ("0", uid);
    EXPECT_EQ(POM_invalid_tag, EIM_uid_of_tag(0x7ffffff0u, uid));
    EXPECT_STREQ("", uid);
    EXPECT_EQ(POM_invalid_tag, ERROR_store_ask_last_ifail());
    for (const char* text : {"", "0", "-3", "12abc", "abc"}) {
        // Starts at 99 so that NULLTAG must come from the call; malformed text is answered with
        // success and a null tag.
        tag_t t = 99;
        EXPECT_EQ(0, EIM_tag_of_uid(text, &t)) << text;
        EXPECT_EQ(NULLTAG, t) << text;
    }
    EXPECT_EQ(POM_invalid_argument, EIM_uid_of_tag(NULLTAG, nullptr));
}
