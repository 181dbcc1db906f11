/*
 * Calls the toolkit's C entry points for dataset types and tools against a test database and
 * checks what a caller sees: return code, output arguments and journal records. The fixture's
 * helpers create and save objects first, so that extents and tags lead to them. Failures are
 * injected by function name before the call under test. Journalling has to be switched on after
 * the setup, since the journal is compared as a whole.
 */
#include "ae_fixture.h"

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/tool.h"
#include "ae/tool_itk.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class ToolkitFrame : public aetest::Database {
protected:
    // A new object of a library class, saved so that extents see it.
    tag_t savedObject(POMObject* (*factory)()) {
        POMObject* o = factory();
        EXPECT_NE(nullptr, o);
        EXPECT_EQ(status_t::OK, o->create());
        EXPECT_EQ(status_t::OK, o->save());
        return o->tag();
    }

    tag_t savedType(const char* name) {
        DatasetType* type = nullptr;
        EXPECT_EQ(status_t::OK, DatasetType::createInstance(name, NULLTAG, &type));
        // EXPECT_EQ doesn't end the function, so a failed creation is caught here before the
        // pointer is used.
        if (!type) return NULLTAG;
        EXPECT_EQ(status_t::OK, type->save());
        return type->tag();
    }
};

TEST_F(ToolkitFrame, ModuleEntryPointsJournalOnlyTheirReturnValue) {
    pt::set_journalling(true);
    EXPECT_EQ(0, AE_init_module());
    EXPECT_EQ(0, AE_exit_module());
    EXPECT_EQ((Lines{"routine_start AE_init_module", "routine_call", "return_value 0", "routine_end",
                     "routine_start AE_exit_module", "routine_call", "return_value 0", "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolkitFrame, InitModuleLoadsTheExtentOnceAndRetriesAfterAFailure) {
    // Only the first load fails. Three init calls then make two loads: the failed one and its
    // retry. The third finds the extent already loaded, so a failure must not be remembered as
    // done.
    pt::inject("POM_load_class_extent", 1, pt::Fail::Code, 515408);
    pt::set_journalling(true);
    EXPECT_EQ(515408, AE_init_module());
    EXPECT_EQ((Lines{"routine_start AE_init_module", "routine_call", "return_value 515408", "routine_end"}),
              pt::journal_lines());
    EXPECT_EQ(0, AE_init_module());
    EXPECT_EQ(0, AE_init_module());
    EXPECT_EQ(2, pt::calls("POM_load_class_extent"));
}

TEST_F(ToolkitFrame, InitModuleBringsEveryDatasetTypeIntoTheCache) {
    tag_t t1 = savedType("One");
    tag_t t2 = savedType("Two");
    for (tag_t t : {t1, t2}) {
        POMObject* o = nullptr;
        ASSERT_EQ(status_t::OK, Tag(t).object(&o));
        ASSERT_EQ(status_t::OK, o->refresh(0, 0));  // a locked object would stay cached
        ASSERT_EQ(status_t::OK, Tag(t).unload());
    }
    // Proves that the unloading worked; otherwise the checks after AE_init_module would pass
    // without it doing anything.
    EXPECT_FALSE(Tag(t1).isLoaded());
    long blocks = pt::live_blocks();
    EXPECT_EQ(0, AE_init_module());
    EXPECT_TRUE(Tag(t1).isLoaded());
    EXPECT_TRUE(Tag(t2).isLoaded());
    EXPECT_EQ(blocks, pt::live_blocks());  // the tag array was freed
}

TEST_F(ToolkitFrame, AWrongClassLeavesTheNameEmptyAndJournalsTheCode) {
    tag_t tool = savedObject(Tool::constructor);
    pt::set_journalling(true);
    // Filled beforehand so that an empty string at the end shows that the failed call cleared the
    // buffer.
    char name[33] = "stale";
    int rc = AE_ask_datasettype_name(tool, name);
    EXPECT_NE(0, rc);
    EXPECT_EQ(ERROR_store_ask_last_ifail(), rc);
    EXPECT_STREQ("", name);
    EXPECT_EQ((Lines{"routine_start AE_ask_datasettype_name", "tag_in " + std::to_string(tool), "routine_call",
                     "string_out datasettype_name", "return_value " + std::to_string(rc), "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolkitFrame, ANamedTypeCopiesItsName) {
    tag_t type = savedType("Text");
    char name[33] = "";
    EXPECT_EQ(0, AE_ask_datasettype_name(type, name));
    EXPECT_STREQ("Text", name);
}

TEST_F(ToolkitFrame, WithJournallingOffNothingIsRecorded) {
    tag_t type = savedType("Text");
    pt::set_journalling(false);
    char name[33];
    AE_ask_datasettype_name(type, name);
    int n = 0;
    tag_t* tags = nullptr;
    EXPECT_EQ(0, AE_tool_extent(&n, &tags));
    EXPECT_EQ(0, AE_exit_module());
    EXPECT_TRUE(pt::journal().empty());
}

TEST_F(ToolkitFrame, ExtentAnnouncesItsOutputsAndRecordsTheResultFirst) {
    tag_t a = savedObject(Tool::constructor);
    tag_t b = savedObject(Tool::constructor);
    pt::set_journalling(true);
    int n = -1;
    tag_t* tags = nullptr;
    ASSERT_EQ(0, AE_tool_extent(&n, &tags));
    ASSERT_EQ(2, n);
    EXPECT_EQ(a, tags[0]);
    EXPECT_EQ(b, tags[1]);
    SM_free(tags);
    // The extent routines keep a record order of their own: the output names come before the call,
    // and the return value comes before the output values. In AE_ask_datasettype_name the output
    // precedes the return value.
    EXPECT_EQ((Lines{"routine_start AE_tool_extent", "output_argument n_instances", "output_argument instances",
                     "routine_call", "return_value 0", "integer_out n_instances 2",
                     "tag_array_out instances 2 " + std::to_string(a) + " " + std::to_string(b), "routine_end"}),
              pt::journal_lines());
}

TEST_F(ToolkitFrame, AFailedExtentClearsTheOutputsAndReturnsTheStoredCode) {
    pt::inject("POMObject::extent", 1, pt::Fail::Code, 515408);
    int n = 7;
    // Gives the outputs values other than 0 and null, so that the checks prove that the failure
    // resets them. The address of a local must never reach SM_free.
    tag_t dummy = 1;
    tag_t* tags = &dummy;
    EXPECT_EQ(515408, AE_tool_extent(&n, &tags));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, tags);
}

}  // namespace
