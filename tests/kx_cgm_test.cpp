// The CGM conversion and the tessellation batches: their targets, argument
// vectors with the user's credentials, the list file of several revisions
// and the failures that start nothing, run against stand-in batch programs.
#include "batch_support.h"

#include "ae/kx_cgm.h"
#include "platform/memory.h"
#include "platform/testing_compat.h"
#include "platform/types_service.h"

#include <dlfcn.h>

#include <cstring>

namespace {

using Lines = std::vector<std::string>;

class KxBatches : public aetest::BatchFixture {
protected:
    void SetUp() override {
        aetest::BatchFixture::SetUp();
        // A failed ASSERT in the base class only leaves the base's own SetUp, so without this
        // check the setup would go on with a half-made fixture.
        if (HasFatalFailure()) return;
        master_ = aetest::newType("KXMASTER", tool_->tag());
        ASSERT_NE(nullptr, master_);
        ASSERT_EQ(status_t::OK, master_->save());
        ASSERT_EQ(0, IXARTYPE_find_type("KXMASTER", "Dataset", &masterType_));
        ASSERT_EQ(0, IXARTYPE_find_type("Text", "Dataset", &textType_));
        ASSERT_NE(NULLTAG, masterType_);
        // The tests tell the master case from the others by the type tag alone, so the two tags
        // must differ.
        ASSERT_NE(masterType_, textType_);
        pt::set_preference("KXII_BASE_DIR", dir_);
        pt::set_user("alice", "alice");
        pt::set_group("design");
        setenv("IXAR_SESSION_PASSWORD", "pw 1", 1);
        revision_ = pt::make_item("000123", "A").revision;
        ASSERT_NE(NULLTAG, revision_);
        program("start_kxdwgimages.bat");
        program("start_kxjt.bat");
        // Setting up may store errors or record calls; from here on the tests see only their own.
        ERROR_store_clear();
        pt::clear_recorders();
    }
    DatasetType* master_ = nullptr;
    tag_t masterType_ = NULLTAG, textType_ = NULLTAG, revision_ = NULLTAG;
};

TEST_F(KxBatches, CgmConversionTargetsForEachKindAndDelimiter) {
    struct Case {
        const char* delimiter;  // null: unset
        bool master;
        const char* kind;
        const char* name;
        const char* part;
    } cases[] = {
        {nullptr, true, "Specification", "spec1", "-part=@DB/000123/A"},
        {nullptr, false, "Specification", "spec1", "-part=@DB/000123/A/spec/spec1"},
        {"#", false, "Specification", "spec1", "-part=@DB#000123#A#spec#spec1"},
        {"#", true, "Manifestation", "m", "-part=@DB#000123#A"},
        {nullptr, false, "Manifestation", "m1", "-part=@DB/000123/A/man/m1"},
        {nullptr, false, "Altrep", "a1", "-part=@DB/000123/A/alt/a1"},
        {nullptr, false, "KX Scenario", "s1", "-part=@DB/000123/A/sce/s1"},
        // Started from a vector: what a shell would act on arrives as it is.
        {nullptr, false, "Specification", "x; rm -rf * $(id)", "-part=@DB/000123/A/spec/x; rm -rf * $(id)"},
    };
    for (const Case& c : cases) {
        if (c.delimiter) {
            pt::set_preference("KXMGR_DELIMITER", c.delimiter);
        } else {
            pt::remove_preference("KXMGR_DELIMITER");
        }
        forget("start_kxdwgimages.bat");
        EXPECT_EQ(0, KXCGM_conversion(revision_, c.kind, c.name, c.master ? masterType_ : textType_)) << c.part;
        EXPECT_EQ((Lines{bin("start_kxdwgimages.bat"), "-u=alice", "-p=pw 1", "-g=design", c.part, "-all"}),
                  args("start_kxdwgimages.bat"))
            << c.part;
    }
    EXPECT_TRUE(pt::errors().empty());
}

TEST_F(KxBatches, CredentialsInBothVectors) {
    struct Case {
        const char* password;  // null: unset
        const char* group;
        Lines cgm;
        Lines jt;
    } cases[] = {
        {"pw", "design", {"-u=alice", "-p=pw", "-g=design"}, {"-u=alice", "-p=pw", "-g=design"}},
        {nullptr, "design", {"-u=alice", "-g=design"}, {}},
        {"", "design", {"-u=alice", "-g=design"}, {}},
        {"pw", "", {"-u=alice", "-p=pw"}, {"-u=alice", "-p=pw"}},
    };
    for (const Case& c : cases) {
        if (c.password) {
            setenv("IXAR_SESSION_PASSWORD", c.password, 1);
        } else {
            unsetenv("IXAR_SESSION_PASSWORD");
        }
        pt::set_group(c.group);
        forget("start_kxdwgimages.bat");
        forget("start_kxjt.bat");
        ASSERT_EQ(0, KXCGM_conversion(revision_, "Specification", "spec1", textType_));
        ASSERT_EQ(0, KXPV_tessellation(revision_));
        Lines cgm{bin("start_kxdwgimages.bat")};
        cgm.insert(cgm.end(), c.cgm.begin(), c.cgm.end());
        cgm.push_back("-part=@DB/000123/A/spec/spec1");
        cgm.push_back("-all");
        EXPECT_EQ(cgm, args("start_kxdwgimages.bat")) << (c.password ? c.password : "unset");
        Lines jt{bin("start_kxjt.bat"), "--", "-pim=yes"};
        jt.insert(jt.end(), c.jt.begin(), c.jt.end());
        jt.push_back("@DB/000123/A");
        EXPECT_EQ(jt, args("start_kxjt.bat")) << (c.password ? c.password : "unset");
    }
}

TEST_F(KxBatches, CgmConversionRefusalsStartNothing) {
    testing::internal::CaptureStdout();
    pt::remove_preference("KXII_BASE_DIR");
    EXPECT_EQ(30022, KXCGM_conversion(revision_, "Specification", "spec1", textType_));
    EXPECT_EQ("ERROR starting program kxcgm: KXII_BASE_DIR must be defined\n", testing::internal::GetCapturedStdout());
    ASSERT_EQ(1u, pt::errors().size());
    EXPECT_EQ(30022, pt::errors()[0].code);
    EXPECT_EQ(3, pt::errors()[0].severity);
    EXPECT_EQ((std::vector<std::string>{"ERROR starting program kxcgm: KXII_BASE_DIR must be defined"}),
              pt::errors()[0].texts);
    pt::set_preference("KXII_BASE_DIR", dir_);

    ERROR_store_clear();
    EXPECT_EQ(5, KXCGM_conversion(revision_, "specification", "spec1", textType_));
    EXPECT_TRUE(pt::errors().empty());
    EXPECT_EQ(POM_null_tag, KXCGM_conversion(NULLTAG, "Specification", "spec1", textType_));
    pt::inject("IXARTYPE_find_type", 1, pt::Fail::Code, 39023);
    EXPECT_EQ(39023, KXCGM_conversion(revision_, "Specification", "spec1", textType_));
    EXPECT_FALSE(ran("start_kxdwgimages.bat"));

    program("start_kxdwgimages.bat", 3);
    ERROR_store_clear();
    EXPECT_EQ(SS_E_PROGRAM_FAILED, KXCGM_conversion(revision_, "Altrep", "a1", textType_));
    EXPECT_TRUE(ran("start_kxdwgimages.bat"));
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(SS_E_PROGRAM_FAILED, pt::errors().back().code);
    EXPECT_EQ((std::vector<std::string>{"Error with program kxcgm"}), pt::errors().back().texts);
}

TEST_F(KxBatches, BatchTessellationListsTheTargetsAndRemovesTheList) {
    // The list file's name is built from the tick count, so it is fixed to make the name
    // predictable.
    pt::set_tick_count(0x1234567);
    tag_t second = pt::make_item("000124", "B").revision;
    tag_t third = pt::make_item("X-9", "C2").revision;
    tag_t revisions[] = {revision_, second, third};
    EXPECT_EQ(0, KXPV_batch_tessellation(3, revisions));
    Lines vector = args("start_kxjt.bat");
    // Seven hexadecimal digits of ticks: one blank; the process's first name ends in counter 0.
    EXPECT_EQ((Lines{bin("start_kxjt.bat"), "--", "-pim=yes", "-u=alice", "-p=pw 1", "-g=design",
                     "listoftargets 12345670.txt"}),
              vector);
    // One line for each revision, in the order of the tags passed.
    EXPECT_EQ((Lines{"@DB/000123/A", "@DB/000124/B", "@DB/X-9/C2"}), listed("start_kxjt.bat"));
    EXPECT_TRUE(workFiles().empty()) << "the list file is deleted after the batch";

    // The counter goes on from name to name, whatever the prefix or tick count: 0 for the batch, 1
    // here and 2 below. The ticks fill eight places, so 0xfedcba98 needs no blank.
    char* next = KXPV_list_file_name("listoftargets");
    EXPECT_STREQ("listoftargets 12345671.txt", next);
    SM_free(next);
    pt::set_tick_count(0xfedcba98);
    next = KXPV_list_file_name("p");
    EXPECT_STREQ("pfedcba982.txt", next);
    SM_free(next);
}

TEST_F(KxBatches, BatchTessellationFailures) {
    // A revision whose ids cannot be read: its code, nothing started, no list left.
    tag_t revisions[] = {revision_, NULLTAG, pt::make_item("000125", "A").revision};
    EXPECT_EQ(POM_null_tag, KXPV_batch_tessellation(3, revisions));
    EXPECT_FALSE(ran("start_kxjt.bat"));
    EXPECT_TRUE(workFiles().empty());
    // Filled beforehand, so the test can see that a failure empties both texts.
    char id[KXPV_ID_SIZE] = "x", rev[KXPV_ID_SIZE] = "y";
    EXPECT_EQ(POM_null_tag, KXPV_target_spec(NULLTAG, id, rev));
    EXPECT_STREQ("", id);
    EXPECT_STREQ("", rev);

    // A batch that fails: its code stored with the program's name; the list stays.
    program("start_kxjt.bat", 2);
    ERROR_store_clear();
    // With a count of 1 only the first, readable revision is used, and the null tag behind it does
    // not matter.
    EXPECT_EQ(SS_E_PROGRAM_FAILED, KXPV_batch_tessellation(1, revisions));
    ASSERT_FALSE(pt::errors().empty());
    // The stored text keeps %ixar_bin% as written; it is not replaced by the directory.
    EXPECT_EQ((std::vector<std::string>{"Error with program %ixar_bin%\\start_kxjt.bat."}), pt::errors().back().texts);
    Lines left = workFiles();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].find("listoftargets"));
    EXPECT_EQ(SS_E_PROGRAM_FAILED, KXPV_tessellation(revision_));
}

// Looks the functions up by their unmangled names, which works only while they are exported with C
// linkage. RTLD_NOW makes dlopen itself fail if the library needs a function that cannot be found.
TEST(KxBatchExports, EntryPointsUnderPlainNames) {
    void* handle = dlopen(TEST_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, handle) << dlerror();
    for (const char* name : {"KXCGM_conversion", "KXPV_tessellation", "KXPV_batch_tessellation", "KXPV_target_spec",
                             "KXPV_start_jt", "KXPV_list_file_name"})
        EXPECT_NE(nullptr, dlsym(handle, name)) << name;
    dlclose(handle);
}

}  // namespace
