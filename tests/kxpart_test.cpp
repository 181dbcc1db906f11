// The part file of a new CAD part dataset: the template copied into the
// type's volume with its identity cleared, the "KXPART" reference, the
// attribute form "KXPART-ATTR", the save; the CAD shell's dataset without a
// part file; the template path, the identity field and the part file name;
// failures that leave the dataset unlocked and the volume as it was; links
// planted in the temporary directory; and a fault at every call of the
// creation, checked from a second process.
#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "ae/kxpart.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/preferences.h"
#include "platform/testing.h"
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kFormType = "KX Part Attributes";
const size_t kTemplateSize = 512;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A part of kTemplateSize bytes: the header word in machine order (or with
// its bytes swapped), then a pattern with no zero byte, so a cleared field shows.
std::string part(short word, bool swapped) {
    std::string bytes(kTemplateSize, '\0');
    for (size_t i = 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
    unsigned short u = static_cast<unsigned short>(word);
    if (swapped) u = static_cast<unsigned short>((u >> 8) | (u << 8));
    std::memcpy(&bytes[0], &u, 2);
    return bytes;
}

std::string cleared(std::string bytes) {
    std::fill(bytes.begin() + 304, bytes.begin() + 404, '\0');
    return bytes;
}

std::vector<std::string> entries(const std::string& dir) { return pt::directory_names(dir); }

bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

std::string volumeName(tag_t v) {
    IxarVolume* volume = nullptr;
    if (!v || Tag(v).object<IxarVolume>(IxarVolume::pomClassName(), &volume) != status_t::OK || !volume) return "?";
    return volume->volumeName() ? volume->volumeName() : "";
}

// The dataset's references as "<name> <kind>" with what matters of each:
// the file's volume and original name, the form's type and name.
std::string describeReferences(Dataset* d) {
    std::string out;
    for (int i = 0; i < d->size(); ++i) {
        std::unique_ptr<AENamedReference> ref(d->reference(i));
        if (!ref) return out + " [reference " + std::to_string(i) + " unreadable]";
        out += out.empty() ? "" : ", ";
        out += std::string(ref->referenceName ? ref->referenceName : "") + " type " +
               std::to_string(ref->referenceType);
        POMObject* o = nullptr;
        if (Tag(ref->referencedObject).object(&o) != status_t::OK || !o) {
            out += " (missing)";
        } else if (o->areYouA("IxarFile")) {
            IxarFile* f = static_cast<IxarFile*>(o);
            out += " file in " + volumeName(f->volumeTag()) + " as " +
                   (f->originalFileName() ? f->originalFileName() : "");
        } else if (o->areYouA("Form")) {
            Form* f = static_cast<Form*>(o);
            out += std::string(" form ") + (f->name() ? f->name() : "") + " of " + (f->type() ? f->type() : "");
        }
    }
    return out;
}

int extentSize(const char* cls) {
    int n = 0;
    tag_t* tags = nullptr;
    if (POM_load_class_extent(cls, &n, &tags, 0) != 0) return -1;
    SM_free(tags);
    return n;
}

class KxPart : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        tmpDir_ = dir_ + "/shared-tmp";
        ASSERT_EQ(0, mkdir(tmpDir_.c_str(), 01777));
        setenv("TMPDIR", tmpDir_.c_str(), 1);
        volumeAndDeclarations({{"KXPART", "*.prt", 8192}, {"KXPART-ATTR", "*", 0}});
        if (HasFatalFailure()) return;
        defaultVolume_ = VM_ask_current_volume();
        partsDir_ = dir_ + "/parts";
        ASSERT_EQ(0, VM_create_volume("parts", partsDir_.c_str(), &partsVolume_));
        pt::set_preference("IXAR_Text_Volume", "parts");
        templatePath_ = dir_ + "/blank-template.prt";
        template_ = part(269, false);
        writeFile(templatePath_, template_);
        pt::set_preference("IXAR_KX_DEFAULT_PART", templatePath_);
        pt::set_preference("IXAR_KX_ATTRIBUTES_FORM", kFormType);
        pt::clear_recorders();
    }

    void TearDown() override {
        unsetenv("TMPDIR");
        aetest::DatasetFixture::TearDown();
    }

    // A saved dataset using the tool (the fixture's by default), not locked.
    Dataset* savedDataset(const char* name, tag_t type = NULLTAG, tag_t tool = NULLTAG) {
        Dataset* d = newDataset(name, type);
        if (!d) return nullptr;
        EXPECT_EQ(status_t::OK, d->toolUsed().assign(tool ? tool : tool_->tag()));
        EXPECT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(status_t::OK, d->unlock());
        return d;
    }

    // The content of the file behind the dataset's "KXPART" reference.
    std::string partContent(Dataset* d) {
        std::unique_ptr<AENamedReference> ref(d->reference("KXPART"));
        if (!ref) return "no reference";
        IxarFile* f = nullptr;
        if (Tag(ref->referencedObject).object<IxarFile>(IxarFile::pomClassName(), &f) != status_t::OK || !f)
            return "no file";
        return readFile(f->pathName());
    }

    // Descriptions of the datasets named (comma-separated) read by a second
    // process, one line each, then the numbers of file objects and forms:
    // "<name>: <references>" with " LOCKED" when it cannot lock it.
    std::string describeInSecondProcess(const std::string& names) {
        std::string outFile = dir_ + "/described.txt";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("AE_KXPART_DB", dbPath_.c_str(), 1);
            setenv("AE_KXPART_NAMES", names.c_str(), 1);
            setenv("AE_KXPART_OUT", outFile.c_str(), 1);
            const char* argv[] = {"tests", "--gtest_filter=KxPartChild.Describe", nullptr};
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (rc != 0) return "child " + std::to_string(rc);
        return readFile(outFile);
    }

    int readScope(const char* name) {
        for (const pt::PreferenceRead& r : pt::preference_reads())
            if (r.name == name) return r.scope;
        return -1;
    }

    std::string tmpDir_, partsDir_, templatePath_, template_;
    tag_t defaultVolume_ = NULLTAG, partsVolume_ = NULLTAG;
};

TEST(KxPartChild, Describe) {
    const char* db = std::getenv("AE_KXPART_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the part tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    std::ofstream out(std::getenv("AE_KXPART_OUT"));
    std::stringstream names(std::getenv("AE_KXPART_NAMES"));
    std::string name;
    while (std::getline(names, name, ',')) {
        tag_t found = NULLTAG;
        if (Dataset::find(name.c_str(), &found) != status_t::OK || !found) _exit(101);
        Dataset* d = loaded(found);
        if (!d) _exit(102);
        out << name << ": " << describeReferences(d);
        if (POM_refresh_instances(1, &found, 0, 1) != 0) out << " LOCKED";
        out << "\n";
    }
    out << "files " << extentSize("IxarFile") << " forms " << extentSize("Form") << "\n";
    out.close();
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(KxPart, AFileDatasetGetsTheClearedCopyInTheTypesVolumeAndTheFormAndIsSaved) {
    // A name longer than 26 characters is cut to 26 in the original file name.
    Dataset* d = savedDataset("bracket assembly for the left wing");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(0, PREF_set_search_scope(7));
    ERROR_store_clear();
    ASSERT_EQ(0, KXSM_create_kxpart(d->tag())) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(0, ERROR_store_count()) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(0, POM_markpoint_depth());
    EXPECT_FALSE(d->isLocked());
    EXPECT_EQ(defaultVolume_, VM_ask_current_volume());

    const std::string expected = "KXPART type 2 file in parts as bracket assembly for the l.prt, "
                                 "KXPART-ATTR type 2 form KXPART-ATTR of KX Part Attributes";
    EXPECT_EQ(expected, describeReferences(d));
    EXPECT_EQ(cleared(template_), partContent(d));
    // The copy lives in the volume under the user exit's file name; the
    // template itself is untouched and no temporary copy is left.
    // (with the session's unique suffix: "_<token>_<n>" before the extension).
    std::vector<std::string> parts = entries(partsDir_);
    ASSERT_EQ(1u, parts.size());
    const std::string stem = "bracket assembly for the left wing_KXPART_";
    ASSERT_GT(parts[0].size(), stem.size() + 13) << parts[0];
    EXPECT_EQ(stem, parts[0].substr(0, stem.size()));
    EXPECT_EQ(std::string::npos, parts[0].substr(stem.size(), 8).find_first_not_of("0123456789abcdef")) << parts[0];
    EXPECT_EQ('_', parts[0][stem.size() + 8]) << parts[0];
    EXPECT_EQ(".prt", parts[0].substr(parts[0].size() - 4)) << parts[0];
    EXPECT_EQ(template_, readFile(templatePath_));
    EXPECT_TRUE(entries(tmpDir_).empty());
    std::unique_ptr<AENamedReference> formRef(d->reference("KXPART-ATTR"));
    ASSERT_NE(nullptr, formRef);
    Form* form = nullptr;
    ASSERT_EQ(status_t::OK, Tag(formRef->referencedObject).object<Form>(Form::pomClassName(), &form));
    EXPECT_STREQ("This is a form for KXPART", form->description());

    // The preferences are read in the scopes they belong to and the
    // caller's scope is its own again.
    EXPECT_EQ(0, readScope("IXAR_KX_DEFAULT_PART"));
    EXPECT_EQ(4, readScope("IXAR_Text_Volume"));
    EXPECT_EQ(4, readScope("IXAR_KX_ATTRIBUTES_FORM"));
    int scope = -1;
    ASSERT_EQ(0, PREF_ask_search_scope(&scope));
    EXPECT_EQ(7, scope);

    EXPECT_EQ("bracket assembly for the left wing: " + expected + "\nfiles 1 forms 1\n",
              describeInSecondProcess("bracket assembly for the left wing"));
}

TEST_F(KxPart, TheCadShellsDatasetGetsOnlyTheFormAndWithoutAFormTypeNothingButTheSave) {
    Tool* v10 = aetest::savedTool("kxdesigner", "kxv10_shell");
    ASSERT_NE(nullptr, v10);
    DatasetType* cadType = aetest::newType("CADPart", v10->tag());
    ASSERT_NE(nullptr, cadType);
    ASSERT_EQ(status_t::OK, cadType->save());
    ASSERT_EQ(status_t::OK, cadType->refresh(1, 0));
    ASSERT_EQ(status_t::OK, cadType->addReference("KXPART-ATTR", "*", 0));
    ASSERT_EQ(status_t::OK, cadType->save());
#if AE_EARLIER_BUILD
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    Dataset* cad = savedDataset("shell part", cadType->tag(), v10->tag());
    ASSERT_NE(nullptr, cad);
    EXPECT_TRUE(KXSM_check_v10_tool(cad->tag()));
    ASSERT_EQ(0, KXSM_create_kxpart(cad->tag())) << ERROR_store_ask_last_ifail();
    EXPECT_EQ("KXPART-ATTR type 2 form KXPART-ATTR of KX Part Attributes", describeReferences(cad));
    EXPECT_FALSE(cad->isLocked());
    EXPECT_EQ(0, pt::calls("SS_copy_exclusive"));
    EXPECT_EQ(0, pt::calls("IMF_import_file"));

    // No form type configured: no form and no "KXPART-ATTR", still saved.
    pt::remove_preference("IXAR_KX_ATTRIBUTES_FORM");
    Dataset* plain = savedDataset("plain part");
    ASSERT_NE(nullptr, plain);
    EXPECT_FALSE(KXSM_check_v10_tool(plain->tag()));
    pt::clear_recorders();
    ASSERT_EQ(0, KXSM_create_kxpart(plain->tag())) << ERROR_store_ask_last_ifail();
    EXPECT_EQ("KXPART type 2 file in parts as plain part.prt", describeReferences(plain));
    bool toldOfTheTool = false;
    for (const pt::Note& n : pt::notes())
        if (n.file == "kxsm_create_kxpart" &&
            n.text == "The tool - Editor does not have the default kxv10_shell symbol associated with it")
            toldOfTheTool = true;
    EXPECT_TRUE(toldOfTheTool);
    tag_t form = 77;
    EXPECT_EQ(0, KXSM_create_kxpart_form(plain->tag(), &form));
    EXPECT_EQ(NULLTAG, form);

    EXPECT_EQ("shell part: KXPART-ATTR type 2 form KXPART-ATTR of KX Part Attributes\n"
              "plain part: KXPART type 2 file in parts as plain part.prt\nfiles 1 forms 1\n",
              describeInSecondProcess("shell part,plain part"));
}

TEST_F(KxPart, TheIdentityFieldIsClearedOnlyInPartsMarked269InEitherByteOrder) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
        bool clears;
    } cases[] = {
        {"269", part(269, false), 0, true},
        {"269 swapped", part(269, true), 0, true},
        {"270", part(270, false), 0, false},
        {"270 swapped", part(270, true), 0, false},
        {"2048 is not swapped", part(2048, false), 0, false},
        {"negative", part(-269, false), 0, false},
        {"one byte", std::string(1, '\x0d'), 30000, false},
        {"empty", std::string(), 30000, false},
    };
    for (const Case& c : cases) {
        std::string path = dir_ + "/case.prt";
        writeFile(path, c.bytes);
        ERROR_store_clear();
        EXPECT_EQ(c.code, KXSM_clear_part_uid(path.c_str())) << c.what;
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail()) << c.what;
        EXPECT_EQ(c.clears ? cleared(c.bytes) : c.bytes, readFile(path)) << c.what;
    }
    EXPECT_EQ(30003, KXSM_clear_part_uid((dir_ + "/absent.prt").c_str()));

    // Through the creation: a swapped template is cleared in the imported
    // copy, another one is imported unchanged.
    for (bool marked : {true, false}) {
        template_ = marked ? part(269, true) : part(300, false);
        writeFile(templatePath_, template_);
        Dataset* d = savedDataset(marked ? "marked" : "unmarked");
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(0, KXSM_create_kxpart(d->tag())) << ERROR_store_ask_last_ifail();
        EXPECT_EQ(marked ? cleared(template_) : template_, partContent(d)) << marked;
    }
}

TEST_F(KxPart, TheTemplatePathComesFromThePreferenceOrTheDataDirectory) {
    const std::string longValue(300, 'p');
    const std::string room(246, 'd'), noRoom(247, 'd'), dataOf250(250, 'd');
    struct Case {
        const char* preference;
        const char* data;
        std::string expected;
    } cases[] = {
        {"/site/parts/seed.prt", "/ignored", "/site/parts/seed.prt"},
        {longValue.c_str(), nullptr, std::string(256, 'p')},
        {nullptr, "/opt/ixar/data", "/opt/ixar/data\\blank.prt"},
        {nullptr, room.c_str(), room + "\\blank.prt"},
        {nullptr, noRoom.c_str(), noRoom},
        {nullptr, dataOf250.c_str(), dataOf250},
        {nullptr, nullptr, "\\blank.prt"},
    };
    for (const Case& c : cases) {
        if (c.preference)
            pt::set_preference("IXAR_KX_DEFAULT_PART", c.preference);
        else
            pt::remove_preference("IXAR_KX_DEFAULT_PART");
        if (c.data)
            setenv("IXAR_DATA", c.data, 1);
        else
            unsetenv("IXAR_DATA");
        char out[KXSM_PART_PATH_SIZE];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(0, KXSM_default_part_path(out));
        EXPECT_EQ(c.expected, out) << (c.preference ? "preference" : "data") << " " << c.expected.size();
    }
    unsetenv("IXAR_DATA");
}

TEST_F(KxPart, ThePartFileNameIsTheValidatedNameCutTo26) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"bracket", "bracket"},
        {"a/b\\c:d", "a_b_c_d"},
        {"..", "__"},
        {"exactly twenty-six chars!!", "exactly twenty-six chars!!"},
        {"twenty-seven characters oks", "twenty-seven characters ok"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char[]> name(KXSM_part_file_name(c.name));
        ASSERT_NE(nullptr, name) << c.name;
        EXPECT_STREQ(c.expected, name.get()) << c.name;
    }
    EXPECT_EQ(nullptr, KXSM_part_file_name(""));
    EXPECT_EQ(nullptr, KXSM_part_file_name(nullptr));
}

// Every failure after the lock gives the lock back and leaves the current
// volume as it was, with nothing made.
TEST_F(KxPart, AFailureUnlocksTheDatasetAndLeavesTheVolumeAsItWas) {
    struct Case {
        const char* what;
        void (*arrange)(const std::string& dir);
        int code;
    } cases[] = {
        {"template absent", [](const std::string& dir) { pt::set_preference("IXAR_KX_DEFAULT_PART", dir + "/none.prt"); }, 1},
        {"volume unknown", [](const std::string&) { pt::set_preference("IXAR_Text_Volume", "nowhere"); }, VM_no_volume},
        {"template unreadable", [](const std::string& dir) { pt::set_preference("IXAR_KX_DEFAULT_PART", dir); }, FILE_E_COPY},
        {"form type empty", [](const std::string&) { pt::set_preference("IXAR_KX_ATTRIBUTES_FORM", ""); }, 39021},
    };
    int n = 0;
    for (const Case& c : cases) {
        pt::set_preference("IXAR_KX_DEFAULT_PART", templatePath_);
        pt::set_preference("IXAR_Text_Volume", "parts");
        pt::set_preference("IXAR_KX_ATTRIBUTES_FORM", kFormType);
        c.arrange(dir_);
        Dataset* d = savedDataset(("failing " + std::to_string(++n)).c_str());
        ASSERT_NE(nullptr, d);
        EXPECT_EQ(c.code, KXSM_create_kxpart(d->tag())) << c.what;
        EXPECT_FALSE(d->isLocked()) << c.what;
        EXPECT_EQ(defaultVolume_, VM_ask_current_volume()) << c.what;
        EXPECT_EQ(0, POM_markpoint_depth()) << c.what;
        EXPECT_EQ("", describeReferences(d)) << c.what;
        EXPECT_TRUE(entries(partsDir_).empty()) << c.what;
        EXPECT_TRUE(entries(tmpDir_).empty()) << c.what;
    }
    EXPECT_EQ("failing 1: \nfailing 2: \nfailing 3: \nfailing 4: \nfiles 0 forms 0\n",
              describeInSecondProcess("failing 1,failing 2,failing 3,failing 4"));
}

// Names in the temporary directory can be foreseen; whatever is planted at
// them (a link to a file, a dangling link, a file) is passed over and left
// alone, and nothing is written through a link.
TEST_F(KxPart, PlantedLinksAtTheTemporaryNamesAreNotFollowed) {
    char probe[KXSM_TEMP_NAME_SIZE];
    KXSM_temp_part_name(probe);
    std::string leaf = std::string(probe).substr(tmpDir_.size() + 1);
    ASSERT_EQ(0u, leaf.find("blnk")) << probe;
    ASSERT_EQ(20u, leaf.size()) << probe;
    unsigned int counter = std::stoul(leaf.substr(4, 4), nullptr, 16);
    std::string pid = leaf.substr(8, 8);
    auto nameAt = [&](unsigned int k) {
        char text[32];
        std::snprintf(text, sizeof text, "blnk%04x%s.prt", (counter + k) & 0xffff, pid.c_str());
        return tmpDir_ + "/" + text;
    };
    const std::string victim = dir_ + "/victim.txt", notYet = dir_ + "/created-through-a-link";
    writeFile(victim, "precious");
    ASSERT_EQ(0, symlink(victim.c_str(), nameAt(1).c_str()));
    ASSERT_EQ(0, symlink(notYet.c_str(), nameAt(2).c_str()));
    writeFile(nameAt(3), "someone else's");
    std::vector<std::string> planted = entries(tmpDir_);
    ASSERT_EQ(3u, planted.size());

    Dataset* d = savedDataset("planted");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(0, KXSM_create_kxpart(d->tag())) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(cleared(template_), partContent(d));
    EXPECT_EQ("precious", readFile(victim));
    struct stat st;
    EXPECT_NE(0, lstat(notYet.c_str(), &st)) << "a dangling link was followed";
    EXPECT_TRUE(isLink(nameAt(1)));
    EXPECT_TRUE(isLink(nameAt(2)));
    EXPECT_EQ("someone else's", readFile(nameAt(3)));
    // The copy was made at the first free name and is gone again.
    EXPECT_EQ(planted, entries(tmpDir_));
    EXPECT_GE(pt::calls("SS_copy_exclusive"), 2);
}

// A fault at each platform call of the creation in turn (a code, or the
// platform's exception), and at each SQLite step, until a run no longer
// reaches the fault, each on a dataset of its own: each run ends in success
// or in a failure with its code, with the dataset unlocked, no markpoint
// left, no temporary copy left, and either the whole part (file object,
// volume file, form, both references, saved) or nothing at all; the same
// read by a second process, which also finds no lock left.
TEST_F(KxPart, AFaultAtEveryCallOfTheCreationLeavesAllOrNothing) {
    const std::string whole = "KXPART type 2 file in parts as ";
    std::string names, expected;
    int made = 0;
    std::string lockedAfter;
    enum Family { Code, Throw, Step };
    for (Family family : {Code, Throw, Step}) {
        const char* familyName = family == Code ? "code" : family == Throw ? "throw" : "step";
        for (int n = 1;; ++n) {
            std::string name = std::string(familyName) + std::to_string(n);
            Dataset* d = savedDataset(name.c_str());
            ASSERT_NE(nullptr, d);
            ERROR_store_clear();
            pt::clear_recorders();
            long callsBefore = pt::all_calls();
            if (family == Step)
                pt::fail_sqlite_step(n);
            else
                pt::inject_any(n, family == Code ? pt::Fail::Code : pt::Fail::Throw);
            int rc = KXSM_create_kxpart(d->tag());
            bool reached = family == Step ? pt::sqlite_faults_answered() > 0 : pt::all_calls() - callsBefore >= n;
            std::string failed = family == Step ? "sqlite step" : pt::last_failed_call();
            pt::clear_faults();
            pt::clear_sqlite_faults();
            std::string where = name + " (" + failed + ")";
            if (rc != 0 && rc != 1) {
                EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
            }
            EXPECT_EQ(0, POM_markpoint_depth()) << where;
            EXPECT_FALSE(pt::transaction_open()) << where;
            if (d->isLocked()) {
                // The lock is given back on every way out of a failure; what
                // keeps it is the unlock after a whole creation failing
                // itself, which does not undo the creation.
                EXPECT_EQ(0, rc) << where << ": left locked";
                lockedAfter += " " + where;
                ASSERT_EQ(status_t::OK, d->unlock()) << where;
            }
            if (failed != "VM_set_current_volume") {
                EXPECT_EQ(defaultVolume_, VM_ask_current_volume()) << where;
            }
            ASSERT_EQ(0, VM_set_current_volume(defaultVolume_, nullptr));
            if (failed != "SS_delete") {
                EXPECT_TRUE(entries(tmpDir_).empty()) << where;
            }
            for (const std::string& left : entries(tmpDir_)) unlink((tmpDir_ + "/" + left).c_str());

            ASSERT_EQ(status_t::OK, d->refresh(0, 0)) << where;
            std::string refs = describeReferences(d);
            std::string all = whole + name + ".prt, KXPART-ATTR type 2 form KXPART-ATTR of KX Part Attributes";
            if (rc == 0) {
                EXPECT_EQ(all, refs) << where;
                ++made;
            } else {
                EXPECT_EQ("", refs) << where << ": half done";
            }
            EXPECT_EQ(static_cast<size_t>(made), entries(partsDir_).size()) << where;
            names += (names.empty() ? "" : ",") + name;
            expected += name + ": " + refs + "\n";
            if (!reached) {
                EXPECT_EQ(0, rc) << where;
                break;
            }
            ASSERT_LT(n, 2000) << "the creation never ran clean";
        }
    }
    // The points where the unlock after a whole creation kept the lock: shown, not failed.
    if (!lockedAfter.empty()) std::printf("left locked by a failed unlock:%s\n", lockedAfter.c_str());
    expected += "files " + std::to_string(made) + " forms " + std::to_string(made) + "\n";
    EXPECT_EQ(expected, describeInSecondProcess(names));
}

TEST_F(KxPart, TheSchemaDefinerDefinesKXPartDataOnceAndTheEntryPointsAreExported) {
    EXPECT_FALSE(classDefined("KXPartData"));
    defineKXPartData();
    ASSERT_TRUE(classDefined("KXPartData"));
    auto referenceSet = dbName("KXPartData", "reference_set");
    auto layer = dbName("KXPartData", "layer");
    EXPECT_EQ(referenceSet.first, layer.first);
    const std::string snapshot = "SELECT type || ':' || name || ':' || coalesce(sql, '') FROM sqlite_master ORDER BY name";
    std::vector<std::string> before = rows(snapshot);
    defineKXPartData();
    EXPECT_EQ(before, rows(snapshot));

    void* library = dlopen(TEST_LIBRARY_PATH, RTLD_NOW);
    ASSERT_NE(nullptr, library) << dlerror();
    for (const char* name : {"KXSM_create_kxpart", "KXSM_create_kxpart_form"})
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
#if AE_EARLIER_BUILD
    EXPECT_EQ(nullptr, dlsym(library, "defineKXPartData"));
    EXPECT_NE(nullptr, dlsym(library, "_Z16defineKXPartDatav"));
#else
    EXPECT_NE(nullptr, dlsym(library, "defineKXPartData"));
#endif
    dlclose(library);
}

}  // namespace
