/*
 * Exercises the registration of message handlers and their dispatch to typed objects. A test
 * registers a handler under a type name and a message name, maps tags to type names, then executes
 * the message and checks what the handler saw. Dispatch walks the type names of the tag from the
 * nearest to the more general, runs pre-actions, handler and post-actions, and stops at the first
 * failure. Handlers read their arguments in order through a cursor, so the reads must follow the
 * message's declared argument order. Property methods, registered singly or from tables, follow
 * the same type lookup with a property name added.
 */
#include "platform/error_store.h"
#include "platform/messages.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { pt::reset(); }
};

int messageId(const char* name) {
    int id = 0;
    // EXPECT is used because the fatal ASSERT macros need a function returning void. After a
    // failure the caller carries on with whatever id was left, initially 0.
    EXPECT_EQ(0, METHOD_get_message_id(name, &id)) << name;
    return id;
}

// What the handlers below saw, in order.
std::vector<std::string> seen;

// Serves as handler and as action alike: the registration's user_data labels the entry, and
// "handler" stands in when it is null. The two reads rely on a tag followed by an integer. For a
// message that declares just the tag, the second read yields 0.
int recordSave(METHOD_message_t* msg, METHOD_args_t args) {
    tag_t t = args.tag();
    int isNew = args.integer();
    seen.push_back(std::string(static_cast<const char*>(msg->user_data ? msg->user_data : "handler")) + " " +
                   std::to_string(t) + " " + std::to_string(isNew));
    return 0;
}

// The save handler writes version 0's tag into the first argument.
int saveWritesFirstArgument(METHOD_message_t* msg, METHOD_args_t args) {
    // The arguments are passed by value, so the reads in recordSave advance its own cursor. The
    // values themselves are shared, which is why the write at index 0 below reaches the
    // post-actions.
    recordSave(msg, args);
    args.setTag(0, 77);
    return 0;
}

int fails9139(METHOD_message_t*, METHOD_args_t) {
    seen.push_back("fails");
    return 9139;
}

TEST_F(MessagesTest, RegisteringTwiceStores36003AndKeepsTheFirstMethod) {
    METHOD_id_t first{0}, second{0};
    EXPECT_EQ(0, METHOD_register_method("DatasetType", "IXARTYPE_init_intl_props", recordSave, nullptr, &first));
    EXPECT_NE(0, first.id);
    EXPECT_EQ(0, ERROR_store_count());
    // A duplicate is refused with an error, but the output id is still filled with that of the
    // first registration, so the caller can go on using it.
    EXPECT_EQ(36003, METHOD_register_method("DatasetType", "IXARTYPE_init_intl_props", fails9139, nullptr, &second));
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(36003, ERROR_store_ask_last_ifail());
    // Another type, or another message, is a registration of its own.
    EXPECT_EQ(0, METHOD_register_method("Dataset", "IXARTYPE_init_intl_props", recordSave, nullptr, &second));
    EXPECT_NE(first.id, second.id);
    auto regs = pt::method_registrations();
    // The refused duplicate is listed too, with its result code, so the three attempts give three
    // entries.
    ASSERT_EQ(3u, regs.size());
    EXPECT_EQ(36003, regs[1].result);
    EXPECT_EQ("Dataset", regs[2].type);
    // A null handler is rejected with 36005, a code of its own, even though this type and message
    // were not registered before.
    EXPECT_EQ(36005, METHOD_register_method("Dataset", "AE_save_dataset", nullptr, nullptr, &second));
}

TEST_F(MessagesTest, FailureInjectedAtOneNamedMessageLeavesTheOthers) {
    pt::fail_registration_at("AE_delete_dataset", 515001);
    const char* messages[] = {"AE_create_dataset", "AE_save_dataset", "AE_delete_dataset", "AE_import_file"};
    std::vector<int> results;
    for (const char* m : messages) {
        METHOD_id_t id;
        results.push_back(METHOD_register_method("Dataset", m, recordSave, nullptr, &id));
    }
    EXPECT_EQ((std::vector<int>{0, 0, 515001, 0}), results);
    EXPECT_EQ(515001, ERROR_store_ask_last_ifail());
    // By count: the third registration of any message fails.
    pt::reset();
    // The count runs over calls and ignores the message name, so the third of the four
    // registrations fails and the fourth works again.
    pt::inject("METHOD_register_method", 3, pt::Fail::Code, 36010);
    results.clear();
    for (const char* m : messages) {
        METHOD_id_t id;
        results.push_back(METHOD_register_method("Dataset", m, recordSave, nullptr, &id));
    }
    EXPECT_EQ((std::vector<int>{0, 0, 36010, 0}), results);
}

TEST_F(MessagesTest, MessageIdentifiersOfKnownAndUnknownMessages) {
    int a = messageId("AE_save_dataset");
    EXPECT_NE(0, a);
    EXPECT_EQ(a, messageId("AE_save_dataset"));
    EXPECT_NE(a, messageId("WSO_copy"));
    // Starts out nonzero so that the check below proves that a failed lookup clears the output.
    int id = 5;
    EXPECT_EQ(36001, METHOD_get_message_id("no_such_message", &id));
    EXPECT_EQ(0, id);
    EXPECT_EQ(36001, ERROR_store_ask_last_ifail());
    EXPECT_EQ("no_such_message", pt::errors().back().texts.at(0));
    // A message becomes known when a handler is registered for it.
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "my_message", recordSave, nullptr, &m));
    EXPECT_EQ(0, METHOD_get_message_id("my_message", &id));
    EXPECT_NE(0, id);
    // Appending the message name to the function name narrows the injection to lookups of that one
    // message.
    pt::inject("METHOD_get_message_id:set_class_name", 1, pt::Fail::Code, 36020);
    EXPECT_EQ(36020, METHOD_get_message_id("set_class_name", &id));
}

// Adds the common ground for dispatch: tag 5 is a MyDatasetType under Dataset, tag 6 a plain
// Dataset, and a save handler is registered for Dataset. The base SetUp has to run first, because
// its reset would wipe the types and the handler. Tests that call messageId after this find
// AE_save_dataset already served by saveWritesFirstArgument.
class DispatchTest : public MessagesTest {
protected:
    void SetUp() override {
        MessagesTest::SetUp();
        // This global outlives a test, so entries from an earlier one would break the exact
        // comparisons.
        seen.clear();
        // Names run from the object's own type to its ancestors, and lookup follows that order.
        pt::set_message_types(5, {"MyDatasetType", "Dataset"});
        pt::set_message_types(6, {"Dataset"});
        ASSERT_EQ(0, METHOD_register_method("Dataset", "AE_save_dataset", saveWritesFirstArgument, nullptr, &save_));
        save_id_ = messageId("AE_save_dataset");
    }
    METHOD_id_t save_{0};
    int save_id_ = 0;
};

TEST_F(DispatchTest, HandlerWriteBackIsSeenByThePostActions) {
    static char pre[] = "pre", post[] = "post";
    ASSERT_EQ(0, METHOD_add_action(save_, METHOD_pre_action, recordSave, pre));
    ASSERT_EQ(0, METHOD_add_action(save_, METHOD_post_action, recordSave, post));
    EXPECT_EQ(0, METHOD_execute(6, save_id_, 6u, 1));
    // The pre-action and the handler's own record show the passed tag 6. The handler then
    // overwrites argument 0 with 77, which the post-action reads.
    EXPECT_EQ((std::vector<std::string>{"pre 6 1", "handler 6 1", "post 77 1"}), seen);
}

// The failing code is returned unchanged to the caller. A failing handler keeps the post-action
// from running, and a failing pre-action keeps the handler from running.
TEST_F(DispatchTest, FirstFailureEndsTheDispatch) {
    METHOD_id_t del;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "AE_delete_dataset", fails9139, nullptr, &del));
    ASSERT_EQ(0, METHOD_add_action(del, METHOD_post_action, recordSave, nullptr));
    EXPECT_EQ(9139, METHOD_execute(6, messageId("AE_delete_dataset"), 6u));
    EXPECT_EQ((std::vector<std::string>{"fails"}), seen);  // no post-action

    seen.clear();
    ASSERT_EQ(0, METHOD_add_action(save_, METHOD_pre_action, fails9139, nullptr));
    EXPECT_EQ(9139, METHOD_execute(6, save_id_, 6u, 0));
    EXPECT_EQ((std::vector<std::string>{"fails"}), seen);  // no handler
    // Adding an action needs a method id handed out by a registration; an unknown one gives 36006.
    EXPECT_EQ(36006, METHOD_add_action(METHOD_id_t{999}, METHOD_pre_action, recordSave, nullptr));
}

TEST_F(DispatchTest, SubtypesInheritAndTheNearestTypeServes) {
    // MyDatasetType has no save handler yet, so the lookup moves on to Dataset.
    EXPECT_EQ(0, METHOD_execute(5, save_id_, 5u, 0));
    EXPECT_EQ((std::vector<std::string>{"handler 5 0"}), seen);
    seen.clear();
    static char mine[] = "mine";
    METHOD_id_t own;
    ASSERT_EQ(0, METHOD_register_method("MyDatasetType", "AE_save_dataset", recordSave, mine, &own));
    EXPECT_EQ(0, METHOD_execute(5, save_id_, 5u, 0));
    EXPECT_EQ(0, METHOD_execute(6, save_id_, 6u, 0));
    // Once the subtype has its own handler it replaces the inherited one: tag 5 yields a single
    // "mine" entry, with no extra "handler" entry. Tag 6 is unaffected.
    EXPECT_EQ((std::vector<std::string>{"mine 5 0", "handler 6 0"}), seen);
}

TEST_F(DispatchTest, FailuresOfTheDispatchItself) {
    struct Case {
        const char* what;
        int rc;
    };
    // A braced list evaluates its elements from left to right, so the null type tag is the last
    // dispatch made, and its 36004 is the last stored error checked below.
    std::vector<Case> results = {
        {"unknown message id", METHOD_execute(6, 9999, 6u)},
        {"unknown type", METHOD_execute(8, save_id_, 8u, 0)},
        {"null object", METHOD_execute(NULLTAG, save_id_, 0u, 0)},
        {"no handler", METHOD_execute(6, messageId("WSO_copy"), 6u, "n", nullptr)},
        {"null type tag", METHOD_execute_using(0, NULLTAG, save_id_, 6u, 0)},
    };
    std::vector<int> expected = {36001, 36004, 36004, 36002, 36004};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(expected[i], results[i].rc) << results[i].what;
    }
    EXPECT_EQ(36004, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(seen.empty());
    // Limited to tag 6 and to the first matching call, so the same dispatch fails once and then
    // succeeds.
    pt::inject("METHOD_execute", 1, pt::Fail::Code, 26003, false, 6);
    EXPECT_EQ(26003, METHOD_execute(6, save_id_, 6u, 0));
    EXPECT_EQ(0, METHOD_execute(6, save_id_, 6u, 0));
}

struct CreateArgs {
    tag_t type;
    std::string name, description, id, revision;
    tag_t dataset;
    tag_t objectTag, typeTag;
    std::string typeName;
};
CreateArgs created;

// Copies the arguments into a global for the test to inspect, since a handler returns just a code.
// The reads must keep the order type, name, description, id, revision, dataset.
int createHandler(METHOD_message_t* msg, METHOD_args_t args) {
    created.type = args.tag();
    created.name = args.text();
    created.description = args.text() ? "set" : "null";
    created.id = args.text();
    created.revision = args.text();
    created.dataset = args.tag();
    created.objectTag = msg->object_tag;
    created.typeTag = msg->type_tag;
    created.typeName = msg->type_name;
    // The left operand makes a seventh read before the position is checked. That read must give
    // NULLTAG and leave the position at 6, otherwise the handler returns 1 and the dispatch
    // reports it.
    return args.tag() == NULLTAG && args.position() == 6 ? 0 : 1;  // reading past the end answers 0
}

TEST_F(DispatchTest, ExecuteUsingFindsTheHandlerThroughTheTypeAndReadsEveryArgument) {
    pt::set_message_types(40, {"Text", "Dataset"});
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "AE_create_dataset", createHandler, nullptr, &m));
    // The object tag is 0, so the handler is found through type tag 40 alone.
    EXPECT_EQ(0, METHOD_execute_using(0, 40, messageId("AE_create_dataset"), 40u, "doc", "d", "id1", "A", 41u));
    EXPECT_EQ(40u, created.type);
    EXPECT_EQ("doc", created.name);
    EXPECT_EQ("id1", created.id);
    EXPECT_EQ("A", created.revision);
    EXPECT_EQ(41u, created.dataset);
    EXPECT_EQ(NULLTAG, created.objectTag);
    EXPECT_EQ(40u, created.typeTag);
    // The handler sees the name of the type it was registered on, not "Text", the nearest name of
    // tag 40.
    EXPECT_EQ("Dataset", created.typeName);
}

struct ImportArgs {
    tag_t t;
    std::string ref;
    int refType;
    std::string path, file;
    int fileType;
};
ImportArgs imported;

int importHandler(METHOD_message_t*, METHOD_args_t args) {
    // Braces guarantee evaluation from left to right, which the cursor reads depend on. The same
    // calls as arguments of an ordinary function would have no fixed order.
    imported = {args.tag(), args.text(), args.integer(), args.text(), args.text(), args.integer()};
    return 0;
}

TEST_F(DispatchTest, MixedArgumentKindsAndDeclaredMessages) {
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "AE_import_file", importHandler, nullptr, &m));
    // The declared message tells how to read the variable arguments, so their C++ types must match
    // it: here a tag, a string, an integer, two strings and an integer.
    EXPECT_EQ(0, METHOD_execute(6, messageId("AE_import_file"), 6u, "Text", -2, "/tmp/a b", "a.txt", 8192));
    EXPECT_EQ(6u, imported.t);
    EXPECT_EQ("Text", imported.ref);
    EXPECT_EQ(-2, imported.refType);
    EXPECT_EQ("/tmp/a b", imported.path);
    EXPECT_EQ("a.txt", imported.file);
    EXPECT_EQ(8192, imported.fileType);

    // A message declared by the caller is read as declared.
    EXPECT_EQ(36001, METHOD_declare_message("my_import", "tsx"));
    ASSERT_EQ(0, METHOD_declare_message("my_import", "tsissi"));
    ASSERT_EQ(0, METHOD_register_method("Dataset", "my_import", importHandler, nullptr, &m));
    EXPECT_EQ(0, METHOD_execute(6, messageId("my_import"), 7u, "R", 3, "p", "f", 4096));
    EXPECT_EQ(7u, imported.t);
    EXPECT_EQ(4096, imported.fileType);
}

// The first two reads are there to move the cursor, so that the pointer read takes the third
// argument.
int copyHandler(METHOD_message_t*, METHOD_args_t args) {
    args.tag();
    args.text();
    *args.pointerTo<tag_t>() = 99;
    return 0;
}

TEST_F(DispatchTest, HandlerWritesThroughAnOutputPointer) {
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "WSO_copy", copyHandler, nullptr, &m));
    tag_t out = NULLTAG;
    EXPECT_EQ(0, METHOD_execute(6, messageId("WSO_copy"), 6u, "copy", &out));
    EXPECT_EQ(99u, out);
}

// Gives different names for the same tag depending on whether it is asked about as a type or as an
// object. That lets a test tell the two lookups apart. An empty list means the tag is unknown
// here.
std::vector<std::string> resolverAnswer(tag_t tag, bool isType) {
    if (tag == 300) return isType ? std::vector<std::string>{"Resolved"} : std::vector<std::string>{"Other"};
    return {};
}

TEST_F(DispatchTest, TheResolverAnswersTagsWithoutATestOverride) {
    pt::set_message_type_resolver(resolverAnswer);
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Resolved", "AE_save_dataset", recordSave, nullptr, &m));
    // The type tag is resolved as a type, giving "Resolved", which has a handler.
    EXPECT_EQ(0, METHOD_execute_using(0, 300, save_id_, 300u, 1));
    EXPECT_EQ(36002, METHOD_execute(300, save_id_, 300u, 1));  // the object's type "Other" has no handler
    EXPECT_EQ(0, METHOD_execute(6, save_id_, 6u, 0));          // the override still answers tag 6
    // The resolver is set globally, so it is cleared here to keep it from answering in later
    // tests.
    pt::set_message_type_resolver(nullptr);
}

// ---- business-modeling maps and property methods ----

int propAsk(METHOD_message_t* msg, METHOD_args_t args) {
    tag_t prop = args.tag();
    *args.pointerTo<tag_t>() = prop + 1000;
    seen.push_back(std::string(msg->property_name) + " " + std::to_string(msg->object_tag));
    return 0;
}

// The table carries no length. The row marked BMF_ENTRY_END stops the walk, so new entries belong
// above it.
const BMF_MSG_ENTRY methodEntries[] = {
    {"", "AE_delete_dataset", "Dataset::c_destroyMethod", BMF_ENTRY_METHOD, "", recordSave},
    {"", "IXARTYPE_init_intl_props", "Dataset::c_initProps", BMF_ENTRY_METHOD, "", recordSave},
    {nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_MSG_MAP methodMap = {"Dataset", methodEntries};

const BMF_PROP_MSG_ENTRY propEntries[] = {
    {"", "PROP_ask_value_tag", "parent_type", "", BMF_ENTRY_METHOD, "", propAsk},
    {nullptr, nullptr, nullptr, nullptr, BMF_ENTRY_END, "", nullptr},
};
const BMF_PROP_MSG_MAP propMap = {"DatasetType", propEntries};

TEST_F(DispatchTest, MapsRegisterTheirEntriesSoDispatchWorks) {
    EXPECT_TRUE(BMF_use_methods_in_DB());
    EXPECT_EQ(0, BusinessModelingFramework::addMethodMapEntries(&methodMap));
    // Unlike registering directly, repeating a map is not reported as a duplicate. The call
    // returns 0, and its record shows 0 rows against 2 for the first.
    EXPECT_EQ(0, BusinessModelingFramework::addMethodMapEntries(&methodMap));  // again: nothing new, no error
    EXPECT_EQ(0, ERROR_store_count());
    EXPECT_EQ(0, METHOD_execute(6, messageId("AE_delete_dataset"), 6u));
    EXPECT_EQ(2, pt::calls("BusinessModelingFramework::addMethodMapEntries"));
    auto calls = pt::map_calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("Dataset", calls[0].className);
    EXPECT_EQ(2, calls[0].rows);
    EXPECT_EQ(0, calls[1].rows);

    EXPECT_EQ(0, BusinessModelingFramework::addMethodPropMapEntries(&propMap));
    pt::set_message_types(20, {"DatasetType"});
    tag_t parent = NULLTAG;
    EXPECT_EQ(0, pt::raise_prop_message(20, "parent_type", "PROP_ask_value_tag", 21u, &parent));
    // The method was given tag 21 and adds 1000. The dispatch itself went by the type tag 20,
    // which is what the handler notes as the object.
    EXPECT_EQ(1021u, parent);
    EXPECT_EQ("parent_type 20", seen.back());
    // The message is known, but no method is registered for this property on the type, so the
    // lookup ends in 36002.
    EXPECT_EQ(36002, pt::raise_prop_message(20, "user_class", "PROP_ask_value_tag", 21u, &parent));

    pt::set_bmf(false);
    EXPECT_FALSE(BMF_use_methods_in_DB());
    EXPECT_EQ(36005, BusinessModelingFramework::addMethodMapEntries(nullptr));
}

// The method list ends at its null row, while the table of properties below has no end row and
// relies on the count passed by the caller.
const PROPUTILS_method_t parentMethods[] = {{"PROP_ask_value_tag", propAsk}, {nullptr, nullptr}};
const PROPUTILS_prop_methods_t propTable[] = {{"parent_type", parentMethods}};

// Registration uses the first name of type tag 30, MyDatasetType, and not its ancestor. Tag 31 has
// just that name, so a successful dispatch on it proves where the method was placed.
TEST_F(DispatchTest, PropertyTableRegistersOnTheTypesNameAndIsRecorded) {
    pt::set_message_types(30, {"MyDatasetType", "DatasetType"});
    pt::set_message_types(31, {"MyDatasetType"});
    EXPECT_EQ(0, PROPUTILS_register_prop_methods(30, propTable, 1, 1));
    EXPECT_EQ(0, PROPUTILS_register_prop_methods(30, propTable, 1, 1));  // repeated: harmless
    // Tag 32 has no type names and fails with 36004, yet the attempt is recorded as the third
    // call, with the flag cleared by the final 0.
    EXPECT_EQ(36004, PROPUTILS_register_prop_methods(32, propTable, 1, 0));
    auto calls = pt::map_calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("PROPUTILS_register_prop_methods", calls[0].call);
    EXPECT_EQ("MyDatasetType", calls[0].className);
    EXPECT_EQ(30u, calls[0].typeTag);
    EXPECT_EQ(1, calls[0].rows);
    EXPECT_TRUE(calls[0].flag);
    EXPECT_EQ(std::vector<std::string>{"parent_type"}, calls[0].properties);
    EXPECT_FALSE(calls[2].flag);
    tag_t parent = NULLTAG;
    EXPECT_EQ(0, pt::raise_prop_message(31, "parent_type", "PROP_ask_value_tag", 5u, &parent));
    EXPECT_EQ(1005u, parent);
}

TEST_F(DispatchTest, PropertyMethodsRegisterOnceAndServeSubtypes) {
    METHOD_id_t a, b;
    EXPECT_EQ(0, METHOD_register_prop_method("Dataset", "pubr_object_id", "PROP_ask_value_string", propAsk, nullptr, &a));
    EXPECT_EQ(36003,
              METHOD_register_prop_method("Dataset", "pubr_object_id", "PROP_ask_value_string", propAsk, nullptr, &b));
    // As with ordinary methods, a duplicate is refused but still hands back the first id.
    EXPECT_EQ(a.id, b.id);
    // The key joins function, property and message, so the next registration of the same property
    // under another message succeeds.
    pt::inject("METHOD_register_prop_method:rev:PROP_set_value_string", 1, pt::Fail::Code, 36030);
    EXPECT_EQ(36030, METHOD_register_prop_method("Dataset", "rev", "PROP_set_value_string", propAsk, nullptr, &b));
    EXPECT_EQ(0, METHOD_register_prop_method("Dataset", "rev", "PROP_ask_value_string", propAsk, nullptr, &b));
    tag_t out = 0;
    // Tag 5 is a MyDatasetType, so it reaches the method through its ancestor Dataset, and the
    // argument 1 comes back as 1001.
    EXPECT_EQ(0, pt::raise_prop_message(5, "pubr_object_id", "PROP_ask_value_string", 1u, &out));
    EXPECT_EQ(1001u, out);
}

TEST_F(DispatchTest, InitIntlPropsIsRaisedOnTheType) {
    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_method("Dataset", "IXARTYPE_init_intl_props", recordSave, nullptr, &m));
    pt::set_message_types(50, {"Dataset"});
    // The type tag is passed as the message's argument too, which is why recordSave notes 50.
    EXPECT_EQ(0, pt::raise_init_intl_props(50));
    EXPECT_EQ("handler 50 0", seen.back());  // one declared argument; the second read answers 0
}

}  // namespace
