/*
 * Takes dataset types through creation, lookup, saving, renaming and destruction, and compares
 * what the session answers with the saved rows, the platform type of the same name, the next-id
 * object and the descriptor file. These places can differ: a type that was created but not saved
 * is found in its own session, while the database has no row of it. What another session sees is
 * checked by starting this program again, with the database, a mode and a name passed in
 * environment variables; the answer comes back as the exit code. AE_EARLIER_BUILD decides which of
 * the life-cycle tests are built; the tests of lookup, load, extent and shared file names are
 * built either way.
 */
#include "ae_fixture.h"
#include "catalogue_support.h"
#include "second_process.h"

#include "ae/datasettype.h"
#include "ae/referencedesc.h"
#include "ae/tool.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/types_service.h"
#include "platform/user_exits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using aetest::newType;
using aetest::savedTool;

using Strings = std::vector<std::string>;

class DatasetTypeTest : public aetest::Database {
protected:
    // The array that referenceFile returns is the caller's to free with delete[]. A null path
    // becomes an empty string, and delete[] on null does nothing.
    std::string descriptorPath(DatasetType* type) {
        char* path = type->referenceFile();
        std::string out = path ? path : "";
        delete[] path;
        return out;
    }

    // Every code other than 0 counts as "no such type". That code is handed back to the error
    // store to be forgotten, so that a plain question about an absent type is not mistaken for a
    // failure by a later check of the last error.
    static bool platformTypeExists(const char* name) {
        tag_t t = NULLTAG;
        int code = IXARTYPE_ask_type(name, &t);
        if (code != 0) ERROR_store_forget_last_error(code);
        return code == 0;
    }

    // Runs a check of this test program in a second process on the same database.
    int inSecondProcess(const char* mode, const char* name) {
        // The first argument spells out the suite and name of the test below, so renaming that
        // test means changing this string too. Callers expect 0; any other value tells which step
        // of the second process failed.
        return aetest::runSecondProcess("DatasetTypeChild.Run",
                                        {{"AE_CHILD_DB", dbPath_}, {"AE_CHILD_MODE", mode}, {"AE_CHILD_NAME", name}});
    }
};

// The second process: opens the database and looks a type up by name.
TEST(DatasetTypeChild, Run) {
    // In an ordinary run of the whole program the variable is not set and the test is skipped;
    // only inSecondProcess makes it do its work.
    const char* db = std::getenv("AE_CHILD_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the dataset-type tests";
    std::string mode = std::getenv("AE_CHILD_MODE");
    std::string name = std::getenv("AE_CHILD_NAME");
    // Each way to fail has its own exit code: 10 for opening the database or the classes, 11 for a
    // failed lookup, 12 for a type not found, 13 for one that does not load, 14 for one with
    // another name, and 15 for a type found where none was expected.
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(10);
    tag_t found = NULLTAG;
    if (DatasetType::find(name.c_str(), &found) != status_t::OK) _exit(11);
    int rc = 0;
    if (mode == "found") {
        DatasetType* type = nullptr;
        if (found == NULLTAG) rc = 12;
        else if (Tag(found).object("DatasetType", &type) != status_t::OK) rc = 13;
        else if (name != type->name()) rc = 14;
    } else if (mode == "absent") {
        if (found != NULLTAG) rc = 15;
    }
    // _exit does not flush the stdio buffers, so this is done by hand. Leaving this way also skips
    // the rest of the test run, which makes rc itself the exit code.
    std::fflush(nullptr);
    _exit(rc);
}

#if !AE_EARLIER_BUILD

// One type passes through its whole life here. After each stage the same places are asked again,
// so a stage that updates only some of them is noticed.
TEST_F(DatasetTypeTest, CreateFindSaveRenameAndDestroyFollowTheDatabase) {
    Tool* tool = savedTool("Editor");
    ASSERT_NE(nullptr, tool);
    // Drops what the creation of the tool may have logged, so that the two events counted below
    // belong to the new type alone.
    pt::clear_log_events();
    DatasetType* type = newType("Text", tool->tag());
    ASSERT_NE(nullptr, type);
    EXPECT_TRUE(type->isNew());
    EXPECT_EQ(tool->tag(), type->defaultToolTag());
    int allowed = 0;
    // A new type starts with these four actions allowed; printing, asked for next, is answered
    // with 0 although the question itself succeeds.
    for (AE_action_e code : {AE_create, AE_open, AE_openusing, AE_send}) {
        ASSERT_EQ(status_t::OK, type->actionRegistered(code, &allowed));
        EXPECT_EQ(1, allowed) << code;
    }
    ASSERT_EQ(status_t::OK, type->actionRegistered(AE_print, &allowed));
    EXPECT_EQ(0, allowed);
    // The one creation is logged twice, first in the administration log and then in the
    // application log.
    ASSERT_EQ(2u, pt::log_events().size());
    EXPECT_EQ(2000, pt::log_events()[0].event);
    EXPECT_EQ("administration", pt::log_events()[0].log);
    EXPECT_EQ("application", pt::log_events()[1].log);

    // Before the save: found in this session only; nothing in the database.
    tag_t found = NULLTAG;
    ASSERT_EQ(status_t::OK, DatasetType::find("Text", &found));
    EXPECT_EQ(type->tag(), found);
    EXPECT_TRUE(savedValues("DatasetType", "datasettype_name").empty());
    // The platform type exists as soon as the type is created, ahead of the save; only the second
    // process still finds nothing.
    EXPECT_TRUE(platformTypeExists("Text"));
    EXPECT_EQ(0, inSecondProcess("absent", "Text"));

    // The save writes the type, its platform type, its next-id object and its descriptor file.
    ASSERT_EQ(status_t::OK, type->save());
    EXPECT_FALSE(type->isNew());
    EXPECT_EQ(Strings{"Text"}, savedValues("DatasetType", "datasettype_name"));
    EXPECT_EQ(Strings{"Text"}, savedValues("IxarNextId", "name"));
    // The path is kept in a string because the type answers with its current name: after the
    // rename this copy is the only way to ask for the old file.
    std::string path = descriptorPath(type);
    EXPECT_EQ(descriptorDir_ + "/Text.des", path);
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(0, inSecondProcess("found", "Text"));

    // A rename carries the platform type, the next-id object, the saved row
    // and the descriptor file along in one commit: another process sees the
    // type under its new name before any save.
    ASSERT_STREQ("Prose", type->name("Prose"));
    EXPECT_TRUE(platformTypeExists("Prose"));
    EXPECT_FALSE(platformTypeExists("Text"));
    EXPECT_EQ(Strings{"Prose"}, savedValues("IxarNextId", "name"));
    EXPECT_EQ(Strings{"Prose"}, savedValues("DatasetType", "datasettype_name"));
    EXPECT_EQ(0, inSecondProcess("found", "Prose"));
    EXPECT_EQ(0, inSecondProcess("absent", "Text"));
    EXPECT_TRUE(fileExists(descriptorDir_ + "/Prose.des"));
    EXPECT_FALSE(fileExists(path));
    // The rename has already written the row, so this save must leave exactly one row with the new
    // name, not add a second.
    ASSERT_EQ(status_t::OK, type->save());
    EXPECT_EQ(Strings{"Prose"}, savedValues("DatasetType", "datasettype_name"));
    EXPECT_EQ(0, inSecondProcess("found", "Prose"));
    std::string renamedPath = descriptorPath(type);
    EXPECT_TRUE(fileExists(renamedPath));

    // The destruction takes everything with it.
    pt::clear_log_events();
    // The event of the destruction carries the name that the type has at that moment, so it is
    // Prose and not Text.
    ASSERT_EQ(status_t::OK, type->destroy());
    EXPECT_TRUE(savedValues("DatasetType", "datasettype_name").empty());
    EXPECT_TRUE(savedValues("IxarNextId", "name").empty());
    EXPECT_FALSE(platformTypeExists("Prose"));
    EXPECT_FALSE(fileExists(renamedPath));
    ASSERT_EQ(1u, pt::log_events().size());
    EXPECT_EQ(2003, pt::log_events()[0].event);
    EXPECT_EQ("Prose", pt::log_events()[0].text);
    EXPECT_EQ(0, inSecondProcess("absent", "Prose"));
}

// The first type is never saved, so its name is taken in this session only; that is already enough
// for the refusal with 9093.
TEST_F(DatasetTypeTest, ATakenNameIsRefusedWithoutLeavingAPlatformType) {
    ASSERT_NE(nullptr, newType("Text"));
    DatasetType* second = nullptr;
    EXPECT_EQ(status_t::NOT_OK, DatasetType::createInstance("Text", NULLTAG, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
    int n = 0;
    tag_t* types = nullptr;
    // A lookup by name would succeed for one platform type as well as for two. Therefore all types
    // of the class are walked and those named Text are counted, which must give 1.
    ASSERT_EQ(0, IxarType::findTypesForClass("Dataset", &n, &types));
    int named = 0;
    for (int i = 0; i < n; ++i) {
        IxarType* t = nullptr;
        if (Tag(types[i]).object("IxarType", &t) == status_t::OK && t->name() && std::string(t->name()) == "Text")
            ++named;
    }
    // The array of tags belongs to the caller and is freed as one block.
    SM_free(types);
    EXPECT_EQ(1, named);
}

// The platform type is there before the dataset type, which takes it over instead of failing. As
// the dataset type was never saved, its destruction must not take away a platform type that it did
// not make.
TEST_F(DatasetTypeTest, AnExistingPlatformTypeIsReusedAndNotDestroyedByAnUnsavedType) {
    IxarType* memo = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("Memo", "Dataset", &memo, false));
    ASSERT_EQ(status_t::OK, memo->save());
    DatasetType* type = newType("Memo");
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(status_t::OK, type->destroy());
    EXPECT_TRUE(platformTypeExists("Memo"));
}

// If a class with the type's own name exists below Dataset, the platform type is made for that
// class, here MyData.
TEST_F(DatasetTypeTest, AClassNamedLikeTheTypeDecidesThePlatformTypesClass) {
    POMClass* sub = definePOMClass("MyData", "Dataset", 0, "NURVANEV200");
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(status_t::OK, savePOMClass(sub));
    DatasetType* type = newType("MyData");
    ASSERT_NE(nullptr, type);
    tag_t t = NULLTAG;
    ASSERT_EQ(0, IXARTYPE_ask_type("MyData", &t));
    IxarType* platform = nullptr;
    ASSERT_EQ(status_t::OK, Tag(t).object("IxarType", &platform));
    char* cls = nullptr;
    ASSERT_EQ(status_t::OK, platform->askClassName(&cls));
    EXPECT_STREQ("MyData", cls);
    SM_free(cls);

    // Folder names a class too, but not one that a dataset type may take: the creation fails with
    // 9093 and leaves no platform type behind.
    DatasetType* refused = nullptr;
    EXPECT_EQ(status_t::NOT_OK, DatasetType::createInstance("Folder", NULLTAG, &refused));
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(platformTypeExists("Folder"));
}

// The counter made first occupies the next-id name. The creation only leaves a note about it; the
// save is the step that fails, and it must undo its row and write no file.
TEST_F(DatasetTypeTest, AnExistingNextIdLetsTheCreationThroughAndRollsTheSaveBack) {
    ASSERT_EQ(0, USER_create_id_counter("Text"));
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    bool noted = false;
    for (const auto& n : pt::notes())
        if (n.text.find("Unable to create corresponding IxarNextId while creating datasetType [Text], ROLL BACK") !=
            std::string::npos)
            noted = true;
    EXPECT_TRUE(noted);
    // After the rollback the type counts as new again, and the next-id object that was there
    // beforehand must survive it.
    EXPECT_EQ(status_t::NOT_OK, type->save());
    EXPECT_TRUE(type->isNew());
    EXPECT_TRUE(savedValues("DatasetType", "datasettype_name").empty());
    EXPECT_FALSE(fileExists(descriptorDir_ + "/Text.des"));
    EXPECT_EQ(Strings{"Text"}, savedValues("IxarNextId", "name"));  // the one that was there
}

// Giving the current name again simply returns it. For a type without a saved next-id object the
// rename moves the platform type and must not create a next-id object on the way.
TEST_F(DatasetTypeTest, RenamingChangesNothingForTheSameNameAndNeedsNoNextId) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("Text", type->name("Text"));
    // Never saved: no next-id object exists yet, the rename goes through.
    EXPECT_STREQ("Plain", type->name("Plain"));
    EXPECT_TRUE(platformTypeExists("Plain"));
    EXPECT_FALSE(platformTypeExists("Text"));
    EXPECT_TRUE(savedValues("IxarNextId", "name").empty());
}

// The other type is not saved either; its platform type in this session is enough to block the
// name. A refused rename returns null and keeps the old name.
TEST_F(DatasetTypeTest, RenamingOntoAnExistingPlatformTypeIsRefused) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, newType("Other"));
    EXPECT_EQ(nullptr, type->name("Other"));
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
    EXPECT_STREQ("Text", type->name());
}

// The file is put there by the test, not by a save of the type, so the destruction has no claim to
// it.
TEST_F(DatasetTypeTest, DestroyingANeverSavedTypeLeavesAnyDescriptorFileAlone) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    std::string path = descriptorPath(type);
    std::ofstream(path) << "References {\n}\n";
    ASSERT_EQ(status_t::OK, type->destroy());
    EXPECT_TRUE(fileExists(path));
}

// A file is not part of the transaction, so a rollback could not bring it back. It must therefore
// still be there when the deletion in the database fails, together with the row, the next-id
// object and the platform type.
TEST_F(DatasetTypeTest, AFailedDestructionRollsBackAndKeepsTheDescriptorFile) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    std::string path = descriptorPath(type);
    ASSERT_TRUE(fileExists(path));
    pt::inject("POM_delete_instances", 1, pt::Fail::Code, 515408);  // the next-id object's deletion
    EXPECT_EQ(status_t::NOT_OK, type->destroy());
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(Strings{"Text"}, savedValues("DatasetType", "datasettype_name"));
    EXPECT_EQ(Strings{"Text"}, savedValues("IxarNextId", "name"));
    EXPECT_TRUE(platformTypeExists("Text"));
}

#else

// In this build a platform type that already exists, here one for the class Folder, makes the
// creation fail with 9093.
TEST_F(DatasetTypeTest, EarlierBuildRefusesAnyExistingPlatformTypeAndCountsIdsAtCreation) {
    IxarType* folder = nullptr;
    ASSERT_EQ(status_t::OK, IxarType::create("Notes", "Folder", &folder));
    DatasetType* refused = nullptr;
    EXPECT_EQ(status_t::NOT_OK, DatasetType::createInstance("Notes", NULLTAG, &refused));
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());

    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    // The next-id object comes with the creation, not with the first save.
    EXPECT_EQ(Strings{"Text"}, savedValues("IxarNextId", "name"));
    ASSERT_EQ(status_t::OK, type->save());
    std::string path = descriptorPath(type);
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(0, inSecondProcess("found", "Text"));

    // A second creation of the name fails at the user exit.
    DatasetType* twin = nullptr;
    EXPECT_EQ(status_t::NOT_OK, DatasetType::createInstance("Text", NULLTAG, &twin));
    EXPECT_EQ(nullptr, twin);

    ASSERT_EQ(status_t::OK, type->destroy());
    EXPECT_FALSE(fileExists(path));
    EXPECT_TRUE(savedValues("IxarNextId", "name").empty());
    EXPECT_FALSE(platformTypeExists("Text"));
}

#endif

// The tag starts as 5, so the null tag can only come from find itself. An unknown name is an
// answer, not a failure.
TEST_F(DatasetTypeTest, FindAnswersNullForAnUnknownName) {
    tag_t found = 5;
    EXPECT_EQ(status_t::OK, DatasetType::find("Nothing", &found));
    EXPECT_EQ(NULLTAG, found);
}

TEST_F(DatasetTypeTest, ALoadWithoutDescriptorFileHasNoDeclarations) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    // Only the tag is carried across the unload. The next object call has to load the type again
    // and looks for the descriptor file, which is gone by then; the result is an empty collection,
    // not null.
    tag_t tag = type->tag();
    std::remove(descriptorPath(type).c_str());
    ASSERT_EQ(status_t::OK, Tag(tag).unload());
    DatasetType* loaded = nullptr;
    ASSERT_EQ(status_t::OK, Tag(tag).object("DatasetType", &loaded));
    OrderedCollection* refs = loaded->referenceTypes();
    ASSERT_NE(nullptr, refs);
    EXPECT_EQ(0, refs->count());
    delete refs;
}

// Both types are saved before the question is asked. The returned collection is deleted by the
// caller.
TEST_F(DatasetTypeTest, ExtentHoldsEveryLoadableType) {
    DatasetType* a = newType("A");
    DatasetType* b = newType("B");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(status_t::OK, a->save());
    ASSERT_EQ(status_t::OK, b->save());
    Collection* all = DatasetType::extent();
    ASSERT_NE(nullptr, all);
    EXPECT_EQ(2, all->count());
    delete all;
}

}  // namespace

namespace {

// The roll back to the markpoint also undoes a query that was built after it. The second lookup
// must not rely on the lost query but build it again and find the same type.
TEST_F(DatasetTypeTest, AFindQueryBuiltInsideARolledBackMarkpointIsBuiltAgain) {
    DatasetType* type = newType("Text");
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    int mark = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mark));
    tag_t found = NULLTAG;
    ASSERT_EQ(status_t::OK, DatasetType::find("Text", &found));  // first use: the query is built here
    EXPECT_EQ(type->tag(), found);
    logical scratch = 0;
    ASSERT_EQ(0, POM_roll_to_markpoint(mark, &scratch));
    found = NULLTAG;
    ASSERT_EQ(status_t::OK, DatasetType::find("Text", &found));
    EXPECT_EQ(type->tag(), found);
    // The lookup of tools must get through after the roll back as well; only its status matters
    // here.
    tag_t tool = NULLTAG;
    ASSERT_EQ(status_t::OK, Tool::find("Nobody", &tool));
}

}  // namespace

namespace {

// The file name keeps the first 26 characters of the type name. Both names agree in the 26 letters
// from A to Z and differ only after them, so both would use ABCDEFGHIJKLMNOPQRSTUVWXYZ.des.
TEST_F(DatasetTypeTest, NamesThatWouldShareADescriptorFileAreRefused) {
    const char* first = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_one";
    const char* second = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_two";
    DatasetType* type = newType(first);
    ASSERT_NE(nullptr, type);
    ASSERT_EQ(status_t::OK, type->save());
    std::string shared = descriptorPath(type);
    EXPECT_EQ(descriptorDir_ + "/ABCDEFGHIJKLMNOPQRSTUVWXYZ.des", shared);

    DatasetType* clash = nullptr;
    EXPECT_EQ(status_t::NOT_OK, DatasetType::createInstance(second, NULLTAG, &clash));
    EXPECT_EQ(nullptr, clash);
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(platformTypeExists(second));

    // The clash is refused on a rename as on a creation, and the type then keeps its name Short.
    DatasetType* other = newType("Short");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(nullptr, other->name(second));
    EXPECT_EQ(9093, ERROR_store_ask_last_ifail());
    EXPECT_STREQ("Short", other->name());
    // The type itself may keep or change its own file's name.
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRSTUVWXYZ_new", type->name("ABCDEFGHIJKLMNOPQRSTUVWXYZ_new"));
}

}  // namespace
