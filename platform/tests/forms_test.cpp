// Forms: made, owned, located and saved; the import flag keeps the date; a
// completed copy has data of its own.

#include "persistence_fixture.h"
#include "platform/forms.h"
#include "platform/sites.h"

namespace {
// Exercises forms through their objects: creating and saving them, attaching a data object by tag,
// changing owner and site, and completing copies. The tests compare the loaded object with the
// stored rows, often after an unload or by counting rows before and after a step. This helper
// reduces a date comparison to -1, 0 or 1, so that a test can expect an exact value.
int cmp(date_s a, date_s b) {
    int answer = 0;
    POM_compare_dates(a, b, &answer);
    return answer < 0 ? -1 : answer > 0 ? 1 : 0;
}
}  // namespace

class FormsTest : public PersistenceTest {};

TEST_F(FormsTest, AFormIsAWorkspaceObjectWithOwnersAndALocation) {
    Form* f = nullptr;
    ASSERT_TRUE(Form::create("sheet", &f).ok());
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(f->isNew());
    Widget* data = made("data");
    // The data object is saved before the form that refers to it, so the reference leads to a
    // stored row.
    ASSERT_TRUE(data->save().ok());
    ASSERT_TRUE(f->setDataFile(data->tag()).ok());
    ASSERT_TRUE(f->save().ok());
    tag_t t = f->tag();
    ASSERT_TRUE(Tag(t).unload().ok());
    Form* again = nullptr;
    ASSERT_TRUE(Tag(t).object<Form>(Form::pomClassName(), &again).ok());
    EXPECT_STREQ("sheet", again->name());
    EXPECT_EQ(data->tag(), again->dataFile());
    EXPECT_TRUE(again->areYouA("WorkspaceObject"));
    // Owners are set and read like any application object's.
    tag_t user = NULLTAG, group = NULLTAG;
    ASSERT_EQ(0, POM_ask_owner(data->tag(), &user, &group));
    ASSERT_EQ(0, POM_set_owners(1, &t, user, group));
    // The owner was changed through the tag, yet the form already in memory answers the new one
    // without a refresh. The site change below is read in the same way.
    EXPECT_EQ(user, again->ownersTag());
    // A form moved to another site answers that site.
    EXPECT_EQ(POMImc::local(), again->location());
    tag_t other = pt::add_site("elsewhere", 4242);
    ASSERT_NE(NULLTAG, other);
    ASSERT_EQ(0, POM_set_instance_location(t, other));
    ASSERT_NE(nullptr, again->location());
    EXPECT_EQ(other, again->location()->tag());
    EXPECT_FALSE(again->isLocal());
}

TEST_F(FormsTest, TheImportFlagKeepsTheLastModifiedDate) {
    Form* f = nullptr;
    ASSERT_TRUE(Form::create("sheet", &f).ok());
    ASSERT_TRUE(f->save().ok());
    POMClass* def = nullptr;
    ASSERT_TRUE(POMObject::restorePomDefinition("Form", &def).ok());
    POMDate lmd;
    ASSERT_TRUE(lmd.pomDeclare(def, "last_mod_date").ok());
    // Binds the attribute to f, not to a value. Each later getValue() reads f's current date, so
    // one lmd serves for all three readings.
    lmd.pomInstance(f);
    date_s first = lmd.getValue();
    EXPECT_FALSE(Form::importFlag());
    // The clock moves before the save, so an equal date shows that the flag held it back and not
    // that both saves fell in the same moment.
    pt::advance_clock(5);
    Form::setImportFlag(true);
    ASSERT_TRUE(f->name("imported"));
    ASSERT_TRUE(f->save().ok());
    Form::setImportFlag(false);
    ASSERT_TRUE(f->refresh(0, 0).ok());
    EXPECT_STREQ("imported", f->name());
    EXPECT_EQ(0, cmp(first, lmd.getValue()));
    // The same advance with the flag off must now show: cmp gives 1 because the new date is later
    // than first.
    pt::advance_clock(5);
    ASSERT_TRUE(f->refresh(1, 0).ok());
    ASSERT_TRUE(f->save().ok());
    EXPECT_EQ(1, cmp(lmd.getValue(), first));
    // Only the two setImportFlag calls are logged. Reading the flag with importFlag() adds no
    // line.
    EXPECT_EQ(std::vector<std::string>({"import flag on", "import flag off"}), pt::call_log("form"));
}

TEST_F(FormsTest, ACompletedCopyHasDataOfItsOwnAndIsSaved) {
    Widget* data = made("payload");
    ASSERT_TRUE(data->save().ok());
    Form* source = nullptr;
    ASSERT_TRUE(Form::create("sheet", &source).ok());
    ASSERT_TRUE(source->setDataFile(data->tag()).ok());
    ASSERT_TRUE(source->save().ok());
    // Both counts are taken after the source and its data are saved, so every later difference
    // comes from copying.
    const size_t widgets = rows("SELECT * FROM Widget");
    const size_t forms = rows("SELECT * FROM Form");

    // A fault inside the completion leaves neither a data copy nor the form.
    for (const char* call : {"copy", "save", "unlock", "Form::completeCopy"}) {
        WorkspaceObject* made = source->copy("copy");
        ASSERT_NE(nullptr, made);
        Form* copy = dynamic_cast<Form*>(made);
        ASSERT_NE(nullptr, copy) << "the copy of a form is a form";
        // Until completion the copy shares the source's data tag. completeCopy() is the step that
        // replaces it with the tag of a new Widget.
        EXPECT_EQ(data->tag(), copy->dataFile());
        pt::inject(call, 1, pt::Fail::Code, 515001);
        EXPECT_FALSE(copy->completeCopy().ok()) << call;
        pt::clear_faults();
        EXPECT_EQ(widgets, rows("SELECT * FROM Widget")) << call;
        EXPECT_EQ(forms, rows("SELECT * FROM Form")) << call;
        EXPECT_NE(0, ERROR_store_ask_last_ifail()) << call;
        // Drops the unfinished copy, so the next round starts again from source with the same row
        // counts.
        copy->destroy();
    }

    WorkspaceObject* made = source->copy("copy");
    Form* copy = dynamic_cast<Form*>(made);
    ASSERT_NE(nullptr, copy);
    ASSERT_TRUE(copy->completeCopy().ok());
    EXPECT_FALSE(copy->isNew());
    ASSERT_NE(NULLTAG, copy->dataFile());
    EXPECT_NE(data->tag(), copy->dataFile());
    EXPECT_EQ(data->tag(), source->dataFile());
    EXPECT_EQ(widgets + 1, rows("SELECT * FROM Widget"));
    EXPECT_EQ(1u, rows("SELECT * FROM Widget WHERE label = ? AND puid = ?", {"payload", uid(copy->dataFile())}));
    // The data copy is given back; the form copy's lock is the caller's.
    logical modifiable = 0;
    tag_t own = copy->dataFile();
    ASSERT_EQ(0, POM_modifiable(own, &modifiable));
    EXPECT_FALSE(modifiable);
    ASSERT_EQ(0, POM_modifiable(copy->tag(), &modifiable));
    EXPECT_TRUE(modifiable);

    // A form without data is only saved.
    Form* bare = nullptr;
    ASSERT_TRUE(Form::create("bare", &bare).ok());
    ASSERT_TRUE(bare->save().ok());
    Form* bareCopy = dynamic_cast<Form*>(bare->copy(nullptr));
    ASSERT_NE(nullptr, bareCopy);
    ASSERT_TRUE(bareCopy->completeCopy().ok());
    EXPECT_EQ(NULLTAG, bareCopy->dataFile());
    EXPECT_EQ(widgets + 1, rows("SELECT * FROM Widget"));
    // The three extra rows are the completed copy, bare and bareCopy. The Widget count stays at
    // one more, since bare had no data to duplicate.
    EXPECT_EQ(forms + 3, rows("SELECT * FROM Form"));
}
