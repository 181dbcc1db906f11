// The dataset class frame: the property set-up of "IXARTYPE_init_intl_props"
// on both registration paths, the user_class setter, class identity and the
// repair of a stored object type.
#include "dataset_support.h"

#include "platform/testing.h"
#include "platform/types_service.h"

#include <algorithm>
#include <string>

namespace {

// Checks what setting up a dataset type leaves behind and how a dataset then behaves. The property
// tests choose a path with the preference and the set_bmf switch, clear the platform's recorders,
// raise the set-up message on a type, and read the recorders back through the helpers here. That
// order matters: the switches must be in place before the message, and earlier recordings would
// spoil the exact comparisons. The last tests use datasets directly, for class identity and for
// the repair of a stored type name, which they confirm with database queries.
class DatasetFrame : public aetest::DatasetFixture {
protected:
    // Flattens each recorded registration to "type:property:message" in recording order, so
    // comparing the whole vector also catches extra, missing or reordered entries.
    std::vector<std::string> propRegistrations() const {
        std::vector<std::string> out;
        for (const pt::MethodRegistration& r : pt::method_registrations())
            if (r.via == "METHOD_register_prop_method") out.push_back(r.type + ":" + r.property + ":" + r.message);
        return out;
    }
    int propMapsHandedOver() const {
        int n = 0;
        for (const pt::MapCall& c : pt::map_calls())
            if (c.call == "addMethodPropMapEntries" && c.className == "Dataset") ++n;
        return n;
    }
    // A failed lookup is only a non-fatal failure here and may give back null, so callers assert
    // on the pointer before using it.
    PropertyDescriptor* property(tag_t type, const char* name) {
        PropertyDescriptor* d = nullptr;
        EXPECT_EQ(0, IXARTYPE_ask_property_by_name(type, name, &d)) << name;
        return d;
    }
};

TEST_F(DatasetFrame, PropertiesOfATypeNotNamedDatasetAreSetUpWithoutMethods) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    tag_t t = pt::make_type("Drawing", "Dataset");
    ASSERT_NE(NULLTAG, t);
    // Anything recorded while the type was being made must not count as part of the set-up under
    // test.
    pt::clear_recorders();
    ASSERT_EQ(0, pt::raise_init_intl_props(t));
    IxarType* type = nullptr;
    ASSERT_EQ(status_t::OK, Tag(t).object("IxarType", &type));
    PropertyDescriptor* limit = nullptr;
    ASSERT_EQ(0, type->askPropertyDescriptor("revision_limit", limit));
    EXPECT_TRUE(limit->isReadWrite());
    PropertyDescriptor* userClass = property(t, "user_class");
    ASSERT_NE(nullptr, userClass);
    EXPECT_EQ(1, userClass->protection());
    for (const char* name : {"pubr_object_id", "rev"}) {
        PropertyDescriptor* d = property(t, name);
        ASSERT_NE(nullptr, d) << name;
        EXPECT_TRUE(d->isRuntime()) << name;
        EXPECT_EQ(0, d->protection()) << name;
        EXPECT_EQ(PROP_string, d->valueType()) << name;
        // 32 characters matches the 33-byte identifier and revision buffers used with askIdRev,
        // which leave one byte for the terminator.
        EXPECT_EQ(32, d->maxLength()) << name;
    }
#if AE_EARLIER_BUILD
    // The earlier build registers every row's methods on the type it set up.
    EXPECT_EQ((std::vector<std::string>{"Drawing:user_class:PROP_set_value_string",
                                        "Drawing:pubr_object_id:PROP_set_value_string",
                                        "Drawing:pubr_object_id:PROP_ask_value_string",
                                        "Drawing:rev:PROP_set_value_string", "Drawing:rev:PROP_ask_value_string"}),
              propRegistrations());
#else
    // The descriptors checked above exist all the same: for a type named "Drawing" the set-up
    // creates the properties but attaches no methods to them.
    EXPECT_TRUE(propRegistrations().empty());
    EXPECT_EQ(0, propMapsHandedOver());
#endif
}

TEST_F(DatasetFrame, WithIdsOffOnlyUserClassIsSetUp) {
    tag_t t = pt::make_type("Dataset", "Dataset");
    ASSERT_NE(NULLTAG, t);
    pt::set_bmf(false);
    pt::clear_recorders();
    ASSERT_EQ(0, pt::raise_init_intl_props(t));
    // Comparing the full list shows two things at once: user_class is registered one by one when
    // the maps are off, and neither identifier property is registered.
    EXPECT_EQ(std::vector<std::string>{"Dataset:user_class:PROP_set_value_string"}, propRegistrations());
    PropertyDescriptor* d = nullptr;
    EXPECT_NE(0, IXARTYPE_ask_property_by_name(t, "rev", &d));
}

#if !AE_EARLIER_BUILD
TEST_F(DatasetFrame, WithTheMapsUserClassGoesThroughThePropertyMapOnceAndTheIdsOneByOne) {
    pt::set_preference("AE_dataset_id_usage", "ON");
    pt::set_bmf(true);
    tag_t t = pt::make_type("Dataset", "Dataset");
    ASSERT_NE(NULLTAG, t);
    pt::clear_recorders();
    ASSERT_EQ(0, pt::raise_init_intl_props(t));
    ASSERT_EQ(0, pt::raise_init_intl_props(t));  // a second set-up registers nothing twice
    EXPECT_EQ(1, propMapsHandedOver());
    std::vector<std::string> regs = propRegistrations();
    for (const char* want : {"Dataset:pubr_object_id:PROP_set_value_string", "Dataset:pubr_object_id:PROP_ask_value_string",
                             "Dataset:rev:PROP_set_value_string", "Dataset:rev:PROP_ask_value_string"})
        EXPECT_NE(regs.end(), std::find(regs.begin(), regs.end(), want)) << want;
    // user_class already went over in the property map, so an entry here as well would mean its
    // setter was registered on both paths.
    EXPECT_EQ(regs.end(), std::find(regs.begin(), regs.end(), "Dataset:user_class:PROP_set_value_string"));
}
#endif

TEST_F(DatasetFrame, UserClassSetThroughItsPropertyKeepsThirtyTwoCharacters) {
    tag_t t = pt::make_type("Dataset", "Dataset");
    ASSERT_EQ(0, pt::raise_init_intl_props(t));
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    tag_t prop = NULLTAG;
    ASSERT_EQ(0, PROP_ask_property_by_name(d->tag(), "user_class", &prop));
    std::string forty(40, 'c');
    // The setter reports success for 40 characters and keeps the first 32, so the cut raises no
    // error for the caller.
    EXPECT_EQ(0, pt::raise_prop_message(d->tag(), "user_class", "PROP_set_value_string", prop, forty.c_str()));
    EXPECT_STREQ(std::string(32, 'c').c_str(), d->siteClassification().getValue());
}

TEST_F(DatasetFrame, ClassIdentityIsExact) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    EXPECT_TRUE(d->areYouA("Dataset"));
    EXPECT_FALSE(d->areYouA("dataset"));
    EXPECT_TRUE(d->areYouA("WorkspaceObject"));
    EXPECT_TRUE(d->areYouA(&Dataset::object_class_id));
    EXPECT_STREQ("Dataset", d->className());
    Dataset::setImportFlag(true);
    EXPECT_TRUE(Dataset::importFlagSet());
    // The flag is static and outlives this dataset, so it is put back to false before later tests
    // run.
    Dataset::setImportFlag(false);
    EXPECT_FALSE(Dataset::importFlagSet());
}

TEST_F(DatasetFrame, AStaleObjectTypeIsRepairedAndSavedOnlyWhenNobodyHoldsTheObject) {
    Dataset* idle = newDataset("idle");
    Dataset* held = newDataset("held");
    ASSERT_TRUE(idle && held);
    ASSERT_EQ(status_t::OK, writeThrough(idle));
    ASSERT_EQ(status_t::OK, writeThrough(held));
    ASSERT_EQ(status_t::OK, idle->unlock());
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    // Renaming the type makes the "Text" already written in both rows stale; neither dataset is
    // told of the change.
    ASSERT_NE(nullptr, type_->name("Prose"));
    ASSERT_EQ(status_t::OK, type_->save());

    // Held with edits: the value is set for the holder's save, nothing else.
    ASSERT_EQ(status_t::OK, held->WorkspaceObject::setDescription("edited"));
    ASSERT_TRUE(held->isModified());
    // Reading the object type is what triggers the repair. The holder sees the new name at once,
    // while the lock and the unsaved description stay as they were.
    EXPECT_STREQ("Prose", held->objectType().getValue());
    EXPECT_TRUE(held->isModified());
    EXPECT_TRUE(held->isLocked());
    EXPECT_STREQ("edited", held->description());

    ASSERT_FALSE(idle->isLocked());
    // With no lock held, the same read also saves the new name and leaves the object unlocked and
    // unmodified, as before.
    EXPECT_STREQ("Prose", idle->objectType().getValue());
    EXPECT_FALSE(idle->isModified());
    EXPECT_FALSE(idle->isLocked());
    // The pair holds the table name first and the column name second.
    auto type = dbName("WorkspaceObject", "object_type");
    EXPECT_EQ(std::vector<std::string>{"Prose"},
              rows("SELECT " + type.second + " FROM " + type.first + " WHERE puid = " + uid(idle->tag())));
    // The held dataset's row keeps "Text" although its object already answers "Prose"; the new
    // value reaches the database with the holder's own save.
    EXPECT_EQ(std::vector<std::string>{"Text"},
              rows("SELECT " + type.second + " FROM " + type.first + " WHERE puid = " + uid(held->tag())));
    EXPECT_EQ(0, ERROR_store_count());
}

}  // namespace
