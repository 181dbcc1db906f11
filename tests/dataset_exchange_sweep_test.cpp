// The import of a chain with each platform call, SQLite step and write
// failing in turn (and the disk full), and with the importing process
// killed at each SQL statement: the receiving database, as a fresh process
// finds it, holds nothing of the transfer or all of it.

#include "dataset_support.h"
#include "sweep_support.h"

#include "ae/dataset_itk.h"
#include "platform/bier.h"
#include "platform/sites.h"
#include "platform/testing_persistence.h"
#include "platform/testing_sqlite.h"

#include <signal.h>

#include <fstream>

namespace {

namespace sw = aetest::sweep;

// An unset variable reads as an empty string, the same as one set to nothing, so callers compare
// with "1" or test empty() and never meet a null pointer.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The receiving site as a process sees it: the chain of the uid (versions,
// their references and files) and the counts of datasets, files and volume files.
std::string seen(const std::string& db, const std::string& v0Uid) {
    // The answer is one line, since the parent reads it back after the word "seen" and compares it
    // whole. An anchor with highest revision 3 that lists a version of revision 2 holding a file
    // with the text "content 1" gives "highest 3 v2:content 1".
    std::ostringstream out;
    tag_t v0 = NULLTAG;
    POM_string_to_tag(v0Uid.c_str(), &v0);
    Dataset* d = nullptr;
    if (Tag(v0).object<Dataset>("Dataset", &d).ok() && d->anchor()) {
        RevisionAnchor* a = d->anchor();
        out << "highest " << a->highestRevision();
        for (int i = 0; i < a->size(); ++i) {
            Dataset* v = nullptr;
            out << " v";
            // A version the anchor lists but that cannot be loaded leaves a bare " v", so a chain
            // with a lost version never reads like a whole one.
            if (!Tag(a->at(i)).object<Dataset>("Dataset", &v).ok()) continue;
            out << v->revision();
            for (int r = 0; r < v->size(); ++r) {
                std::unique_ptr<AENamedReference> ref(v->reference(r));
                IxarFile* f = nullptr;
                // The reference may point at something other than a file, so the class is asked
                // before the path is used.
                if (ref && Tag(ref->referencedObject).object<IxarFile>(&f).ok() && f->areYouA("IxarFile"))
                    out << ":" << aetest::fileText(f->pathName());
            }
        }
    } else {
        // SetUp and cleanRun search for these very words to tell an empty site from one with the
        // chain.
        out << "no chain";
        ERROR_store_clear();
    }
    // The counts cover the whole site, not just the chain: a file object or a volume file left
    // behind by a failed import is reachable from no version, and shows only here.
    TagList datasets, files;
    POMObject::extent("Dataset", datasets);
    POMObject::extent("IxarFile", files);
    std::vector<std::string> volume = sw::listing(db + ".volume");
    out << " | " << datasets.size() << " datasets " << files.size() << " files " << volume.size() << " in volume";
    return out.str();
}

// Expects a site that the prepare run has already made: the volume is looked up by name and not
// created, and a missing one counts as failure.
bool openReceiver(const std::string& db) {
    if (POM_open_database(db.c_str()) != 0 || AE__init_classes() != 0) return false;
    tag_t vol = NULLTAG;
    return VM_find_volume("vol", &vol) == 0 && vol && VM_set_current_volume(vol, nullptr) == 0;
}

}  // namespace

// One point: opens the receiving site, arms the fault (or the kill) and
// imports; or only describes what the site holds.
TEST(ExchangeSweepChild, Import) {
    std::string dir = env("AE_SWEEP_DIR");
    if (dir.empty()) GTEST_SKIP() << "runs only as a child of the exchange sweep";
    std::string db = dir + "/b.sqlite";
    // Comes before either branch opens the database, because an SQLite connection keeps the VFS it
    // was opened with.
    pt::use_test_vfs();
    std::ofstream report(dir + "/report");
    // Exit codes 10, 11 and 12 tell which step of the preparation failed; the parent prints the
    // code when it gets no site id.
    if (env("EXCHANGE_SWEEP_PREPARE") == "1") {
        if (POM_open_database(db.c_str()) != 0) _exit(10);
        aetest::defineLibrarySchema();
        if (AE__init_classes() != 0 || !pt::make_volume(db + ".volume")) _exit(11);
        Tool* tool = aetest::savedTool("Editor");
        DatasetType* type = aetest::newType("Text", tool ? tool->tag() : NULLTAG);
        if (!type || type->save() != status_t::OK || type->refresh(1, 0) != status_t::OK ||
            type->addReference("Text", "*.txt", 4096) != status_t::OK || type->save() != status_t::OK)
            _exit(12);
        int id = 0;
        POM_ask_local_site(nullptr, &id);
        report << "site " << id << "\n";
        sw::endChild(report);
    }
    if (!openReceiver(db)) _exit(10);
    // Answered before anything is armed, so a description is never disturbed by a fault.
    if (env("EXCHANGE_SWEEP_DESCRIBE") == "1") {
        report << "seen " << seen(db, env("EXCHANGE_SWEEP_UID")) << "\n";
        sw::endChild(report);
    }
    sw::Family family = sw::familyOf(env("AE_SWEEP_FAMILY"));
    long point = std::atol(env("AE_SWEEP_POINT").c_str());
    // Read once the site is open and subtracted after the import, so the work of opening is left
    // out: 40 calls here and 65 afterwards are reported as 25.
    long calls = pt::all_calls();
    int steps = pt::sqlite_steps(), writes = pt::writes();
    pt::clear_faults();
    pt::clear_sqlite_faults();
    if (env("EXCHANGE_SWEEP_KILL") == "1") pt::kill_at_statement(point);
    else sw::arm(family, point);
    int rc = -1;
    try {
        // An exception that escapes becomes rc -2, so the parent still gets a report and holds the
        // site to the rule for a failed import.
        rc = BIER_import(env("EXCHANGE_SWEEP_TRANSFER").c_str(), 0, nullptr, nullptr);
    } catch (...) {
        rc = -2;
    }
    report << "rc " << rc << "\n";
    report << "answered " << (sw::answered(family) ? 1 : 0) << "\n";
    report << "failed " << pt::last_failed_call() << "\n";
    // The order calls, steps, writes, statements is the order of the parent's counts[4], which is
    // indexed by counterOf(family) and, for the kill sweep, by 3.
    report << "counts " << pt::all_calls() - calls << " " << pt::sqlite_steps() - steps << " " << pt::writes() - writes
           << " " << pt::statements_started() << "\n";
    // Done before the report is ended, so that a fault the import never reached does not strike
    // there.
    pt::clear_faults();
    pt::clear_sqlite_faults();
    sw::endChild(report);
}

// SetUp makes the receiving site and the transfer once; each point then starts from a copy of that
// site, imports in one child process and is judged by the description a second child gives.
class ExchangeSweep : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A failed ASSERT returns only from the function it stands in, so the base's failure has
        // to be asked for here.
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}});
        if (HasFatalFailure()) return;
        childDir_ = sw::makeDir("exchange-sweep");
        pristine_ = childDir_ + ".pristine";
        // The receiving site, made by a process of its own.
        setenv("EXCHANGE_SWEEP_PREPARE", "1", 1);
        sw::Run made = sw::runChild(childDir_, sw::Family::None, 0, "ExchangeSweepChild.Import");
        // Children inherit this environment and look at the prepare variable first; left set, it
        // would turn every later import into another preparation.
        unsetenv("EXCHANGE_SWEEP_PREPARE");
        int idThere = std::atoi(sw::lineAfter(made, "site").c_str());
        ASSERT_GT(idThere, 0) << made.exitStatus;
        // A chain of three saves, exported with every version.
#if AE_EARLIER_BUILD
        ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
        Dataset* v0 = newDataset("notes");
        ASSERT_NE(nullptr, v0);
        tag_t v0Tag = v0->tag();
        // The first pass finds no reference and adds one; the next two replace the one held, so
        // each save has a file of its own.
        for (int i = 0; i < 3; ++i) {
            IxarFile* f = savedFile(("n" + std::to_string(i) + ".txt").c_str(), 4096, "content " + std::to_string(i));
            AE_reference_type_e type = 0;
            tag_t held = NULLTAG;
            AE_ask_dataset_named_ref(v0Tag, "Text", &type, &held);
            ERROR_store_clear();
            ASSERT_EQ(0, held ? AE_replace_dataset_named_ref(v0Tag, held, "Text", AE_PART_OF, f->tag())
                              : AE_add_dataset_named_ref(v0Tag, "Text", AE_PART_OF, f->tag()));
            ASSERT_EQ(status_t::OK, v0->save());
        }
        uid_ = uid(v0Tag);
        tag_t there = NULLTAG;
        ASSERT_EQ(0, POM_create_site("there", idThere, &there));
        transfer_ = dir_ + "/transfer";
        ASSERT_EQ(0, BIER_export(1, &v0Tag, 1, &there,
                                 BIER_OPT_NAMED_REFS | BIER_OPT_DATASET_REFS | BIER_OPT_ALL_VERSIONS,
                                 transfer_.c_str()));
        // The volume lies inside the directory, next to the database, so one copy takes both, in
        // the state before any import.
        ASSERT_EQ(0, std::system(("cp -a '" + childDir_ + "' '" + pristine_ + "'").c_str()));
        before_ = describe();
        ASSERT_NE(std::string::npos, before_.find("no chain")) << before_;
    }
    void TearDown() override {
        sw::removeDir(childDir_);
        sw::removeDir(pristine_);
        aetest::DatasetFixture::TearDown();
    }

    void restore() {
        // The old directory must go first: cp -a onto an existing directory would put the copy
        // inside it and leave the last point's database in place.
        ASSERT_EQ(0, std::system(("rm -rf '" + childDir_ + "' && cp -a '" + pristine_ + "' '" + childDir_ + "'").c_str()));
    }

    sw::Run point(sw::Family family, long n, bool kill = false) {
        setenv("EXCHANGE_SWEEP_TRANSFER", transfer_.c_str(), 1);
        // Written on every call, as "1" or "0", so that a kill asked for earlier does not carry
        // over.
        setenv("EXCHANGE_SWEEP_KILL", kill ? "1" : "0", 1);
        unsetenv("EXCHANGE_SWEEP_DESCRIBE");
        return sw::runChild(childDir_, family, n, "ExchangeSweepChild.Import");
    }

    // What a fresh process finds at the receiving site.
    std::string describe() {
        setenv("EXCHANGE_SWEEP_DESCRIBE", "1", 1);
        setenv("EXCHANGE_SWEEP_UID", uid_.c_str(), 1);
        sw::Run r = sw::runChild(childDir_, sw::Family::None, 0, "ExchangeSweepChild.Import");
        unsetenv("EXCHANGE_SWEEP_DESCRIBE");
        return sw::lineAfter(r, "seen");
    }

    // The clean import: what the site then holds, and the counts of its run.
    void cleanRun(std::string* whole, long counts[4]) {
        // The results go out through pointers because ASSERT needs a function that returns void.
        restore();
        sw::Run r = point(sw::Family::None, 0);
        ASSERT_EQ("0", sw::lineAfter(r, "rc"));
        std::istringstream in(sw::lineAfter(r, "counts"));
        in >> counts[0] >> counts[1] >> counts[2] >> counts[3];
        *whole = describe();
        ASSERT_EQ(std::string::npos, whole->find("no chain")) << *whole;
    }

    std::string childDir_, pristine_, transfer_, uid_, before_;
};

TEST_F(ExchangeSweep, AnImportFailingAnywhereLeavesNothingOrEverything) {
    std::string whole;
    long counts[4] = {0, 0, 0, 0};
    cleanRun(&whole, counts);
    for (sw::Family family : {sw::Family::CallCode, sw::Family::CallThrow, sw::Family::Step, sw::Family::Write}) {
        // Each family is swept up to its own count: if the clean import took 25 SQLite steps, the
        // step family runs from point 1 to 25.
        long last = counts[sw::counterOf(family)];
        long first = 1;
        // Narrows every family to the one point given, to repeat a single failure.
        if (const char* only = std::getenv("EXCHANGE_SWEEP_ONLY")) first = last = std::atol(only);
        sw::Swept r = sw::sweepPoints(first, last, 12, [&](long n) -> std::string {
            restore();
            sw::Run run = point(family, n);
            std::string where = std::string(sw::familyName(family)) + " point " + std::to_string(n) + ": ";
            if (run.exitStatus != 0) return where + "child ended " + std::to_string(run.exitStatus);
            std::string left = sw::leftBehind(sw::lineAfter(run, "left"), 0);
            if (!left.empty()) return where + left;
            std::string now = describe();
            // An import may survive its fault, but must then have brought everything; with any
            // other rc the site must read exactly as before. Half a chain fails either way, and so
            // does rc 0 with nothing imported.
            bool ok = sw::lineAfter(run, "rc") == "0" ? now == whole : now == before_;
            return ok ? "" : where + "rc " + sw::lineAfter(run, "rc") + " (" + sw::lineAfter(run, "failed") + ") left " + now;
        });
        EXPECT_TRUE(r.failures.empty()) << r;
    }
}

TEST_F(ExchangeSweep, AnImportKilledAtAnyStatementLeavesNothingOrEverything) {
    std::string whole;
    long counts[4] = {0, 0, 0, 0};
    cleanRun(&whole, counts);
    sw::Swept r = sw::sweepPoints(1, counts[3], 10, [&](long n) -> std::string {
        restore();
        sw::Run run = point(sw::Family::None, n, true);
        std::string where = "statement " + std::to_string(n) + ": ";
        // A child ended by SIGKILL shows as 128 + 9 = 137; 0 means that the import finished before
        // statement n came up.
        if (run.exitStatus != 128 + SIGKILL && run.exitStatus != 0)
            return where + "child ended " + std::to_string(run.exitStatus);
        // The site holds nothing of the transfer or all of it; files the
        // killed process had put in the volume before its commit go with the
        // next open's recovery.
        std::string now = describe();
        // A killed process reports no rc, so both outcomes are accepted and only a mixture fails.
        return now == whole || now == before_ ? "" : where + "left " + now;
    });
    EXPECT_TRUE(r.failures.empty()) << r;
}
