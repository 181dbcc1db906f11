/*
 * Runs the library's class start-up against a database that has the schema but no started classes,
 * and checks what it leaves behind: class definitions, registered messages, recorded errors and
 * trace output. Tests set up a fault or switch first, then call AE__init_classes, often twice,
 * because a second run must complete what failed and repeat nothing that succeeded. State is
 * shared through static class members and the platform's recorders, which the base fixture clears
 * before the test body. One group of tests is compiled for the current build and another for the
 * earlier one, since the two register messages and report failures differently.
 */
#include "ae_fixture.h"

#include "ae/dataset.h"
#include "ae/datasettype.h"
#include "ae/namedrevisionanchor.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/messages.h"
#include "platform/types_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Startup : public aetest::Database {
protected:
    // The base SetUp still installs the schema but skips AE__init_classes, so a test can inject
    // its faults before the first start-up.
    bool startClasses() const override { return false; }

    // Needs both a zero return and a non-zero id. The id starts at 0, so a lookup that succeeds
    // without filling it in counts as not registered.
    static bool registered(const char* type, const char* message) {
        METHOD_id_t id{0};
        return METHOD_find_method(type, message, &id) == 0 && id.id != 0;
    }

    static int mapsHandedOver(const char* call, const char* cls) {
        int n = 0;
        for (const pt::MapCall& c : pt::map_calls())
            if (c.call == call && c.className == cls) ++n;
        return n;
    }
};

TEST_F(Startup, StartsEveryClassAndASecondRunRepeatsNothing) {
    ASSERT_EQ(0, AE__init_classes());
    // Copies the pointers after the first run, so that the last entry, Tool's, can show after the
    // second run that the definition was not replaced.
    POMClass* defs[] = {Dataset::pomClassDefinition, DatasetType::pomClassDefinition,
                        NamedRevisionAnchor::pomClassDefinition, RevisionAnchor::pomClassDefinition,
                        Tool::pomClassDefinition};
    for (POMClass* d : defs) EXPECT_NE(nullptr, d);
    EXPECT_STREQ("NamedRevisionAnchor", NamedRevisionAnchor::pomClassDefinition->name());

    // Only the difference matters: an unchanged count proves that the second run restored no
    // definition again.
    int restores = pt::calls("restorePomDefinition");
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_EQ(restores, pt::calls("restorePomDefinition"));
    EXPECT_EQ(Tool::pomClassDefinition, defs[4]);
    EXPECT_TRUE(pt::internal_errors().empty());
}

// The fourth restore is RevisionAnchor's, so Tool, the fifth, is never reached. The plain NotOk
// carries no code of its own and comes back as 26003.
TEST_F(Startup, AFailedRestoreStopsTheStartUpAndIsRetriedLater) {
    // Restores run Dataset, DatasetType, NamedRevisionAnchor, RevisionAnchor, Tool.
    pt::inject("restorePomDefinition", 4, pt::Fail::NotOk);
    EXPECT_EQ(26003, AE__init_classes());
    EXPECT_EQ(nullptr, RevisionAnchor::pomClassDefinition);
    EXPECT_EQ(nullptr, Tool::pomClassDefinition);  // not started

    // The factory is registered by now; the missing definition is restored all the same.
    EXPECT_EQ(0, AE__init_classes());
    EXPECT_NE(nullptr, RevisionAnchor::pomClassDefinition);
    EXPECT_NE(nullptr, Tool::pomClassDefinition);
}

TEST_F(Startup, AFailedFactoryRegistrationIsReturned) {
    pt::inject("registerConstructor", 5, pt::Fail::Code, 515408);  // Tool's
    // A registration code is passed on unchanged, unlike a failed restore, which becomes 26003.
    // The null definition below shows that Tool's restore does not go ahead after its registration
    // fails.
    EXPECT_EQ(515408, AE__init_classes());
    EXPECT_EQ(nullptr, Tool::pomClassDefinition);
}

TEST_F(Startup, ClassesMadeByTheFactoriesAnswerTheirIdentity) {
    ASSERT_EQ(0, AE__init_classes());
    struct Identity {
        POMObject* (*factory)();
        const char* cls;
        const char* also;  // a base class name it must also answer to
    };
    // The second name is a direct or more distant base, so the checks also cover the hand-over
    // from a class to its parent; NamedRevisionAnchor, for example, must answer to RevisionAnchor.
    for (const Identity& c : {Identity{Dataset::constructor, "Dataset", "WorkspaceObject"},
                              Identity{DatasetType::constructor, "DatasetType", "POMAppObject"},
                              Identity{Tool::constructor, "Tool", "WorkspaceObject"},
                              Identity{RevisionAnchor::constructor, "RevisionAnchor", "POMAppObject"},
                              Identity{NamedRevisionAnchor::constructor, "NamedRevisionAnchor", "RevisionAnchor"}}) {
        POMObject* o = c.factory();
        ASSERT_NE(nullptr, o) << c.cls;
        EXPECT_STREQ(c.cls, o->className());
        EXPECT_TRUE(o->areYouA(c.cls)) << c.cls;
        EXPECT_TRUE(o->areYouA(c.also)) << c.cls;
        EXPECT_TRUE(o->areYouA("POMObject")) << c.cls;
        std::string lower = c.cls;
        // The cast to unsigned char keeps tolower defined for negative char values. Each class
        // name has a capital, so the lowered text always differs from the real name, as "dataset"
        // does from "Dataset".
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(o->areYouA(lower.c_str())) << "class names compare case-sensitively: " << c.cls;
        delete o;
    }
    // These checks use the overload that takes an identifier's address instead of a name. The
    // objects come straight from the factories, unsaved, and the test deletes them itself.
    POMObject* type = DatasetType::constructor();
    POMObject* data = Dataset::constructor();
    EXPECT_TRUE(type->areYouA(&DatasetType::object_class_id));
    EXPECT_FALSE(type->areYouA(&Dataset::object_class_id));
    EXPECT_TRUE(data->areYouA(&Dataset::object_class_id));
    EXPECT_EQ(&DatasetType::object_class_id, type->classId());
    delete type;
    delete data;
}

TEST_F(Startup, AFactoryYieldsNullWhenAllocationFails) {
    // The fault covers the first allocation only, so the second call shows that the factory works
    // again afterwards.
    pt::inject("EIMObject::new", 1, pt::Fail::NotOk);
    EXPECT_EQ(nullptr, Tool::constructor());
    POMObject* next = Tool::constructor();
    EXPECT_NE(nullptr, next);
    delete next;
}

#if !AE_EARLIER_BUILD

TEST_F(Startup, ADatasetTypeRegistrationFailureIsReportedAndRetried) {
    pt::set_bmf(false);
    // The first registration of the message is Dataset's, the second DatasetType's.
    pt::inject("METHOD_register_method:IXARTYPE_init_intl_props", 2, pt::Fail::Code, 36099);
    // The start-up returns 0 although a registration failed; the failure shows only in the
    // internal error record.
    EXPECT_EQ(0, AE__init_classes());
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_EQ("ERROR 36099: DatasetType::initializeMethods()  failed\n", pt::internal_errors()[0].text);
    EXPECT_FALSE(registered("DatasetType", "IXARTYPE_init_intl_props"));
    EXPECT_NE(nullptr, Tool::pomClassDefinition);  // the later classes were started

    EXPECT_EQ(0, AE__init_classes());
    EXPECT_TRUE(registered("DatasetType", "IXARTYPE_init_intl_props"));
    // The record is not cleared between the runs, so a count still at 1 means that the retry added
    // no error.
    EXPECT_EQ(1u, pt::internal_errors().size());
}

// The fault hits the third message. Create and save therefore stay registered, while delete and
// those after it are absent until the second run.
TEST_F(Startup, DatasetMessagesStopAtTheFirstFailureAndAreRetriedFromTheStart) {
    pt::set_bmf(false);
    pt::inject("METHOD_register_method:AE_delete_dataset", 1, pt::Fail::Code, 36099);
    EXPECT_EQ(0, AE__init_classes());
    ASSERT_EQ(1u, pt::internal_errors().size());
    EXPECT_EQ("ERROR 36099: Dataset::initializeMethods()  failed\n", pt::internal_errors()[0].text);
    EXPECT_TRUE(registered("Dataset", "AE_create_dataset"));
    EXPECT_TRUE(registered("Dataset", "AE_save_dataset"));
    for (const char* m : {"AE_delete_dataset", "AE_import_file", "AE_export_file", "WSO_copy"})
        EXPECT_FALSE(registered("Dataset", m)) << m;

    EXPECT_EQ(0, AE__init_classes());
    for (const char* m : {"AE_create_dataset", "AE_save_dataset", "AE_delete_dataset", "AE_import_file",
                          "AE_export_file", "WSO_copy", "IXARTYPE_init_intl_props"})
        EXPECT_TRUE(registered("Dataset", m)) << m;
    EXPECT_EQ(1u, pt::internal_errors().size());
}

TEST_F(Startup, WithTheMapsEachMapIsHandedOverOnce) {
    pt::set_bmf(true);
    ASSERT_EQ(0, AE__init_classes());
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_EQ(1, mapsHandedOver("addMethodMapEntries", "Dataset"));
    EXPECT_EQ(1, mapsHandedOver("addMethodMapEntries", "DatasetType"));
    EXPECT_TRUE(registered("Dataset", "WSO_copy"));
    EXPECT_TRUE(registered("DatasetType", "IXARTYPE_init_intl_props"));
    EXPECT_TRUE(Dataset::is_type_message_initialized);
    EXPECT_TRUE(DatasetType::is_type_message_initialized);
    // Compares addresses: the accessor must hand out the class's own flag, not a copy of its
    // value.
    EXPECT_EQ(&DatasetType::is_prop_message_initialized, DatasetType::IsTypePropMessageMapInitialized());
    EXPECT_STREQ("Dataset", Dataset::GetMethodMap()->className);
    EXPECT_STREQ("parent_type", DatasetType::GetPropMethodMap()->entries[0].property);
}

TEST_F(Startup, TracesTheDebugLineWhenTracingIsOn) {
    setenv("QV_DATASET_DEBUG", "yes", 1);
    MACH__checking_level = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, AE__init_classes());
    std::string out = testing::internal::GetCapturedStdout();
    // The source line number stands between the two searched pieces, so the test does not depend
    // on it.
    EXPECT_NE(std::string::npos, out.find("datasettype.cpp(")) << out;
    EXPECT_NE(std::string::npos, out.find("): Dataset DEBUG is ON\n")) << out;
    ASSERT_EQ(1u, pt::log_lines().size());
    // Equality with the whole captured text proves that the log received the same line and that
    // standard output held nothing else.
    EXPECT_EQ(out, pt::log_lines()[0]);
}

// The environment variable is set as in the tracing test, so the checking level alone accounts for
// the silence.
TEST_F(Startup, NoTraceBelowCheckingLevelOne) {
    setenv("QV_DATASET_DEBUG", "yes", 1);
    MACH__checking_level = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_TRUE(pt::log_lines().empty());
}

#else

// The third restore, NamedRevisionAnchor's, is never reached, and the failure travels in the
// return code without an internal error.
TEST_F(Startup, EarlierBuildEveryClassCanStopTheStartUp) {
    // Restores run Dataset, DatasetType, ...: a DatasetType failure stops the start-up here.
    pt::inject("restorePomDefinition", 2, pt::Fail::NotOk);
    EXPECT_EQ(26003, AE__init_classes());
    EXPECT_EQ(nullptr, NamedRevisionAnchor::pomClassDefinition);
    EXPECT_TRUE(pt::internal_errors().empty());
}

TEST_F(Startup, EarlierBuildRegistersDatasetMessagesOnEveryDatasetTypeWithoutCopy) {
    // The types must exist before the start-up, which registers the messages on the dataset types
    // it finds.
    IxarType* root = nullptr;
    IxarType* text = nullptr;
    IxarType* unreadable = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("Dataset", "Dataset", &root));
    ASSERT_EQ(status_t::OK, IxarType::create("Text", "Dataset", &text));
    ASSERT_EQ(status_t::OK, IxarType::create("Broken", "Dataset", &unreadable));
    // The last argument ties the fault to this one type, so the names of the other two can still
    // be read. The start-up must skip the unreadable type and still return 0.
    pt::inject("IxarType::askName", 1, pt::Fail::NotOk, 39023, false, unreadable->tag());
    ASSERT_EQ(0, AE__init_classes());
    for (const char* type : {"Dataset", "Text"}) {
        for (const char* m : {"AE_create_dataset", "AE_save_dataset", "AE_delete_dataset", "AE_import_file",
                              "AE_export_file"})
            EXPECT_TRUE(registered(type, m)) << type << " " << m;
        EXPECT_FALSE(registered(type, "WSO_copy")) << type;
    }
    EXPECT_TRUE(registered("Dataset", "IXARTYPE_init_intl_props"));
    EXPECT_FALSE(registered("Broken", "AE_save_dataset"));
    bool noted = false;
    // Searches all the notes, so other notes recorded during the start-up do not disturb the
    // check.
    for (const auto& n : pt::notes())
        if (n.text == "Unable to register Dataset type Ignoring it.") noted = true;
    EXPECT_TRUE(noted);
    EXPECT_FALSE(registered("DatasetType", "IXARTYPE_init_intl_props"));
    EXPECT_TRUE(pt::map_calls().empty());
}

// Uses the same variable and checking level that produce the trace line in the current build.
TEST_F(Startup, EarlierBuildWritesNoTrace) {
    setenv("QV_DATASET_DEBUG", "yes", 1);
    MACH__checking_level = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, AE__init_classes());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

#endif

}  // namespace
