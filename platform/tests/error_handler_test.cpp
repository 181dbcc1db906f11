// The error-handler frame: a raised platform error inside it is stored and
// reported by ERROR_cancel_handler instead of being thrown.

#include "persistence_fixture.h"
#include "platform/error_handler.h"
#include "platform/exception.h"

class ErrorHandlerTest : public PersistenceTest {};

TEST_F(ErrorHandlerTest, TheFrameTakesARaisedErrorInsteadOfAThrow) {
    Widget* w = made("w");
    pt::inject("isModified", 1, pt::Fail::Throw, 4711);
    ASSERT_EQ(0, ERROR_set_handler());
    bool answer = true;
    EXPECT_FALSE(w->isModified(answer).ok());  // no exception leaves the call
    EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
    EXPECT_EQ(4711, ERROR_cancel_handler());
    // Without a frame the same fault throws.
    pt::inject("isModified", 1, pt::Fail::Throw, 4712);
    EXPECT_THROW(w->isModified(answer), Vorn::Error::Exception);
}

TEST_F(ErrorHandlerTest, FramesNestAndReportTheirOwnFirstError) {
    Widget* w = made("w");
    bool answer = false;
    ASSERT_EQ(0, ERROR_set_handler());
    ASSERT_EQ(0, ERROR_set_handler());
    EXPECT_TRUE(w->isModified(answer).ok());
    EXPECT_EQ(0, ERROR_cancel_handler());  // nothing raised in the inner frame
    pt::inject("isModified", 1, pt::Fail::Throw, 11, true);
    w->isModified(answer);
    w->isModified(answer);
    EXPECT_EQ(11, ERROR_cancel_handler());
    EXPECT_EQ(ERROR_no_handler, ERROR_cancel_handler());
    ERROR_set_handler();
    pt::reset();  // a reset closes every frame
    EXPECT_EQ(ERROR_no_handler, ERROR_cancel_handler());
}
