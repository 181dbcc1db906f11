// Save As: the copy starts a chain of its own with private copies of the
// source's forms and of the files it may not share (one copy for a file
// referenced under two names), tied to the source by a based-on relation,
// with the source untouched; which files are copied for a released and an
// unreleased source; the refusals; a failing file copy; a fault at every
// platform call of a Save As, checked from a fresh process.
#include "dataset_support.h"
#include "second_process.h"

#include "ae/dataset_itk.h"
#include "platform/events.h"
#include "platform/exception.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/relations.h"
#include "platform/testing.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

std::string contentOf(tag_t file) {
    IxarFile* f = nullptr;
    if (Tag(file).object("IxarFile", &f) != status_t::OK || !f) return "<no file>";
    std::ifstream in(f->pathName());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ref {
    std::string name;
    tag_t object;
    int type;
};

std::vector<Ref> refsOf(Dataset* d) {
    std::vector<Ref> out;
    for (int i = 0; i < d->size(); ++i) {
        std::unique_ptr<AENamedReference> r(d->reference(i));
        if (r) out.push_back({r->referenceName ? r->referenceName : "", r->referencedObject, r->referenceType});
    }
    return out;
}

// A form by its name, a file by its content.
std::string nameOf(tag_t t) {
    POMObject* o = nullptr;
    if (Tag(t).object(&o) != status_t::OK || !o) return "<none>";
    if (o->areYouA("IxarFile")) {
        std::string c = contentOf(t);
        if (!c.empty() && c.back() == '\n') c.pop_back();
        return "[" + c + "]";
    }
    return o->name() ? o->name() : "";
}

// What a dataset is made of, the same in this process and a fresh one:
// "name: ref=target-name ..." and what is wrong with it.
std::string describe(Dataset* d, std::string* faults) {
    std::ostringstream out, bad;
    out << (d->name() ? d->name() : "") << ":";
    for (const Ref& r : refsOf(d)) {
        out << " " << r.name << "=" << nameOf(r.object);
        POMObject* o = nullptr;
        if (Tag(r.object).object(&o) != status_t::OK || !o) bad << r.name << " does not load; ";
        else if (o->isNew()) bad << r.name << " is not saved; ";
    }
    RevisionAnchor* a = d->anchor();
    if (!a || a->size() < 1 || a->at(0) != d->tag()) bad << "not version 0 of its anchor; ";
    if (faults) *faults = bad.str();
    return out.str();
}

class SaveAs : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}, {"Alt", "*.txt", 4096}, {"Data", "*.bin", 8192},
                               {"Sheet", "*", 0}});
        if (HasFatalFailure()) return;
        approved_ = pt::make_release_status("Approved");
        ASSERT_NE(NULLTAG, approved_);
        pt::clear_recorders();
    }

    Form* savedForm(const char* name, tag_t data = NULLTAG) {
        Form* f = nullptr;
        EXPECT_EQ(status_t::OK, Form::create(name, &f)) << name;
        if (!f) return nullptr;
        if (data) {
            EXPECT_EQ(status_t::OK, f->setDataFile(data));
        }
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    // A saved source: one text file under "Text" and "Alt", a file of
    // another site under "Data", a form named after the dataset (with a
    // data file) and a form "notes" under "Sheet"; released on request.
    Dataset* source(const char* name, bool released) {
        Dataset* d = newDataset(name);
        IxarFile* shared = savedFile("a.txt", 4096, std::string("text of ") + name + "\n");
        IxarFile* far = savedFile("far.bin", 8192, "far away\n");
        IxarFile* data = savedFile("sheet.dat", 8192, "form data\n");
        if (!d || !shared || !far || !data) return nullptr;
        if (farSite_ == NULLTAG) farSite_ = pt::add_site("far", pt::local_site_id() % 8000000 + 17);
        EXPECT_EQ(0, pt::make_foreign(far->tag(), farSite_));
        Form* named = savedForm(name, data->tag());
        Form* notes = savedForm("notes");
        if (!named || !notes) return nullptr;
        EXPECT_EQ(status_t::OK, d->addReference("Text", shared->tag(), 0));
        EXPECT_EQ(status_t::OK, d->addReference("Sheet", named->tag(), 0));
        EXPECT_EQ(status_t::OK, d->addReference("Alt", shared->tag(), 0));
        EXPECT_EQ(status_t::OK, d->addReference("Data", far->tag(), 0));
        EXPECT_EQ(status_t::OK, d->addReference("Sheet", notes->tag(), 0));
        if (released) {
            EXPECT_EQ(status_t::OK, d->WorkspaceObject::addStatus(approved_, false));
        }
        EXPECT_EQ(status_t::OK, writeThrough(d));
        return d;
    }

    // The copy's first save, with the based-on relation it leaves pending:
    // the versioning save does not take the relation along yet.
    status_t saveCopy(Dataset* copy) {
        if (copy->save() != status_t::OK) return status_t::NOT_OK;
        tag_t type = NULLTAG;
        if (REL_find_relation_type("IXAR_based_on", &type) != 0) return status_t::NOT_OK;
        TagList relations;
        if (IxarRelation::listPrimaryRelations(copy->anchorTag(), type, relations) != status_t::OK)
            return status_t::NOT_OK;
        for (tag_t r : relations.tags()) {
            POMObject* o = nullptr;
            if (Tag(r).object(&o) != status_t::OK) return status_t::NOT_OK;
            if (o->isNew() && (o->save() != status_t::OK || o->unlock() != status_t::OK)) return status_t::NOT_OK;
        }
        return status_t::OK;
    }

    size_t countForms() { return rows("SELECT puid FROM " + dbName("Form", "data_file").first).size(); }
    size_t countFiles() { return rows("SELECT puid FROM " + dbName("IxarFile", "file_name").first).size(); }
    size_t volumeFiles() const {
        size_t n = 0;
        if (DIR* dir = opendir(volumeDir_.c_str())) {
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.') ++n;
            closedir(dir);
        }
        return n;
    }

    // The descriptions of the named datasets read by a fresh process.
    std::string describeInFreshProcess(const std::string& names) {
        std::string outFile = dir_ + "/described.txt";
        int rc = aetest::runSecondProcess(
            "SaveAsChild.Describe", {{"AE_SAVEAS_DB", dbPath_}, {"AE_SAVEAS_NAMES", names}, {"AE_SAVEAS_OUT", outFile}});
        return rc == 0 ? aetest::fileText(outFile) : "child " + std::to_string(rc);
    }

    void TearDown() override {
        aetest::DatasetFixture::TearDown();
        if (!shmDir_.empty()) {
            std::string cmd = "rm -rf '" + shmDir_ + "'";
            if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << shmDir_;
        }
    }

    tag_t approved_ = NULLTAG;
    tag_t farSite_ = NULLTAG;
    std::string shmDir_;
};

// Each named dataset (version 0 of the chain of that name), its based-on
// source, and the form and file objects no dataset or form refers to.
TEST(SaveAsChild, Describe) {
    const char* db = std::getenv("AE_SAVEAS_DB");
    if (!db) GTEST_SKIP() << "runs only as the fresh process of the Save As tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    std::ofstream out(std::getenv("AE_SAVEAS_OUT"));
    std::stringstream names(std::getenv("AE_SAVEAS_NAMES"));
    std::string name;
    while (std::getline(names, name, ',')) {
        int n = 0;
        tag_t* found = nullptr;
        if (Dataset::find(name.c_str(), &n, &found) != status_t::OK) _exit(101);
        tag_t v0 = NULLTAG;
        for (int i = 0; i < n; ++i) {
            Dataset* d = loaded(found[i]);
            if (d && d->version0Tag() == d->tag()) v0 = d->tag();
        }
        SM_free(found);
        Dataset* d = v0 ? loaded(v0) : nullptr;
        if (!d) {
            out << name << ": none\n";
            continue;
        }
        std::string faults;
        out << describe(d, &faults);
        Tag basedOn;
        if (d->askBasedOn(basedOn) == status_t::OK && basedOn.tag()) out << " <- " << nameOf(basedOn.tag());
        out << (faults.empty() ? "" : " FAULTS: " + faults) << "\n";
    }
    // Nothing left over: every form and file is held by a dataset or a form.
    TagList forms, files;
    if (POMObject::extent("Form", forms) != status_t::OK || POMObject::extent("IxarFile", files) != status_t::OK)
        _exit(102);
    TagList datasets;
    if (POMObject::extent("Dataset", datasets) != status_t::OK) _exit(103);
    TagList held;
    for (tag_t t : datasets.tags())
        if (Dataset* d = loaded(t))
            for (const Ref& r : refsOf(d)) held.add(r.object);
    for (tag_t t : forms.tags()) {
        Form* f = nullptr;
        if (Tag(t).object("Form", &f) == status_t::OK && f && f->dataFile()) held.add(f->dataFile());
    }
    int orphans = 0;
    for (tag_t t : forms.tags()) orphans += held.contains(t) ? 0 : 1;
    for (tag_t t : files.tags()) orphans += held.contains(t) ? 0 : 1;
    out << "orphans " << orphans << "\n";
    out.close();
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(SaveAs, TheCopyStartsAChainWithPrivateFormsAndOneCopyOfEachReadOnlyFile) {
    Dataset* src = source("bracket", true);
    ASSERT_NE(nullptr, src);
    const std::vector<Ref> before = refsOf(src);
    ASSERT_EQ(5u, before.size());
    const tag_t srcAnchor = src->anchorTag();
    const int keep = src->revisionLimit();
    pt::clear_recorders();

    WorkspaceObject* made = src->copy("bracket-2");
    ASSERT_NE(nullptr, made) << ERROR_store_ask_last_ifail();
    Dataset* copy = dynamic_cast<Dataset*>(made);
    ASSERT_NE(nullptr, copy);
    EXPECT_TRUE(copy->isNew());
    EXPECT_STREQ("bracket-2", copy->name());
    EXPECT_EQ(0, copy->revision());
    EXPECT_EQ(0, copy->realRevision());
    EXPECT_EQ(0, POM_markpoint_depth());

    // A chain of its own: version 0 of a new anchor with the source's keep limit.
    RevisionAnchor* a = copy->anchor();
    ASSERT_NE(nullptr, a);
    EXPECT_NE(srcAnchor, a->tag());
    EXPECT_TRUE(a->isNew());
    EXPECT_EQ(1, a->size());
    EXPECT_EQ(copy->tag(), a->at(0));
    EXPECT_EQ(0, a->highestRevision());
    EXPECT_EQ(keep, a->keepLimit().getValue());
    char id[33] = "x", rev[33] = "x";
    ASSERT_EQ(status_t::OK, Dataset::askIdRev(copy->tag(), id, rev));
    EXPECT_STREQ("", id);
    EXPECT_STREQ("", rev);

    const std::vector<Ref> refs = refsOf(copy);
    ASSERT_EQ(5u, refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(before[i].name, refs[i].name) << i;
        EXPECT_EQ(before[i].type, refs[i].type) << i;
    }
    // The forms are private copies, saved and unlocked; the one named after
    // the source takes the new name, with data of its own.
    for (size_t i : {1u, 4u}) {
        EXPECT_NE(before[i].object, refs[i].object) << i;
        Form* f = nullptr;
        ASSERT_EQ(status_t::OK, Tag(refs[i].object).object("Form", &f));
        EXPECT_FALSE(f->isNew());
        logical held = 1;
        ASSERT_EQ(0, POM_modifiable(f->tag(), &held));
        EXPECT_FALSE(held) << i;
    }
    EXPECT_EQ("bracket-2", nameOf(refs[1].object));
    EXPECT_EQ("notes", nameOf(refs[4].object));
    Form* sourceForm = nullptr;
    Form* formCopy = nullptr;
    ASSERT_EQ(status_t::OK, Tag(before[1].object).object("Form", &sourceForm));
    ASSERT_EQ(status_t::OK, Tag(refs[1].object).object("Form", &formCopy));
    EXPECT_NE(sourceForm->dataFile(), formCopy->dataFile());
    EXPECT_EQ("form data\n", contentOf(formCopy->dataFile()));

#if AE_EARLIER_BUILD
    // The earlier build copies only the file of another site.
    EXPECT_EQ(before[0].object, refs[0].object);
    EXPECT_EQ(before[2].object, refs[2].object);
#else
    // A released source: the file under two names is copied once and the
    // copy referenced under both.
    EXPECT_NE(before[0].object, refs[0].object);
    EXPECT_EQ(refs[0].object, refs[2].object);
    EXPECT_EQ("text of bracket\n", contentOf(refs[0].object));
#endif
    EXPECT_NE(before[3].object, refs[3].object);
    EXPECT_EQ("far away\n", contentOf(refs[3].object));
    bool local = false;
    ASSERT_EQ(status_t::OK, POMObject::isLocal(refs[3].object, &local));
    EXPECT_TRUE(local);

    // Based on the source; "__Save_As" for the source's version 0.
    Tag basedOn;
    ASSERT_EQ(status_t::OK, copy->askBasedOn(basedOn));
    EXPECT_EQ(src->tag(), basedOn.tag());
    int saveAs = 0;
    for (const pt::Event& e : pt::events())
        if (e.call == "postEvent" && e.event == IXAR_EVENT_save_as && e.tag == src->tag()) ++saveAs;
    EXPECT_EQ(1, saveAs);

    // The source is untouched.
    const std::vector<Ref> after = refsOf(src);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].object, after[i].object) << i;
    EXPECT_EQ(srcAnchor, src->anchorTag());
    EXPECT_FALSE(src->isModified());

    // Saved, the new chain and the source read the same in a fresh process.
    ASSERT_EQ(status_t::OK, saveCopy(copy));
    std::string faults;
    std::string expected = describe(src, &faults) + "\n" + describe(copy, &faults) + " <- bracket\norphans 0\n";
    EXPECT_EQ("", faults);
    EXPECT_EQ(expected, describeInFreshProcess("bracket,bracket-2"));
}

TEST_F(SaveAs, AnUnreleasedSourceSharesItsLocalFilesAndAnUnnamedCopyKeepsTheNames) {
    Dataset* src = source("bracket", false);
    ASSERT_NE(nullptr, src);
    const std::vector<Ref> before = refsOf(src);
    Dataset* copy = dynamic_cast<Dataset*>(src->copy(static_cast<const char*>(nullptr)));
    ASSERT_NE(nullptr, copy) << ERROR_store_ask_last_ifail();
    EXPECT_STREQ("bracket", copy->name());
    const std::vector<Ref> refs = refsOf(copy);
    ASSERT_EQ(5u, refs.size());
    EXPECT_EQ(before[0].object, refs[0].object);
    EXPECT_EQ(before[2].object, refs[2].object);
    EXPECT_NE(before[3].object, refs[3].object);  // the file of another site
    EXPECT_EQ("bracket", nameOf(refs[1].object));
    EXPECT_EQ("notes", nameOf(refs[4].object));
    EXPECT_NE(before[1].object, refs[1].object);

    // The tag-level copy is Save As without a name.
    tag_t again = src->copy();
    ASSERT_NE(NULLTAG, again);
    EXPECT_EQ("bracket", nameOf(again));
    EXPECT_NE(copy->tag(), again);
}

TEST_F(SaveAs, RefusalsMakeNothing) {
    Dataset* src = source("bracket", true);
    ASSERT_NE(nullptr, src);
    const size_t forms = countForms(), files = countFiles(), inVolume = volumeFiles();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int code;
    };
    const std::vector<Case> cases = {
        {"archived", [&] { ASSERT_EQ(0, pt::set_archived(src->tag(), true)); }, 9009},
        {"not to be copied", [] { pt::inject("POMAppObject::okToCopy", 1, pt::Fail::NotOk); }, 9172},
        {"a form that cannot be saved", [] { pt::inject("Form::completeCopy", 1, pt::Fail::Code, 515001); }, 515001},
        {"a form copy that cannot be re-pointed",
         [] { pt::inject("POMTagList::putAt", 1, pt::Fail::Code, 515001); }, 0},
    };
    for (const Case& c : cases) {
        ERROR_store_clear();
        pt::clear_recorders();
        c.arrange();
        EXPECT_EQ(nullptr, src->copy("bracket-2")) << c.what;
        pt::clear_faults();
        if (c.code) {
            EXPECT_EQ(c.code, ERROR_store_ask_last_ifail()) << c.what;
        }
        EXPECT_NE(0, ERROR_store_ask_last_ifail()) << c.what;
        EXPECT_EQ(forms, countForms()) << c.what;
        EXPECT_EQ(files, countFiles()) << c.what;
        EXPECT_EQ(inVolume, volumeFiles()) << c.what;
        tag_t found = NULLTAG;
        ASSERT_EQ(status_t::OK, Dataset::find("bracket-2", &found));
        EXPECT_EQ(NULLTAG, found) << c.what;
        for (const pt::Event& e : pt::events()) EXPECT_NE(IXAR_EVENT_save_as, e.event) << c.what;
        pt::set_archived(src->tag(), false);
    }
}

TEST_F(SaveAs, AFailingFileCopyStillGivesTheCopySharingEveryReadOnlyFile) {
    Dataset* src = source("bracket", true);
    ASSERT_NE(nullptr, src);
    const std::vector<Ref> before = refsOf(src);
    const size_t files = countFiles();
    // The file copies fail after the first was made and placed.
    pt::inject("IxarFile::createInstance", 2, pt::Fail::Code, 515001, true);
    Dataset* copy = dynamic_cast<Dataset*>(src->copy("bracket-2"));
    pt::clear_faults();
    ASSERT_NE(nullptr, copy);
    bool noted = false;
    for (const pt::Note& n : pt::notes())
        noted = noted || n.text.find("Unable to copy read-only IxarFile references, ifail = ") == 0;
    EXPECT_TRUE(noted);
    // All or nothing: every file reference still names the source's file.
    const std::vector<Ref> refs = refsOf(copy);
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(before[i].object, refs[i].object) << i;
    EXPECT_NE(before[1].object, refs[1].object);
    // Only the form's data copy is a new file.
    EXPECT_EQ(files + 1, countFiles());
}

TEST_F(SaveAs, TheEventGoesToVersionZeroWhenAnOlderVersionIsCopied) {
    std::vector<Dataset*> chain = savedChain("plan", 1);
    ASSERT_EQ(2u, chain.size());
    pt::clear_recorders();
    Dataset* copy = dynamic_cast<Dataset*>(chain[1]->copy("plan-2"));
    ASSERT_NE(nullptr, copy) << ERROR_store_ask_last_ifail();
    std::vector<tag_t> on;
    for (const pt::Event& e : pt::events())
        if (e.event == IXAR_EVENT_save_as) on.push_back(e.tag);
    EXPECT_EQ(std::vector<tag_t>{chain[0]->tag()}, on);
    EXPECT_EQ(0, copy->revision());
    Tag basedOn;
    ASSERT_EQ(status_t::OK, copy->askBasedOn(basedOn));
    EXPECT_EQ(chain[0]->tag(), basedOn.tag());
}

// A fault at every platform call of a Save As (a code, then a throw): each
// ends with a copy or with nothing made, and the source is left as it was.
// Every copy made is saved; a fresh process then finds the source as it
// was, every copy whole and based on it, and no form or file that nothing
// holds.
TEST_F(SaveAs, AFaultAtEveryCallLeavesNothingHalfDone) {
    // The files go to a volume in memory where one is at hand: the sweep
    // writes and syncs a thousand of them.
    char shm[] = "/dev/shm/dorvat-saveas-XXXXXX";
    if (mkdtemp(shm)) {
        shmDir_ = shm;
        volumeDir_ = shmDir_;
        ASSERT_NE(NULLTAG, pt::make_volume(volumeDir_, "memory"));
    }
    Dataset* src = source("bracket", true);
    ASSERT_NE(nullptr, src);
    const std::vector<Ref> before = refsOf(src);
    std::string srcFaults;
    const std::string srcText = describe(src, &srcFaults);
    ASSERT_EQ("", srcFaults);
    std::string names = "bracket";
    std::vector<std::string> expected{srcText};
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
        const std::string kindName = kind == pt::Fail::Code ? "code" : "throw";
        for (int n = 1;; ++n) {
            const std::string name = kindName + std::to_string(n);
            const size_t forms = countForms(), files = countFiles(), inVolume = volumeFiles();
            ERROR_store_clear();
            const long start = pt::all_calls();
            pt::inject_any(n, kind);
            WorkspaceObject* made = nullptr;
            bool threw = false;
            try {
                made = src->copy(name.c_str());
            } catch (const Vorn::Error::Exception&) {
                threw = true;
            }
            pt::clear_faults();
            const bool reached = pt::all_calls() - start >= n;
            const std::string where = kindName + " at call " + std::to_string(n) + " (" + pt::last_failed_call() + ")";
            ASSERT_EQ(0, POM_markpoint_depth()) << where;
            // The source is as it was.
            ASSERT_EQ(status_t::OK, src->refresh(0, 0)) << where;
            const std::vector<Ref> after = refsOf(src);
            ASSERT_EQ(before.size(), after.size()) << where;
            for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i].object, after[i].object) << where;
            names += "," + name;
            if (!made) {
                if (!threw) {
                    EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
                }
                EXPECT_EQ(forms, countForms()) << where;
                EXPECT_EQ(files, countFiles()) << where;
                EXPECT_EQ(inVolume, volumeFiles()) << where;
                expected.push_back(name + ": none");
            } else {
                Dataset* copy = dynamic_cast<Dataset*>(made);
                ASSERT_NE(nullptr, copy) << where;
                // Its read-only files are all private, or (their copy
                // failed) all still the source's: never some of each.
                const std::vector<Ref> refs = refsOf(copy);
                ASSERT_EQ(before.size(), refs.size()) << where;
#if !AE_EARLIER_BUILD
                EXPECT_EQ(refs[3].object != before[3].object, refs[0].object != before[0].object) << where;
                EXPECT_EQ(refs[0].object, refs[2].object) << where;
#endif
                EXPECT_NE(before[1].object, refs[1].object) << where;
                EXPECT_NE(before[4].object, refs[4].object) << where;
                ASSERT_EQ(status_t::OK, saveCopy(copy)) << where << ": " << ERROR_store_ask_last_ifail();
                std::string faults;
                describe(copy, &faults);
                EXPECT_EQ("", faults) << where;
                expected.push_back(name + ": Text=[text of bracket] Sheet=" + name +
                                   " Alt=[text of bracket] Data=[far away] Sheet=notes <- bracket");
            }
            if (!reached) {
                EXPECT_NE(nullptr, made) << where;
                break;
            }
            ASSERT_LT(n, 2000) << "the Save As never ran clean";
        }
    }
    expected.push_back("orphans 0");
    std::vector<std::string> found;
    std::stringstream lines(describeInFreshProcess(names));
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    ASSERT_EQ(expected.size(), found.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], found[i]);
}

}  // namespace
