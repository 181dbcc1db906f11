/*
 * Checks the toolkit functions for dataset types through their C interface, where a result code is
 * returned and values come back through output pointers. Types are created by tag, then saved
 * through the object behind the tag, and read back with the asking functions. Arrays handed out by
 * the toolkit belong to the caller, so the tests free every string and then the array. Several
 * outputs are preset to odd values, which lets a test tell a written output from one left alone.
 */
#include "ae_fixture.h"

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/referencedesc.h"
#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

class TypeToolkit : public aetest::Database {
protected:
    // Creates the type through the toolkit, then turns the tag into its object, because the save
    // is done on the object. A failure is recorded without stopping the test, so the returned tag
    // may be NULLTAG.
    tag_t savedType(const char* name) {
        tag_t type = NULLTAG;
        EXPECT_EQ(0, AE_create_datasettype(NULLTAG, name, "a type", &type)) << name;
        DatasetType* t = nullptr;
        EXPECT_EQ(status_t::OK, Tag(type).object("DatasetType", &t));
        if (t) {
            EXPECT_EQ(status_t::OK, t->save());
        }
        return type;
    }

    // Joins each template with its format, as in "*.txt TEXT", in the order the toolkit answers. A
    // name without declarations gives count 0 and so an empty list.
    static Strings declarations(tag_t type, const char* name) {
        int n = 0;
        char** templates = nullptr;
        char** formats = nullptr;
        EXPECT_EQ(0, AE_ask_datasettype_file_refs(type, name, &n, &templates, &formats));
        Strings out;
        for (int i = 0; i < n; ++i) {
            out.push_back(std::string(templates[i]) + " " + formats[i]);
            SM_free(templates[i]);
            SM_free(formats[i]);
        }
        SM_free(templates);
        SM_free(formats);
        return out;
    }
};

TEST_F(TypeToolkit, CreateWritesTheTagOnlyWhenTheDescriptionIsSetToo) {
    tag_t type = 7;
    ASSERT_EQ(0, AE_create_datasettype(NULLTAG, "Text", "plain text", &type));
    ASSERT_NE(NULLTAG, type);
    char desc[241];
    ASSERT_EQ(0, AE_ask_datasettype_desc(type, desc));
    EXPECT_STREQ("plain text", desc);

    // The 241 characters are one more than the buffer above can hold beside its terminator. The
    // preset 7 must be overwritten with NULLTAG when the description is refused.
    std::string tooLong(241, 'x');
    tag_t second = 7;
    EXPECT_NE(0, AE_create_datasettype(NULLTAG, "Memo", tooLong.c_str(), &second));
    EXPECT_EQ(NULLTAG, second);
}

TEST_F(TypeToolkit, FormatNamesOfTheToolkit) {
    tag_t type = savedType("Text");
    // Mixed case is the descriptor file's spelling, not the toolkit's.
    EXPECT_EQ(9086, AE_add_datasettype_file_ref(type, "Obj", "*", "Object"));
    EXPECT_EQ(0, ERROR_store_count()) << "the refusal is returned, not stored";
    EXPECT_TRUE(declarations(type, "Obj").empty());
    EXPECT_EQ(0, AE_add_datasettype_file_ref(type, "Obj", "*", "OBJECT"));
    // The format given as OBJECT reads back as "Object", the very spelling that the add function
    // refused.
    EXPECT_EQ(Strings{"* Object"}, declarations(type, "Obj"));

    EXPECT_EQ(0, AE_add_datasettype_file_ref(type, "Txt", "*.txt", "TEXT"));
    EXPECT_EQ(0, AE_remove_datasettype_file_ref(type, "Txt", "*.txt", "text"));  // any other text is TEXT
    EXPECT_TRUE(declarations(type, "Txt").empty());

    EXPECT_EQ(0, AE_add_datasettype_ref(type, "Plain"));
    EXPECT_EQ(Strings{"* TEXT"}, declarations(type, "Plain"));
    EXPECT_EQ(0, AE_remove_datasettype_ref(type, "Plain"));
    EXPECT_TRUE(declarations(type, "Plain").empty());
}

TEST_F(TypeToolkit, ANameDeclaredTwiceAnswersBothInOrder) {
    tag_t type = savedType("Text");
    ASSERT_EQ(0, AE_add_datasettype_file_ref(type, "Doc", "*.txt", "TEXT"));
    ASSERT_EQ(0, AE_add_datasettype_file_ref(type, "Doc", "*.bin", "BINARY"));
    // The parentheses around the braced list keep its comma from splitting the macro's arguments.
    EXPECT_EQ((Strings{"*.txt TEXT", "*.bin BINARY"}), declarations(type, "Doc"));
    EXPECT_TRUE(declarations(type, "None").empty());

    int n = 0;
    char** names = nullptr;
    ASSERT_EQ(0, AE_ask_datasettype_refs(type, &n, &names));
    // The list has one item per declaration, so "Doc" with two templates counts twice.
    ASSERT_EQ(2, n);
    EXPECT_STREQ("Doc", names[0]);
    for (int i = 0; i < n; ++i) SM_free(names[i]);
    SM_free(names);
}

TEST_F(TypeToolkit, AFailedGrowthLeavesTheOutputsClearedAndFreesWhatWasBuilt) {
    tag_t type = savedType("Text");
    ASSERT_EQ(0, AE_add_datasettype_file_ref(type, "Doc", "*.txt", "TEXT"));
    ASSERT_EQ(0, AE_add_datasettype_file_ref(type, "Doc", "*.bin", "BINARY"));
    // Taken after the declarations are stored, so the later comparison covers just the blocks of
    // the failing query.
    long blocks = pt::live_blocks();
    // Each entry grows two arrays: calls 1 and 2 serve "*.txt", and call 3 fails with one finished
    // pair in hand that has to be freed.
    pt::inject("SM_realloc_persistent", 3, pt::Fail::Code);  // the second entry's first array
    int n = -1;
    char** templates = reinterpret_cast<char**>(1);
    char** formats = reinterpret_cast<char**>(1);
    EXPECT_EQ(1023, AE_ask_datasettype_file_refs(type, "Doc", &n, &templates, &formats));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, templates);
    EXPECT_EQ(nullptr, formats);
    EXPECT_EQ(blocks, pt::live_blocks());
}

TEST_F(TypeToolkit, FindAndExtent) {
    tag_t found = 9;
    EXPECT_EQ(0, AE_find_datasettype("Nothing", &found));
    EXPECT_EQ(NULLTAG, found);
    // An unknown name is no failure and gives 0 with NULLTAG, but a query that cannot run is
    // reported as 9038.
    pt::inject("Enquiry::execute", 1, pt::Fail::Code, 515408);
    EXPECT_EQ(9038, AE_find_datasettype("Nothing", &found));

    tag_t root = savedType("Dataset");
    int n = -1;
    tag_t* types = nullptr;
    ASSERT_EQ(0, AE_datasettype_extent(&n, &types));
#if AE_EARLIER_BUILD
    ASSERT_EQ(1, n);  // the earlier build lists the root type too
    EXPECT_EQ(root, types[0]);
#else
    EXPECT_EQ(0, n);  // only the root type: none
    (void)root;
#endif
    SM_free(types);
    tag_t text = savedType("Text");
    ASSERT_EQ(0, AE_datasettype_extent(&n, &types));
    ASSERT_GE(n, 1);
    // The new type is looked for at the end, which holds whether or not the root type is listed
    // before it.
    EXPECT_EQ(text, types[n - 1]);
    SM_free(types);
}

TEST_F(TypeToolkit, RenamingThroughTheToolkit) {
    tag_t type = savedType("Text");
    ASSERT_EQ(0, AE_set_datasettype_name(type, "Prose"));
    char name[33];
    ASSERT_EQ(0, AE_ask_datasettype_name(type, name));
    EXPECT_STREQ("Prose", name);
    savedType("Other");
    EXPECT_EQ(9093, AE_set_datasettype_name(type, "Other"));
}

TEST_F(TypeToolkit, ToolsThroughTheToolkit) {
    Tool* a = nullptr;
    Tool* b = nullptr;
    ASSERT_EQ(status_t::OK, Tool::createInstance("a", "A", "1", "", &a));
    ASSERT_EQ(status_t::OK, Tool::createInstance("b", "B", "1", "", &b));
    tag_t type = savedType("Text");
    ASSERT_EQ(0, AE_add_datasettype_tool(type, a->tag()));
    ASSERT_EQ(0, AE_add_datasettype_tool(type, b->tag()));
    ASSERT_EQ(0, AE_set_datasettype_def_tool(type, b->tag()));
    tag_t def = NULLTAG;
    ASSERT_EQ(0, AE_ask_datasettype_def_tool(type, &def));
    EXPECT_EQ(b->tag(), def);
    // Taking away the default tool makes the remaining tool the default.
    ASSERT_EQ(0, AE_remove_datasettype_tool(type, b->tag()));
    ASSERT_EQ(0, AE_ask_datasettype_def_tool(type, &def));
    EXPECT_EQ(a->tag(), def);
    EXPECT_EQ(0, AE_init_datasettype_actions(type, 1));
    int on = 0;
    EXPECT_EQ(0, AE_ask_datasettype_action(type, AE_purge, &on));
    EXPECT_EQ(1, on);
}

}  // namespace
