// Import of a host file into a named reference and export of one to a host
// path, through their messages: the round trip is byte-identical; a failed
// import (refused reference, failed copy or save) leaves nothing; hostile
// sources and targets (.., absolute paths, symbolic links, separators,
// empty, overlong, not regular, inside the volume) in both directions; which
// reference an export takes; a fault at every call of an export.
#include "dataset_support.h"
#include "sweep_support.h"

#include "platform/exception.h"
#include "platform/file_exchange.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/pom_codes.h"
#include "platform/testing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using aetest::sweep::listing;
using aetest::sweep::slurp;

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every byte value, then a run longer than one copy block.
std::string binaryContent() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    for (int i = 0; i < 150000; ++i) s += static_cast<char>((i * 7919) % 251);
    return s;
}

class DatasetFileIo : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}, {"Data", "*", 8192}, {"Any", "*", 0}, {"Hidden", "*", 0}});
        if (HasFatalFailure()) return;
        srcDir_ = dir_ + "/src";
        outDir_ = dir_ + "/out";
        ASSERT_EQ(0, mkdir(srcDir_.c_str(), 0755));
        ASSERT_EQ(0, mkdir(outDir_.c_str(), 0755));
        ds_ = newDataset("bracket");
        ASSERT_NE(nullptr, ds_);
        ASSERT_EQ(status_t::OK, ds_->save()) << ERROR_store_ask_last_ifail();
        pt::clear_recorders();
        ERROR_store_clear();
    }

    // A mutable copy of a text that lives as long as the test.
    char* c(const std::string& s) {
        held_.push_back(s);
        return &held_.back()[0];
    }

    std::string source(const std::string& name, const std::string& bytes) {
        std::string path = srcDir_ + "/" + name;
        spit(path, bytes);
        return path;
    }

    int fileObjects() const { return static_cast<int>(rows("SELECT puid FROM IxarFile").size()); }

    // The file object of the dataset's reference i.
    IxarFile* fileAt(Dataset* d, int i) {
        std::unique_ptr<AENamedReference> r(d->reference(i));
        IxarFile* f = nullptr;
        if (!r || Tag(r->referencedObject).object("IxarFile", &f) != status_t::OK) return nullptr;
        return f;
    }

    // An import that must leave nothing: NOT_OK with `code` last, no
    // reference, no file object saved, the volume as it was, no markpoint.
    void expectNothingLeft(status_t s, int code, int refsBefore, const std::vector<std::string>& volumeBefore,
                           int objectsBefore, const std::string& where) {
        EXPECT_EQ(status_t::NOT_OK, s) << where;
        EXPECT_EQ(code, ERROR_store_ask_last_ifail()) << where;
        EXPECT_EQ(refsBefore, ds_->size()) << where;
        EXPECT_EQ(volumeBefore, listing(volumeDir_)) << where;
        EXPECT_EQ(objectsBefore, fileObjects()) << where;
        EXPECT_EQ(0, POM_markpoint_depth()) << where;
    }

    std::deque<std::string> held_;
    std::string srcDir_, outDir_;
    Dataset* ds_ = nullptr;
};

TEST_F(DatasetFileIo, AnImportedFileExportsBackByteIdenticalToAPathAndIntoADirectory) {
    const std::string bytes = binaryContent();
    std::string from = source("drawing.bin", bytes);
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(from), c("drawing.bin"), 8192))
        << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Text"), 1, c(source("n.txt", "notes\n")), c("notes.txt"), 4096))
        << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, ds_->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(status_t::OK, ds_->unlock());

    // The four-argument form attaches part-of; the five-argument one keeps the type.
    ASSERT_EQ(2, ds_->size());
    std::unique_ptr<AENamedReference> data(ds_->reference(0)), text(ds_->reference(1));
    EXPECT_EQ(AE_PART_OF, data->referenceType);
    EXPECT_EQ(1, text->referenceType);
    IxarFile* f = fileAt(ds_, 0);
    ASSERT_NE(nullptr, f);
    EXPECT_FALSE(f->isLocked());
    EXPECT_EQ(8192, f->fileType());
    EXPECT_EQ(std::string("drawing.bin"), f->originalFileName());
    EXPECT_EQ(volumeDir_ + "/", f->pathName().substr(0, volumeDir_.size() + 1));
    EXPECT_TRUE(bytes == slurp(f->pathName()));

    std::string to = outDir_ + "/copy.bin";
    ASSERT_EQ(status_t::OK, ds_->exportNamedRef(c("Data"), c(to))) << ERROR_store_ask_last_ifail();
    EXPECT_TRUE(bytes == slurp(to));
#if AE_EARLIER_BUILD
    // The earlier build writes to the path as given: a directory is refused.
    EXPECT_EQ(status_t::NOT_OK, ds_->exportNamedRef(c("Data"), c(outDir_)));
    EXPECT_EQ(std::vector<std::string>{"copy.bin"}, listing(outDir_));
#else
    ASSERT_EQ(status_t::OK, ds_->exportNamedRef(c("Data"), c(outDir_))) << ERROR_store_ask_last_ifail();
    EXPECT_TRUE(bytes == slurp(outDir_ + "/drawing.bin"));
#endif
    // The source is read, never changed.
    EXPECT_TRUE(bytes == slurp(from));
}

// Each import that fails leaves nothing behind: not the reference, not the
// file object, not its file in the volume.
TEST_F(DatasetFileIo, AFailedImportAttachesNothingAndLeavesNoFileObjectOrVolumeFile) {
    struct Case {
        const char* what;
        const char* refName;
        int fileType;
        const char* fault;  // a call failing once, or null
        int code;
    };
    const Case cases[] = {
        {"an undeclared reference name", "Undeclared", 8192, nullptr, 9090},
        {"a binary file under a text declaration", "Text", 8192, nullptr, 9155},
        {"the file object cannot be made", "Data", 8192, "IxarFile::createInstance", 515001},
        {"the copy into the volume fails", "Data", 8192, "IxarFile::copyIn", 515002},
        {"a write of the copy fails", "Data", 8192, "IxarFile::write", 515003},
        {"the save of the file object fails", "Data", 8192, "save", 515004},
        {"the unlock of the saved file object fails", "Data", 8192, "unlock", 515005},
        {"the commit fails", "Data", 8192, "POM_forget_markpoint", 515006},
    };
    std::string from = source("a.bin", "payload");
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(from), c("kept.bin"), 8192));
    const std::vector<std::string> volumeBefore = listing(volumeDir_);
    ASSERT_EQ(1u, volumeBefore.size());
    for (const Case& k : cases) {
        ERROR_store_clear();
        if (k.fault) pt::inject(k.fault, 1, pt::Fail::Code, k.code);
        status_t s = ds_->importNamedRef(c(k.refName), c(from), c("a.bin"), k.fileType);
        pt::clear_faults();
        if (k.fault) {
            EXPECT_GE(pt::calls(k.fault), 1) << k.what << ": the fault was not reached";
        }
        expectNothingLeft(s, k.code, 1, volumeBefore, 1, k.what);
    }
    // The dataset still saves with the one good reference.
    ASSERT_EQ(status_t::OK, ds_->save()) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(1, ds_->size());
    EXPECT_EQ(volumeBefore, listing(volumeDir_));
}

// The source of an import is outside input: only a regular file outside the
// volume is read; a refusal leaves nothing. Sources that name such a file in
// a roundabout way are read.
TEST_F(DatasetFileIo, HostileImportSourcesAreRefusedWithNothingLeft) {
    std::string good = source("good.bin", "good bytes");
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(good), c("inside.bin"), 8192));
    IxarFile* inside = fileAt(ds_, 0);
    ASSERT_NE(nullptr, inside);
    const std::string volumeFile = inside->pathName();
    const std::string volumeName = volumeFile.substr(volumeDir_.size() + 1);

    std::string fifo = srcDir_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink(volumeFile.c_str(), (srcDir_ + "/to-volume-file").c_str()));
    ASSERT_EQ(0, symlink(volumeDir_.c_str(), (srcDir_ + "/to-volume").c_str()));
    ASSERT_EQ(0, symlink((srcDir_ + "/to-volume-file").c_str(), (srcDir_ + "/link-to-link").c_str()));
    ASSERT_EQ(0, symlink((srcDir_ + "/nowhere").c_str(), (srcDir_ + "/dangling").c_str()));
    ASSERT_EQ(0, symlink(good.c_str(), (srcDir_ + "/to-good").c_str()));
    ASSERT_EQ(0, mkdir((srcDir_ + "/sub").c_str(), 0755));

    struct Case {
        std::string what;
        const char* path;  // null: no path at all
        int code;          // 0: read
    };
    std::string p[] = {
        "",
        srcDir_ + "/absent.bin",
        srcDir_,
        fifo,
        "/dev/null",
        srcDir_ + "/" + std::string(5000, 'x'),
        volumeFile,
        volumeDir_,
        srcDir_ + "/../volume/" + volumeName,
        srcDir_ + "/sub/../../volume/" + volumeName,
        srcDir_ + "/to-volume-file",
        srcDir_ + "/link-to-link",
        srcDir_ + "/to-volume/" + volumeName,
        srcDir_ + "/dangling",
        good + "/",
        srcDir_ + "/to-good",
        volumeDir_ + "/../src/good.bin",
        srcDir_ + "//sub/./../good.bin",
    };
    const Case cases[] = {
        {"no path", nullptr, FILE_E_ARGUMENT},
        {"an empty path", p[0].c_str(), FILE_E_ARGUMENT},
        {"a missing file", p[1].c_str(), FILE_E_ABSENT},
        {"a directory", p[2].c_str(), IMF_not_regular},
        {"a FIFO (never waited on)", p[3].c_str(), IMF_not_regular},
        {"a device", p[4].c_str(), IMF_not_regular},
        {"an overlong path", p[5].c_str(), IMF_io_error},
        {"a file in the volume by its absolute path", p[6].c_str(), IMF_in_volume},
        {"the volume directory", p[7].c_str(), IMF_not_regular},
        {"a file in the volume through ..", p[8].c_str(), IMF_in_volume},
        {"a file in the volume through a detour of ..", p[9].c_str(), IMF_in_volume},
        {"a link to a file in the volume", p[10].c_str(), IMF_in_volume},
        {"a link to such a link", p[11].c_str(), IMF_in_volume},
        {"a file under a link to the volume", p[12].c_str(), IMF_in_volume},
        {"a dangling link", p[13].c_str(), FILE_E_ABSENT},
        {"a file named as a directory", p[14].c_str(), IMF_io_error},
        {"a link to a file outside the volume", p[15].c_str(), 0},
        {"a path through the volume's parent", p[16].c_str(), 0},
        {"a path with //, . and ..", p[17].c_str(), 0},
    };
    int refs = ds_->size();
    for (const Case& k : cases) {
        ERROR_store_clear();
        const std::vector<std::string> volumeBefore = listing(volumeDir_);
        const int objectsBefore = fileObjects();
        status_t s = ds_->importNamedRef(c("Data"), k.path ? c(k.path) : nullptr, c("x.bin"), 8192);
        if (k.code != 0) {
            expectNothingLeft(s, k.code, refs, volumeBefore, objectsBefore, k.what);
            continue;
        }
        ASSERT_EQ(status_t::OK, s) << k.what << ": " << ERROR_store_ask_last_ifail();
        ++refs;
        IxarFile* f = fileAt(ds_, refs - 1);
        ASSERT_NE(nullptr, f) << k.what;
        EXPECT_EQ("good bytes", slurp(f->pathName())) << k.what;
    }
    // Nothing outside the volume and the sources changed.
    EXPECT_EQ("good bytes", slurp(good));
    EXPECT_EQ("good bytes", slurp(volumeFile));
}

// The file name given to an import becomes the original file name; the file
// in the volume is named after it but always lands in the volume itself.
TEST_F(DatasetFileIo, HostileFileNamesOfAnImportStayInTheVolume) {
    std::string from = source("a.bin", "bytes");
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    const std::string names[] = {"../escape.bin", "/tmp/abs.bin", "a/b.bin", "..", "dir\\x.bin"};
    for (const std::string& name : names) {
        ERROR_store_clear();
        status_t s = ds_->importNamedRef(c("Data"), c(from), c(name), 8192);
        ASSERT_EQ(status_t::OK, s) << name << ": " << ERROR_store_ask_last_ifail();
        IxarFile* f = fileAt(ds_, ds_->size() - 1);
        ASSERT_NE(nullptr, f) << name;
        std::string path = f->pathName();
        EXPECT_EQ(volumeDir_ + "/", path.substr(0, volumeDir_.size() + 1)) << name;
        EXPECT_EQ(std::string::npos, path.find('/', volumeDir_.size() + 1)) << name << " -> " << path;
        EXPECT_EQ("bytes", slurp(path)) << name;
    }
    EXPECT_FALSE(fileExists(dir_ + "/escape.bin"));
    EXPECT_FALSE(fileExists("/tmp/abs.bin"));
    ERROR_store_clear();
    const std::vector<std::string> volumeBefore = listing(volumeDir_);
    int refs = ds_->size(), objects = fileObjects();
    expectNothingLeft(ds_->importNamedRef(c("Data"), c(from), c(""), 8192), IMF_invalid_name, refs, volumeBefore,
                      objects, "an empty file name");
    expectNothingLeft(ds_->importNamedRef(c("Data"), c(from), nullptr, 8192), IMF_invalid_name, refs, volumeBefore,
                      objects, "no file name");
    // Longer than an original file name can be.
    expectNothingLeft(ds_->importNamedRef(c("Data"), c(from), c(std::string(300, 'n') + ".bin"), 8192), POM_value_too_long, refs,
                      volumeBefore, objects, "an overlong file name");
}

// The target of an export is outside input: the file goes to the full path
// named, or into the directory named and nowhere else; never into a volume.
TEST_F(DatasetFileIo, HostileExportTargetsWriteOnlyWhereTheCallerNamed) {
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    // Original names that try to leave the directory they are exported into.
    const char* originals[] = {"plain.bin", "../up.bin", "/etc/abs.bin", "a/b.bin", ".."};
    for (const char* o : originals) {
        ERROR_store_clear();
        ASSERT_EQ(status_t::OK, ds_->importNamedRef(c(std::string("Data")), c(source("s.bin", o)), c(o), 8192))
            << o << ": " << ERROR_store_ask_last_ifail();
    }
    ASSERT_EQ(status_t::OK, ds_->save()) << ERROR_store_ask_last_ifail();
    IxarFile* plain = fileAt(ds_, 0);
    ASSERT_NE(nullptr, plain);
    const std::string volumeFile = plain->pathName();
    const std::string volumeName = volumeFile.substr(volumeDir_.size() + 1);
    const std::vector<std::string> volumeBefore = listing(volumeDir_);

    std::string victim = dir_ + "/victim";
    spit(victim, "victim");
    ASSERT_EQ(0, symlink(victim.c_str(), (outDir_ + "/link-at-target").c_str()));
    ASSERT_EQ(0, symlink(volumeDir_.c_str(), (dir_ + "/to-volume").c_str()));
    ASSERT_EQ(0, mkfifo((outDir_ + "/fifo").c_str(), 0600));

    struct Case {
        std::string what;
        std::string path;  // "\x01" for no path
        int code;          // 0: written
        std::string lands;  // where the bytes land (for a success)
    };
    const std::vector<Case> cases = {
        {"no path", "\x01", FILE_E_ARGUMENT, ""},
        {"an empty path", "", FILE_E_ARGUMENT, ""},
        {"a full path", outDir_ + "/full.bin", 0, outDir_ + "/full.bin"},
        {"a full path with ..", outDir_ + "/../out/dots.bin", 0, outDir_ + "/dots.bin"},
        {"a link at the full path (replaced, not followed)", outDir_ + "/link-at-target", 0,
         outDir_ + "/link-at-target"},
        {"a FIFO at the full path (replaced, never opened)", outDir_ + "/fifo", 0, outDir_ + "/fifo"},
        {"a missing directory", outDir_ + "/missing/x.bin", FILE_E_ABSENT, ""},
        {"an overlong name", outDir_ + "/" + std::string(5000, 'x'), IMF_io_error, ""},
        {"the volume directory", volumeDir_, IMF_in_volume, ""},
        {"a file's own path in the volume", volumeFile, IMF_in_volume, ""},
        {"a new name in the volume", volumeDir_ + "/new.bin", IMF_in_volume, ""},
        {"the volume through ..", outDir_ + "/../volume/" + volumeName, IMF_in_volume, ""},
        {"the volume through a link", dir_ + "/to-volume", IMF_in_volume, ""},
        {"a name under a link to the volume", dir_ + "/to-volume/x.bin", IMF_in_volume, ""},
    };
    for (const Case& k : cases) {
        ERROR_store_clear();
        std::vector<std::string> outBefore = listing(outDir_);
        status_t s = ds_->exportNamedRef(c("Data"), k.path == "\x01" ? nullptr : c(k.path));
        if (k.code != 0) {
            EXPECT_EQ(status_t::NOT_OK, s) << k.what;
            EXPECT_EQ(k.code, ERROR_store_ask_last_ifail()) << k.what;
            EXPECT_EQ(outBefore, listing(outDir_)) << k.what;
        } else {
            ASSERT_EQ(status_t::OK, s) << k.what << ": " << ERROR_store_ask_last_ifail();
            struct stat st;
            ASSERT_EQ(0, lstat(k.lands.c_str(), &st)) << k.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k.what;
            EXPECT_EQ("plain.bin", slurp(k.lands)) << k.what;
        }
        EXPECT_EQ(volumeBefore, listing(volumeDir_)) << k.what;
        EXPECT_EQ("plain.bin", slurp(volumeFile)) << k.what;
        EXPECT_EQ("victim", slurp(victim)) << k.what;
    }

#if !AE_EARLIER_BUILD
    // Into a directory: under the validated original name, inside it.
    std::string into = dir_ + "/into";
    ASSERT_EQ(0, mkdir(into.c_str(), 0755));
    ASSERT_EQ(0, symlink(victim.c_str(), (into + "/plain.bin").c_str()));
    const char* landed[] = {"plain.bin", ".._up.bin", "_etc_abs.bin", "a_b.bin", "__"};
    for (int i = 0; i < ds_->size(); ++i) {
        IxarFile* f = fileAt(ds_, i);
        ASSERT_NE(nullptr, f);
        ERROR_store_clear();
        // Each reference is exported by itself: a dataset of its own holds it.
        Dataset* one = newDataset(("one" + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, one);
        ASSERT_EQ(status_t::OK, one->addReference("Any", f->tag(), 0));
        ASSERT_EQ(status_t::OK, one->exportNamedRef(c("Any"), c(into))) << originals[i];
        EXPECT_EQ(originals[i], slurp(into + "/" + landed[i])) << originals[i];
    }
    EXPECT_EQ((std::vector<std::string>{".._up.bin", "__", "_etc_abs.bin", "a_b.bin", "plain.bin"}), listing(into));
    EXPECT_FALSE(fileExists(dir_ + "/up.bin"));
    EXPECT_EQ("victim", slurp(victim));
    // A directory standing where the file would land is not replaced.
    ASSERT_EQ(0, mkdir((outDir_ + "/plain.bin").c_str(), 0755));
    EXPECT_EQ(status_t::NOT_OK, ds_->exportNamedRef(c("Data"), c(outDir_)));
    EXPECT_TRUE(listing(outDir_ + "/plain.bin").empty());
#endif
}

TEST_F(DatasetFileIo, AnExportTakesTheFirstReferenceOfTheNameAndOnlyAFileObject) {
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(source("1.bin", "first")), c("1.bin"), 8192));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(source("2.bin", "second")), c("2.bin"), 8192));
    std::string to = outDir_ + "/x.bin";
    ASSERT_EQ(status_t::OK, ds_->exportNamedRef(c("Data"), c(to)));
    EXPECT_EQ("first", slurp(to));

    // A name not held, a hidden reference, a reference to a form: each
    // fails with a code and without touching the file layer.
    Form* form = nullptr;
    ASSERT_EQ(status_t::OK, Form::create("sheet", &form));
    ASSERT_EQ(status_t::OK, form->save());
    ASSERT_EQ(status_t::OK, ds_->addReference("Any", form->tag(), 0));
    IxarFile* hidden = fileAt(ds_, 0);
    ASSERT_EQ(status_t::OK, ds_->addReference("Hidden", hidden->tag(), -1)) << ERROR_store_ask_last_ifail();
    struct Case {
        const char* refName;
        int code;  // -1: any non-zero code
    };
    const Case cases[] = {{"Nothing", 9037}, {"Hidden", 9037}, {"Any", -1}};
    for (const Case& k : cases) {
        ERROR_store_clear();
        pt::clear_call_log();
        int exports = pt::calls("IMF_export_file"), copies = pt::calls("IxarFile::copyOut");
        std::string target = outDir_ + "/" + k.refName;
        EXPECT_EQ(status_t::NOT_OK, ds_->exportNamedRef(c(k.refName), c(target))) << k.refName;
        if (k.code > 0)
            EXPECT_EQ(k.code, ERROR_store_ask_last_ifail()) << k.refName;
        else
            EXPECT_NE(0, ERROR_store_ask_last_ifail()) << k.refName;
        EXPECT_EQ(exports, pt::calls("IMF_export_file")) << k.refName;
        EXPECT_EQ(copies, pt::calls("IxarFile::copyOut")) << k.refName;
        EXPECT_FALSE(fileExists(target)) << k.refName;
    }
}

// A fault at each call of an export in turn: it either writes the whole file
// or fails with a code and leaves nothing in the target directory.
TEST_F(DatasetFileIo, AFaultAtEveryCallOfAnExportWritesAllOrNothing) {
    const std::string bytes = binaryContent();
    ASSERT_EQ(status_t::OK, ds_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, ds_->importNamedRef(c("Data"), c(source("d.bin", bytes)), c("d.bin"), 8192));
    ASSERT_EQ(status_t::OK, ds_->save());
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::NotOk, pt::Fail::Throw}) {
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 200) << "the export never ran clean";
            std::string where = "fault " + std::to_string(static_cast<int>(kind)) + " at call " + std::to_string(n);
            std::string target = outDir_ + "/t.bin";
            unlink(target.c_str());
            ERROR_store_clear();
            long before = pt::all_calls();
            pt::inject_any(n, kind);
            status_t s = status_t::NOT_OK;
            bool threw = false;
            try {
                s = ds_->exportNamedRef(c("Data"), c(target));
            } catch (const Vorn::Error::Exception&) {
                threw = true;
            }
            pt::clear_faults();
            bool reached = pt::all_calls() - before >= n;
            where += " (" + pt::last_failed_call() + ")";
            if (s == status_t::OK) {
                EXPECT_TRUE(bytes == slurp(target)) << where;
            } else {
                if (!threw) {
                    EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where;
                }
                EXPECT_TRUE(listing(outDir_).empty()) << where << ": " << listing(outDir_).size() << " "
                                                      << (listing(outDir_).empty() ? "" : listing(outDir_)[0]);
            }
            if (!reached) {
                EXPECT_EQ(status_t::OK, s) << where;
                break;
            }
        }
    }
}

}  // namespace
