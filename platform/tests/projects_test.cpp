// Projects: membership through project-object relations, the deletion
// bookkeeping (preprocess, suspend, the deletion of a workspace object with
// its own relations, the update afterwards) and the re-application of a
// member's project data to what it refers to.

#include "persistence_fixture.h"
#include "platform/dates.h"
#include "platform/projects.h"
#include "platform/exception.h"
#include "platform/relations.h"

namespace {

// When the object cannot be loaded the check fails but the function goes on, and the date returned
// is all zeros.
date_s last_mod(tag_t t) {
    POMObject* o = nullptr;
    date_s d{};
    EXPECT_TRUE(Tag(t).object(&o).ok());
    if (o) {
        EXPECT_TRUE(o->askDateLastModified(d).ok());
    }
    return d;
}
// isValid answers with a code, and 0 means that the tag is valid.
bool alive(tag_t t) { return Tag::isValid(t, nullptr) == 0; }
// -1, 0 or 1 as a is earlier than, equal to or later than b.
int cmp(date_s a, date_s b) {
    // Only the sign of the comparison's answer is used, so that the tests can compare with exactly
    // -1, 0 or 1.
    int answer = 0;
    POM_compare_dates(a, b, &answer);
    return answer < 0 ? -1 : answer > 0 ? 1 : 0;
}

}  // namespace

// Starts each test with project P1 and one saved widget as its member, joined by the
// project-object relation por_. The tests tell whether the project was updated by comparing its
// modification date with before_.
class ProjectsTest : public PersistenceTest {
protected:
    void SetUp() override {
        PersistenceTest::SetUp();
        project_ = pt::make_project("P1");
        ASSERT_NE(NULLTAG, project_);
        Widget* w = made("member");
        ASSERT_TRUE(w->save().ok());
        member_ = w->tag();
        por_ = pt::assign_to_project(project_, member_);
        ASSERT_NE(NULLTAG, por_);
        // Read after the assignment, so that joining the member does not count as an update. The
        // clock then moves on, which gives any later change of the project a strictly later date.
        before_ = last_mod(project_);
        pt::advance_clock(5);
    }
    tag_t project_ = NULLTAG, member_ = NULLTAG, por_ = NULLTAG;
    date_s before_{};
};

TEST_F(ProjectsTest, MembershipIsAskedFromBothSides) {
    TagList l;
    ASSERT_TRUE(Project::askRelatedPORObjects(member_, l).ok());
    EXPECT_EQ(std::vector<tag_t>{por_}, l.tags());
    Widget* w = nullptr;
    ASSERT_TRUE(Tag(member_).object<Widget>(&w).ok());
    ASSERT_TRUE(w->askProjectList(l, false).ok());
    EXPECT_EQ(std::vector<tag_t>{project_}, l.tags());
    ASSERT_TRUE(w->askProjectObjectRelationList(l).ok());
    EXPECT_EQ(std::vector<tag_t>{por_}, l.tags());
    // The relation is one of the member's referencers.
    int n = 0;
    ASSERT_TRUE(w->noOfReferencers(&n).ok());
    // A newly saved widget that nothing else refers to, so the one referencer is the relation
    // por_.
    EXPECT_EQ(1, n);
    Project* p = nullptr;
    ASSERT_TRUE(Tag(project_).object<Project>(&p).ok());
    EXPECT_STREQ("P1", p->projectId());
    // The null tag is a failure with its own code, not an empty list.
    EXPECT_FALSE(Project::askRelatedPORObjects(NULLTAG, l).ok());
    EXPECT_EQ(POM_null_tag, ERROR_store_ask_last_ifail());
}

// Follows the full order of calls: preprocess while the member and its relation still exist,
// suspend, destroy, resume, and only then the update that works off the two lists.
TEST_F(ProjectsTest, SuspendedDeletionDefersTheProjectUpdate) {
    ASSERT_TRUE(Project::preprocessForDelete(member_).ok());
    ASSERT_TRUE(Project::preprocessForDelete(member_).ok());  // adds nothing twice
    EXPECT_EQ(std::vector<tag_t>{project_}, Project::getAffectedObjectList().tags());
    EXPECT_EQ(std::vector<tag_t>{por_}, Project::getAffectedProjObjRelList().tags());
    ASSERT_TRUE(Project::suspendUpdate(__FILE__, __LINE__));
    EXPECT_FALSE(Project::suspendUpdate(__FILE__, __LINE__));  // already suspended
    // The member goes with its project-object relation; the project waits.
    ASSERT_EQ(0, Tag(member_).destroy());
    EXPECT_FALSE(alive(member_));
    EXPECT_FALSE(alive(por_));
    // The member is gone, but the project still has its old date.
    EXPECT_EQ(0, cmp(before_, last_mod(project_)));
    ASSERT_TRUE(Project::resumeUpdate().ok());
    ASSERT_TRUE(Project::updateOnDeletedObject().ok());
    EXPECT_EQ(1, cmp(last_mod(project_), before_));
    // A successful update empties both lists, so nothing is left to be applied a second time.
    EXPECT_EQ(0, Project::getAffectedObjectList().size());
    EXPECT_EQ(0, Project::getAffectedProjObjRelList().size());
}

// Without a suspension the destroy does the whole work itself: no preprocess and no separate
// update call is needed.
TEST_F(ProjectsTest, UnsuspendedDeletionUpdatesTheProjectAtOnce) {
    ASSERT_EQ(0, Tag(member_).destroy());
    EXPECT_FALSE(alive(por_));
    EXPECT_EQ(1, cmp(last_mod(project_), before_));
}

TEST_F(ProjectsTest, AFailedUpdateKeepsTheListsAndTheProject) {
    ASSERT_TRUE(Project::preprocessForDelete(member_).ok());
    Project::suspendUpdate();
    ASSERT_EQ(0, Tag(member_).destroy());
    Project::resumeUpdate();
    // The fault is set after the destroy, so that it hits the commit of the update and not one
    // made by the deletion.
    pt::inject("POM_commit", 1, pt::Fail::Code);
    EXPECT_FALSE(Project::updateOnDeletedObject().ok());
    // The project stays listed, which is what lets the same call succeed once the fault is gone.
    EXPECT_EQ(std::vector<tag_t>{project_}, Project::getAffectedObjectList().tags());
    EXPECT_EQ(0, cmp(before_, last_mod(project_)));
    pt::clear_faults();
    EXPECT_TRUE(Project::updateOnDeletedObject().ok());
}

// Two relations in opposite directions show the difference: one with the member as primary goes
// with it, one with the member as secondary blocks the deletion.
TEST_F(ProjectsTest, DestroyTakesPrimaryRelationsAndMembershipsOrNothing) {
    Widget* other = made("other");
    ASSERT_TRUE(other->save().ok());
    tag_t type = NULLTAG;
    ASSERT_EQ(0, REL_find_relation_type("IXAR_Rendering", &type));
    IxarRelation* own = new IxarRelation;
    ASSERT_TRUE(own->create(member_, other->tag(), type).ok());
    ASSERT_TRUE(own->save().ok());
    tag_t ownTag = own->tag();
    // A relation that names the member as secondary is another referencer:
    // the destroy is refused and nothing is gone.
    IxarRelation* foreign = new IxarRelation;
    ASSERT_TRUE(foreign->create(other->tag(), member_, type).ok());
    ASSERT_TRUE(foreign->save().ok());
    EXPECT_EQ(POM_referenced_in_database, Tag(member_).destroy());
    // The refusal must come before anything is lost: the member's own relation and its membership
    // are both still there.
    EXPECT_TRUE(alive(ownTag));
    EXPECT_TRUE(alive(por_));
    EXPECT_TRUE(alive(member_));
    // With the blocking relation gone, the same destroy succeeds. The object at the other end of
    // the relations stays.
    ASSERT_EQ(0, Tag(foreign->tag()).destroy());
    ASSERT_EQ(0, Tag(member_).destroy());
    EXPECT_FALSE(alive(ownTag));
    EXPECT_FALSE(alive(por_));
    EXPECT_TRUE(alive(other->tag()));
}

TEST_F(ProjectsTest, UpdateUsingPORListBringsReferencedObjectsIntoTheProject) {
    Widget* part = made("part");
    ASSERT_TRUE(part->save().ok());
    Widget* w = nullptr;
    ASSERT_TRUE(Tag(member_).object<Widget>(&w).ok());
    ASSERT_TRUE(w->refresh(1, 0).ok());
    // The member now refers to the part, which is not in the project itself. The update below has
    // to follow this reference.
    ASSERT_TRUE(w->parts.append(part->tag()).ok());
    ASSERT_TRUE(w->save().ok());
    TagList pors;
    ASSERT_TRUE(w->askProjectObjectRelationList(pors).ok());
    ASSERT_TRUE(Project::updateUsingPORList(pors).ok());
    ASSERT_TRUE(Project::updateUsingPORList(pors).ok());  // once only
    TagList l;
    ASSERT_TRUE(part->askProjectList(l, false).ok());
    EXPECT_EQ(std::vector<tag_t>{project_}, l.tags());
    ASSERT_TRUE(Project::askRelatedPORObjects(part->tag(), l).ok());
    // The second run must not add another relation, so the part still has exactly one.
    EXPECT_EQ(1, l.size());
    EXPECT_EQ(1, cmp(last_mod(project_), before_));
    // A list with something that is no project-object relation changes nothing.
    TagList bad;
    // The part is a widget and not a relation, so the whole list is refused.
    bad.add(part->tag());
    EXPECT_FALSE(Project::updateUsingPORList(bad).ok());
    EXPECT_EQ(PROJ_invalid_object, ERROR_store_ask_last_ifail());
}

TEST_F(ProjectsTest, TheDebugFlagIsOffAtStartAndAfterAReset) {
    EXPECT_FALSE(Project__projectDebugFlag);
    // Switched on first, so that the reset has something to switch off.
    Project__projectDebugFlag = 1;
    pt::reset();
    EXPECT_FALSE(Project__projectDebugFlag);
}

// Every platform call of the deletion and of the project updates fails in
// turn (a code, NOT_OK, a thrown exception): each run either succeeds or
// fails with a code and leaves everything as it was, with no markpoint and
// no transaction open.
namespace {

enum class Op { Destroy, Update, UsingPORList };

// Holds tags rather than object pointers, because the checks have to ask about objects that the
// operation may have deleted.
struct SweepWorld {
    tag_t project, member, por, part, relation;
};

}  // namespace

// Runs one test for each pair of an operation and a way of failing.
class ProjectsSweepTest : public PersistenceTest, public ::testing::WithParamInterface<std::tuple<Op, pt::Fail>> {
protected:
    // The member refers to the part twice, through its parts attribute and as primary of a
    // relation. Only the member is put into the project, so the part joins it just through the
    // UsingPORList operation.
    SweepWorld build() {
        SweepWorld w{};
        w.project = pt::make_project("P1");
        Widget* m = made("member");
        Widget* part = made("part");
        EXPECT_TRUE(part->save().ok());
        EXPECT_TRUE(m->parts.append(part->tag()).ok());
        EXPECT_TRUE(m->save().ok());
        w.member = m->tag();
        w.part = part->tag();
        w.por = pt::assign_to_project(w.project, w.member);
        tag_t type = NULLTAG;
        REL_find_relation_type("IXAR_Rendering", &type);
        IxarRelation* r = new IxarRelation;
        EXPECT_TRUE(r->create(w.member, w.part, type).ok());
        EXPECT_TRUE(r->save().ok());
        w.relation = r->tag();
        return w;
    }
    static bool alive(tag_t t) { return Tag::isValid(t, nullptr) == 0; }
    static int members_of_part(tag_t part) {
        TagList l;
        // -1 marks a lookup that failed, which would otherwise look like a part with no
        // membership.
        return Project::askRelatedPORObjects(part, l).ok() ? l.size() : -1;
    }
};

// Round n lets the n-th platform call of the operation fail, whatever its name. If an operation
// makes 12 calls, rounds 1 to 12 each meet a fault; round 13 meets none, succeeds and ends the
// loop. A round may also succeed although its call failed, and then the sweep goes on.
TEST_P(ProjectsSweepTest, EveryPointEndsInSuccessOrACleanFailure) {
    Op op = std::get<0>(GetParam());
    pt::Fail kind = std::get<1>(GetParam());
    int points = 0;
    for (int n = 1; n < 400; ++n) {
        points = n;
        // A fresh world each time: a fault the call survives still changes it.
        pt::clear_faults();
        // The two lists are shared by all rounds, and a failed update keeps its entries, so they
        // are emptied by hand.
        Project::getAffectedObjectList().clear();
        Project::getAffectedProjObjRelList().clear();
        SweepWorld w = build();
        // The update only has work to do after a suspended deletion, which is carried out here
        // before the fault is set, so that only calls of the update itself are hit.
        if (op == Op::Update) {
            ASSERT_TRUE(Project::preprocessForDelete(w.member).ok());
            Project::suspendUpdate();
            ASSERT_EQ(0, Tag(w.member).destroy());
            Project::resumeUpdate();
        }
        ERROR_store_clear();
        long before = pt::all_calls();
        // NotOk goes without a code, so 0 is passed for it.
        pt::inject_any(n, kind, kind == pt::Fail::NotOk ? 0 : 4711);
        bool ok = false;
        try {
            switch (op) {
                case Op::Destroy: ok = Tag(w.member).destroy() == 0; break;
                case Op::Update: ok = Project::updateOnDeletedObject().ok(); break;
                case Op::UsingPORList: {
                    TagList pors;
                    pors.add(w.por);
                    ok = Project::updateUsingPORList(pors).ok();
                    break;
                }
            }
        } catch (const Vorn::Error::Exception&) {
            // An exception counts as an ordinary failure, and the same checks for an unchanged
            // state follow.
            ok = false;
        }
        // Worked out before the checks below, whose own platform calls would raise the counter.
        // With 12 calls made and n at 13 the fault was not reached.
        bool hit = pt::all_calls() - before >= n;
        pt::clear_faults();
        // These two end the test at once, since later rounds would run inside the markpoint or
        // transaction left open.
        ASSERT_EQ(0, POM_markpoint_depth()) << n;
        ASSERT_FALSE(pt::transaction_open()) << n;
        if (ok) {
            switch (op) {
                case Op::Destroy: EXPECT_FALSE(alive(w.member) || alive(w.por) || alive(w.relation)) << n; break;
                case Op::Update: EXPECT_EQ(0, Project::getAffectedObjectList().size()) << n; break;
                case Op::UsingPORList: EXPECT_EQ(1, members_of_part(w.part)) << n; break;
            }
            if (!hit) break;  // no call was left to fail: every point is done
            continue;
        }
        // Only a failure that carries a code is required to leave one in the error store.
        if (kind == pt::Fail::Code) {
            EXPECT_NE(0, ERROR_store_ask_last_ifail()) << n;
        }
        switch (op) {
            // After a failure everything must be as before: the three objects alive, the project
            // still listed, or the part still outside the project.
            case Op::Destroy: EXPECT_TRUE(alive(w.member) && alive(w.por) && alive(w.relation)) << n; break;
            case Op::Update: EXPECT_EQ(std::vector<tag_t>{w.project}, Project::getAffectedObjectList().tags()) << n; break;
            case Op::UsingPORList: EXPECT_EQ(0, members_of_part(w.part)) << n; break;
        }
    }
    EXPECT_GT(points, 5);  // the operations make several platform calls
    // Without the break the loop would finish with points at 399, so a smaller number shows that a
    // round without a fault was reached.
    EXPECT_LT(points, 399);  // and the last point was reached
}

// Three operations and three ways of failing give nine runs of the sweep.
INSTANTIATE_TEST_SUITE_P(All, ProjectsSweepTest,
                         ::testing::Combine(::testing::Values(Op::Destroy, Op::Update, Op::UsingPORList),
                                            ::testing::Values(pt::Fail::Code, pt::Fail::NotOk, pt::Fail::Throw)));
