// Release statuses of a dataset passed on to its attached forms: which
// objects count as attached forms, each status operation on the dataset and
// its forms, forms of another user reached under the bypass privilege, and
// the walk's failures (a refused dataset, a form that cannot be locked or
// saved, which is then not left locked).
#include "dataset_support.h"

#include "platform/dates.h"
#include "platform/forms.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/testing.h"

#include <functional>
#include <string>
#include <vector>

namespace {

class DatasetStatus : public aetest::DatasetFixture {
protected:
    void SetUp() override {
        aetest::DatasetFixture::SetUp();
        if (HasFatalFailure()) return;
        volumeAndDeclarations({{"Text", "*.txt", 4096}, {"Sheet", "*", 0}, {"Other", "*", 0}});
        if (HasFatalFailure()) return;
        approved_ = pt::make_release_status("Approved");
        frozen_ = pt::make_release_status("Frozen");
        ASSERT_TRUE(approved_ && frozen_);
        pt::clear_recorders();
    }

    Form* savedForm(const char* name) {
        Form* f = nullptr;
        EXPECT_EQ(status_t::OK, Form::create(name, &f)) << name;
        if (!f) return nullptr;
        EXPECT_EQ(status_t::OK, f->save());
        EXPECT_EQ(status_t::OK, f->unlock());
        return f;
    }

    // A saved dataset referencing two forms (the first twice), a file and
    // an object of a class derived from "Form".
    Dataset* withForms() {
        Dataset* d = newDataset("bracket");
        first_ = savedForm("first");
        second_ = savedForm("second");
        IxarFile* file = nullptr;
        EXPECT_EQ(status_t::OK, IxarFile::createInstance(4096, "notes.txt", &file));
        if (!d || !first_ || !second_ || !file) return nullptr;
        EXPECT_EQ(status_t::OK, file->save());
        EXPECT_EQ(status_t::OK, file->unlock());
        file_ = file->tag();
        derived_ = derivedForm();
        for (tag_t t : {first_->tag(), second_->tag(), derived_})
            EXPECT_EQ(status_t::OK, d->addReference("Sheet", t, 0));
        EXPECT_EQ(status_t::OK, d->addReference("Other", first_->tag(), 0));
        EXPECT_EQ(status_t::OK, d->addReference("Text", file_, 0));
        EXPECT_EQ(status_t::OK, writeThrough(d));
        pt::clear_recorders();
        return d;
    }

    // A saved object of "DerivedForm", a class derived from "Form".
    tag_t derivedForm() {
        if (!classDefined("DerivedForm")) {
            POMClass* c = definePOMClass("DerivedForm", "Form", 0, "TEST");
            EXPECT_EQ(status_t::OK, savePOMClass(c));
        }
        POMObject* o = new Form;
        POMClass* def = nullptr;
        EXPECT_EQ(status_t::OK, POMObject::restorePomDefinition("DerivedForm", &def));
        o->pomDefinition(def);
        EXPECT_EQ(status_t::OK, o->create());
        EXPECT_EQ(status_t::OK, o->save());
        EXPECT_EQ(status_t::OK, o->unlock());
        return o->tag();
    }

    // The saved status names of an object, read through a fresh load.
    std::vector<std::string> savedStatuses(tag_t t) {
        auto list = dbName("WorkspaceObject", "release_status_list");
        auto name = dbName("ReleaseStatus", "name");
        return rows("SELECT s." + name.second + " FROM " + list.first + " l JOIN " + name.first +
                    " s ON s.puid = l.pvalu_0 WHERE l.puid = " + uid(t) + " ORDER BY l.pseq");
    }

    bool locked(tag_t t) {
        logical answer = 0;
        EXPECT_EQ(0, POM_modifiable(t, &answer));
        return answer != 0;
    }

    using Names = std::vector<std::string>;
    tag_t approved_ = NULLTAG, frozen_ = NULLTAG, file_ = NULLTAG, derived_ = NULLTAG;
    Form* first_ = nullptr;
    Form* second_ = nullptr;
};

TEST_F(DatasetStatus, EveryStatusOperationReachesEachAttachedFormAndNothingElse) {
    Dataset* d = withForms();
    ASSERT_NE(nullptr, d);
    // The second form belongs to someone who holds it: only the bypass
    // privilege lets the walk lock it.
    pt::set_held_by_other(second_->tag(), true);
    struct Case {
        const char* what;
        std::function<status_t()> op;
        Names statuses;
    };
    bool renamed = false;
    int count = -1;
    tag_t* list = nullptr;
    Date when;
    const std::vector<Case> cases = {
        {"add", [&] { return d->addStatus(approved_, true); }, {"Approved"}},
        {"add another", [&] { return d->addStatus(frozen_, false); }, {"Approved", "Frozen"}},
        {"remove", [&] { return d->removeStatus("Approved", false); }, {"Frozen"}},
        {"rename (six)",
         [&] { return d->renameStatus("Frozen", "Released", &renamed, &count, &list, when); },
         {"Released"}},
        {"add again", [&] { return d->addStatus(approved_, false); }, {"Released", "Approved"}},
        {"rename (seven)",
         [&] { return d->renameStatus("Approved", "Accepted", true, &renamed, &count, &list, when); },
         {"Released", "Accepted"}},
        {"remove all", [&] { return d->removeAllStatus(); }, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(status_t::OK, c.op()) << c.what << ": " << ERROR_store_ask_last_ifail();
        ASSERT_EQ(status_t::OK, writeThrough(d)) << c.what;
        EXPECT_EQ(c.statuses, savedStatuses(d->tag())) << c.what;
        for (Form* f : {first_, second_}) {
            EXPECT_EQ(c.statuses, savedStatuses(f->tag())) << c.what << " " << f->name();
            EXPECT_FALSE(locked(f->tag())) << c.what << " " << f->name();
        }
        EXPECT_EQ(Names{}, savedStatuses(file_)) << c.what;
        EXPECT_EQ(Names{}, savedStatuses(derived_)) << c.what;
        // The privilege was granted for the walk and is gone again.
        EXPECT_FALSE(pt::bypass_held()) << c.what;
        SM_free(list);
        list = nullptr;
    }
    // The form referenced twice is changed twice.
    int adds = 0;
    for (const std::string& line : pt::call_log("wso"))
        if (line.rfind("addStatus " + std::to_string(first_->tag()) + " ", 0) == 0) ++adds;
    EXPECT_EQ(6, adds);  // three adds, each on the form's two references
    EXPECT_FALSE(when.isNull());
    // Without the privilege's effect the other user's form refuses its lock.
    pt::set_bypass_effect(false);
    EXPECT_EQ(status_t::NOT_OK, d->addStatus(approved_, false));
    EXPECT_EQ(Names{}, savedStatuses(second_->tag()));
    EXPECT_FALSE(locked(first_->tag()));
}

TEST_F(DatasetStatus, RenameOutputsAreWhatTheLastOperationLeft) {
    // The dataset and its form hold different status objects of one name:
    // the form's rename is the last that writes the outputs.
    Dataset* d = newDataset("plan");
    Form* f = savedForm("sheet");
    ASSERT_TRUE(d && f);
    tag_t formsOwn = pt::make_release_status("Draft");
    tag_t datasets = pt::make_release_status("Draft");
    ASSERT_EQ(status_t::OK, f->refresh(1, 0));
    ASSERT_EQ(status_t::OK, f->WorkspaceObject::addStatus(formsOwn, false));
    ASSERT_EQ(status_t::OK, f->save());
    ASSERT_EQ(status_t::OK, f->unlock());
    ASSERT_EQ(status_t::OK, d->addReference("Sheet", f->tag(), 0));
    ASSERT_EQ(status_t::OK, d->WorkspaceObject::addStatus(datasets, false));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    bool renamed = false;
    int count = 0;
    tag_t* list = nullptr;
    Date when;
    ASSERT_EQ(status_t::OK, d->renameStatus("Draft", "Final", &renamed, &count, &list, when));
    EXPECT_TRUE(renamed);
    ASSERT_EQ(1, count);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(formsOwn, list[0]);
    SM_free(list);
    EXPECT_EQ(Names{"Final"}, savedStatuses(f->tag()));
}

TEST_F(DatasetStatus, WithoutFormsOnlyTheDatasetChangesAndNoPrivilegeIsTaken) {
    Dataset* d = newDataset("plain");
    IxarFile* file = nullptr;
    ASSERT_EQ(status_t::OK, IxarFile::createInstance(4096, "only.txt", &file));
    ASSERT_EQ(status_t::OK, file->save());
    ASSERT_EQ(status_t::OK, d->addReference("Text", file->tag(), 0));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    pt::clear_recorders();
    ASSERT_EQ(status_t::OK, d->addStatus(approved_, false));
    ASSERT_EQ(status_t::OK, writeThrough(d));
    EXPECT_EQ(Names{"Approved"}, savedStatuses(d->tag()));
    EXPECT_EQ(Names{}, savedStatuses(file->tag()));
    EXPECT_TRUE(pt::bypass_calls().empty());
}

TEST_F(DatasetStatus, AFailureStopsTheWalkAndLeavesNoFormLocked) {
    // The second form fails at its lock, at its change, or at its save.
    for (const char* call : {"refresh", "WorkspaceObject::addStatus", "save"}) {
        Dataset* d = withForms();
        ASSERT_NE(nullptr, d);
        pt::inject(call, 1, pt::Fail::Code, 515001, false, second_->tag());
        EXPECT_EQ(status_t::NOT_OK, d->addStatus(approved_, false)) << call;
        pt::clear_faults();
        EXPECT_EQ(515001, ERROR_store_ask_last_ifail()) << call;
        // The first form keeps the change; the second has its saved state
        // and no lock.
        EXPECT_EQ(Names{"Approved"}, savedStatuses(first_->tag())) << call;
        EXPECT_EQ(Names{}, savedStatuses(second_->tag())) << call;
        EXPECT_FALSE(locked(second_->tag())) << call;
        bool released = true;
        ASSERT_EQ(status_t::OK, second_->isReleased(&released));
        EXPECT_FALSE(released) << call;
        EXPECT_FALSE(pt::bypass_held()) << call;
    }
}

TEST_F(DatasetStatus, AChangeRefusedOnTheDatasetLeavesTheFormsAlone) {
    Dataset* d = withForms();
    ASSERT_NE(nullptr, d);
    pt::inject("WorkspaceObject::addStatus", 1, pt::Fail::Code, 515001, false, d->tag());
    EXPECT_EQ(status_t::NOT_OK, d->addStatus(approved_, false));
    pt::clear_faults();
    EXPECT_EQ(515001, ERROR_store_ask_last_ifail());
    EXPECT_EQ(Names{}, savedStatuses(first_->tag()));
    EXPECT_TRUE(pt::bypass_calls().empty());
    // A failed listing of the references stops before any form, too.
    pt::inject("POM_class_of_instance", 1, pt::Fail::Code, 515001);
    EXPECT_EQ(status_t::NOT_OK, d->addStatus(approved_, false));
    pt::clear_faults();
    EXPECT_EQ(Names{}, savedStatuses(first_->tag()));
}

TEST_F(DatasetStatus, AQueryOfThePrivilegeThatFails) {
    Dataset* d = withForms();
    ASSERT_NE(nullptr, d);
    pt::inject("loginUser::isByPassPrivilege", 1, pt::Fail::Code, 515001);
    status_t s = d->addStatus(approved_, false);
    pt::clear_faults();
#if AE_EARLIER_BUILD
    // The earlier build stops before any form.
    EXPECT_EQ(status_t::NOT_OK, s);
    EXPECT_EQ(Names{}, savedStatuses(first_->tag()));
#else
    // The walk runs on without the privilege: the first form is changed,
    // the second, held by nobody else here, too.
    EXPECT_EQ(status_t::OK, s);
    EXPECT_EQ(Names{"Approved"}, savedStatuses(second_->tag()));
#endif
}

}  // namespace
