// Named references of a dataset: files in a volume attached under declared
// names (rows and files checked), the declaration checks and their codes,
// unique original file names, a rollback that leaves no file, the private
// copy of a replica file, and the lookups, removals, insertions and
// replacements of references.
#include "dataset_support.h"

#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/projects.h"
#include "platform/testing.h"

#include <dirent.h>

#include <fstream>
#include <functional>
#include <memory>

namespace {

// Exercises a dataset's list of named references through its add, insert, replace, remove and
// lookup calls, and checks the result from several sides: the returned status, the stored error
// codes, the log, the database rows and the volume directory. Each test starts from a volume and
// three declarations, "Text", "Data" and "Any", which decide what an attachment may be. The error
// store and the recorders are shared state, so the tests clear them just before a call whose codes
// or log lines they compare. The parameterized tests at the end first count the platform calls of
// a clean run, then repeat the operation on new objects with one of those calls failing.
class DatasetRefs : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A fatal assertion in the base setup returns only from that function, so without this
        // check the setup would go on with objects that were never made.
        if (HasFatalFailure()) return;
        // Each entry is a reference name, a file pattern and a type number. The files made with
        // 4096 fit "Text", and those made with 8192 are the binary ones.
        volumeAndDeclarations({{"Text", "*.txt", 4096}, {"Data", "*.bin", 8192}, {"Any", "*", 0}});
        if (HasFatalFailure()) return;
        // The setup itself may have left log lines and errors behind. Clearing them here means
        // that what a test reads was recorded by its own calls.
        pt::clear_recorders();
    }

    // Lists the volume's files by name, leaving out names that begin with a dot, which covers the
    // "." and ".." entries. The list is sorted because readdir promises no order. A directory that
    // cannot be opened gives an empty list, the same as an empty volume.
    std::vector<std::string> volumeFiles() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(volumeDir_.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Gives the reference names in list order. The caller owns what reference(i) returns, hence
    // the unique_ptr. A null result is kept as "(hidden)" rather than skipped, so that the
    // positions in the result still match the indexes of the dataset.
    std::vector<std::string> refNames(Dataset* d) const {
        std::vector<std::string> out;
        for (int i = 0; i < d->size(); ++i) {
            std::unique_ptr<AENamedReference> r(d->reference(i));
            out.push_back(r ? r->referenceName : "(hidden)");
        }
        return out;
    }
};

TEST_F(DatasetRefs, AFileUnderADeclaredNameIsARealFileInTheVolume) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    IxarFile* f = savedFile("notes.txt", 4096, "hello\n");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(status_t::OK, d->addReference("Text", f->tag(), 0));
    ASSERT_EQ(status_t::OK, d->save());

    std::string path = f->pathName();
    EXPECT_EQ(volumeDir_, path.substr(0, volumeDir_.size()));
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("hello", line);
    // Names and objects are stored in two tables that run in parallel: the row with the same puid
    // and pseq in each makes up one reference. The first half of the pair from dbName is the table
    // name.
    auto names = dbName("Dataset", "ref_names");
    auto objects = dbName("Dataset", "ref_list");
    std::string ds = uid(d->tag());
    // A row comes back with its columns joined by "|", so "0|Text" is pseq 0 with the value
    // "Text".
    EXPECT_EQ(std::vector<std::string>{"0|Text"},
              rows("SELECT pseq, pvalu_0 FROM " + names.first + " WHERE puid = " + ds));
    EXPECT_EQ(std::vector<std::string>{"0|" + uid(f->tag())},
              rows("SELECT pseq, pvalu_0 FROM " + objects.first + " WHERE puid = " + ds));
    Collection files;
    ASSERT_EQ(status_t::OK, d->getFiles(files));
    ASSERT_EQ(1, files.count());
    // The same pointer is expected, not just the same tag: the collection hands out the file
    // object that is already loaded.
    EXPECT_EQ(f, files.at(0));
}

TEST_F(DatasetRefs, TheDeclarationsRefuseWhatTheyDoNotAllowAndNothingIsAttached) {
    Dataset* d = newDataset("bracket");
    Dataset* form = newDataset("form");
    ASSERT_TRUE(d && form);
    IxarFile* text = savedFile("a.txt", 4096);
    IxarFile* binary = savedFile("b.bin", 8192);
    ASSERT_TRUE(text && binary);

    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->addReference("Picture", text->tag(), 0));
    std::vector<int> c = codes();
    // One refused call stores several codes here, so the whole list is compared and not only the
    // last one.
    EXPECT_EQ((std::vector<int>{9156, 9156, 9156, 9090}), c);
    EXPECT_EQ((std::vector<std::string>{"bracket", "Text", "Picture"}), pt::errors().back().texts);
    bool logged = false;
    for (const std::string& l : pt::log_lines())
        if (l.find("which has 3 reference types defined") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);

    ERROR_store_clear();
    // A dataset under "Text" and a file of the wrong type under "Text" are told apart by their
    // codes: 9154 for the object that is no file, 9155 for the binary file below.
    EXPECT_EQ(status_t::NOT_OK, d->addReference("Text", form->tag(), 0));
    EXPECT_EQ(std::vector<int>{9154}, codes());
    ERROR_store_clear();
    // The check below reads the last log line, so lines from the earlier refusals are dropped
    // first.
    pt::clear_recorders();
    EXPECT_EQ(status_t::NOT_OK, d->addReference("Text", binary->tag(), 0));
    EXPECT_EQ(std::vector<int>{9155}, codes());
    ASSERT_FALSE(pt::log_lines().empty());
    EXPECT_NE(std::string::npos, pt::log_lines().back().find("is of type 8192 (BINARY),  expected TEXT"));
    // Three refusals so far, and none of them has left an entry in the list.
    EXPECT_EQ(0, d->size());

    // "BINARY" and "Object" declarations take any object.
    EXPECT_EQ(status_t::OK, d->addReference("Data", text->tag(), 0));
    EXPECT_EQ(status_t::OK, d->addReference("Data", form->tag(), 0));
    EXPECT_EQ(status_t::OK, d->addReference("Any", binary->tag(), 0));
    // A pair held already is not added again; the dataset itself is refused.
    EXPECT_EQ(status_t::OK, d->addReference("Data", text->tag(), 0));
    // Four additions succeeded but only three pairs differ: Data with the text file, Data with the
    // form, Any with the binary file. The repeated first pair returned OK without growing the
    // list.
    EXPECT_EQ(3, d->size());
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->addReference("Any", d->tag(), 0));
    EXPECT_EQ(std::vector<int>{9173}, codes());
    // Only the addition refuses the dataset itself. The insertion of the very same pair is
    // accepted and takes the size from 3 to 4, so the two calls do not share this check.
    EXPECT_EQ(status_t::OK, d->insertReference(0, "Any", d->tag(), 0));
    EXPECT_EQ(4, d->size());
}

TEST_F(DatasetRefs, ARepeatedOriginalFileNameIsMadeUniqueAndSaved) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    // The number goes before the extension, so a second "part.txt" becomes "part_1.txt". With no
    // extension it goes at the end, as in "README_1".
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {{"part.txt", "part.txt", "part_1.txt"}, {"README", "README", "README_1"}};
    // Both cases use the same dataset, which holds four files at the end. The names of the second
    // case do not clash with those of the first.
    for (const Case& c : cases) {
        IxarFile* a = savedFile(c.first, 4096);
        IxarFile* b = savedFile(c.second, 4096);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(status_t::OK, d->addReference("Text", a->tag(), 0));
        EXPECT_STREQ(c.first, a->originalFileName());
        ASSERT_EQ(status_t::OK, d->addReference("Text", b->tag(), 0));
        EXPECT_STREQ(c.expected, b->originalFileName());
        auto original = dbName("IxarFile", "original_file_name");
        // The dataset is not saved anywhere in this test, so finding the new name in the database
        // shows that the addition itself saved the renamed file.
        EXPECT_EQ(std::vector<std::string>{c.expected},
                  rows("SELECT " + original.second + " FROM " + original.first + " WHERE puid = " + uid(b->tag())));
    }
}

TEST_F(DatasetRefs, AFileAttachedInsideARolledBackMarkpointLeavesNoFile) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    // The dataset is saved before the markpoint so that it outlives the roll back, and only the
    // file and its reference belong to what is undone.
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_TRUE(volumeFiles().empty());
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    // The file is created after the markpoint, so its database object, its reference and its copy
    // in the volume all have to go with the roll back.
    IxarFile* f = savedFile("notes.txt", 4096);
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(status_t::OK, d->addReference("Text", f->tag(), 0));
    ASSERT_EQ(status_t::OK, d->save());
    EXPECT_EQ(1u, volumeFiles().size());
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_TRUE(volumeFiles().empty());
    // The list in memory has to follow the database: the same dataset object is asked again
    // without being reloaded by the test.
    EXPECT_EQ(0, d->size());
    auto names = dbName("Dataset", "ref_names");
    // No WHERE is needed, because this test gives a reference to no other dataset and the whole
    // table must be empty.
    EXPECT_TRUE(rows("SELECT pvalu_0 FROM " + names.first).empty());
}

TEST_F(DatasetRefs, HostileOriginalFileNamesNeverPlaceAFileOutsideTheVolume) {
    const char* names[] = {"../escape.txt", "/tmp/abs.txt", "..", ".", "a/b.txt", "dir\\x.txt", "../../"};
    for (const char* name : names) {
        Dataset* d = newDataset("bracket");
        ASSERT_NE(nullptr, d);
        // Each name is attached twice to the same dataset, so the second file also brings in the
        // handling of a repeated name. A new dataset per name keeps the names from affecting each
        // other.
        for (int copy = 0; copy < 2; ++copy) {
            IxarFile* f = savedFile(name, 4096);
            ASSERT_NE(nullptr, f) << name;
            ASSERT_EQ(status_t::OK, d->addReference("Text", f->tag(), 0)) << name;
            std::string path = f->pathName();
            // The slash is part of the compared prefix. Without it a sibling directory whose name
            // merely starts with the volume's name would pass too.
            EXPECT_EQ(volumeDir_ + "/", path.substr(0, volumeDir_.size() + 1)) << name;
            // No further slash may follow the volume directory, so the file lies directly in it. A
            // name such as "a/b.txt" must not lead to a subdirectory.
            EXPECT_EQ(std::string::npos, path.find('/', volumeDir_.size() + 1)) << name << " -> " << path;
        }
    }
    for (const std::string& f : volumeFiles()) EXPECT_TRUE(fileExists(volumeDir_ + "/" + f)) << f;
    EXPECT_FALSE(fileExists(dir_ + "/escape.txt"));
}

#if !AE_EARLIER_BUILD
TEST_F(DatasetRefs, OnlyAPartOfReferenceToAReplicaFileGetsAPrivateCopy) {
    Dataset* d = newDataset("bracket");
    ASSERT_NE(nullptr, d);
    IxarFile* replica = savedFile("far.bin", 8192, "remote\n");
    IxarFile* local = savedFile("near.bin", 8192);
    ASSERT_TRUE(replica && local);
    // The file is filled and saved first and only then handed to the other site, so there is
    // content to copy.
    ASSERT_EQ(0, pt::make_foreign(replica->tag(), pt::add_site("far", 4242)));
    ASSERT_EQ(status_t::OK, d->addReference("Data", replica->tag(), 0));
    ASSERT_EQ(status_t::OK, d->makePartOf("Data", local->tag()));
    ASSERT_EQ(status_t::OK, d->makePartOf("Any", replica->tag()));
    ASSERT_EQ(3, d->size());
    // The references come back in the order they were made: the plain addition of the replica, the
    // local file as a part, the replica as a part. Only the third may point to a different object.
    std::unique_ptr<AENamedReference> plain(d->reference(0)), mine(d->reference(1)), copied(d->reference(2));
    EXPECT_EQ(replica->tag(), plain->referencedObject);
    EXPECT_EQ(local->tag(), mine->referencedObject);
    ASSERT_NE(replica->tag(), copied->referencedObject);
    IxarFile* copy = nullptr;
    ASSERT_EQ(status_t::OK, Tag(copied->referencedObject).object("IxarFile", &copy));
    // The dataset has not been saved at this point, so the copy was already saved by makePartOf
    // itself.
    EXPECT_FALSE(copy->isNew());
    std::ifstream in(copy->pathName());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ("remote", line);
}
#endif

TEST_F(DatasetRefs, LookupsRemovalsInsertionsAndReplacements) {
    Dataset* d = newDataset("bracket");
    Dataset* form = newDataset("form");
    ASSERT_TRUE(d && form);
    IxarFile* a = savedFile("a.txt", 4096);
    IxarFile* b = savedFile("b.txt", 4096);
    ASSERT_TRUE(a && b);
    // The list the rest of the test works on is Text with a, Any with form, Text with b, at
    // indexes 0, 1 and 2. The repeated "Text" shows which entry a call by name picks.
    ASSERT_EQ(status_t::OK, d->addReference("Text", a->tag(), 0));
    ASSERT_EQ(status_t::OK, d->addReference("Any", form->tag(), 0));
    ASSERT_EQ(status_t::OK, d->addReference("Text", b->tag(), 0));

    // With three references the valid indexes are 0 to 2, so 3 is the first one past the end. The
    // index is reported in the error text, for example "index[3]".
    for (int i : {3, 4, -1}) {
        ERROR_store_clear();
        EXPECT_EQ(nullptr, d->reference(i));
        ASSERT_EQ(std::vector<int>{9037}, codes());
        EXPECT_EQ("index[" + std::to_string(i) + "]", pt::errors()[0].texts.at(0));
    }
    ERROR_store_clear();
    EXPECT_EQ(nullptr, d->reference("Missing"));
    EXPECT_EQ(std::vector<int>{9037}, codes());
    std::unique_ptr<AENamedReference> byName(d->reference("Text"));
    ASSERT_NE(nullptr, byName);
    EXPECT_EQ(a->tag(), byName->referencedObject);
    EXPECT_EQ(0, d->indexOf(byName.get()));
    AENamedReference other;
    other.referenceName = SM_string_copy_persistent("Text");
    other.referencedObject = form->tag();
    // A match needs both the name and the object. "Text" is held at 0 and 2 and form at 1, but not
    // together, so the result is -1.
    EXPECT_EQ(-1, d->indexOf(&other));

    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->insertReference(-1, "Any", form->tag(), 0));
    EXPECT_EQ(std::vector<int>{9160}, codes());
    EXPECT_EQ(3, d->size());

    // A replacement that the declarations refuse changes nothing.
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->replaceReference(byName.get(), "Text", form->tag(), 0));
    EXPECT_EQ(9161, ERROR_store_ask_last_ifail());
    EXPECT_EQ((std::vector<std::string>{"Text", "Any", "Text"}), refNames(d));
    // The replacement keeps the position: index 0 changes from Text to Any with the same file a,
    // and the two entries after it do not move.
    ASSERT_EQ(status_t::OK, d->replaceReference(byName.get(), "Any", a->tag(), 0));
    EXPECT_EQ((std::vector<std::string>{"Any", "Any", "Text"}), refNames(d));

    // Removal by name takes the first of the name; a name not held is OK
    // (the earlier build refuses it with 7006).
#if AE_EARLIER_BUILD
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, d->removeReference("Missing"));
    EXPECT_EQ(std::vector<int>{7006}, codes());
#else
    EXPECT_EQ(status_t::OK, d->removeReference("Missing"));
#endif
    ASSERT_EQ(status_t::OK, d->removeReference("Any"));
    // The list was Any with a, Any with form, Text with b. The names alone do not tell which "Any"
    // went; the file names read below do.
    EXPECT_EQ((std::vector<std::string>{"Any", "Text"}), refNames(d));
    bool allLocal = false;
    EXPECT_EQ(status_t::OK, d->localReferences(&allLocal));
    EXPECT_TRUE(allLocal);
    Collection names;
    // With managing switched off the collection does not free its strings, so the test deletes the
    // one it receives with delete[].
    names.set_managed(0);
    ASSERT_EQ(status_t::OK, d->getOriginalFileNames(names));
    // Only b.txt is left: a went with the first "Any", and the form that remains is not a file and
    // gives no name.
    ASSERT_EQ(1, names.count());
    EXPECT_STREQ("b.txt", static_cast<char*>(names.rawAt(0)));
    delete[] static_cast<char*>(names.rawAt(0));
    // The higher index goes first, since removing index 0 would move the other reference down to
    // 0.
    ASSERT_EQ(status_t::OK, d->removeReference(1));
    ASSERT_EQ(status_t::OK, d->removeReference(0));
    EXPECT_EQ(0, d->size());
}

// The trace lines of a reference removed, added and inserted on a saved
// dataset, for a workspace object (a dataset) and for another object (a
// file): written under the library's debug switch, in the earlier build under
// the platform's project debug switch, both with checking level 1; none with
// the switch off.
TEST_F(DatasetRefs, RemovalsAdditionsAndInsertionsAreTracedUnderTheirSwitch) {
    Dataset* d = newDataset("traced");
    Dataset* other = newDataset("other");
    ASSERT_TRUE(d && other);
    ASSERT_EQ(status_t::OK, d->save());
    IxarFile* f = savedFile("t.txt", 4096);
    ASSERT_NE(nullptr, f);
    const std::string wso = std::to_string(other->tag()) + " [other] of class [Dataset]\n";
    // The file's name may be null, and building a std::string from a null pointer is undefined, so
    // it is replaced by an empty text.
    const std::string file = std::to_string(f->tag()) + " [" + (f->name() ? f->name() : "") + "] of class [IxarFile]\n";
    // The steps run in this order and depend on each other. The additions put the dataset at 0 and
    // the file at 1; removing index 0 takes the dataset and moves the file to 0, where the next
    // removal finds it. The insertions then start from an empty list.
    struct Case {
        const char* what;
        std::function<status_t()> run;
        std::string line;
    } cases[] = {
        {"add a dataset", [&] { return d->addReference("Any", other->tag(), 0); }, "Added WSO namedref " + wso},
        {"add a file", [&] { return d->addReference("Text", f->tag(), 0); }, "Added non-WSO namedref " + file},
        {"remove the dataset", [&] { return d->removeReference(0); }, "Removed WSO namedref " + wso},
        {"remove the file", [&] { return d->removeReference(0); }, "Removed non-WSO namedref " + file},
        {"insert a dataset", [&] { return d->insertReference(0, "Any", other->tag(), 0); },
         "Inserted WSO namedref " + wso},
        {"insert a file", [&] { return d->insertReference(0, "Text", f->tag(), 0); },
         "Inserted non-WSO namedref " + file},
    };
    // Looks for a log line that ends with the expected text and has "): " somewhere in it. The
    // beginning of the line is left open, so the test does not depend on what is logged before the
    // message.
    auto traced = [](const std::string& line) {
        for (const std::string& l : pt::log_lines())
            if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0 &&
                l.find("): ") != std::string::npos)
                return true;
        return false;
    };
    // The level stays at 1 in both rounds, so the switch is the only thing that differs between
    // them.
    MACH__checking_level = 1;
    for (bool on : {false, true}) {
#if AE_EARLIER_BUILD
        Project__projectDebugFlag = on;
#else
        AE__set_debug_flag(on);
#endif
        for (Case& c : cases) {
            // A line from an earlier step or round must not count for this one.
            pt::clear_recorders();
            ASSERT_EQ(status_t::OK, c.run()) << c.what << ": " << ERROR_store_ask_last_ifail();
            EXPECT_EQ(on, traced(c.line)) << c.what << (on ? ": no trace " : ": a trace with the switch off ")
                                          << c.line;
        }
        // The references go again, for the second round.
        while (d->size() > 0) ASSERT_EQ(status_t::OK, d->removeReference(0));
    }
}

}  // namespace

namespace {

// Every platform call of an insertion and of a replacement failing in turn
// (with a code, or NOT_OK): each ends in success or in a clean failure that
// leaves the references as they were and no markpoint.
class DatasetRefsSweep : public DatasetRefs, public ::testing::WithParamInterface<pt::Fail> {};

// Pass 0 of the outer loop tests the insertion, pass 1 the replacement. Each has its own count of
// platform calls, because the two operations take different paths.
TEST_P(DatasetRefsSweep, InsertAndReplaceAreAllOrNothing) {
    for (int replace = 0; replace < 2; ++replace) {
        // A negative value means that the clean run has not been made yet and keeps the inner loop
        // going. The clean run sets it to the number of calls it made, and from then on it is the
        // upper limit of n.
        long points = -1;
        for (int n = 1; points < 0 || n <= points; ++n) {
            pt::clear_faults();
            // Each pass gets its own dataset and files, so whatever a failed pass leaves behind
            // cannot change the number or order of calls in the next.
            Dataset* d = newDataset("bracket");
            ASSERT_NE(nullptr, d);
            ASSERT_EQ(status_t::OK, d->save());
            IxarFile* a = savedFile("same.txt", 4096);
            IxarFile* b = savedFile("same.txt", 4096);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(status_t::OK, d->addReference("Text", a->tag(), 0));
            std::unique_ptr<AENamedReference> old(d->reference(0));
            ASSERT_NE(nullptr, old);
            // Read after the preparation, so that only the calls of the tested operation are
            // counted.
            long before = pt::all_calls();
            if (points >= 0) pt::inject_any(n, GetParam(), 515408);
            status_t s = status_t::NOT_OK;
            s = replace ? d->replaceReference(old.get(), "Any", b->tag(), 0) : d->insertReference(0, "Text", b->tag(), 0);
            if (points < 0) {
                ASSERT_EQ(status_t::OK, s) << "clean run";
                points = pt::all_calls() - before;
                continue;
            }
            // The checks below make platform calls of their own, so a fault that has not been met
            // yet must be gone before they run.
            pt::clear_faults();
            EXPECT_EQ(0, POM_markpoint_depth()) << n;
            std::vector<std::string> names = refNames(d);
            if (s == status_t::OK) {
                // The old list is "Text" with file a. The insertion of b at 0 makes it two "Text"
                // entries, while the replacement leaves one entry, now named "Any".
                const std::vector<std::string> done =
                    replace ? std::vector<std::string>{"Any"} : std::vector<std::string>{"Text", "Text"};
                EXPECT_EQ(done, names) << n;
            } else {
                EXPECT_EQ(std::vector<std::string>{"Text"}, names) << "point " << n << " " << pt::last_failed_call();
                std::unique_ptr<AENamedReference> kept(d->reference(0));
                // The name alone could also belong to b, so the object is compared as well. A
                // missing reference counts as NULLTAG, which gives a failed check instead of a
                // null access.
                EXPECT_EQ(a->tag(), kept ? kept->referencedObject : NULLTAG) << n;
            }
            ERROR_store_clear();
        }
        // A clean run without a single platform call would end the loop with no fault tried, and
        // the test would pass without testing anything.
        EXPECT_GT(points, 0);
    }
}

// The instantiation covers all TEST_P bodies of the suite, including the one defined further down,
// so each runs once per kind of failure.
INSTANTIATE_TEST_SUITE_P(Faults, DatasetRefsSweep, ::testing::Values(pt::Fail::Code, pt::Fail::NotOk),
                         [](const ::testing::TestParamInfo<pt::Fail>& p) {
                             return p.param == pt::Fail::Code ? "Code" : "NotOk";
                         });

}  // namespace

namespace {

// Every platform call of an addition that renames the new file failing in
// turn: the dataset gains the reference or stays as it was, the file is left
// unlocked, and its original file name is the old one or the unique one.
TEST_P(DatasetRefsSweep, AnAdditionThatRenamesTheFileEndsCleanly) {
    long points = -1;
    for (int n = 1; points < 0 || n <= points; ++n) {
        pt::clear_faults();
        Dataset* d = newDataset("bracket");
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(status_t::OK, d->save());
        IxarFile* a = savedFile("same.txt", 4096);
        // Both files have the same original name, so attaching b has to rename it to "same_1.txt"
        // and save it. Those extra steps are what the faults are meant to hit.
        IxarFile* b = savedFile("same.txt", 4096);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(status_t::OK, d->addReference("Text", a->tag(), 0));
        long before = pt::all_calls();
        if (points >= 0) pt::inject_any(n, GetParam(), 515408);
        status_t s = d->addReference("Text", b->tag(), 0);
        pt::clear_faults();
        if (points < 0) {
            ASSERT_EQ(status_t::OK, s) << "clean run";
            points = pt::all_calls() - before;
            continue;
        }
        EXPECT_EQ(0, POM_markpoint_depth()) << n;
        // Checked after success and failure alike: the rename may lock the file, but the addition
        // must not return with it still locked.
        EXPECT_FALSE(b->isLocked()) << "point " << n << " " << pt::last_failed_call();
        EXPECT_EQ(s == status_t::OK ? 2 : 1, d->size()) << n << " " << pt::last_failed_call();
        auto original = dbName("IxarFile", "original_file_name");
        // The name is read from the database rather than from the object, since a name changed
        // only in memory would not show what was saved.
        std::vector<std::string> saved =
            rows("SELECT " + original.second + " FROM " + original.first + " WHERE puid = " + uid(b->tag()));
        ASSERT_EQ(1u, saved.size());
        // A held file whose validity check fails counts as no file: its
        // name is not in use, and the new file keeps its own.
        if (s == status_t::OK && pt::last_failed_call() != "Tag::isValid") EXPECT_EQ("same_1.txt", saved[0]) << n;
        else EXPECT_TRUE(saved[0] == "same.txt" || saved[0] == "same_1.txt") << n << " " << saved[0];
        ERROR_store_clear();
    }
    EXPECT_GT(points, 0);
}

}  // namespace
