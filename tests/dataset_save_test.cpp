// Saving a dataset: the versioning save (numbering, content, the anchor saved
// with a new dataset, locks, the "__Modify" event, saving an older version,
// a frozen chain), the chain read back by a second process, a fault at every
// platform call of a save, and the in-place save, locks and busy count.
#include "dataset_support.h"

#include "ae/dataset_itk.h"
#include "ae/revisionanchor_itk.h"
#include "platform/events.h"
#include "platform/exception.h"
#include "platform/ixar_file.h"
#include "platform/markpoint.h"
#include "platform/relations.h"
#include "platform/testing.h"
#include "platform/wsom.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

Dataset* loaded(tag_t t) {
    Dataset* d = nullptr;
    return Tag(t).object("Dataset", &d) == status_t::OK ? d : nullptr;
}

// The chain of version 0 as text ("<highest>: <rev> <name>, ...") with the
// faults found in it; the same in this process and a second one.
std::string describe(Dataset* v0, std::string* faults) {
    std::ostringstream out, bad;
    RevisionAnchor* a = v0->anchor();
    if (!a) return "no anchor";
    out << a->highestRevision() << ":";
    int previous = -1;
    for (int i = 0; i < a->size(); ++i) {
        Dataset* d = loaded(a->at(i));
        if (!d) {
            bad << "element " << i << " does not load; ";
            continue;
        }
        out << " " << d->revision() << " " << (d->name() ? d->name() : "");
        if (i > 0) {
            if (d->revision() <= previous) bad << "number " << d->revision() << " reused or out of order; ";
            previous = d->revision();
            if (d->anchorTag() != a->tag()) bad << "element " << i << " names another anchor; ";
        }
    }
    Dataset* latest = loaded(a->latestTag());
    if (latest && latest != v0) {
        if (latest->revision() != v0->revision()) bad << "version 0 and the latest differ in number; ";
        if (std::string(latest->name() ? latest->name() : "") != (v0->name() ? v0->name() : ""))
            bad << "version 0 and the latest differ in content; ";
        if (a->highestRevision() != latest->revision()) bad << "highest_rev is not the latest number; ";
    }
    if (faults) *faults = bad.str();
    return out.str();
}

// Reaches the protected access check and reference refresh of a dataset.
struct InPlaceSteps : Dataset {
    static status_t access(Dataset* d, int forDelete) { return (d->*(&InPlaceSteps::checkMyAccess))(forDelete); }
    static status_t refreshRefs(Dataset* d) { return (d->*(&InPlaceSteps::refreshRef))(0); }
};

// Reaches the protected based-on steps of a dataset.
struct BasedOnSteps : Dataset {
    static status_t unsaved(const Dataset* d, IxarRelation*& r) {
        return (d->*(&BasedOnSteps::hackyUnsavedBasedOnQuery))(r);
    }
    static status_t relate(Dataset* source, tag_t derived) {
        return (source->*(static_cast<status_t (Dataset::*)(const Tag&)>(&BasedOnSteps::createBasedOnReln)))(
            Tag(derived));
    }
};

// Runs `step` with the nth lookup of object `t` failing from now on; false
// when the step did not reach that lookup (the fault is then met by one of
// the n lookups made after it). The fault is cleared either way.
template <class Step>
bool withNthLookupFailing(tag_t t, int n, Step step) {
    pt::inject("Tag::object", n, pt::Fail::Code, 0, false, t);
    try {
        step();
    } catch (const Vorn::Error::Exception&) {
    }
    bool reached = true;
    for (int i = 0; i < n && reached; ++i) {
        POMObject* object = nullptr;
        reached = Tag(t).object(&object) == status_t::OK;
    }
    pt::clear_faults();
    return reached;
}

// The tags of each call of the persistence layer's save since the log was cleared.
std::vector<std::vector<tag_t>> saveCalls() {
    std::vector<std::vector<tag_t>> calls;
    for (const std::string& line : pt::call_log("save")) {
        std::istringstream in(line);
        std::vector<tag_t> tags;
        for (tag_t t = 0; in >> t;) tags.push_back(t);
        calls.push_back(tags);
    }
    return calls;
}

class DatasetSave : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        setenv("POM_SYNCHRONOUS", "NORMAL", 1);
        aetest::DatasetFixture::SetUp();
    }

    // A new dataset with keep limit k, saved n times (the name changing each time).
    Dataset* savedTimes(const char* name, int k, int n) {
        Dataset* d = newDataset(name);
        if (!d) return nullptr;
        EXPECT_EQ(k, d->revisionLimit(k));
        for (int i = 1; i <= n; ++i) {
            std::string text = std::string(name) + "-" + std::to_string(i);
            d->objectName(text.c_str());
            EXPECT_EQ(status_t::OK, d->save()) << "save " << i << ": " << ERROR_store_ask_last_ifail();
        }
        return d;
    }

    // A saved file object in the volume holding `text`.
    IxarFile* savedFile(const std::string& text) {
        std::string source = dir_ + "/source";
        std::ofstream(source) << text << "\n";
        IxarFile* f = nullptr;
        EXPECT_EQ(status_t::OK, IxarFile::createInstance(4096, "plan.txt", &f));
        if (!f) return nullptr;
        EXPECT_EQ(status_t::OK, f->copyIn(source.c_str()));
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    // Gives version 0 the file under "Text", in place of the one it holds.
    static void attach(Dataset* d, IxarFile* f) {
        ASSERT_NE(nullptr, f);
        tag_t held = NULLTAG;
        int type = 0;
        if (AE_ask_dataset_named_ref(d->tag(), "Text", &type, &held) != 0) held = NULLTAG;
        ERROR_store_clear();
        ASSERT_EQ(status_t::OK, d->lock(0));
        ASSERT_EQ(0, held == NULLTAG ? AE_add_dataset_named_ref(d->tag(), "Text", AE_PART_OF, f->tag())
                                     : AE_replace_dataset_named_ref(d->tag(), held, "Text", AE_PART_OF, f->tag()));
    }

    // As savedTimes, with a new file attached before each save (the volume
    // and the "Text" declaration made first).
    Dataset* savedWithFiles(const char* name, int k, int n) {
        Dataset* d = newDataset(name);
        if (!d) return nullptr;
        EXPECT_EQ(k, d->revisionLimit(k));
        for (int i = 1; i <= n; ++i) {
            std::string text = std::string(name) + "-" + std::to_string(i);
            attach(d, savedFile(text));
            d->objectName(text.c_str());
            EXPECT_EQ(status_t::OK, d->save()) << "save " << i << ": " << ERROR_store_ask_last_ifail();
        }
        return d;
    }

    // The volume against the file objects in the database: a file no
    // object names (orphan) or an object whose file is gone.
    std::string fileFaults() {
        std::vector<std::string> inVolume, named;
        if (DIR* dir = opendir(volumeDir_.c_str())) {
            while (dirent* e = readdir(dir))
                if (e->d_name[0] != '.') inVolume.push_back(e->d_name);
            closedir(dir);
        }
        for (const std::string& name : rows("SELECT file_name FROM IxarFile")) named.push_back(name);
        std::sort(inVolume.begin(), inVolume.end());
        std::sort(named.begin(), named.end());
        std::string faults;
        for (const std::string& f : inVolume)
            if (!std::binary_search(named.begin(), named.end(), f)) faults += "orphan file " + f + "; ";
        for (const std::string& f : named)
            if (!std::binary_search(inVolume.begin(), inVolume.end(), f)) faults += "file " + f + " is gone; ";
        return faults;
    }

    int modifyEvents(tag_t on) {
        int n = 0;
        for (const pt::Event& e : pt::events())
            if (e.call == "postEvent" && e.event == IXAR_EVENT_modify && e.tag == on && e.posted) ++n;
        return n;
    }

    // The description of the chain of `name` read by a second process, which
    // also locks every element and the anchor (refused when this process
    // left a lock on one). "child <rc>" when it failed.
    std::string describeInSecondProcess(const char* name) {
        std::string outFile = dir_ + "/chain.txt";
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("AE_SAVE_DB", dbPath_.c_str(), 1);
            setenv("AE_SAVE_NAME", name, 1);
            setenv("AE_SAVE_OUT", outFile.c_str(), 1);
            const char* argv[] = {"tests", "--gtest_filter=DatasetSaveChild.Describe", nullptr};
            execv("/proc/self/exe", const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (rc != 0) return "child " + std::to_string(rc);
        std::ifstream in(outFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(DatasetSaveChild, Describe) {
    const char* db = std::getenv("AE_SAVE_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the save tests";
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    std::ofstream out(std::getenv("AE_SAVE_OUT"));
    std::stringstream names(std::getenv("AE_SAVE_NAME"));
    std::string name;
    bool firstLine = true;
    while (std::getline(names, name, ',')) {
        tag_t found = NULLTAG;
        if (Dataset::find(name.c_str(), &found) != status_t::OK || !found) _exit(101);
        Dataset* v = loaded(found);
        if (!v) _exit(102);
        std::string faults;
        std::string text = describe(v, &faults);
        RevisionAnchor* a = v->anchor();
        std::vector<tag_t> all{a->tag()};
        for (int i = 0; i < a->size(); ++i) all.push_back(a->at(i));
        for (size_t i = 0; i < all.size(); ++i)
            if (POM_refresh_instances(1, &all[i], 0, 1) != 0)
                faults += "a lock is left on " +
                          (i == 0 ? std::string("the anchor") : "element " + std::to_string(i - 1)) + "; ";
        out << (firstLine ? "" : "\n") << text << (faults.empty() ? "" : " FAULTS: " + faults);
        firstLine = false;
    }
    out.close();
    std::fflush(nullptr);
    _exit(0);
}

TEST_F(DatasetSave, TheFirstSaveAppendsACopyNumberedOneAndSavesTheNewAnchorWithoutAModifyEvent) {
    Dataset* d = newDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(2, a->size());
    EXPECT_FALSE(a->isNew());
    EXPECT_EQ(1, a->highestRevision());
    EXPECT_EQ(1, d->revision());
    Dataset* copy = loaded(a->at(1));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(1, copy->revision());
    EXPECT_FALSE(copy->isLocked());
    EXPECT_EQ(std::string("plan;1"), copy->idName());
    EXPECT_EQ(std::string("plan"), d->idName());
    EXPECT_EQ(0, modifyEvents(d->tag()));
    // One call of the persistence layer saved version 0, the copy and the anchor.
    std::vector<std::string> saves = pt::call_log("save");
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(3u, rows("SELECT puid FROM POM_object WHERE puid IN (" + uid(d->tag()) + "," + uid(copy->tag()) + "," +
                       uid(a->tag()) + ")")
                      .size());
}

TEST_F(DatasetSave, RepeatedSavesNumberWithoutReuseAndVersionZeroCarriesTheLatestContent) {
    Dataset* d = savedTimes("plan", 2, 4);
    ASSERT_NE(nullptr, d);
    std::string faults;
    std::string chain = describe(d, &faults);
    EXPECT_EQ("", faults) << chain;
    RevisionAnchor* a = d->anchor();
    EXPECT_EQ(4, a->highestRevision());
    EXPECT_EQ(4, d->revision());
    EXPECT_EQ(std::string("plan-4"), loaded(a->latestTag())->name());
    // Version 0 plus the two kept versions.
    EXPECT_EQ(3, a->size()) << chain;
    // Each save after the first tells of the change to version 0.
    EXPECT_EQ(3, modifyEvents(d->tag()));
    ASSERT_EQ(status_t::OK, d->unlock());
    EXPECT_EQ(chain, describeInSecondProcess("plan-4"));
}

// Each save attaches a new file: after four saves with keep limit 2 the
// trimmed versions' rows are gone, and so are the files no kept version
// references; a second process reads the same chain.
TEST_F(DatasetSave, TheTrimTakesTheOldVersionsRowsAndTheirFilesAway) {
    volumeAndDeclarations({{"Text", "*.txt", 4096}});
    Dataset* d = newDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(2, d->revisionLimit(2));
    std::vector<tag_t> versions, files;
    for (int i = 1; i <= 4; ++i) {
        IxarFile* f = savedFile("save " + std::to_string(i));
        ASSERT_NE(nullptr, f);
        files.push_back(f->tag());
        attach(d, f);
        ASSERT_EQ(status_t::OK, d->save()) << "save " << i << ": " << ERROR_store_ask_last_ifail();
        versions.push_back(d->anchor()->latestTag());
    }
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(3, a->size());
    EXPECT_EQ(versions[2], a->at(1));
    EXPECT_EQ(versions[3], a->at(2));
    EXPECT_EQ(4, d->revision());
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(rows("SELECT puid FROM POM_object WHERE puid = " + uid(versions[i])).empty()) << "version " << i + 1;
    // The files of the trimmed versions are gone with their objects (their
    // names in the volume may be taken again by later files).
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(i >= 2, !rows("SELECT puid FROM IxarFile WHERE puid = " + uid(files[i])).empty())
            << "the file of save " << i + 1;
    EXPECT_EQ("", fileFaults());

    std::string faults;
    std::string chain = describe(d, &faults);
    EXPECT_EQ("", faults) << chain;
    ASSERT_EQ(status_t::OK, d->unlock());
    EXPECT_EQ(chain, describeInSecondProcess("plan"));
}

// A process that saves one chain all day: each toolkit save trims a version
// and its file, and the C++ objects of what was trimmed are freed, not kept
// one per trimmed version until the close.
TEST_F(DatasetSave, ALongRunOfTrimmingSavesKeepsNoObjectPerTrimmedVersion) {
    volumeAndDeclarations({{"Text", "*.txt", 4096}});
    Dataset* d = newDataset("plan");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(2, d->revisionLimit(2));
    const tag_t ds = d->tag();
    auto saveOnce = [&](int i) {
        IxarFile* f = savedFile("save " + std::to_string(i));
        ASSERT_NE(nullptr, f);
        tag_t held = NULLTAG;
        int type = 0;
        if (AE_ask_dataset_named_ref(ds, "Text", &type, &held) != 0) held = NULLTAG;
        ERROR_store_clear();
        ASSERT_EQ(0, held == NULLTAG ? AE_add_dataset_named_ref(ds, "Text", AE_PART_OF, f->tag())
                                     : AE_replace_dataset_named_ref(ds, held, "Text", AE_PART_OF, f->tag()));
        ASSERT_EQ(0, AOM_save(ds)) << "save " << i << ": " << ERROR_store_ask_last_ifail();
    };
    for (int i = 1; i <= 10; ++i) ASSERT_NO_FATAL_FAILURE(saveOnce(i));
    const size_t settled = pt::cached_objects();
    for (int i = 11; i <= 60; ++i) ASSERT_NO_FATAL_FAILURE(saveOnce(i));
    // 50 more saves trimmed 50 versions and their 50 files.
    EXPECT_LE(pt::cached_objects(), settled + 3);
    int n = 0;
    ASSERT_EQ(0, AE_ask_dataset_num_revs(ds, &n));
    EXPECT_EQ(2, n);
}

TEST_F(DatasetSave, SavingAnOlderVersionGivesVersionZeroItsContentAndAppendsItsCopy) {
    Dataset* d = savedTimes("plan", 8, 2);
    ASSERT_NE(nullptr, d);
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(3, a->size());
    Dataset* r1 = loaded(a->at(1));
    ASSERT_NE(nullptr, r1);
    ASSERT_EQ(std::string("plan-1"), r1->name());
    ASSERT_EQ(status_t::OK, d->unlock());
    ASSERT_EQ(status_t::OK, r1->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(4, a->size());
    EXPECT_EQ(3, a->highestRevision());
    EXPECT_EQ(std::string("plan-1"), d->name());
    EXPECT_EQ(3, d->revision());
    Dataset* copy = loaded(a->latestTag());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(std::string("plan-1"), copy->name());
    EXPECT_EQ(a->at(1), r1->tag());
    // Version 0 was locked by the save and is given back.
    EXPECT_FALSE(d->isLocked());
    std::string faults;
    describe(d, &faults);
    EXPECT_EQ("", faults);
}

TEST_F(DatasetSave, AFrozenChainIsSavedInPlace) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->freeze());
    int before = d->anchor()->size();
    d->objectName("plan-x");
    ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(before, d->anchor()->size());
    EXPECT_EQ(std::vector<std::string>{"plan-x"},
              rows("SELECT object_name FROM WorkspaceObject WHERE puid = " + uid(d->tag())));
}

// Every version a save writes carries the chain's keep limit (the anchor's)
// as its revision_limit: the copy and version 0 of a save of version 0, the
// copy and version 0 of a save of an older version, and after the anchor's
// limit changes, the versions the next save writes.
TEST_F(DatasetSave, EveryVersionASaveWritesReadsTheChainsKeepLimit) {
    Dataset* d = newDataset("limits");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(8, d->revisionLimit());
    const auto column = dbName("WorkspaceObject", "revision_limit");
    auto savedLimit = [&](tag_t t) {
        std::vector<std::string> r = rows("SELECT " + column.second + " FROM " + column.first + " WHERE puid = " + uid(t));
        return r.size() == 1 ? r[0] : "(no row)";
    };
    for (int i = 0; i < 2; ++i) ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    RevisionAnchor* a = d->anchor();
    ASSERT_EQ(3, a->size());
    for (int i = 0; i < a->size(); ++i) EXPECT_EQ("8", savedLimit(a->at(i))) << "element " << i;

    // An older version saved: its copy becomes the latest, version 0 takes its content.
    Dataset* older = loaded(a->at(1));
    ASSERT_NE(nullptr, older);
    ASSERT_EQ(status_t::OK, older->save()) << ERROR_store_ask_last_ifail();
    ASSERT_EQ(4, a->size());
    EXPECT_EQ("8", savedLimit(d->tag()));
    EXPECT_EQ("8", savedLimit(a->latestTag()));

    ASSERT_EQ(0, AE_set_anchor_keep_limit(a->tag(), 5));
    ASSERT_EQ(status_t::OK, d->save()) << ERROR_store_ask_last_ifail();
    EXPECT_EQ(5, d->revisionLimit());
    EXPECT_EQ("5", savedLimit(d->tag()));
    EXPECT_EQ("5", savedLimit(a->latestTag()));
}

// A fault at each platform call of a save in turn, until the save runs
// without reaching the fault, each on a chain of its own [V, r1, r2] with
// keep limit 2 and a file per version, version 0 given a new file before the
// save (which trims r1 and its file away): each ends in success or a failure
// with a code, and the chain stays whole, in this process and in a second
// one (which also finds no lock left on it), with no orphan file in the
// volume and no file object without its file.
TEST_F(DatasetSave, AFaultAtEveryCallOfASaveLeavesTheChainWhole) {
    volumeAndDeclarations({{"Text", "*.txt", 4096}});
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
        std::string kindName = kind == pt::Fail::Code ? "code" : "throw";
        std::string names, expected;
        for (int n = 1;; ++n) {
            std::string name = kindName + std::to_string(n);
            Dataset* d = savedWithFiles(name.c_str(), 2, 2);
            ASSERT_NE(nullptr, d);
            std::string text = name + "-x";
            attach(d, savedFile(text));
            d->objectName(text.c_str());
            ERROR_store_clear();
            long before = pt::all_calls();
            pt::inject_any(n, kind);
            status_t s = status_t::NOT_OK;
            bool threw = false;
            try {
                s = d->save();
            } catch (const Vorn::Error::Exception&) {
                threw = true;
            }
            pt::clear_faults();
            bool reached = pt::all_calls() - before >= n;
            std::string where = kindName + " at call " + std::to_string(n) + " (" + pt::last_failed_call() + ")";
            if (s != status_t::OK && !threw) {
                EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
            }
            EXPECT_EQ(0, POM_markpoint_depth()) << where;
            // What is saved: the edit of the name stays unsaved after a failure.
            ASSERT_EQ(status_t::OK, d->refresh(0, 0)) << where;
            std::string faults;
            std::string chain = describe(d, &faults);
            EXPECT_EQ("", faults) << where << ": " << chain;
            EXPECT_EQ("", fileFaults()) << where;
            // A failure leaves the chain as it was, or (reported after the
            // save was kept) wholly saved: never anything in between.
            if (s != status_t::OK) {
                const std::string asBefore = "2: 2 " + name + "-2 1 " + name + "-1 2 " + name + "-2";
                const std::string saved = "3: 3 " + text + " 2 " + name + "-2 3 " + text;
                EXPECT_TRUE(chain == asBefore || chain == saved) << where << ": half done: " << chain;
            }
            names += (names.empty() ? "" : ",") + std::string(d->name());
            expected += (expected.empty() ? "" : "\n") + chain;
            if (!reached) {
                EXPECT_EQ(status_t::OK, s) << where;
                break;
            }
            ASSERT_LT(n, 1000) << "the save never ran clean";
        }
        EXPECT_EQ(expected, describeInSecondProcess(names.c_str())) << kindName;
    }
}

// The keep limit of a save is the anchor's the save holds: a lookup of the
// anchor failing at any point of a save (each in turn, until one no longer
// meets the fault) never trims the chain below its limit. The save keeps
// every version the limit allows, or fails and leaves the chain as it was.
TEST_F(DatasetSave, AnAnchorLookupFailingDuringASaveNeverTrimsBelowTheKeepLimit) {
    for (int n = 1;; ++n) {
        std::string name = "k" + std::to_string(n);
        Dataset* d = savedTimes(name.c_str(), 3, 3);
        ASSERT_NE(nullptr, d);
        const tag_t anchorT = d->anchorTag();
        ASSERT_NE(NULLTAG, anchorT);
        d->objectName((name + "-x").c_str());
        ERROR_store_clear();
        status_t s = status_t::NOT_OK;
        const bool reached = withNthLookupFailing(anchorT, n, [&] { s = d->save(); });
        const std::string where = "lookup " + std::to_string(n);
        ASSERT_EQ(status_t::OK, d->refresh(0, 0)) << where;
        std::string faults;
        std::string chain = describe(d, &faults);
        EXPECT_EQ("", faults) << where << ": " << chain;
        const std::string asBefore = "3: 3 " + name + "-3 1 " + name + "-1 2 " + name + "-2 3 " + name + "-3";
        const std::string saved = "4: 4 " + name + "-x 2 " + name + "-2 3 " + name + "-3 4 " + name + "-x";
        EXPECT_EQ(s == status_t::OK ? saved : asBefore, chain) << where;
        if (d->isLocked()) {
            ASSERT_EQ(status_t::OK, d->unlock()) << where;
        }
        if (!reached) {
            EXPECT_EQ(status_t::OK, s) << where;
            break;
        }
        ASSERT_LT(n, 200) << "the save never ran clean";
    }
}

// A Save As gives the new chain the source chain's keep limit, with a lookup
// of the source's anchor failing at each point in turn: the copy is made
// with limit 3, or not made at all, never with a limit of 0 that would trim
// every later save of it down to one older version.
TEST_F(DatasetSave, ASaveAsNeverGivesTheNewChainAKeepLimitItCouldNotRead) {
    Dataset* src = savedTimes("source", 3, 1);
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(status_t::OK, src->unlock());
    const tag_t anchorT = src->anchorTag();
    ASSERT_NE(NULLTAG, anchorT);
    for (int n = 1;; ++n) {
        const std::string name = "copy" + std::to_string(n);
        ERROR_store_clear();
        WorkspaceObject* made = nullptr;
        const bool reached = withNthLookupFailing(anchorT, n, [&] { made = src->copy(name.c_str()); });
        const std::string where = "lookup " + std::to_string(n);
        if (made) {
            Dataset* copy = dynamic_cast<Dataset*>(made);
            ASSERT_NE(nullptr, copy) << where;
            EXPECT_EQ(3, copy->revisionLimit()) << where;
        } else {
            EXPECT_NE(0, ERROR_store_ask_last_ifail()) << where << ": a failure without a code";
        }
        if (!reached) {
            EXPECT_NE(nullptr, made) << where;
            break;
        }
        ASSERT_LT(n, 200) << "the copy never ran clean";
    }
}

// A dataset made from another carries a pending based-on relation until its
// first save, which writes it with the new chain in one call of the
// persistence layer; a second process then finds what it is based on.
TEST_F(DatasetSave, TheFirstSaveOfADerivedDatasetSavesItsBasedOnRelationWithTheNewChain) {
    std::vector<Dataset*> source = savedChain("source", 1);
    Dataset* copy = newDataset("copy");
    ASSERT_NE(nullptr, copy);
    ASSERT_EQ(status_t::OK, BasedOnSteps::relate(source[0], copy->tag()));
    IxarRelation* pending = nullptr;
    ASSERT_EQ(status_t::OK, BasedOnSteps::unsaved(copy, pending));
    ASSERT_NE(nullptr, pending);
    const tag_t relation = pending->tag();
    pt::clear_call_log();
    ASSERT_EQ(status_t::OK, copy->save()) << ERROR_store_ask_last_ifail();
    std::vector<std::vector<tag_t>> calls = saveCalls();
    ASSERT_FALSE(calls.empty());
    const std::vector<tag_t> expected{copy->tag(), copy->anchor()->latestTag(), copy->anchorTag(), relation};
    EXPECT_EQ(expected, calls.front());
    EXPECT_FALSE(pending->isLocked());
    ASSERT_EQ(status_t::OK, BasedOnSteps::unsaved(copy, pending));
    EXPECT_EQ(nullptr, pending);

    EXPECT_EQ(0, aetest::runChildTest("BasedOnChild.AskBasedOn", {{"AE_BASED_ON_DB", dbPath_}}));
}

// The runtime query index follows the name version 0 is saved under, by
// either save; the earlier build leaves the index alone.
TEST_F(DatasetSave, BothSavesReindexVersionZeroInTheCurrentBuild) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    pt::record_query_index(true);
    for (bool inPlace : {false, true}) {
        const char* newName = inPlace ? "in-place" : "versioned";
        d->objectName(newName);
        ASSERT_EQ(status_t::OK, inPlace ? d->saveMe(false) : d->save()) << ERROR_store_ask_last_ifail();
        std::string indexed;
        bool held = pt::query_index_holds(d->tag(), &indexed);
#if AE_EARLIER_BUILD
        EXPECT_TRUE(pt::query_index_calls().empty()) << newName;
        (void)held;
#else
        EXPECT_TRUE(held) << newName;
        EXPECT_EQ(newName, indexed);
#endif
    }
}

TEST_F(DatasetSave, LockingAVersionLocksTheAnchorUntilNoVersionIsHeld) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->unlock());
    RevisionAnchor* a = d->anchor();
    EXPECT_FALSE(a->isLocked());
    ASSERT_EQ(status_t::OK, d->refresh(1, 0));
    EXPECT_TRUE(d->isLocked());
    EXPECT_TRUE(a->isLocked());
    Dataset* latest = loaded(a->latestTag());
    ASSERT_EQ(status_t::OK, latest->lock(0));
    ASSERT_EQ(status_t::OK, d->unlock());
    EXPECT_TRUE(a->isLocked());
    ASSERT_EQ(status_t::OK, latest->unlock());
    EXPECT_FALSE(a->isLocked());
}

// A locking refresh or a lock is all or nothing: with a fault at each call
// in turn (a code, or the platform's exception), of version 0 or of an older
// version, it either locks the version (and the anchor, but for a refresh of
// an older version), or fails and leaves both unlocked as it found them.
TEST_F(DatasetSave, AFailedLockingRefreshOrLockGivesBackWhatItTook) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->unlock());
    RevisionAnchor* a = d->anchor();
    ASSERT_NE(nullptr, a);
    Dataset* older = loaded(a->at(1));
    ASSERT_NE(nullptr, older);
    struct Case {
        const char* what;
        Dataset* target;
        bool viaLock;
        bool locksAnchor;  // a refresh of an older version leaves the anchor as it is
    };
    const Case cases[] = {{"refresh of version 0", d, false, true},
                          {"refresh of the older version", older, false, false},
                          {"lock of version 0", d, true, true},
                          {"lock of the older version", older, true, true}};
    for (const Case& c : cases) {
        for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
            for (int n = 1;; ++n) {
                const std::string where = std::string(c.what) + (kind == pt::Fail::Code ? ", code" : ", throw") +
                                          " at call " + std::to_string(n);
                ASSERT_FALSE(c.target->isLocked() || a->isLocked()) << where << ": not unlocked before";
                ERROR_store_clear();
                long before = pt::all_calls();
                pt::inject_any(n, kind);
                status_t s = status_t::NOT_OK;
                try {
                    s = c.viaLock ? c.target->lock(0) : c.target->refresh(1, 0);
                } catch (const Vorn::Error::Exception&) {
                }
                pt::clear_faults();
                bool reached = pt::all_calls() - before >= n;
                const std::string failed = where + " (" + pt::last_failed_call() + ")";
                if (s == status_t::OK) {
                    EXPECT_TRUE(c.target->isLocked()) << failed;
                    EXPECT_EQ(c.locksAnchor, a->isLocked()) << failed;
                } else {
                    EXPECT_FALSE(c.target->isLocked()) << failed << ": the version is left locked";
                    EXPECT_FALSE(a->isLocked()) << failed << ": the anchor is left locked";
                }
                ASSERT_EQ(status_t::OK, c.target->unlock()) << failed;
                if (a->isLocked()) {
                    ASSERT_EQ(status_t::OK, a->POMObject::refresh(0, 0)) << failed;
                }
                if (!reached) {
                    EXPECT_EQ(status_t::OK, s) << where;
                    break;
                }
                ASSERT_LT(n, 500) << where << ": never ran clean";
            }
        }
    }
}

TEST_F(DatasetSave, TheBypassPrivilegeIsGrantedForALockingRefreshDuringAnImportOnly) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, d->unlock());
    Dataset::setImportFlag(true);
    pt::clear_call_log();
    EXPECT_EQ(status_t::OK, d->refresh(0, 0));
    EXPECT_TRUE(pt::call_log("bypass").empty());
    EXPECT_EQ(status_t::OK, d->refresh(1, 0));
    EXPECT_FALSE(pt::call_log("bypass").empty());
    EXPECT_FALSE(pt::bypass_held());
    pt::set_bypass(true);
    EXPECT_EQ(status_t::OK, d->refresh(1, 0));
    EXPECT_TRUE(pt::bypass_held());
    pt::set_bypass(false);
    Dataset::setImportFlag(false);
}

TEST_F(DatasetSave, InPlaceSaveWithForceCopiesVersionZeroIntoTheLatestVersion) {
    Dataset* d = savedTimes("plan", 8, 1);
    ASSERT_NE(nullptr, d);
    d->objectName("renamed");
    ASSERT_EQ(status_t::OK, d->saveMe(true)) << ERROR_store_ask_last_ifail();
    Dataset* latest = loaded(d->anchor()->latestTag());
    EXPECT_EQ(2, d->anchor()->size());
    EXPECT_EQ(std::vector<std::string>{"renamed"},
              rows("SELECT object_name FROM WorkspaceObject WHERE puid = " + uid(latest->tag())));
    EXPECT_FALSE(latest->isLocked());
}

// copyFrom with a fault at each call in turn (a code, or the platform's
// exception): it either fails or gives the target every reference of the
// source; a reference it could not add is never dropped silently.
TEST_F(DatasetSave, CopyFromFailsRatherThanDropAReference) {
    ASSERT_EQ(status_t::OK, type_->refresh(1, 0));
    ASSERT_EQ(status_t::OK, type_->addReference("Any", "*", 0));
    ASSERT_EQ(status_t::OK, type_->save());
    Dataset* source = newDataset("plan");
    ASSERT_NE(nullptr, source);
    std::vector<Dataset*> targets;
    for (int i = 0; i < 3; ++i) {
        targets.push_back(newDataset(("t" + std::to_string(i)).c_str()));
        ASSERT_NE(nullptr, targets.back());
        ASSERT_EQ(status_t::OK, source->addReference("Any", targets.back()->tag(), 0)) << ERROR_store_ask_last_ifail();
    }
    // A thrown failure leaks nothing on its way out (the sanitizer build's
    // leak check tells).
    for (pt::Fail kind : {pt::Fail::Code, pt::Fail::Throw}) {
        const std::string kindName = kind == pt::Fail::Code ? "code" : "throw";
        for (int n = 1; n < 400; ++n) {
            Dataset* target = newDataset((kindName + std::to_string(n)).c_str());
            ASSERT_NE(nullptr, target);
            long before = pt::all_calls();
            pt::inject_any(n, kind);
            status_t s = status_t::NOT_OK;
            try {
                s = target->copyFrom(source);
            } catch (const Vorn::Error::Exception&) {
            }
            pt::clear_faults();
            if (s == status_t::OK) {
                EXPECT_EQ(source->size(), target->size()) << kindName << " at call " << n;
            }
            if (pt::all_calls() - before < n) {
                EXPECT_EQ(status_t::OK, s);
                EXPECT_EQ(3, target->size());
                break;
            }
        }
    }
}

// Whether a version may be changed is version 0's answer: an older version
// of a frozen chain is refused with 9049, and the access check of a frozen
// version with 9144 naming it.
TEST_F(DatasetSave, AFrozenChainRefusesChangesToEveryVersion) {
    Dataset* d = savedTimes("plan", 8, 2);
    ASSERT_NE(nullptr, d);
    Dataset* older = loaded(d->anchor()->at(1));
    ASSERT_NE(nullptr, older);
    EXPECT_EQ(status_t::OK, older->okToModify());
    EXPECT_EQ(status_t::OK, InPlaceSteps::access(older, 1));
    ASSERT_EQ(status_t::OK, d->freeze());
    ERROR_store_clear();
    EXPECT_EQ(status_t::NOT_OK, older->okToModify());
    EXPECT_EQ(9049, ERROR_store_ask_last_ifail());
    for (int forDelete : {0, 1}) {
        ERROR_store_clear();
        EXPECT_EQ(status_t::NOT_OK, InPlaceSteps::access(older, forDelete));
        std::vector<pt::Entry> stored = pt::errors();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(9144, stored.back().code);
        ASSERT_FALSE(stored.back().texts.empty());
        EXPECT_EQ(std::string(older->idName()), stored.back().texts[0]);
    }
}

// Unloading version 0 takes its anchor out of the cache; loading it again
// knows at once that it is version 0. A reference refresh leaves each
// referenced object locked or not as it was.
TEST_F(DatasetSave, VersionZeroLeavesTheCacheWithItsAnchorAndReferencesKeepTheirLocks) {
    volumeAndDeclarations({{"Any", "*", 0}});
    Dataset* d = newDataset("plan");
    ASSERT_NE(nullptr, d);
    std::vector<Dataset*> targets{newDataset("one"), newDataset("two")};
    for (Dataset* t : targets) {
        ASSERT_NE(nullptr, t);
        ASSERT_EQ(status_t::OK, t->save());
        ASSERT_EQ(status_t::OK, t->unlock());
        ASSERT_EQ(status_t::OK, d->addReference("Any", t->tag(), 0)) << ERROR_store_ask_last_ifail();
    }
    ASSERT_EQ(status_t::OK, d->save());
    ASSERT_EQ(status_t::OK, targets[0]->lock(0));
    ASSERT_EQ(status_t::OK, InPlaceSteps::refreshRefs(d)) << ERROR_store_ask_last_ifail();
    EXPECT_TRUE(targets[0]->isLocked());
    EXPECT_FALSE(targets[1]->isLocked());
    ASSERT_EQ(status_t::OK, targets[0]->unlock());

    ASSERT_EQ(status_t::OK, d->unlock());
    const tag_t v0 = d->tag(), anchor = d->anchorTag();
    ASSERT_EQ(status_t::OK, Tag(v0).unload());
    EXPECT_FALSE(Tag(v0).isLoaded());
    EXPECT_FALSE(Tag(anchor).isLoaded());
    Dataset* again = loaded(v0);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0, again->realRevision());
}

TEST_F(DatasetSave, TheBusyCountNeverGoesBelowZero) {
    Dataset* d = newDataset("plan");
    ASSERT_NE(nullptr, d);
    int busy = -1;
    d->decrementBusy();
    d->getBusyState(&busy);
    EXPECT_EQ(0, busy);
    d->incrementBusy();
    d->incrementBusy();
    d->incrementBusy();
    d->decrementBusy();
    d->getBusyState(&busy);
    EXPECT_EQ(2, busy);
}

}  // namespace
