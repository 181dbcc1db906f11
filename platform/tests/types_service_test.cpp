// The type service: type objects by name in both scopes, their life cycle
// under markpoints, the type chain seen by the dispatch, "set_class_name",
// the parent relation, property descriptors and property tags.

#include "objects_fixture.h"
#include "platform/messages.h"
#include "platform/relations.h"
#include "platform/types_service.h"

#include <cstring>

namespace {

using TypesTest = ObjectsTest;
using TypesFileTest = ObjectsFileTest;

// Turns a tag into its live IxarType. A failed lookup is recorded as a test failure but does not
// stop the test, so callers that use the result at once depend on the tag really naming a type.
IxarType* type_object(tag_t t) {
    IxarType* out = nullptr;
    EXPECT_TRUE(Tag(t).object("IxarType", &out).ok());
    return out;
}

// The class name comes back in a block that the caller frees, so it is copied before MEM_free. A
// null name becomes "<null>", because building a std::string from a null pointer is undefined.
std::string class_of(tag_t t) {
    char* cls = nullptr;
    EXPECT_TRUE(type_object(t)->askClassName(&cls).ok());
    std::string out = cls ? cls : "<null>";
    MEM_free(cls);
    return out;
}

// Takes one type through three states: new, saved and read after a reopen. The lookup by name must
// succeed in each of them, while the matching rows go from 0 to 1.
TEST_F(TypesFileTest, ATypeIsFoundNewInTheSessionAndSavedInTheDatabase) {
    IxarType* t = nullptr;
    ASSERT_TRUE(IxarType::create("Text", "Dataset", &t, false).ok());
    tag_t found = NULLTAG;
    EXPECT_EQ(0, IXARTYPE_ask_type("Text", &found));
    EXPECT_EQ(t->tag(), found);
    // The lookup above succeeded although no row exists yet, so its answer can only have come from
    // the session.
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarType WHERE type_name = ?", {"Text"}));

    ASSERT_TRUE(t->save().ok());
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_name = ? AND type_class = ?", {"Text", "Dataset"}));

    // The tag is cleared and asked for again after the reopen, so a stale value cannot pass. The
    // pointer t from before the reopen is not used past this point.
    reopen();
    found = NULLTAG;
    ASSERT_EQ(0, IXARTYPE_ask_type("Text", &found));
    EXPECT_EQ("Dataset", class_of(found));
    EXPECT_STREQ("Text", type_object(found)->name());
    tag_t viaFind = NULLTAG;
    EXPECT_EQ(0, IXARTYPE_find_type("Text", "", &viaFind));
    EXPECT_EQ(found, viaFind);
}

TEST_F(TypesTest, AMissingTypeIs39014ForAskAndANullTagForFind) {
    // The output starts at 99, so finding NULLTAG afterwards proves that the failing call wrote it
    // instead of leaving it alone.
    tag_t t = 99;
    EXPECT_EQ(IXARTYPE_not_found, IXARTYPE_ask_type("Nope", &t));
    EXPECT_EQ(NULLTAG, t);
    EXPECT_EQ(std::vector<int>{IXARTYPE_not_found}, codes());
    // Emptied here so that the last check of the test speaks for the two find calls alone: a miss
    // there is a normal answer and must leave no error behind.
    ERROR_store_clear();
    t = 99;
    EXPECT_EQ(0, IXARTYPE_find_type("Nope", "", &t));
    EXPECT_EQ(NULLTAG, t);
    // An address that is not null and is never followed. It must be overwritten with null even
    // though the call reports success.
    IxarType* none = reinterpret_cast<IxarType*>(1);
    EXPECT_TRUE(IxarType::find("Nope", none).ok());
    EXPECT_EQ(nullptr, none);
    EXPECT_TRUE(codes().empty());
}

TEST_F(TypesTest, FindTypeWithAKindNeedsTheTypeItsChainOrItsClass) {
    tag_t base = pt::make_type("Drawing", "MyDataset");
    // Part has the class MyDataset and the parent Drawing, so a kind can match along two separate
    // routes: the parent types, or the class and what lies above it.
    tag_t sub = pt::make_type("Part", "MyDataset", true, base);
    tag_t rendering = pt::make_type("IXAR_TestRelation", "IxarRelation");
    ASSERT_NE(NULLTAG, sub);
    ASSERT_NE(NULLTAG, rendering);
    // The last column is the tag expected back, with NULLTAG for a refusal. The rows also fix how
    // case counts: the kind "dataset" matches the class Dataset, but the type name "part" does not
    // find Part.
    struct Case {
        const char* name;
        const char* kind;
        tag_t found;
    } cases[] = {
        // The type's own name: how dataset creation asks (the name twice).
        {"Part", "Part", sub},
        // A type on its chain, its class and the classes above it.
        {"Part", "Drawing", sub},
        {"Part", "Dataset", sub},
        {"Part", "MyDataset", sub},
        {"Part", "dataset", sub},
        {"Part", "WorkspaceObject", sub},
        // A relation type of its class.
        {"IXAR_TestRelation", "IxarRelation", rendering},
        {"IXAR_TestRelation", "IXAR_TestRelation", rendering},
        // Not of that kind: types are not of their subtypes, nor of an unrelated class.
        {"Drawing", "Part", NULLTAG},
        {"Part", "Other", NULLTAG},
        {"Part", "IxarRelation", NULLTAG},
        {"IXAR_TestRelation", "Dataset", NULLTAG},
        {"part", "Part", NULLTAG},
    };
    // A mismatch is no error: the call returns 0 for each row and the tag alone tells a match from
    // a refusal. Both names are printed, since one name occurs in several rows.
    for (const Case& c : cases) {
        tag_t t = 99;
        EXPECT_EQ(0, IXARTYPE_find_type(c.name, c.kind, &t)) << c.name << " of " << c.kind;
        EXPECT_EQ(c.found, t) << c.name << " of " << c.kind;
    }
    // The platform's own relation types, as the deletion looks them up.
    for (const char* relation : {"IXAR_Rendering", "IXAR_Drawing"}) {
        tag_t t = NULLTAG;
        EXPECT_EQ(0, IXARTYPE_find_type(relation, "IxarRelation", &t)) << relation;
        EXPECT_NE(NULLTAG, t) << relation;
    }
    // Neither the refusals nor the matches above may leave an entry in the error store.
    EXPECT_TRUE(codes().empty());
    // The same question asked through the static member, which hands out the object instead of its
    // tag. A kind that does not fit again gives 0 with a null pointer.
    IxarType* rel = nullptr;
    EXPECT_EQ(0, IxarType::findType("Part", "Other", &rel));
    EXPECT_EQ(nullptr, rel);
    EXPECT_EQ(0, IxarType::findType("Part", "Dataset", &rel));
    ASSERT_NE(nullptr, rel);
    EXPECT_EQ(sub, rel->tag());
}

TEST_F(TypesTest, CreateRefusesBadNamesTakenNamesAndUnknownClasses) {
    // One taken name is in the database and the other exists in the session only. Creation has to
    // refuse both, so a check against the table alone would let "Fresh" through.
    ASSERT_NE(NULLTAG, pt::make_type("Saved", "Dataset"));
    ASSERT_NE(NULLTAG, pt::make_type("Fresh", "Dataset", false));
    // One character over the limit. The name of exactly 32 characters at the end of the test is
    // accepted, which pins the boundary from both sides.
    std::string tooLong(33, 'x');
    struct Case {
        const char* name;
        const char* cls;
        int code;
    } cases[] = {
        {nullptr, "Dataset", IXARTYPE_invalid_name}, {"", "Dataset", IXARTYPE_invalid_name},
        {tooLong.c_str(), "Dataset", IXARTYPE_invalid_name}, {"Saved", "Dataset", IXARTYPE_name_taken},
        {"Fresh", "Dataset", IXARTYPE_name_taken}, {"New", "NoSuchClass", IXARTYPE_unknown_class},
        {"New", nullptr, IXARTYPE_unknown_class},
    };
    // The store is cleared for each row so that the code read back belongs to this call and not to
    // the row before. The preset pointer shows that a refused creation also nulls its output.
    for (const Case& c : cases) {
        ERROR_store_clear();
        IxarType* t = reinterpret_cast<IxarType*>(1);
        EXPECT_FALSE(IxarType::create(c.name, c.cls, &t, false).ok()) << (c.name ? c.name : "null");
        EXPECT_EQ(nullptr, t);
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail()) << (c.name ? c.name : "null");
    }
    // Beside the relation types of every database, only the one saved type: "Fresh" is not saved.
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_class <> ?", {"IxarRelation"}));
    std::string exact(32, 'y');
    IxarType* t = nullptr;
    EXPECT_TRUE(IxarType::create(exact.c_str(), "Dataset", &t).ok());
}

TEST_F(TypesTest, RenameAndCreateAndDestroyRollBackWithTheMarkpoint) {
    // Both types are saved before the markpoint, so the roll has to bring them back: one from a
    // rename, the other from a destroy.
    tag_t keep = pt::make_type("Keep", "Dataset");
    tag_t gone = pt::make_type("Gone", "Dataset");
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    IxarType* k = type_object(keep);
    ASSERT_TRUE(k->lock(0).ok());
    ASSERT_TRUE(k->setName("Kept").ok());
    ASSERT_TRUE(k->save().ok());
    IxarType* added = nullptr;
    ASSERT_TRUE(IxarType::create("Added", "Dataset", &added, false).ok());
    ASSERT_TRUE(added->save().ok());
    ASSERT_TRUE(type_object(gone)->destroy().ok());

    // Before the roll the changes must be visible. t holds the tag of "Kept" when "Gone" is looked
    // up, so the NULLTAG that follows was written by that call.
    tag_t t = NULLTAG;
    EXPECT_EQ(0, IXARTYPE_ask_type("Kept", &t));
    EXPECT_EQ(0, IXARTYPE_find_type("Gone", "", &t));
    EXPECT_EQ(NULLTAG, t);
    EXPECT_EQ(0u, rows("SELECT puid FROM IxarType WHERE type_name = ?", {"Gone"}));

    logical scratch = 1;
    // From here on the test works by name and tag. The pointers k and added were obtained before
    // the roll and are not touched again.
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, &scratch));
    ERROR_store_clear();
    EXPECT_EQ(0, IXARTYPE_ask_type("Keep", &t));
    EXPECT_EQ(keep, t);
    EXPECT_EQ(0, IXARTYPE_ask_type("Gone", &t));
    EXPECT_EQ(gone, t);
    // The names that existed only after the markpoint must be unknown again, both the one given by
    // the rename and the one given by the creation.
    EXPECT_EQ(IXARTYPE_not_found, IXARTYPE_ask_type("Kept", &t));
    EXPECT_EQ(IXARTYPE_not_found, IXARTYPE_ask_type("Added", &t));
    // The two rows are Keep and Gone. The row of "Added" was written by a save, so this count
    // shows that the roll undoes database changes as well as session state.
    EXPECT_EQ(2u, rows("SELECT puid FROM IxarType WHERE type_class <> ?", {"IxarRelation"}));
}

// The rename is not saved, so session and table disagree about the name. The session has to win in
// both directions: "After" is found and "Before" is not, although the row still carries it.
TEST_F(TypesTest, AnUnsavedRenameIsFoundByItsNewNameOnly) {
    tag_t t = pt::make_type("Before", "Dataset");
    IxarType* ty = type_object(t);
    ASSERT_TRUE(ty->setName("After").ok());
    tag_t found = NULLTAG;
    EXPECT_EQ(0, IXARTYPE_ask_type("After", &found));
    EXPECT_EQ(t, found);
    EXPECT_EQ(IXARTYPE_not_found, IXARTYPE_ask_type("Before", &found));
    // Renaming onto another type's name is refused; onto its own name is a no-op.
    ASSERT_NE(NULLTAG, pt::make_type("Other1", "Dataset"));
    ERROR_store_clear();
    EXPECT_FALSE(ty->setName("Other1").ok());
    EXPECT_EQ(IXARTYPE_name_taken, ERROR_store_ask_last_ifail());
    EXPECT_TRUE(ty->setName("After").ok());
    // The refresh drops the unsaved rename and brings the stored name back, which also shows that
    // nothing above wrote "After" to the database.
    ASSERT_TRUE(ty->refresh(0, 0).ok());
    EXPECT_STREQ("Before", ty->name());
}

// Records, in call order, the type name each served message carried. It outlives a single test, so
// a test that compares the whole list must clear it first.
std::vector<std::string> servedBy;

// The name noted is that of the type the method was registered for, not that of the object's own
// type: a Sketch served by Drawing's method adds "Drawing".
int served(METHOD_message_t* msg, METHOD_args_t) {
    servedBy.push_back(msg->type_name);
    return 0;
}

int messageId(const char* name) {
    int id = 0;
    EXPECT_EQ(0, METHOD_get_message_id(name, &id));
    return id;
}

TEST_F(TypesTest, TheDispatchFollowsTheObjectsTypeChainNearestFirst) {
    // A type with the same name as the class Dataset. Types that name no parent reach it through
    // their class, which makes it the last type on the chain of Drawing and Sketch.
    ASSERT_NE(NULLTAG, pt::make_type("Dataset", "Dataset"));
    tag_t drawing = pt::make_type("Drawing", "Dataset");
    tag_t sketch = pt::make_type("Sketch", "Dataset", true, drawing);
    ASSERT_NE(NULLTAG, sketch);
    METHOD_id_t m;
    // Each message is registered at a different height of the chain. Deletion is served by Dataset
    // and separately by Other, while export is served by Drawing alone, so the recorded name shows
    // how far each search went.
    ASSERT_EQ(0, METHOD_register_method("Dataset", "AE_delete_dataset", served, nullptr, &m));
    ASSERT_EQ(0, METHOD_register_method("Drawing", "AE_export_file", served, nullptr, &m));
    ASSERT_EQ(0, METHOD_register_method("Other", "AE_delete_dataset", served, nullptr, &m));

    tag_t ofSketch = workspace_object("Dataset", "Sketch");
    // No type object exists for "NoSuchType". The dispatch then has only the class path to follow,
    // from MyDataset up to Dataset.
    tag_t ofUnknownType = workspace_object("MyDataset", "NoSuchType");
    tag_t other = NULLTAG;
    {
        // An object of the class Other is put together by hand. Its class definition is set before
        // create().
        POMClass* def = nullptr;
        ASSERT_TRUE(POMObject::restorePomDefinition("Other", &def).ok());
        POMAppObject* o = new POMAppObject;
        o->pomDefinition(def);
        ASSERT_TRUE(o->create().ok());
        other = o->tag();
    }
    servedBy.clear();
    EXPECT_EQ(0, METHOD_execute(ofSketch, messageId("AE_delete_dataset"), ofSketch));
    EXPECT_EQ(0, METHOD_execute(ofSketch, messageId("AE_export_file"), ofSketch, "ref", "/tmp/x"));
    EXPECT_EQ(0, METHOD_execute(ofUnknownType, messageId("AE_delete_dataset"), ofUnknownType));
    EXPECT_EQ(0, METHOD_execute(other, messageId("AE_delete_dataset"), other));
    // Here the type is handed over directly instead of being taken from an object. Sketch has no
    // export method of its own, so its parent Drawing serves the call.
    EXPECT_EQ(0, METHOD_execute_using(0, sketch, messageId("AE_export_file"), sketch, "ref", "/tmp/x"));
    // One entry for each call above, in order. Deleting the Sketch object passes Sketch and
    // Drawing, which do not serve it, and ends at Dataset; exporting the same object already stops
    // at Drawing.
    EXPECT_EQ((std::vector<std::string>{"Dataset", "Drawing", "Dataset", "Other", "Drawing"}), servedBy);
    // The chain of a type that names no parent goes through the type named
    // like its class, then the class path.
    EXPECT_EQ(0, METHOD_execute_using(0, drawing, messageId("AE_delete_dataset"), drawing));
    EXPECT_EQ("Dataset", servedBy.back());
    ERROR_store_clear();
    // Export is registered for Drawing, which is not on the chain of Other. The code for an
    // unserved message is returned and also raised exactly once in the error store.
    EXPECT_EQ(36002, METHOD_execute(other, messageId("AE_export_file"), other, "r", "p"));
    EXPECT_EQ(std::vector<int>{36002}, codes());
}

TEST_F(TypesTest, SetClassNameIsServedOnTypeObjects) {
    tag_t t = pt::make_type("Part", "Dataset");
    int id = messageId("set_class_name");
    // The tag is passed twice: first as the object whose chain is searched, then as the first
    // argument of the message itself.
    EXPECT_EQ(0, METHOD_execute(t, id, t, "MyDataset"));
    EXPECT_EQ("MyDataset", class_of(t));
    ERROR_store_clear();
    // An unknown class is refused before anything changes, so the type keeps the class set by the
    // successful call above.
    EXPECT_EQ(IXARTYPE_unknown_class, METHOD_execute(t, id, t, "NoSuchClass"));
    EXPECT_EQ("MyDataset", class_of(t));
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_class = ?", {"Dataset"}));  // the caller saves
}

TEST_F(TypesTest, IsTypeOfCountsTheChainAndTheClassPath) {
    tag_t plain = pt::make_type("Text", "Dataset");
    tag_t sub = pt::make_type("Part", "MyDataset");
    tag_t outside = pt::make_type("Thing", "Other");
    // Child has the unrelated class Other, so it counts as a Dataset only through its parent Text.
    // This separates the parent route from the class route that makes Part a Dataset.
    tag_t child = pt::make_type("Child", "Other", true, plain);
    struct Case {
        tag_t type;
        const char* of;
        bool answer;
    } cases[] = {
        {plain, "Dataset", true}, {plain, "Text", true}, {sub, "Dataset", true}, {sub, "MyDataset", true},
        {outside, "Dataset", false}, {child, "Text", true}, {child, "Dataset", true}, {plain, "Part", false},
    };
    for (const Case& c : cases) {
        // The answer starts as the opposite of what is expected, so a call that succeeds without
        // writing it fails the comparison in either direction.
        bool answer = !c.answer;
        EXPECT_TRUE(type_object(c.type)->isTypeOf(c.of, &answer).ok());
        EXPECT_EQ(c.answer, answer) << c.type << " of " << c.of;
    }
    // The fault is tied to the tag of one type. The call must then report failure through its
    // status and leave the injected code as the last error.
    pt::inject("IxarType::isTypeOf", 1, pt::Fail::Code, 39099, false, plain);
    bool answer = true;
    EXPECT_FALSE(type_object(plain)->isTypeOf("Dataset", &answer).ok());
    EXPECT_EQ(39099, ERROR_store_ask_last_ifail());
}

TEST_F(TypesTest, SetParentTypeWritesThroughAndIsRecorded) {
    tag_t parent = pt::make_type("Base", "Dataset");
    tag_t child = pt::make_type("Derived", "Dataset");
    tag_t fresh = pt::make_type("Fresh", "Dataset", false);
    // Unlocked first, so that the call itself has to take the lock it needs. Otherwise the later
    // check that the lock is gone would prove nothing about the call.
    ASSERT_TRUE(type_object(child)->unlock().ok());
    EXPECT_EQ(0, IXARTYPE_set_parent_type(child, parent));
    // The column holds the parent's uid, not its session tag, hence the conversion. The row is
    // already correct although the test never saves the child.
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_name = ? AND parent_type = ?",
                       {"Derived", std::to_string(pt::uid_of(parent))}));
    EXPECT_FALSE(type_object(child)->isLocked());  // the lock taken for the save is given back
    EXPECT_EQ(0, IXARTYPE_set_parent_type(fresh, parent));  // a new type is saved with itself later
    EXPECT_EQ(parent, type_object(fresh)->parentTypeTag());
    // NULLTAG takes the parent away. It is stored as SQL NULL, not as zero, and is written through
    // at once like a real parent.
    EXPECT_EQ(0, IXARTYPE_set_parent_type(child, NULLTAG));
    EXPECT_EQ(1u, rows("SELECT puid FROM IxarType WHERE type_name = ? AND parent_type IS NULL", {"Derived"}));
    tag_t notAType = workspace_object("Dataset", nullptr);
    EXPECT_EQ(IXARTYPE_not_a_type, IXARTYPE_set_parent_type(child, notAType));
    auto calls = pt::parent_type_calls();
    // The four calls are the set on Derived, the set on Fresh, the clearing and the refused one. A
    // refused call is recorded too, with its error code, so it sits at index 3.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(child, calls[0].type);
    EXPECT_EQ(parent, calls[0].parent);
    EXPECT_EQ(0, calls[0].result);
    EXPECT_EQ(IXARTYPE_not_a_type, calls[3].result);
    // A parent that is still referenced cannot be destroyed.
    ASSERT_EQ(0, IXARTYPE_set_parent_type(child, parent));
    EXPECT_NE(0, Tag(parent).destroy());
}

TEST_F(TypesTest, ChangedTagListRecordsEveryCall) {
    // The tags are plain numbers, not taken from objects: the test asks only that each call
    // returns 0 and is kept with its flag in call order.
    EXPECT_EQ(0, IxarType::addToChangedTagList(12, 0));
    EXPECT_EQ(0, IxarType::addToChangedTagList(13, 1));
    auto list = pt::changed_tags();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(12u, list[0].tag);
    EXPECT_EQ(1, list[1].flag);
}

TEST_F(TypesTest, PropertyDescriptorsOfTypesComeFromTheClassAndRuntimeProperties) {
    // Named like the class, so Text inherits from it without a parent being given. This is what
    // later lets "rev" on this type be seen from Text.
    tag_t base = pt::make_type("Dataset", "Dataset");
    tag_t sub = pt::make_type("Text", "Dataset");
    PropertyDescriptor* limit = nullptr;
    EXPECT_EQ(0, type_object(sub)->askPropertyDescriptor("revision_limit", limit));
    ASSERT_NE(nullptr, limit);
    EXPECT_FALSE(limit->isRuntime());
    EXPECT_TRUE(limit->setReadWrite().ok());
    // A descriptor that stems from a class attribute is separate for each type: making it writable
    // on Text must not make it writable on Dataset.
    EXPECT_TRUE(pt::property_read_write(sub, "revision_limit"));
    EXPECT_FALSE(pt::property_read_write(base, "revision_limit"));

    PropertyDescriptor* uc = nullptr;
    EXPECT_EQ(0, IXARTYPE_ask_property_by_name(sub, "user_class", &uc));
    ASSERT_NE(nullptr, uc);
    EXPECT_EQ(PROP_string, uc->valueType());
    EXPECT_EQ(32, uc->maxLength());
    EXPECT_EQ(0, PROPDESC_set_protection(uc, 1));
    EXPECT_EQ(1, pt::property_protection(sub, "user_class"));

    PropertyDescriptor* rev = nullptr;
    EXPECT_EQ(0, IXARTYPE_add_runtime_property(base, "rev", 8, 32, &rev));
    ASSERT_NE(nullptr, rev);
    PropertyDescriptor* again = nullptr;
    EXPECT_EQ(0, IXARTYPE_add_runtime_property(base, "rev", 8, 32, &again));
    // Adding a runtime property a second time is no error and makes no duplicate. The caller gets
    // the descriptor that already exists.
    EXPECT_EQ(rev, again);
    PropertyDescriptor* inherited = nullptr;
    EXPECT_EQ(0, IXARTYPE_ask_property_by_name(sub, "rev", &inherited));
    // A runtime property is shared down the chain: Text answers with the very descriptor that was
    // added to Dataset. The writable flag of the class attribute above was not shared like this.
    EXPECT_EQ(rev, inherited);

    ERROR_store_clear();
    PropertyDescriptor* none = nullptr;
    EXPECT_EQ(IXARTYPE_unknown_property, IXARTYPE_ask_property_by_name(sub, "nope", &none));
    EXPECT_EQ(IXARTYPE_unknown_property, type_object(sub)->askPropertyDescriptor("nope", none));
    // "user_class" is already an attribute of the class, and a runtime property may not take the
    // name of an attribute.
    EXPECT_EQ(IXARTYPE_property_refused, IXARTYPE_add_runtime_property(sub, "user_class", 8, 32, &none));
    EXPECT_EQ(IXARTYPE_not_a_type, IXARTYPE_add_runtime_property(workspace_object("Dataset", nullptr), "x", 8, 32, &none));
    auto calls = pt::runtime_property_calls();
    // Repeated and refused calls are recorded as well: "rev" twice, then "user_class", then "x".
    // Index 2 is therefore the refused attribute name.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("rev", calls[0].name);
    EXPECT_EQ(8, calls[0].valueType);
    EXPECT_EQ(32, calls[0].maxLength);
    EXPECT_EQ(IXARTYPE_property_refused, calls[2].result);
}

// Serves the value of "rev". The arguments are read in the order they were passed, first the
// property tag and then the place for the text. The text is a fresh copy that the asking side
// frees, and it names the owner, so a value fetched for the wrong object shows up.
int askRev(METHOD_message_t*, METHOD_args_t args) {
    tag_t prop = args.tag();
    tag_t owner = NULLTAG;
    EXPECT_EQ(0, PROP_ask_owning_object(prop, &owner));
    char** out = args.pointerTo<char*>();
    *out = SM_string_copy(("rev of " + std::to_string(owner)).c_str());
    return 0;
}

TEST_F(TypesTest, PropertyTagsOfObjectsAnswerValues) {
    tag_t type = pt::make_type("Text", "Dataset");
    PropertyDescriptor* rev = nullptr;
    ASSERT_EQ(0, IXARTYPE_add_runtime_property(type, "rev", 8, 32, &rev));
    // A second runtime property that gets no handler in this test, to show what is answered when
    // nobody computes the value.
    ASSERT_EQ(0, IXARTYPE_add_runtime_property(type, "pubr_object_id", 8, 32, &rev));
    tag_t obj = workspace_object("Dataset", "Text");
    // The lambda looks up the attribute id in place, since the setter takes a number and not a
    // name.
    ASSERT_EQ(0, POM_set_attr_string(1, &obj, [] {
                  int id = 0;
                  POM_attr_id_of_attr("user_class", "Dataset", &id);
                  return id;
              }(), "drawings"));

    tag_t uc = NULLTAG, uc2 = NULLTAG, revProp = NULLTAG, idProp = NULLTAG;
    ASSERT_EQ(0, PROP_ask_property_by_name(obj, "user_class", &uc));
    ASSERT_EQ(0, PROP_ask_property_by_name(obj, "user_class", &uc2));
    // Asking again for the same property of the same object must give the same tag, not a new one
    // for each question.
    EXPECT_EQ(uc, uc2);
    ASSERT_EQ(0, PROP_ask_property_by_name(obj, "rev", &revProp));
    ASSERT_EQ(0, PROP_ask_property_by_name(obj, "pubr_object_id", &idProp));
    EXPECT_NE(uc, revProp);
    tag_t owner = NULLTAG;
    EXPECT_EQ(0, PROP_ask_owning_object(revProp, &owner));
    EXPECT_EQ(obj, owner);
    POMObject* o = nullptr;
    EXPECT_EQ(0, PROP_ask_object(owner, &o));
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(obj, o->tag());

    METHOD_id_t m;
    ASSERT_EQ(0, METHOD_register_prop_method("Dataset", "rev", "PROP_ask_value_string", askRev, nullptr, &m));
    // Counted after the set-up, so the later comparison covers just the texts handed out in the
    // loop and shows that freeing each one is enough.
    long blocks = pt::live_blocks();
    // A null uif stands for the text of the handler, which contains the object's tag and so cannot
    // be written in the table.
    struct Case {
        tag_t prop;
        const char* uif;
        const char* plain;  // null: no value
    } cases[] = {
        {uc, "drawings", "drawings"},
        {revProp, nullptr, nullptr},  // answered by the handler (checked below)
        {idProp, "", nullptr},        // a runtime property without a handler has no value
    };
    for (const Case& c : cases) {
        char* v = nullptr;
        // The display text is never null in these rows; a property without a value gives an empty
        // text. The plain value asked for below gives null in that case.
        ASSERT_EQ(0, PROP_UIF_ask_value(c.prop, &v));
        ASSERT_NE(nullptr, v);
        std::string expected = c.uif ? c.uif : "rev of " + std::to_string(obj);
        EXPECT_EQ(expected, v);
        MEM_free(v);
        // v still holds the address just freed, so the null expected for idProp must be written by
        // this call.
        ASSERT_EQ(0, PROP_ask_value_string(c.prop, &v));
        // True for "user_class", which has a plain value, and for "rev", whose uif is null. It is
        // false just for idProp, with an empty uif and no plain value.
        if (c.plain || !c.uif) {
            ASSERT_NE(nullptr, v);
            EXPECT_EQ(expected, v);
        } else {
            EXPECT_EQ(nullptr, v);
        }
        SM_free(v);
    }
    EXPECT_EQ(blocks, pt::live_blocks());
    EXPECT_TRUE(codes().empty());

    ERROR_store_clear();
    tag_t p = NULLTAG;
    EXPECT_EQ(IXARTYPE_unknown_property, PROP_ask_property_by_name(obj, "nope", &p));
    char* v = nullptr;
    // An object's tag is not a property tag, even though the object has properties. The number
    // 12345 in the next call is refused with the same code.
    EXPECT_EQ(IXARTYPE_not_a_property, PROP_UIF_ask_value(obj, &v));
    EXPECT_EQ(IXARTYPE_not_a_property, PROP_ask_owning_object(12345, &owner));
}

TEST_F(TypesTest, FindTypesForClassIncludesSubclassesAndNewTypes) {
    tag_t a = pt::make_type("A", "Dataset");
    // Left unsaved and given a subclass of Dataset, so one entry covers both promises: subclasses
    // count, and so do types that have no row yet.
    tag_t b = pt::make_type("B", "MyDataset", false);
    pt::make_type("C", "Other");
    int n = 0;
    tag_t* types = nullptr;
    ASSERT_EQ(0, IxarType::findTypesForClass("Dataset", &n, &types));
    ASSERT_EQ(2, n);
    EXPECT_EQ(a, types[0]);
    EXPECT_EQ(b, types[1]);
    SM_free(types);
    // types still points to the freed array and n is still 2. An unknown class is no error, but
    // both outputs have to be reset.
    ASSERT_EQ(0, IxarType::findTypesForClass("NoSuchClass", &n, &types));
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, types);
    // A type whose name cannot be read, as a caller meets it.
    pt::inject("IxarType::askName", 1, pt::Fail::Code, 39099, true, b);
    char* name = nullptr;
    EXPECT_FALSE(type_object(b)->askName(&name).ok());
    EXPECT_EQ(nullptr, name);
    ASSERT_TRUE(type_object(a)->askName(&name).ok());
    EXPECT_STREQ("A", name);
    MEM_free(name);
}

TEST_F(TypesTest, EveryCallCanFailOnDemand) {
    // Made before any fault is set, so that the set-up cannot use up a failure meant for the call
    // under test.
    tag_t t = pt::make_type("Text", "Dataset");
    struct Case {
        const char* call;
        // Brings calls of different shapes to one int. save and create return a status object, so
        // their rows fetch the code from the error store. The lambdas capture nothing, which lets
        // them convert to plain function pointers.
        int (*run)(tag_t);
    } cases[] = {
        {"IXARTYPE_ask_type", [](tag_t) { tag_t x; return IXARTYPE_ask_type("Text", &x); }},
        {"IXARTYPE_find_type", [](tag_t) { tag_t x; return IXARTYPE_find_type("Text", "", &x); }},
        {"IXARTYPE_set_parent_type", [](tag_t t) { return IXARTYPE_set_parent_type(t, NULLTAG); }},
        {"IxarType::save", [](tag_t t) { return type_object(t)->save().ok() ? 0 : ERROR_store_ask_last_ifail(); }},
        {"IxarType::create",
         [](tag_t) {
             IxarType* x = nullptr;
             return IxarType::create("New", "Dataset", &x, false).ok() ? 0 : ERROR_store_ask_last_ifail();
         }},
    };
    for (const Case& c : cases) {
        pt::inject(c.call, 1, pt::Fail::Code, 39098);
        EXPECT_EQ(39098, c.run(t)) << c.call;
        // Cleared after each row so that a fault left over cannot strike in the next one.
        pt::clear_faults();
    }
}

}  // namespace

namespace {
// Counts the runs of the handler below. It is global because the handler is a plain function, so
// the test resets it before use.
int setUpRuns = 0;
// The message carries the tag of the type being set up. The result of adding the property is
// passed on, so a refusal would reach whoever raised the message.
int add_extra_property(METHOD_message_t*, METHOD_args_t args) {
    ++setUpRuns;
    PropertyDescriptor* d = nullptr;
    return IXARTYPE_add_runtime_property(args.tag(), "extra", 8, 32, &d);
}
}  // namespace

// The type service raises "IXARTYPE_init_intl_props" itself the first time a
// type's properties are needed, so the handler's runtime properties exist
// without the host raising it; once per type per open, again after a
// reopen, and retried while no handler serves the type.
TEST_F(TypesFileTest, ATypeIsSetUpByItsHandlersAtTheFirstPropertyUse) {
    setUpRuns = 0;
    tag_t base = pt::make_type("Base", "Form");
    tag_t sub = pt::make_type("Sub", "Form", true, base);
    PropertyDescriptor* d = nullptr;
    // This failed attempt must not mark Sub as set up, or the handler registered next would never
    // run for it.
    EXPECT_NE(0, IXARTYPE_ask_property_by_name(sub, "extra", &d));  // no handler yet: not set up
    METHOD_id_t id;
    ASSERT_EQ(0, METHOD_register_method("Base", "IXARTYPE_init_intl_props", add_extra_property, nullptr, &id));
    ERROR_store_clear();
    ASSERT_EQ(0, IXARTYPE_ask_property_by_name(sub, "extra", &d));  // served through the parent
    ASSERT_NE(nullptr, d);
    // Sub has no handler of its own and is served by the one of Base, with its own tag as
    // argument. Base is set up as well, which makes 2.
    EXPECT_EQ(2, setUpRuns);  // the type and its parent, each once
    ASSERT_EQ(0, IXARTYPE_ask_property_by_name(sub, "extra", &d));
    // A different property, and not one the handler adds. The set-up belongs to the type and not
    // to the property, so the count stays at 2.
    ASSERT_EQ(0, IXARTYPE_ask_property_by_name(sub, "object_name", &d));
    EXPECT_EQ(2, setUpRuns);
    EXPECT_EQ(0, ERROR_store_ask_last_ifail());
    // A host that raises it itself is not doubled.
    ASSERT_EQ(0, pt::raise_init_intl_props(base));
    // Raising the message by hand does run the handler again: 2 + 1 = 3. The lookup that follows
    // adds nothing, because Base already counts as set up.
    EXPECT_EQ(3, setUpRuns);
    ASSERT_EQ(0, IXARTYPE_ask_property_by_name(base, "extra", &d));
    EXPECT_EQ(3, setUpRuns);
    // A reopened database sets its types up again.
    ASSERT_EQ(0, POM_open_database(path().c_str()));
    // Sub is looked up by name again rather than through the tag from before the reopen.
    ASSERT_EQ(0, IXARTYPE_ask_type("Sub", &sub));
    ASSERT_EQ(0, IXARTYPE_ask_property_by_name(sub, "extra", &d));
    // One more run each for Sub and Base: 3 + 2 = 5.
    EXPECT_EQ(5, setUpRuns);
}
