// Deleting dataset versions: what goes with a version (rows, back pointers,
// files, the chain entry, the anchor of the last version), the refusals of a
// busy, frozen or referenced version with their codes and severities, and the
// based-on relations between chains, also as a second process reads them.
#include "dataset_support.h"
#include "second_process.h"

#include "platform/collections.h"
#include "platform/exception.h"
#include "platform/markpoint.h"
#include "platform/folders.h"
#include "platform/ixar_file.h"
#include "platform/projects.h"
#include "platform/relations.h"
#include "platform/testing.h"
#include "platform/testing_hookup.h"
#include "platform/testing_objects.h"
#include "platform/testing_records.h"
#include "platform/types_service.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The busy count is set the way a running tool leaves it.
struct BusyCount : Dataset {
    // Forming the member pointer through the derived struct gets past Dataset's access control.
    // Its type is still a pointer to a member of Dataset, so it applies to a plain Dataset and no
    // BusyCount object is needed.
    static void set(Dataset* d, int n) { d->*(&BusyCount::busyCount) = n; }
};

// Opens three non-public based-on methods of Dataset to the tests through member pointers, the
// same way as BusyCount does for the count.
struct BasedOn : Dataset {
    static status_t unsaved(const Dataset* d, IxarRelation*& r) {
        return (d->*(&BasedOn::hackyUnsavedBasedOnQuery))(r);
    }
    static status_t relate(Dataset* source, tag_t derived) {
        // The cast picks the overload that takes a const Tag&. The call runs on the source and the
        // derived dataset is the argument, yet the relation it makes has the derived chain's
        // anchor as its primary end.
        return (source->*(static_cast<status_t (Dataset::*)(const Tag&)>(&BasedOn::createBasedOnReln)))(Tag(derived));
    }
    static status_t remove(Dataset* d) { return (d->*(&BasedOn::removeBasedOnReln))(); }
};

// Fixture for deletions of versions with files. Its readers go to the database and the volume
// directory rather than to loaded objects, so a test sees what was really stored and not what the
// cache still holds.
class DatasetDelete : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        // A failed ASSERT in a called function returns from that function alone, so each step has
        // to be checked here before the next one builds on it.
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}});
        if (HasFatalFailure()) return;
        pt::clear_recorders();
    }

    // The file's content is its own name and a newline: "f0.txt" holds "f0.txt\n". The name has to
    // end in .txt to match the pattern declared in SetUp.
    IxarFile* savedFile(const char* name) { return DatasetFixture::savedFile(name, 4096, std::string(name) + "\n"); }

    // A saved chain whose version i references its own file "f<i>.txt".
    std::vector<Dataset*> chainWithFiles(const char* name, int older) {
        // Version 0 comes first and each appended version goes to the end, so the index is also
        // the place in the anchor's list. With older = 3 the result is four versions with the
        // files f0.txt to f3.txt.
        std::vector<Dataset*> chain{newDataset(name)};
        for (int i = 0; i < older; ++i) chain.push_back(appendVersion(chain[0]));
        // Versions carry their type's name, as a versioning save leaves them
        // (the earlier build finds the deletion's handler by it).
        for (Dataset* d : chain) d->objectType();
        for (size_t i = 0; i < chain.size(); ++i) {
            std::string file = "f" + std::to_string(i) + ".txt";
            IxarFile* f = savedFile(file.c_str());
            EXPECT_EQ(status_t::OK, chain[i]->addReference("Text", f->tag(), AE_PART_OF));
        }
        // The versions are written before the anchor whose list names them. The refreshes that
        // follow give back the locks the saves leave, so a test's deletion starts on an unlocked
        // chain, and clearing the recorders keeps this setup out of its events and errors.
        for (Dataset* d : chain) EXPECT_EQ(status_t::OK, writeThrough(d));
        EXPECT_EQ(status_t::OK, chain[0]->anchor()->save());
        for (Dataset* d : chain) EXPECT_EQ(status_t::OK, d->POMObject::refresh(0, 0));
        EXPECT_EQ(status_t::OK, chain[0]->anchor()->POMObject::refresh(0, 0));
        pt::clear_recorders();
        return chain;
    }

    std::vector<std::string> volumeFiles() const {
        std::vector<std::string> out;
        // A directory that can't be opened gives an empty list. The names come in no fixed order,
        // so callers compare how many there are.
        if (DIR* d = opendir(volumeDir_.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    // The saved list of the anchor, as uid texts in order.
    std::vector<std::string> savedRevisions(tag_t anchor) {
        // dbName gives the table and the column of an attribute. The list is read in pseq order,
        // so a comparison with it also checks that the remaining versions kept their sequence.
        auto list = dbName("RevisionAnchor", "revisions");
        return rows("SELECT pvalu_0 FROM " + list.first + " WHERE puid = " + uid(anchor) + " ORDER BY pseq");
    }

    // Saved rows naming the object: its dataset row and back pointers either way.
    int savedTraces(tag_t t) {
        auto chain = dbName("Dataset", "rev_chain_anchor");
        std::string u = uid(t);
        // One sum covers both tables: 0 means that neither a row nor a back pointer is left. A
        // query without a result gives -1, so a failed read can't pass for a clean deletion.
        std::vector<std::string> n = rows("SELECT (SELECT COUNT(*) FROM " + chain.first + " WHERE puid = " + u +
                                          ") + (SELECT COUNT(*) FROM POM_BACKPOINTER WHERE from_uid = " + u +
                                          " OR to_uid = " + u + ")");
        return n.empty() ? -1 : std::stoi(n[0]);
    }

    int deleteEvents() const {
        int n = 0;
        for (const pt::Event& e : pt::events())
            if (e.call == "postDeleteEvent" && e.event == "__Delete") ++n;
        return n;
    }

    // The last stored entry of the code, or null.
    const pt::Entry* entry(int code) {
        // The vector is a local copy, so a pointer into it would dangle after the return. The
        // match is copied to static storage instead, where the next successful search overwrites
        // it.
        static pt::Entry found;
        std::vector<pt::Entry> all = pt::errors();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->code == code) return &(found = *it);
        return nullptr;
    }
};

TEST_F(DatasetDelete, VersionZeroOfAPairTakesTheWholeChainWithItsRowsBackPointersAndFiles) {
    std::vector<Dataset*> chain = chainWithFiles("pair", 1);
    ASSERT_EQ(2u, chain.size());
    // The tags are taken before the deletion, because the checks after it need them when the
    // objects themselves are gone.
    tag_t v0 = chain[0]->tag(), r1 = chain[1]->tag(), anchor = chain[0]->anchorTag();
    ASSERT_EQ(2u, volumeFiles().size());
    ASSERT_GT(savedTraces(v0), 0);

    ASSERT_EQ(0, Tag(v0).destroy()) << pt::errors().size();
    for (tag_t t : {v0, r1}) EXPECT_EQ(0, savedTraces(t)) << t;
    // isValid answers 0 for an object that exists, so a nonzero answer is the proof that the
    // anchor is gone.
    EXPECT_NE(0, Tag::isValid(anchor, nullptr));
    EXPECT_TRUE(savedRevisions(anchor).empty());
    EXPECT_TRUE(volumeFiles().empty());
    // One event, for version 0; the nested deletion of r1 posts none.
    EXPECT_EQ(1, deleteEvents());
}

TEST_F(DatasetDelete, AVersionLeavesItsChainAndTheAnchorIsSaved) {
    std::vector<Dataset*> chain = chainWithFiles("middle", 3);
    ASSERT_EQ(4u, chain.size());
    tag_t anchor = chain[0]->anchorTag();
    std::vector<std::string> before = savedRevisions(anchor);
    ASSERT_EQ(4u, before.size());

    ASSERT_EQ(0, Tag(chain[2]->tag()).destroy());
    // Taking out index 2 of [0, 1, 2, 3] must leave [0, 1, 3], in the old order and already saved.
    // Unlike the deletion of version 0 in a pair, this one posts no event.
    EXPECT_EQ((std::vector<std::string>{before[0], before[1], before[3]}), savedRevisions(anchor));
    EXPECT_EQ(0, savedTraces(chain[2]->tag()));
    EXPECT_EQ(3u, volumeFiles().size());
    EXPECT_EQ(0, deleteEvents());
}

TEST_F(DatasetDelete, TheLatestGoesAndVersionZeroTakesTheNewLatestsContent) {
    std::vector<Dataset*> chain = chainWithFiles("latest", 3);
    ASSERT_EQ(4u, chain.size());
    // The reference of r2 is read before the deletion. Version 0 starts with f0.txt, so finding
    // r2's file in it afterwards shows that the content was really taken over.
    std::unique_ptr<AENamedReference> r2ref(chain[2]->reference(0));
    ASSERT_TRUE(r2ref);

    ASSERT_EQ(0, Tag(chain[3]->tag()).destroy());
    RevisionAnchor* a = chain[0]->anchor();
    // The list shrinks from [V, r1, r2, r3] to [V, r1, r2], which makes r2 the latest.
    ASSERT_EQ(3, a->size());
    EXPECT_EQ(chain[2]->tag(), a->latestTag());
    std::unique_ptr<AENamedReference> v0ref(chain[0]->reference(0));
    ASSERT_TRUE(v0ref);
    EXPECT_EQ(r2ref->referencedObject, v0ref->referencedObject);
    EXPECT_EQ(0, savedTraces(chain[3]->tag()));
}

TEST_F(DatasetDelete, TheOnlyVersionTakesItsAnchorWithItAndPostsNoEvent) {
    Dataset* d = newDataset("alone");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, writeThrough(d));
    tag_t anchor = d->anchorTag();
    ASSERT_EQ(status_t::OK, d->destroy());
    EXPECT_NE(0, Tag::isValid(anchor, nullptr));
    EXPECT_EQ(0, savedTraces(d->tag()));
    EXPECT_EQ(0, deleteEvents());
}

TEST_F(DatasetDelete, ABusyVersionIsRefusedAndKeepsItsPlaceAndItsRecords) {
    std::vector<Dataset*> chain = chainWithFiles("busy", 3);
    ASSERT_EQ(4u, chain.size());
    tag_t anchor = chain[0]->anchorTag();
    // The record hangs on the busy version. A deletion that removed attachments before it checked
    // the busy count would lose it although the version itself stays.
    tag_t record = pt::make_publication_record(chain[2]->tag());
    std::vector<std::string> before = savedRevisions(anchor);
    BusyCount::set(chain[2], 1);

    EXPECT_NE(0, Tag(chain[2]->tag()).destroy());
    const pt::Entry* e = entry(9043);
    ASSERT_NE(nullptr, e);
    // Being busy is refused at severity 3, while the folder and frozen cases of the next test
    // store the same 9043 at severity 2.
    EXPECT_EQ(3, e->severity);
    EXPECT_EQ(before, savedRevisions(anchor));
    int position = -1;
    // The saved list was compared above; this asks the loaded anchor, whose positions count from
    // 0, so the cached chain is shown to be intact as well.
    ASSERT_EQ(status_t::OK, chain[0]->anchor()->index(chain[2]->tag(), &position));
    EXPECT_EQ(2, position);
    EXPECT_EQ(0, Tag::isValid(chain[2]->tag(), "Dataset"));
    EXPECT_EQ(0, Tag::isValid(record, nullptr));
    EXPECT_EQ(4u, volumeFiles().size());
}

TEST_F(DatasetDelete, AReferencedOrFrozenVersionIsRefusedAtSeverityTwo) {
    struct Case {
        const char* what;
        int detail;  // the code stored before 9043
    };
    for (Case c : {Case{"folder", 515110}, Case{"frozen", 9144}}) {
        SCOPED_TRACE(c.what);
        Dataset* d = newDataset(c.what);
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(status_t::OK, writeThrough(d));
        if (std::string(c.what) == "folder") {
            tag_t folder = pt::make_folder("holder");
            Folder* f = nullptr;
            ASSERT_EQ(status_t::OK, Tag(folder).object(&f));
            ASSERT_EQ(status_t::OK, f->insert(d->tag(), 0, -999));
            ASSERT_EQ(status_t::OK, f->save());
        } else {
            ASSERT_EQ(status_t::OK, d->freeze());
        }
        // Saving the folder or freezing may have stored entries of its own. Without the clearing,
        // the last two entries could not be tied to the deletion.
        pt::clear_recorders();
        EXPECT_EQ(status_t::NOT_OK, d->destroy());
        std::vector<pt::Entry> all = pt::errors();
        // The size is unsigned, so size() - 2 would wrap round for fewer than two entries. The
        // reason is stored first and the refusal last: 515110, then 9043 for the folder.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(9043, all.back().code);
        EXPECT_EQ(2, all.back().severity);
        EXPECT_EQ(c.detail, all[all.size() - 2].code);
        EXPECT_EQ(0, Tag::isValid(d->tag(), "Dataset"));
        EXPECT_EQ(0, Tag::isValid(d->anchorTag(), nullptr));
    }
}

TEST_F(DatasetDelete, ExportRecordsRefuseVersionZeroButGoWithAnOlderVersion) {
    std::vector<Dataset*> chain = chainWithFiles("exported", 3);
    ASSERT_EQ(4u, chain.size());
    tag_t onHead = pt::make_export_record(chain[0]->tag(), NULLTAG);
    tag_t onMiddle = pt::make_export_record(chain[1]->tag(), NULLTAG);
    // The refusal must leave both the record and the four-version chain as they were, since the
    // deletion of chain[1] below goes on with the same chain.
    EXPECT_EQ(status_t::NOT_OK, chain[0]->destroy());
    ASSERT_NE(nullptr, entry(27032));
    EXPECT_EQ(0, Tag::isValid(onHead, nullptr));
    EXPECT_EQ(4, chain[0]->anchor()->size());

    EXPECT_EQ(status_t::OK, chain[1]->destroy());
    EXPECT_NE(0, Tag::isValid(onMiddle, nullptr));
}

TEST_F(DatasetDelete, AFileTwoVersionsShareSurvivesTheDeletionOfOne) {
    std::vector<Dataset*> chain = chainWithFiles("shared", 3);
    ASSERT_EQ(4u, chain.size());
    std::unique_ptr<AENamedReference> ref(chain[1]->reference(0));
    ASSERT_TRUE(ref);
    // The version is already saved, so it is refreshed with 1 before the change and with 0 after
    // the write, which leaves it unlocked for the deletion.
    ASSERT_EQ(status_t::OK, chain[2]->refresh(1, 0));
    ASSERT_EQ(status_t::OK, chain[2]->addReference("Text", ref->referencedObject, AE_PART_OF));
    ASSERT_EQ(status_t::OK, writeThrough(chain[2]));
    ASSERT_EQ(status_t::OK, chain[2]->POMObject::refresh(0, 0));

    ASSERT_EQ(0, Tag(chain[1]->tag()).destroy());
    EXPECT_EQ(0, Tag::isValid(ref->referencedObject, nullptr));
    // Chain[2] still uses f1.txt, so four files remain. In the test with unshared files the same
    // kind of deletion leaves three.
    EXPECT_EQ(4u, volumeFiles().size());
}

TEST_F(DatasetDelete, AnExceptionInTheDeletionIsAFailureWithACode) {
    Dataset* d = newDataset("thrown");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, writeThrough(d));
    pt::clear_recorders();
    // The fault is tied to this dataset's tag and to the first lockForDelete call. Running the
    // deletion as a message lets the test see the exception as a return code instead of catching
    // it.
    pt::inject("lockForDelete", 1, pt::Fail::Throw, 0, false, d->tag());
    int messageId = 0;
    ASSERT_EQ(0, METHOD_get_message_id("AE_delete_dataset", &messageId));
    int rc = METHOD_execute(d->tag(), messageId, d->tag());
    EXPECT_NE(0, rc);
    EXPECT_EQ(0, Tag::isValid(d->tag(), "Dataset"));
#if !AE_EARLIER_BUILD
    EXPECT_EQ(26003, rc);
#endif
}

TEST_F(DatasetDelete, ThePlatformsProjectsLoseTheDeletedMember) {
    Dataset* d = newDataset("member");
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(status_t::OK, writeThrough(d));
    tag_t project = pt::make_project("P1");
    tag_t membership = pt::assign_to_project(project, d->tag());
    ASSERT_EQ(status_t::OK, d->destroy());
    // Deleting a member ends its membership but not the project, and the list of affected objects
    // must be empty again afterwards.
    EXPECT_NE(0, Tag::isValid(membership, nullptr));
    EXPECT_EQ(0, Tag::isValid(project, nullptr));
    EXPECT_EQ(0, Project::getAffectedObjectList().size());
}

TEST_F(DatasetDelete, CadMasterLosesItsDrawingsAndSharedRenderingsStay) {
    DatasetType* master = aetest::newType("KXMASTER", tool_->tag());
    ASSERT_NE(nullptr, master);
    ASSERT_EQ(status_t::OK, master->save());
#if AE_EARLIER_BUILD
    ASSERT_EQ(0, Dataset::methodRegisterAllTypes());
#endif
    Dataset* part = newDataset("part", master->tag());
    Dataset* other = newDataset("other");
    Dataset* drawing = newDataset("drawing");
    Dataset* rendering = newDataset("rendering");
    for (Dataset* x : {part, other, drawing, rendering}) ASSERT_EQ(status_t::OK, writeThrough(x));
    tag_t drawingType = NULLTAG, renderingType = NULLTAG;
    ASSERT_EQ(0, REL_find_relation_type("IXAR_Drawing", &drawingType));
    ASSERT_EQ(0, REL_find_relation_type("IXAR_Rendering", &renderingType));
    // The checks are EXPECT because a failing ASSERT returns without a value, which a lambda
    // returning a tag doesn't allow.
    auto relate = [](tag_t p, tag_t s, tag_t type) {
        IxarRelation* r = new IxarRelation;
        EXPECT_EQ(status_t::OK, r->create(p, s, type));
        EXPECT_EQ(status_t::OK, r->save());
        return r->tag();
    };
    tag_t drawn = relate(part->tag(), drawing->tag(), drawingType);
    relate(part->tag(), rendering->tag(), renderingType);
    // This second relation is what makes the rendering shared. The drawing has no other user and
    // goes with the master.
    relate(other->tag(), rendering->tag(), renderingType);

    ASSERT_EQ(status_t::OK, part->destroy());
    EXPECT_NE(0, Tag::isValid(drawn, nullptr));
    EXPECT_NE(0, Tag::isValid(drawing->tag(), nullptr));
    // Another dataset still renders with it.
    EXPECT_EQ(0, Tag::isValid(rendering->tag(), nullptr));
}

// ---- Based-on relations ----

TEST(BasedOnChild, AskBasedOn) {
    const char* db = std::getenv("AE_BASED_ON_DB");
    if (!db) GTEST_SKIP() << "runs only as the second process of the based-on tests";
    // Each step has an exit code of its own, from 100 to 104, so the parent's failure message
    // tells which one broke. _exit skips the normal teardown and doesn't flush stdio, hence the
    // fflush before the last one.
    if (POM_open_database(db) != 0 || AE__init_classes() != 0) _exit(100);
    tag_t copy = NULLTAG, source = NULLTAG;
    if (Dataset::find("copy", &copy) != status_t::OK || Dataset::find("source", &source) != status_t::OK) _exit(101);
    Dataset* d = nullptr;
    if (Tag(copy).object(&d) != status_t::OK) _exit(102);
    Tag basedOn;
    if (d->askBasedOn(basedOn) != status_t::OK) _exit(103);
    std::fflush(nullptr);
    _exit(basedOn.tag() == source ? 0 : 104);
}

// Needs no volume or file declarations, because the based-on tests work with datasets that have no
// files.
class DatasetBasedOn : public aetest::DatasetFixture {};

TEST_F(DatasetBasedOn, ACopyIsBasedOnTheSourcesVersionZeroHereAndInASecondProcess) {
    std::vector<Dataset*> source = savedChain("source", 2);
    Dataset* copy = newDataset("copy");
    ASSERT_NE(nullptr, copy);
    Tag none;
    // A chain based on nothing is no error: the call succeeds and gives NULLTAG.
    ASSERT_EQ(status_t::OK, source[0]->askBasedOn(none));
    EXPECT_EQ(NULLTAG, none.tag());

    ASSERT_EQ(status_t::OK, BasedOn::relate(source[0], copy->tag()));
    IxarRelation* pending = nullptr;
    ASSERT_EQ(status_t::OK, BasedOn::unsaved(copy, pending));
    ASSERT_NE(nullptr, pending);
    tag_t end = NULLTAG;
    ASSERT_EQ(0, pending->askPrimary(&end));
    EXPECT_EQ(copy->anchorTag(), end);

    Tag basedOn;
    ASSERT_EQ(status_t::OK, source[2]->askBasedOn(basedOn));
    EXPECT_EQ(NULLTAG, basedOn.tag());
    // The relation isn't saved yet, so askBasedOn has to take pending relations into account as
    // well as stored ones.
    ASSERT_EQ(status_t::OK, copy->askBasedOn(basedOn));
    EXPECT_EQ(source[0]->tag(), basedOn.tag());
    TagList derived;
    // Asked through an older version, the answer is the same, because the relation joins anchors
    // and not single versions.
    ASSERT_EQ(status_t::OK, source[1]->listDerivedWsos(derived));
    EXPECT_EQ(std::vector<tag_t>{copy->tag()}, derived.tags());

    ASSERT_EQ(status_t::OK, writeThrough(copy));
    // Once saved, the relation is no longer pending and the query gives null. The copy is written
    // first so that the second process can find both ends.
    ASSERT_EQ(status_t::OK, pending->save());
    ASSERT_EQ(status_t::OK, BasedOn::unsaved(copy, pending));
    EXPECT_EQ(nullptr, pending);

    EXPECT_EQ(0, aetest::runSecondProcess("BasedOnChild.AskBasedOn", {{"AE_BASED_ON_DB", dbPath_}}));
}

TEST_F(DatasetBasedOn, RemovalTakesBothDirectionsAndAnEmptyChainIsNoDerivedDataset) {
    Dataset* middle = newDataset("middle");
    Dataset* first = newDataset("first");
    Dataset* last = newDataset("last");
    ASSERT_EQ(status_t::OK, BasedOn::relate(first, middle->tag()));
    ASSERT_EQ(status_t::OK, BasedOn::relate(middle, last->tag()));
    // A relation from an anchor that holds no version yet.
    RevisionAnchor* empty = nullptr;
    ASSERT_EQ(status_t::OK, RevisionAnchor::createInstance(2, nullptr, nullptr, &empty));
    tag_t basedOnType = NULLTAG;
    ASSERT_EQ(0, REL_find_relation_type("IXAR_based_on", &basedOnType));
    IxarRelation* r = new IxarRelation;
    ASSERT_EQ(status_t::OK, r->create(empty->tag(), middle->anchorTag(), basedOnType));

    TagList derived;
    // Two relations point at middle's chain, but the empty anchor has no version to report, so the
    // list holds last alone.
    ASSERT_EQ(status_t::OK, middle->listDerivedWsos(derived));
    EXPECT_EQ(std::vector<tag_t>{last->tag()}, derived.tags());

    // Middle is derived from first and is the source of last. One call has to end both relations,
    // which the queries from middle and from last confirm.
    ASSERT_EQ(status_t::OK, BasedOn::remove(middle));
    Tag basedOn;
    ASSERT_EQ(status_t::OK, middle->askBasedOn(basedOn));
    EXPECT_EQ(NULLTAG, basedOn.tag());
    ASSERT_EQ(status_t::OK, middle->listDerivedWsos(derived));
    EXPECT_TRUE(derived.tags().empty());
    ASSERT_EQ(status_t::OK, last->askBasedOn(basedOn));
    EXPECT_EQ(NULLTAG, basedOn.tag());
}

TEST_F(DatasetBasedOn, WithoutTheRelationTypeThereIsNoPendingRelation) {
    Dataset* d = newDataset("typeless");
    ASSERT_NE(nullptr, d);
    tag_t basedOnType = NULLTAG;
    ASSERT_EQ(0, REL_find_relation_type("IXAR_based_on", &basedOnType));
    ASSERT_EQ(0, Tag(basedOnType).destroy());
    // A non-null start value shows that the query really sets the pointer to null. It is compared
    // and not dereferenced.
    IxarRelation* pending = reinterpret_cast<IxarRelation*>(1);
    EXPECT_EQ(status_t::OK, BasedOn::unsaved(d, pending));
    EXPECT_EQ(nullptr, pending);
    Tag basedOn;
    pt::clear_recorders();
    // The missing type is fatal here with 27029, although the query for a pending relation just
    // answers that there is none.
    EXPECT_EQ(status_t::NOT_OK, d->askBasedOn(basedOn));
    ASSERT_FALSE(pt::errors().empty());
    EXPECT_EQ(27029, pt::errors().back().code);
}


// ---- Fault sweep of a deletion ----
// Each point runs in a fresh process on a fresh database: the child builds a
// chain [V, r1, r2, r3] with a file per version, fails the n-th platform call
// of the deletion of r1 and then checks, through a connection of its own,
// that the committed chain is whole: every listed version exists, every
// version of the chain is listed, no back pointer names a deleted object, a
// failure stored a code, and no markpoint or transaction is left open.

namespace sweep {

// Without the variable the kind is -1. The number is cast to pt::Fail when the fault is set.
int kind() {
    const char* k = std::getenv("AE_DELETE_SWEEP_KIND");
    return k ? std::atoi(k) : -1;
}

}  // namespace sweep

TEST_F(DatasetDelete, SweepChild) {
    const char* point = std::getenv("AE_DELETE_SWEEP_POINT");
    if (!point) GTEST_SKIP() << "runs only as a point of the deletion sweep";
    int n = std::atoi(point);
    std::vector<Dataset*> chain = chainWithFiles("swept", 3);
    if (chain.size() != 4) _exit(90);
    tag_t anchor = chain[0]->anchorTag();
    tag_t victim = chain[1]->tag();
    long before = pt::all_calls();
    // The fault is set after the chain is built, so n counts from the deletion's first platform
    // call. Point 0 sets none and serves to measure the number of calls.
    if (n > 0) pt::inject_any(n, static_cast<pt::Fail>(sweep::kind()), 9999);
    ERROR_store_clear();
    int rc = 0;
    bool thrown = false;
    try {
        rc = Tag(victim).destroy();
    } catch (const Vorn::Error::Exception& e) {
        // An exception that reaches the caller is its failure report.
        rc = e.code() ? e.code() : -1;
        thrown = true;
    }
    // The checks below make platform calls too, and a fault still waiting would strike them
    // instead of the deletion.
    pt::clear_faults();
    if (n == 0) {
        // The clean run tells the parent how many points there are.
        std::ofstream(std::getenv("AE_DELETE_SWEEP_COUNT")) << (pt::all_calls() - before) << "\n";
        _exit(rc == 0 ? 0 : 91);
    }
    if (POM_markpoint_depth() != 0) _exit(92);
    std::string a = uid(anchor);
    auto chainAttr = dbName("Dataset", "rev_chain_anchor");
    auto list = dbName("RevisionAnchor", "revisions");
    // Both lists are sorted by uid and compared as sets. A version that is listed but has no row,
    // or has a row but isn't listed, makes them differ and ends with 93.
    std::vector<std::string> listed =
        rows("SELECT pvalu_0 FROM " + list.first + " WHERE puid = " + a + " ORDER BY pvalu_0");
    std::vector<std::string> versions =
        rows("SELECT puid FROM " + chainAttr.first + " WHERE " + chainAttr.second + " = " + a + " ORDER BY puid");
    if (listed != versions) _exit(93);
    // Four versions mean the deletion was undone, three that it was carried out; anything else is
    // half done.
    if (listed.size() != 3 && listed.size() != 4) _exit(94);
    // A returned failure with all four versions kept must have stored a code. A thrown one is
    // exempt, since the exception itself carries the report.
    if (rc != 0 && !thrown && listed.size() == 4 && ERROR_store_ask_last_ifail() == 0) _exit(95);
    // Counts back pointers to the victim when its dataset row is gone. If the victim survived, its
    // row exists and the count is 0 whatever points to it.
    std::vector<std::string> dangling = rows(
        "SELECT COUNT(*) FROM POM_BACKPOINTER b WHERE NOT EXISTS (SELECT 1 FROM " + chainAttr.first +
        " d WHERE d.puid = b.to_uid) AND b.to_uid IN (" + uid(victim) + ")");
    if (dangling.empty() || dangling[0] != "0") _exit(96);
    std::fflush(nullptr);
    _exit(0);
}

class DeleteSweep : public ::testing::TestWithParam<int> {
protected:
    // The child gets its settings through the environment, and its exit code is the result: 0 for
    // a whole chain, 90 to 96 for the check that failed.
    static int runPoint(int point, int kind, const std::string& countFile) {
        return aetest::runSecondProcess("DatasetDelete.SweepChild", {{"AE_DELETE_SWEEP_POINT", std::to_string(point)},
                                                                     {"AE_DELETE_SWEEP_KIND", std::to_string(kind)},
                                                                     {"AE_DELETE_SWEEP_COUNT", countFile}});
    }
};

TEST_P(DeleteSweep, EveryFailedCallLeavesTheChainWhole) {
    char pattern[] = "/tmp/dorvat-sweep-XXXXXX";
    // mkdtemp writes the final name into the array, which is why the pattern can't be a string
    // literal pointer.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string countFile = std::string(pattern) + "/count";
    ASSERT_EQ(0, runPoint(0, GetParam(), countFile));
    long points = 0;
    // If the file can't be read, points stays 0 or becomes 0 and the next line stops the test, so
    // a sweep without points can't pass.
    std::ifstream(countFile) >> points;
    ASSERT_GT(points, 0);
    // At most 25 points per family keep the run to seconds.
    long stride = (points + 24) / 25;
    // The stride is rounded up: 60 calls give (60 + 24) / 25 = 3, so points 1, 4, ... 58 run, 20
    // in all, while 10 calls give 1 and each is tried. A failed point doesn't stop the others.
    for (long p = 1; p <= points; p += stride) EXPECT_EQ(0, runPoint(static_cast<int>(p), GetParam(), countFile)) << "point " << p << " of " << points;
    // rmdir removes empty directories alone, so the count file has to go first.
    std::remove(countFile.c_str());
    rmdir(pattern);
}

// The three kinds of fault are passed as ints because they travel to the child as text.
INSTANTIATE_TEST_SUITE_P(Families, DeleteSweep,
                         ::testing::Values(static_cast<int>(pt::Fail::Code), static_cast<int>(pt::Fail::NotOk),
                                           static_cast<int>(pt::Fail::Throw)));

}  // namespace
