// FORM_create: a form of a form type that the caller saves, and the form
// types it refuses with nothing left behind.

#include "persistence_fixture.h"
#include "platform/form_calls.h"
#include "platform/forms.h"
#include "platform/wsom.h"

namespace {

// Runs FORM_create against the fixture's database and judges it by what can be found afterwards.
// The helper searches by name alone and frees the found array itself, so only the count leaves it.
// The refusal and failure tests use that count to show that no form remains, while the first test
// follows one form from unsaved through save, unload and reload.
int formsNamed(const char* name) {
    WSO_search_criteria_t c;
    WSOM_clear_search_criteria(&c);
    std::snprintf(c.name, sizeof c.name, "%s", name);
    int count = 0;
    tag_t* found = nullptr;
    EXPECT_EQ(0, WSOM_search(&c, &count, &found));
    SM_free(found);
    return count;
}

}  // namespace

class FormCalls : public PersistenceTest {};

TEST_F(FormCalls, AFormOfTheFormTypeIsMadeUnsavedAndKeepsWhatItWasGivenOnceSaved) {
    tag_t t = NULLTAG;
    ASSERT_EQ(0, FORM_create("KXPART-ATTR", "This is a form for KXPART", "KX Part Attributes", &t));
    ASSERT_NE(NULLTAG, t);
    Form* f = nullptr;
    ASSERT_TRUE(Tag(t).object<Form>(Form::pomClassName(), &f).ok());
    EXPECT_TRUE(f->isNew());
    ASSERT_EQ(0, AOM_save(t));
    ASSERT_EQ(0, AOM_refresh(t, 0));
    // Unloading makes the next lookup build the form from its stored row, so the strings compared
    // below come from the database. f is fetched again and not reused.
    ASSERT_TRUE(Tag(t).unload().ok());
    ASSERT_TRUE(Tag(t).object<Form>(Form::pomClassName(), &f).ok());
    EXPECT_FALSE(f->isNew());
    EXPECT_STREQ("KXPART-ATTR", f->name());
    EXPECT_STREQ("This is a form for KXPART", f->description());
    EXPECT_STREQ("KX Part Attributes", f->type());
    EXPECT_FALSE(f->isLocked());
}

TEST_F(FormCalls, RefusedArgumentsMakeNoForm) {
    const std::string longType(33, 't');
    struct Case {
        const char* formType;
        bool output;
        int code;
    } cases[] = {{nullptr, true, 39021},        {"", true, 39021}, {longType.c_str(), true, 39021},
                 {"KX Part Attributes", false, 515420}};
    for (const Case& c : cases) {
        ERROR_store_clear();
        // Starting from 77 makes the later NULLTAG check meaningful: the refusal itself must have
        // cleared the output.
        tag_t t = 77;
        EXPECT_EQ(c.code, FORM_create("refused", nullptr, c.formType, c.output ? &t : nullptr)) << c.code;
        EXPECT_EQ(c.code, ERROR_store_ask_last_ifail());
        if (c.output) {
            EXPECT_EQ(NULLTAG, t);
        }
    }
    // A form type of exactly 32 bytes is taken.
    tag_t t = NULLTAG;
    EXPECT_EQ(0, FORM_create("taken", nullptr, std::string(32, 't').c_str(), &t));
    EXPECT_EQ(0, formsNamed("refused"));
    EXPECT_EQ(1, formsNamed("taken"));
}

TEST_F(FormCalls, AFailedCreationLeavesNoForm) {
    for (const char* call : {"FORM_create", "Form::create", "WorkspaceObject::initialize"}) {
        // Each pass fails one level of the creation, from the outer call inwards. The fault is
        // cleared before formsNamed runs, so the search is not disturbed.
        pt::inject(call, 1, pt::Fail::Code, 515001);
        tag_t t = 77;
        EXPECT_NE(0, FORM_create("failed", nullptr, "KX Part Attributes", &t)) << call;
        EXPECT_EQ(NULLTAG, t) << call;
        pt::clear_faults();
        EXPECT_EQ(0, formsNamed("failed")) << call;
    }
}
