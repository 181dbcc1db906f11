// Volumes and persistent file objects: real files in volume directories,
// their names, markpoints and pending deletes.

#include "platform_objects_fixture.h"
#include "platform/exception.h"

#include "platform/collections.h"

TEST_F(PlatformObjectsTest, AFileObjectNamesARealFileInItsVolume) {
    IxarFile* f = file("report.txt", "hello\n");
    ASSERT_NE(nullptr, f);
    std::unique_ptr<char[]> name(f->fileName());
    EXPECT_EQ("report.txt", plain(name.get()));
    EXPECT_EQ(volumeDir_ + "/" + name.get(), f->pathName());
    EXPECT_EQ("hello\n", read(f->pathName()));
    EXPECT_STREQ("report.txt", f->originalFileName());
    EXPECT_EQ(4096, f->fileType());
    EXPECT_EQ(volume_, f->volumeTag());
    // The rows hold what names the file.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{name.get(), "report.txt", "4096"}}),
              pt::query_rows("SELECT file_name, original_file_name, file_format FROM IxarFile WHERE puid = ?",
                             {uid(f->tag())}));
    // A second object under the same name gets a file of its own.
    IxarFile* g = file("report.txt", "other");
    std::unique_ptr<char[]> second(g->fileName());
    EXPECT_EQ("report.txt", plain(second.get()));
    EXPECT_STRNE(name.get(), second.get());
    EXPECT_EQ("hello\n", read(f->pathName()));
    // copyOut writes the content elsewhere; copyIn from another file object.
    std::string out = dir_ + "/out.txt";
    ASSERT_TRUE(g->copyOut(out.c_str(), 0).ok());
    EXPECT_EQ("other", read(out));
    ASSERT_TRUE(g->copyIn(f).ok());
    EXPECT_EQ("hello\n", read(g->pathName()));
    OSFile os(out.c_str(), 2, 4096);
    ASSERT_TRUE(f->copyIn(&os).ok());
    EXPECT_EQ("other", read(f->pathName()));
    EXPECT_FALSE(f->copyIn((dir_ + "/absent").c_str()).ok());
    EXPECT_EQ(FILE_E_ABSENT, ERROR_store_ask_last_ifail());
    EXPECT_EQ("other", read(f->pathName()));  // a failed copy leaves the content
}

// A new file object's first content goes into the file its creation made,
// with no temporary beside it; a failed copy leaves that file empty, and a
// later copy (into the filled file, or once saved) replaces the content; a
// file that is no longer as it was made (another link to it) is never
// written through.
TEST_F(PlatformObjectsTest, ANewFileObjectIsFilledInTheFileItsCreationMade) {
    std::string src = dir_ + "/in.txt";
    write(src, "first");
    IxarFile* f = nullptr;
    ASSERT_TRUE(IxarFile::createInstance(4096, "in.txt", &f).ok());
    const std::string path = f->pathName();
    struct stat made {};
    ASSERT_EQ(0, ::stat(path.c_str(), &made));
    for (const char* call : {"IxarFile::write", "IxarFile::fsync"}) {
        pt::inject(call, 1, pt::Fail::Code, 26003);
        EXPECT_FALSE(f->copyIn(src.c_str()).ok()) << call;
        pt::clear_faults();
        EXPECT_EQ("", read(path)) << call;
        EXPECT_EQ((std::vector<std::string>{"in.txt"}), plainListing(volumeDir_)) << call;
    }
    ASSERT_TRUE(f->copyIn(src.c_str()).ok());
    struct stat filled {};
    ASSERT_EQ(0, ::stat(path.c_str(), &filled));
    EXPECT_EQ(made.st_ino, filled.st_ino);
    EXPECT_EQ("first", read(path));
    write(src, "second");
    ASSERT_TRUE(f->copyIn(src.c_str()).ok());
    EXPECT_EQ("second", read(path));
    ASSERT_TRUE(f->save().ok());
    write(src, "third");
    ASSERT_TRUE(f->copyIn(src.c_str()).ok());
    EXPECT_EQ("third", read(f->pathName()));
    EXPECT_EQ((std::vector<std::string>{"in.txt"}), plainListing(volumeDir_));

    IxarFile* g = nullptr;
    ASSERT_TRUE(IxarFile::createInstance(4096, "linked.txt", &g).ok());
    std::string other = dir_ + "/other-link";
    ASSERT_EQ(0, ::link(g->pathName().c_str(), other.c_str()));
    write(src, "b");
    ASSERT_TRUE(g->copyIn(src.c_str()).ok());
    EXPECT_EQ("b", read(g->pathName()));
    EXPECT_EQ("", read(other));
}

TEST_F(PlatformObjectsTest, HostileFileNamesStayInsideTheVolume) {
    struct Case {
        const char* name;
        const char* inVolume;
    };
    const Case cases[] = {
        {"../escape.txt", ".._escape.txt"}, {"/etc/passwd", "_etc_passwd"}, {"..", "__"},
        {".", "_"},                         {"a\\b.txt", "a_b.txt"},       {"sub/dir/x", "sub_dir_x"},
    };
    for (const Case& c : cases) {
        IxarFile* f = nullptr;
        ASSERT_TRUE(IxarFile::createInstance(8192, c.name, &f).ok()) << c.name;
        std::unique_ptr<char[]> n(f->fileName());
        EXPECT_EQ(c.inVolume, plain(n.get())) << c.name;
        EXPECT_EQ(volumeDir_ + "/" + n.get(), f->pathName()) << c.name;
        EXPECT_STREQ(c.name, f->originalFileName()) << c.name;  // kept as given
    }
    // Beside the database's own files, the test directory holds only the volume.
    std::vector<std::string> outside;
    for (const std::string& n : listing(dir_))
        if (n.compare(0, 7, "test.db") != 0) outside.push_back(n);
    EXPECT_EQ((std::vector<std::string>{"vol"}), outside);
    EXPECT_EQ(6u, listing(volumeDir_).size());
    IxarFile* f = nullptr;
    EXPECT_FALSE(IxarFile::createInstance(4096, "", &f).ok());
    EXPECT_EQ(IMF_invalid_name, ERROR_store_ask_last_ifail());
    EXPECT_FALSE(IxarFile::createInstance(4096, nullptr, &f).ok());
    // Exporting to a work file never writes through the original name either.
    char* g = IxarFile::generateFileName("../../x", "../txt", nullptr);
    EXPECT_STREQ(".._.._x..._txt", g);
    delete[] g;
}

TEST_F(PlatformObjectsTest, AMarkpointRollbackTakesBackFilesAndContent) {
    IxarFile* kept = file("kept.txt", "old");
    int mp = 0;
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    IxarFile* f = file("made.txt", "new");
    ASSERT_TRUE(exists(f->pathName()));
    std::string src = dir_ + "/in.txt";
    write(src, "replaced");
    ASSERT_TRUE(kept->copyIn(src.c_str()).ok());
    EXPECT_EQ("replaced", read(kept->pathName()));
    ASSERT_EQ(0, POM_roll_to_markpoint(mp, nullptr));
    EXPECT_EQ((std::vector<std::string>{"kept.txt"}), plainListing(volumeDir_));
    EXPECT_EQ("old", read(kept->pathName()));

    // Forgotten, the markpoint keeps the new content and leaves no spare copy.
    ASSERT_EQ(0, POM_place_markpoint(&mp));
    ASSERT_TRUE(kept->copyIn(src.c_str()).ok());
    ASSERT_EQ(0, POM_forget_markpoint(mp));
    EXPECT_EQ("replaced", read(kept->pathName()));
    EXPECT_EQ((std::vector<std::string>{"kept.txt"}), plainListing(volumeDir_));
}

TEST_F(PlatformObjectsTest, ADestroyedFileGoesOnlyAfterTheCommit) {
    IxarFile* a = file("a.txt", "a");
    std::string pa = a->pathName();
    ASSERT_TRUE(a->unlock().ok());
    ASSERT_EQ(0, Tag(a->tag()).destroy());  // its own transaction: removed at once
    EXPECT_FALSE(exists(pa));

    IxarFile* b = file("b.txt", "b");
    std::string pb = b->pathName();
    tag_t tb = b->tag();
    int outer = 0, inner = 0;
    ASSERT_EQ(0, POM_place_markpoint(&outer));
    ASSERT_EQ(0, POM_place_markpoint(&inner));
    ASSERT_EQ(0, Tag(tb).destroy());
    EXPECT_TRUE(exists(pb));  // not committed yet
    ASSERT_EQ(0, POM_roll_to_markpoint(inner, nullptr));
    EXPECT_TRUE(exists(pb));  // the object is back, and so is its file
    ASSERT_EQ(0, Tag(tb).destroy());
    ASSERT_EQ(0, POM_forget_markpoint(outer));
    EXPECT_FALSE(exists(pb));

    // While collecting, the removals wait for the stop.
    IxarFile* c = file("c.txt", "c");
    std::string pc = c->pathName();
    ASSERT_TRUE(IxarFile::startCollectingPendingDeletes().ok());
    ASSERT_EQ(0, Tag(c->tag()).destroy());
    EXPECT_TRUE(exists(pc));
    EXPECT_EQ(1, pt::pending_file_deletes());
    ASSERT_TRUE(IxarFile::stopCollectingPendingDeletes().ok());
    EXPECT_FALSE(exists(pc));
    EXPECT_EQ(0, pt::pending_file_deletes());
}

TEST_F(PlatformObjectsTest, UniqueOriginalNamesAndWorkFileNames) {
    IxarFile* f = file("part.prt", "x");
    Collection used(32);
    used.set_managed(1);
    String unique;
    ASSERT_TRUE(f->makeOriginalFileNameUnique("part", used, unique).ok());
    EXPECT_STREQ("part.prt", unique.chars());  // free: kept
    used.add(new OSFile("part.prt"));
    used.add(new OSFile("part_1.prt"));
    ASSERT_TRUE(f->makeOriginalFileNameUnique("part", used, unique).ok());
    EXPECT_STREQ("part_2.prt", unique.chars());
    ASSERT_TRUE(f->originalFileName("README").ok());
    used.add(new OSFile("README"));
    ASSERT_TRUE(f->makeOriginalFileNameUnique("README", used, unique).ok());
    EXPECT_STREQ("README_1", unique.chars());  // no extension: nothing cut

    Collection names(32);
    names.set_managed(1);
    const char* expected[] = {"bracket.txt", "bracket_1.txt", "bracket_2.txt"};
    for (const char* e : expected) {
        char* n = IxarFile::generateFileName("bracket", "txt", &names);
        EXPECT_STREQ(e, n);
        delete[] n;
    }
    char* plain = IxarFile::generateFileName("bracket", nullptr, &names);
    EXPECT_STREQ("bracket", plain);
    delete[] plain;
    ASSERT_TRUE(f->originalFileName("drawing.dwg").ok());
    char* local = f->localCopyName("bracket", &names);
    EXPECT_STREQ("bracket.dwg", local);
    delete[] local;
    EXPECT_EQ(nullptr, IxarFile::generateFileName("", "txt", &names));
}

TEST_F(PlatformObjectsTest, VolumesAndTheFlatFileCalls) {
    tag_t second = NULLTAG;
    ASSERT_EQ(0, VM_create_volume("second", (dir_ + "/v2").c_str(), &second));
    EXPECT_EQ(volume_, VM_ask_current_volume());  // the first stays current
    tag_t taken = NULLTAG;
    EXPECT_EQ(VM_bad_volume, VM_create_volume("second", (dir_ + "/v3").c_str(), &taken));  // a name taken
    EXPECT_EQ(NULLTAG, taken);
    ASSERT_EQ(0, VM_set_current_volume(NULLTAG, "second"));
    EXPECT_EQ(second, VM_ask_current_volume());
    EXPECT_EQ(VM_no_volume, VM_set_current_volume(NULLTAG, "nowhere"));
    EXPECT_EQ(second, VM_ask_current_volume());

    std::string src = dir_ + "/model.bin";
    write(src, std::string("a\0b", 3));
    tag_t t = NULLTAG;
    ASSERT_EQ(0, IMF_import_file(src.c_str(), nullptr, 8192, &t));
    IxarFile* f = nullptr;
    ASSERT_TRUE(Tag(t).object<IxarFile>("IxarFile", &f).ok());
    EXPECT_EQ(dir_ + "/v2/model.bin", dir_ + "/v2/" + plain(f->pathName().substr(dir_.size() + 4)));
    EXPECT_STREQ("model.bin", f->originalFileName());
    EXPECT_FALSE(f->isNew());
    ASSERT_EQ(0, IMF_set_original_file_name(t, "renamed.bin"));
    char* name = nullptr;
    ASSERT_EQ(0, IMF_ask_original_file_name(t, &name));
    EXPECT_STREQ("renamed.bin", name);
    SM_free(name);
    std::string out = dir_ + "/exported.bin";
    ASSERT_EQ(0, IMF_export_file(t, out.c_str()));
    EXPECT_EQ(std::string("a\0b", 3), read(out));
    OSFileStat st;
    EXPECT_EQ(0, IMF_stat(out.c_str(), &st));
    EXPECT_NE(0, IMF_stat((dir_ + "/none").c_str(), &st));
    ASSERT_EQ(0, VM_set_current_volume(volume_, nullptr));
    EXPECT_EQ(volume_, VM_ask_current_volume());
}

// Every platform call and write of an import failing in turn ends cleanly:
// no file object saved, no file left in the volume.
TEST_F(PlatformObjectsTest, ImportSurvivesEachFailureInTurn) {
    std::string src = dir_ + "/in.txt";
    write(src, "content");
    const char* calls[] = {"IMF_import_file", "IxarFile::createInstance", "create", "IxarFile::copyIn",
                           "IxarFile::write", "IxarFile::fsync", "save"};
    for (const char* call : calls) {
        pt::clear_faults();
        ERROR_store_clear();
        pt::inject(call, 1, pt::Fail::Code, 26003);
        tag_t t = NULLTAG;
        EXPECT_NE(0, IMF_import_file(src.c_str(), "in.txt", 4096, &t)) << call;
        EXPECT_EQ(NULLTAG, t) << call;
        EXPECT_EQ(0u, rows("SELECT puid FROM IxarFile")) << call;
        EXPECT_TRUE(listing(volumeDir_).empty()) << call;
    }
    pt::clear_faults();
    tag_t t = NULLTAG;
    ASSERT_EQ(0, IMF_import_file(src.c_str(), "in.txt", 4096, &t));
    EXPECT_EQ((std::vector<std::string>{"in.txt"}), plainListing(volumeDir_));
}

TEST_F(PlatformObjectsTest, NoVolumeNoFile) {
    ASSERT_EQ(0, pt::open_fresh_database(dir_ + "/other.db"));
    EXPECT_EQ(NULLTAG, VM_ask_current_volume());
    IxarFile* f = nullptr;
    EXPECT_FALSE(IxarFile::createInstance(4096, "x.txt", &f).ok());
    EXPECT_EQ(VM_no_volume, ERROR_store_ask_last_ifail());
    EXPECT_EQ(nullptr, f);
}

// A file object out and back as an opened dataset's work file: a local-copy
// name, copyOut there, the stamp IMF_stat answers equal to OSFile::stat's,
// and a changed copy taken in as a new file object from the OS file.
TEST_F(PlatformObjectsTest, AWorkFileGoesOutUnderItsLocalNameAndComesBackAsANewFileObject) {
    IxarFile* f = file("drawing.dwg", "v1");
    std::string work = dir_ + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    Collection used(32);
    used.set_managed(1);
    std::unique_ptr<char[]> local(f->localCopyName("bracket", &used));
    ASSERT_STREQ("bracket.dwg", local.get());
    std::unique_ptr<char[]> second(f->localCopyName("bracket", &used));
    EXPECT_STREQ("bracket_1.dwg", second.get());  // a second reference of the same dataset
    std::string out = work + "/" + local.get();
    OSFile target(out.c_str(), 2, 4096);
    ASSERT_TRUE(f->copyOut(&target, 0).ok());
    EXPECT_EQ("v1", read(out));
    OSFileStat a{}, b{};
    ASSERT_EQ(0, IMF_stat(out.c_str(), &a));
    ASSERT_TRUE(target.stat(&b).ok());
    EXPECT_EQ(b.stamp, a.stamp);
    EXPECT_EQ(2, a.size);

    write(out, "v2, edited");
    OSFileStat c{};
    ASSERT_EQ(0, IMF_stat(out.c_str(), &c));
    EXPECT_NE(a.stamp, c.stamp);  // a rewrite, even in the same second, changes the stamp
    IxarFile* back = nullptr;
    ASSERT_TRUE(IxarFile::createInstance(target.fileType(), "bracket_drawing.dwg", &back).ok());
    ASSERT_TRUE(back->copyIn(&target).ok());
    ASSERT_TRUE(back->save().ok());
    EXPECT_EQ("v2, edited", read(back->pathName()));
    EXPECT_EQ("v1", read(f->pathName()));  // the old version's file is untouched
    EXPECT_EQ(4096, back->fileType());
}

// IMF_export_file into a directory names the file after its original name,
// validated, so no name reaches outside the directory; a plain path is the
// target itself.
TEST_F(PlatformObjectsTest, AnExportIntoADirectoryStaysInsideIt) {
    std::string out = dir_ + "/out";
    ASSERT_EQ(0, mkdir(out.c_str(), 0755));
    struct Case {
        const char* original;
        const char* landed;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"../escape.txt", ".._escape.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "__"},
        {"a\\b:c*?.txt", "a_b_c__.txt"},
        {"two\nlines\x1b[0m.txt", "two_lines_[0m.txt"},
        {"caf\xe9.txt", "caf\xe9.txt"},
    };
    for (const Case& c : cases) {
        IxarFile* f = file("x", c.original);
        ASSERT_TRUE(f->originalFileName(c.original).ok());
        ASSERT_EQ(0, IMF_export_file(f->tag(), out.c_str())) << c.original;
        EXPECT_EQ(c.original, read(out + "/" + c.landed)) << c.original;
    }
    EXPECT_EQ(7u, listing(out).size());
    EXPECT_FALSE(exists(dir_ + "/escape.txt"));
    // A symbolic link at the target is replaced, never followed.
    std::string outside = dir_ + "/outside.txt";
    write(outside, "keep");
    ASSERT_EQ(0, symlink(outside.c_str(), (out + "/linked.txt").c_str()));
    IxarFile* g = file("linked.txt", "new");
    ASSERT_EQ(0, IMF_export_file(g->tag(), out.c_str()));
    EXPECT_EQ("keep", read(outside));
    EXPECT_EQ("new", read(out + "/linked.txt"));
    // A path that is no directory is the target file.
    ASSERT_EQ(0, IMF_export_file(g->tag(), (out + "/named.bin").c_str()));
    EXPECT_EQ("new", read(out + "/named.bin"));
    EXPECT_NE(0, IMF_export_file(g->tag(), ""));
    EXPECT_NE(0, IMF_export_file(g->tag(), (dir_ + "/no/such/dir/f").c_str()));
}

// A file object's path needs its volume: each platform call of loading the
// volume throwing in turn (a host's error handler lets platform failures
// through as exceptions) leaves no protect mark behind on the error store,
// so the failures stored after it stay the caller's to read and clear.
TEST_F(PlatformObjectsTest, APathWhoseVolumeLoadThrowsLeavesNoProtectMark) {
    std::string src = dir_ + "/in.txt";
    write(src, "content");
    tag_t t = NULLTAG;
    ASSERT_EQ(0, IMF_import_file(src.c_str(), "in.txt", 4096, &t));
    Widget* holder = made("holder");  // a file object nothing references goes at the close
    ASSERT_TRUE(holder->parts.append(t).ok() && holder->save().ok());
    const std::string uid = std::to_string(pt::uid_of(t));
    int thrown = 0;
    for (int n = 1; n < 200; ++n) {
        // A fresh open: the volume is not loaded yet.
        ASSERT_EQ(0, POM_close_database());
        ASSERT_EQ(0, POM_open_database(path().c_str()));
        tag_t file = NULLTAG;
        ASSERT_EQ(0, POM_string_to_tag(uid.c_str(), &file));
        IxarFile* f = nullptr;
        ASSERT_TRUE(Tag(file).object<IxarFile>("IxarFile", &f).ok()) << ERROR_store_ask_last_ifail();
        ERROR_store_clear();
        pt::inject_any(n, pt::Fail::Throw, 26003);
        bool threw = false;
        try {
            f->pathName();
        } catch (const Vorn::Error::Exception&) {
            threw = true;
        }
        pt::clear_faults();
        EXPECT_EQ(0, pt::protect_depth()) << "call " << n;
        if (!threw) break;
        ++thrown;
    }
    EXPECT_GT(thrown, 0);
}
