/*
 * Exercises dataset types against the test database: their action mask, ordered tool list, tool
 * data, parent relation and the parent_type property. The tests build tools with savedTool and
 * types with newType, change them through the class methods, and read the result back through the
 * methods or the AE_ calls, so both routes must agree. Failures are judged by the last code in the
 * error store, which is why some tests clear the recorders first. The tests of hierarchy, subtypes
 * and properties are compiled only when AE_EARLIER_BUILD is 0.
 */
#include "ae_fixture.h"
#include "catalogue_support.h"

#include "ae/datasettype.h"
#include "ae/datasettype_itk.h"
#include "ae/operationdesc.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/types_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using aetest::newType;
using aetest::savedTool;

using Tags = std::vector<tag_t>;

class TypeTools : public aetest::Database {
protected:
    // Tool data for `tool`'s operation `op` with one parameter.
    static void addToolData(DatasetType* type, const char* tool, const char* op, const char* parameter) {
        // Both objects are handed on and not deleted here: the description goes to the entry, the
        // entry to the type. A failing ASSERT leaves only this helper, so the calling test carries
        // on after it.
        OperationDesc* od = new OperationDesc(tool);
        ParameterDesc* pd = new ParameterDesc(op);
        ASSERT_EQ(status_t::OK, pd->addParameter(parameter));
        ASSERT_EQ(status_t::OK, od->addOperationDesc(op, pd));
        od->operName(op);
        ASSERT_EQ(status_t::OK, type->addToolData(od));
    }

    // Copies the returned array before giving it back with SM_free. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; with n at 0 and a null array the
    // result is an empty vector.
    static Tags tools(DatasetType* type) {
        int n = 0;
        tag_t* tags = nullptr;
        EXPECT_EQ(status_t::OK, type->listOfTool(&n, &tags));
        Tags out(tags, tags + n);
        SM_free(tags);
        return out;
    }

    // Rebuilds the mask from outside, asking for one code at a time and setting bit n for code n.
    // Registered actions 1 and 3 give 2 | 8 = 10. Only codes 1 to 12 are asked, so bit 0 and bits
    // above 12 never show in the result.
    static int mask(tag_t type) {
        int on = 0, bits = 0;
        for (int code = 1; code <= 12; ++code) {
            EXPECT_EQ(0, AE_ask_datasettype_action(type, static_cast<AE_action_e>(code), &on));
            if (on) bits |= 1 << code;
        }
        return bits;
    }
};

TEST_F(TypeTools, ActionsAreCheckedBeforeTheMaskChanges) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    const int initial = mask(type->tag());
    EXPECT_EQ((1 << 1) | (1 << 3) | (1 << 4) | (1 << 12), initial);

    // One code beyond 12 is enough to refuse the whole call: 9055 is stored and the valid code
    // next to it has no effect either.
    AE_action_e bad[] = {AE_open, static_cast<AE_action_e>(13)};
    EXPECT_EQ(status_t::NOT_OK, type->setActions(1, 2, bad));
    EXPECT_EQ(9055, ERROR_store_ask_last_ifail());
    EXPECT_EQ(initial, mask(type->tag()));

    // Taking away an action that is not registered counts as success and leaves the mask as it
    // was.
    AE_action_e five[] = {AE_saveas};
    EXPECT_EQ(status_t::OK, type->setActions(0, 1, five));
    EXPECT_EQ(initial, mask(type->tag()));

    EXPECT_EQ(status_t::OK, type->initActions(1));
    int on = 0;
    EXPECT_EQ(status_t::OK, type->actionRegistered(AE_send, &on));
    EXPECT_EQ(1, on);
    EXPECT_EQ(status_t::OK, type->actionRegistered(AE_no_action, &on));
    EXPECT_EQ(0, on);
    // Codes outside the mask's 32 bits name no action.
    for (int code : {-1, 32, 40, 1 << 20}) {
        // The preset 7 is neither answer, so reading 0 afterwards shows that the call wrote the
        // output itself.
        on = 7;
        EXPECT_EQ(status_t::OK, type->actionRegistered(static_cast<AE_action_e>(code), &on)) << code;
        EXPECT_EQ(0, on) << code;
    }
    EXPECT_EQ(status_t::OK, type->initActions(0));
    EXPECT_EQ(0, mask(type->tag()));
}

// Action codes outside the table reach the range checks as the ints they
// are (run under the sanitizers: an enum without an int underlying type
// makes such values undefined before any check runs).
TEST_F(TypeTools, CodesOutsideTheTableAreRefusedOrNameNoAction) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->initActions(1));  // every bit but bit 0
    struct Case {
        int code;
        int registered;  // what the mask's bit answers
    };
    // Bit 31 answers 1 although no action has that code, because initActions(1) set it and the
    // question only looks at the bit. The codes -1 and 99 lie outside the 32 bits and answer 0.
    for (Case c : {Case{-1, 0}, Case{31, 1}, Case{99, 0}}) {
        SCOPED_TRACE(c.code);
        AE_action_e code = static_cast<AE_action_e>(c.code);
        int on = 7;
        EXPECT_EQ(0, AE_ask_datasettype_action(type->tag(), code, &on));
        EXPECT_EQ(c.registered, on);
        on = 7;
        EXPECT_EQ(status_t::OK, type->actionRegistered(code, &on));
        EXPECT_EQ(c.registered, on);

        // The valid AE_print comes first, so the refusal has to come from the second code. Code 31
        // is refused here as well, although its bit can be asked for: changing the mask has a
        // narrower range than reading it.
        AE_action_e codes[] = {AE_print, code};
        for (int add : {1, 0}) {
            pt::clear_recorders();
            EXPECT_EQ(status_t::NOT_OK, type->setActions(add, 2, codes));
            EXPECT_EQ(9055, ERROR_store_ask_last_ifail());
            EXPECT_EQ(9055, AE_set_datasettype_actions(type->tag(), add, 2, codes));
        }
        // -2 has every bit set but bit 0, and mask() sees only bits 1 to 12, which leaves 0x1ffe.
        // None of the refused removals may have cleared the AE_print bit.
        EXPECT_EQ(-2 & 0x1ffe, mask(type->tag()));
    }
}

// The default tool is simply the head of the tool list, so choosing a default reorders the list.
// The tools that are passed over keep their order among themselves.
TEST_F(TypeTools, TheDefaultToolMovesToTheHead) {
    Tool* a = savedTool("A");
    Tool* b = savedTool("B");
    Tool* c = savedTool("C");
    Tool* d = savedTool("D");
    // The tool given at creation becomes the first entry, so the list starts as A and the added
    // tools follow it.
    DatasetType* type = newType("Text", a->tag());
    ASSERT_EQ(status_t::OK, type->addTool(b->tag()));
    ASSERT_EQ(status_t::OK, type->addTool(c->tag()));
    ASSERT_EQ(status_t::OK, type->addTool(b->tag()));  // already listed: no change
    EXPECT_EQ((Tags{a->tag(), b->tag(), c->tag()}), tools(type));

    ASSERT_EQ(status_t::OK, type->defaultTool(c->tag()));
    EXPECT_EQ((Tags{c->tag(), a->tag(), b->tag()}), tools(type));
#if AE_EARLIER_BUILD
    // With AE_EARLIER_BUILD set, naming the tool that is already the default is an error, 9039;
    // otherwise it succeeds. The list stays the same in both cases.
    EXPECT_EQ(status_t::NOT_OK, type->defaultTool(c->tag()));
    EXPECT_EQ(9039, ERROR_store_ask_last_ifail());
#else
    ASSERT_EQ(status_t::OK, type->defaultTool(c->tag()));
#endif
    EXPECT_EQ((Tags{c->tag(), a->tag(), b->tag()}), tools(type));
    // D was not in the list before. Making it the default inserts it at the head, and the list
    // grows from three tools to four.
    ASSERT_EQ(status_t::OK, type->defaultTool(d->tag()));
    EXPECT_EQ((Tags{d->tag(), c->tag(), a->tag(), b->tag()}), tools(type));
    EXPECT_EQ(d->tag(), type->defaultToolTag());
    EXPECT_EQ(d, type->defaultTool());
}

TEST_F(TypeTools, RemovingTheDefaultToolDropsItsToolData) {
    Tool* a = savedTool("A");
    Tool* b = savedTool("B");
    DatasetType* type = newType("Text", a->tag());
    ASSERT_EQ(status_t::OK, type->addTool(b->tag()));
    // A has two entries and B one. Both of A's must go with the tool, so a removal that stopped at
    // the first match would leave Print behind.
    addToolData(type, "A", "Open", "-r");
    addToolData(type, "A", "Print", "-p");
    addToolData(type, "B", "Open", "-o");
    tag_t bTag = b->tag();
    ASSERT_EQ(status_t::OK, type->removeTool(a->tag()));
    EXPECT_EQ(bTag, type->defaultToolTag());
    EXPECT_FALSE(type->checkExists("Open", "A"));
    EXPECT_FALSE(type->checkExists("Print", "A"));
    EXPECT_TRUE(type->checkExists("Open", "B"));

    // The caller owns both the collection and the tools in it, so the elements are deleted before
    // the collection itself.
    Collection* openers = type->listOfTool("Open");
    ASSERT_NE(nullptr, openers);
    ASSERT_EQ(1, openers->count());
    EXPECT_STREQ("B", openers->at(0)->name());
    for (EIMObject* e : *openers) delete e;
    delete openers;
    // An operation without any tool gives an empty collection, not a null pointer, and that
    // collection has to be deleted too.
    Collection* none = type->listOfTool("send");
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->count());
    delete none;
    // The form of defaultTool that takes an operation returns a character array the caller must
    // release with delete[].
    char* first = type->defaultTool("Open");
    EXPECT_STREQ("B", first);
    delete[] first;
}

TEST_F(TypeTools, ATypeWithoutToolsHasNoDefault) {
    DatasetType* type = newType("Text");
    // An unrelated entry is put in the store first. The 9167 that follows must become the last
    // code and carry the initial flag in spite of it.
    ERROR_store(3, 1);
    EXPECT_EQ(NULLTAG, type->defaultToolTag());
    EXPECT_EQ(9167, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(pt::errors().back().initial);
    // Starting from 5 shows that the output is set to NULLTAG even though the call returns an
    // error.
    tag_t tool = 5;
    EXPECT_EQ(9167, AE_ask_datasettype_def_tool(type->tag(), &tool));
    EXPECT_EQ(NULLTAG, tool);
}

TEST_F(TypeTools, RenamingAToolRenamesTheToolDataOfEveryTypeThatListsIt) {
    Tool* editor = savedTool("Editor");
    DatasetType* text = newType("Text", editor->tag());
    DatasetType* memo = newType("Memo", editor->tag());
    ASSERT_TRUE(text && memo);
    addToolData(text, "Editor", "Open", "-r");
    addToolData(memo, "Editor", "Print", "-p");
    ASSERT_EQ(status_t::OK, text->save());
    ASSERT_EQ(status_t::OK, memo->save());

    Collection* listing = editor->datasetTypes();
    ASSERT_NE(nullptr, listing);
    EXPECT_EQ(2, listing->count());
    // Only the collection is deleted. Its elements are the types the test still uses below, unlike
    // the tools from listOfTool, which belong to the caller.
    delete listing;

    // Setting the name also rewrites the tool data of both types, in which entries are looked up
    // by tool name. Without that step the Open entry would still answer to "Editor" and not to
    // "Writer".
    ASSERT_STREQ("Writer", editor->name("Writer"));
    EXPECT_TRUE(text->checkExists("Open", "Writer"));
    EXPECT_FALSE(text->checkExists("Open", "Editor"));
    EXPECT_TRUE(memo->checkExists("Print", "Writer"));
    EXPECT_EQ(0, pt::protect_depth());
}

#if !AE_EARLIER_BUILD

TEST_F(TypeTools, ParentAndChildrenFollowTheHierarchy) {
    DatasetType* root = newType("Document");
    DatasetType* child = newType("Letter");
    ASSERT_TRUE(root && child);
    ASSERT_EQ(status_t::OK, root->save());
    ASSERT_EQ(status_t::OK, child->parentType(root->tag()));
    ASSERT_EQ(status_t::OK, child->save());
    EXPECT_EQ(root, child->parentType());
    tag_t parent = NULLTAG;
    EXPECT_EQ(0, AE_ask_datasettype_parent(child->tag(), &parent));
    EXPECT_EQ(root->tag(), parent);
    // parent still holds the root's tag from the call before, so NULLTAG here proves that a type
    // without a parent resets the output.
    EXPECT_EQ(0, AE_ask_datasettype_parent(root->tag(), &parent));
    EXPECT_EQ(NULLTAG, parent);

    int n = 0;
    tag_t* children = nullptr;
    ASSERT_EQ(0, AE_ask_datasettype_children(root->tag(), &n, &children));
    ASSERT_EQ(1, n);
    EXPECT_EQ(child->tag(), children[0]);
    SM_free(children);

    // The platform types follow the same parent relation.
    tag_t childType = NULLTAG, rootType = NULLTAG;
    ASSERT_EQ(0, IXARTYPE_ask_type("Letter", &childType));
    ASSERT_EQ(0, IXARTYPE_ask_type("Document", &rootType));
    IxarType* platform = nullptr;
    ASSERT_EQ(status_t::OK, Tag(childType).object("IxarType", &platform));
    EXPECT_EQ(rootType, platform->parentTypeTag());
}

TEST_F(TypeTools, ASubtypeInheritsEverythingAndIsSaved) {
    Tool* a = savedTool("A");
    Tool* b = savedTool("B");
    DatasetType* parent = newType("Document", a->tag());
    ASSERT_EQ(status_t::OK, parent->addTool(b->tag()));
    ASSERT_EQ(status_t::OK, parent->description("any document"));
    AE_action_e print[] = {AE_print};
    ASSERT_EQ(status_t::OK, parent->setActions(1, 1, print));
    ASSERT_EQ(status_t::OK, parent->addReference("Text", "*.txt", 4096));
    ASSERT_EQ(status_t::OK, parent->addReference("Image", "*", 8192));
    addToolData(parent, "A", "Open", "-r");
    ASSERT_EQ(status_t::OK, parent->save());

    // Journalling covers just the subtype call, so its routine_start must be the first line. The
    // lines are copied before journalling is switched off again.
    pt::set_journalling(true);
    tag_t created = NULLTAG;
    ASSERT_EQ(0, AE_add_datasettype_subtype(parent->tag(), "Letter", &created));
    ASSERT_NE(NULLTAG, created);
    std::vector<std::string> lines = pt::journal_lines();
    pt::set_journalling(false);
    DatasetType* child = nullptr;
    ASSERT_EQ(status_t::OK, Tag(created).object("DatasetType", &child));
    // The subtype is already saved when the call returns; the caller gets its tag and need not
    // save it.
    EXPECT_FALSE(child->isNew());
    EXPECT_STREQ("any document", child->description());
    EXPECT_EQ(parent, child->parentType());
    EXPECT_EQ((Tags{a->tag(), b->tag()}), tools(child));
    EXPECT_EQ(mask(parent->tag()), mask(child->tag()));
    OrderedCollection* refs = child->referenceTypes();
    ASSERT_NE(nullptr, refs);
    ASSERT_EQ(2, refs->count());
    EXPECT_STREQ("Text", refs->at(0)->name());
    EXPECT_STREQ("Image", refs->at(1)->name());
    for (EIMObject* e : *refs) delete e;
    delete refs;
    EXPECT_TRUE(child->checkExists("Open", "A"));

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("routine_start AE_add_datasettype_subtype", lines.front());
    bool inner = false;
    for (const std::string& l : lines)
        if (l == "routine_start DatasetType::addSubType") inner = true;
    EXPECT_TRUE(inner) << "the class operation journals under module 34";
    // The output tag is journalled near the end of the outer routine, third from last, with two
    // more lines after it.
    EXPECT_EQ("tag_out new_dstype_tag " + std::to_string(created), lines[lines.size() - 3]);
}

TEST_F(TypeTools, TheParentTypePropertyIsServedThroughItsMethods) {
    pt::set_bmf(false);
    IxarType* ownType = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("DatasetType", "DatasetType", &ownType, false));
    IxarType* other = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("Catalogue", "DatasetType", &other, false));
    // Each type raises the message once, and the registrations are expected in that same order.
    ASSERT_EQ(0, pt::raise_init_intl_props(ownType->tag()));
    ASSERT_EQ(0, pt::raise_init_intl_props(other->tag()));
    std::vector<pt::MapCall> registrations;
    for (const pt::MapCall& c : pt::map_calls())
        if (c.call == "PROPUTILS_register_prop_methods") registrations.push_back(c);
    ASSERT_EQ(2u, registrations.size());
    EXPECT_EQ("DatasetType", registrations[0].className);
    EXPECT_FALSE(registrations[0].flag);  // false only for the type "DatasetType"
    EXPECT_EQ(1, registrations[0].rows);
    EXPECT_EQ(std::vector<std::string>{"parent_type"}, registrations[0].properties);
    EXPECT_TRUE(registrations[1].flag);

    DatasetType* root = newType("Document");
    DatasetType* child = newType("Letter");
    ASSERT_EQ(status_t::OK, root->save());
    pt::set_journalling(true);
    const tag_t property = 1;
    // Setting passes the tag itself, while asking passes the address where the tag is to be
    // stored.
    EXPECT_EQ(0, pt::raise_prop_message(child->tag(), "parent_type", "PROP_set_value_tag", property, root->tag()));
    tag_t asked = 5;
    EXPECT_EQ(0, pt::raise_prop_message(child->tag(), "parent_type", "PROP_ask_value_tag", property, &asked));
    EXPECT_EQ(root->tag(), asked);
    std::vector<std::string> lines = pt::journal_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("routine_start DatasetType__set_parent_type", lines.front());
    EXPECT_EQ("tag_out parent_type " + std::to_string(root->tag()), lines[lines.size() - 3]);

    // Journalling as a whole stays on and only module 34 is switched off. The journal is cleared
    // afterwards, so a DatasetType__ line found below could come only from the last question.
    pt::set_journal_module(34, false);
    pt::clear_journal();
    EXPECT_EQ(0, pt::raise_prop_message(child->tag(), "parent_type", "PROP_ask_value_tag", property, &asked));
    for (const std::string& l : pt::journal_lines()) EXPECT_EQ(std::string::npos, l.find("DatasetType__")) << l;
}

TEST_F(TypeTools, WithTheMapsThePropertyMapIsHandedOverOnce) {
    pt::set_bmf(true);
    IxarType* a = nullptr;
    IxarType* b = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("DatasetType", "DatasetType", &a, false));
    ASSERT_EQ(status_t::OK, IxarType::create("Catalogue", "DatasetType", &b, false));
    ASSERT_EQ(0, pt::raise_init_intl_props(a->tag()));
    ASSERT_EQ(0, pt::raise_init_intl_props(b->tag()));
    // Two types raise the message, yet the map for DatasetType may be handed over once only;
    // is_prop_message_initialized is set by then.
    int handed = 0;
    for (const pt::MapCall& c : pt::map_calls())
        if (c.call == "addMethodPropMapEntries" && c.className == "DatasetType") ++handed;
    EXPECT_EQ(1, handed);
    EXPECT_TRUE(DatasetType::is_prop_message_initialized);
}

TEST_F(TypeTools, ASubtypeNeedsANameAndADatasetTypeParent) {
    DatasetType* parent = newType("Document");
    ASSERT_EQ(status_t::OK, parent->save());
    tag_t created = NULLTAG;
    for (const char* name : {"", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(26003, AE_add_datasettype_subtype(parent->tag(), name, &created));
        EXPECT_EQ(NULLTAG, created);
    }
    // A tag of another class is refused as a parent with the same 26003 as an empty or null name.
    Tool* tool = savedTool("A");
    EXPECT_EQ(26003, AE_add_datasettype_subtype(tool->tag(), "Letter", &created));
    tag_t found = NULLTAG;
    // Looking up an unknown name is no error: the call returns 0 and NULLTAG. Here that shows the
    // refused call left no type "Letter" behind.
    EXPECT_EQ(0, AE_find_datasettype("Letter", &found));
    EXPECT_EQ(NULLTAG, found);
}

#endif

}  // namespace
