// Records that deletion consults: export records, publication audit records
// and image markups, found by the object they name and destroyed.

#include "persistence_fixture.h"
#include "platform/records.h"
#include "platform/sites.h"

// Each test starts from two saved widgets and the local site. Records are made mainly for object_,
// with a few for other_, so that a search or a destroy reaching too far would show. The tests then
// find records by object, load them by tag to check what they name, and destroy them.
class RecordsTest : public PersistenceTest {
protected:
    void SetUp() override {
        // The base set-up runs first, since the widgets are made on top of it.
        PersistenceTest::SetUp();
        Widget* w = made("image");
        ASSERT_TRUE(w->save().ok());
        object_ = w->tag();
        Widget* o = made("other");
        ASSERT_TRUE(o->save().ok());
        other_ = o->tag();
        int id = 0;
        ASSERT_EQ(0, POM_ask_local_site(&site_, &id));
    }
    tag_t object_ = NULLTAG, other_ = NULLTAG, site_ = NULLTAG;
};

TEST_F(RecordsTest, RecordsAreFoundByTheirObjectAndDestroyed) {
    tag_t x1 = pt::make_export_record(object_, site_);
    tag_t x2 = pt::make_export_record(object_, site_);
    // This record names the other object, so the search below must return exactly x1 and x2.
    pt::make_export_record(other_, site_);
    tag_t p1 = pt::make_publication_record(object_);
    TagList l;
    ASSERT_TRUE(IxarExportRecord::find(object_, l).ok());
    EXPECT_EQ((std::vector<tag_t>{x1, x2}), l.tags());
    IxarExportRecord* x = nullptr;
    ASSERT_TRUE(Tag(x1).object<IxarExportRecord>(&x).ok());
    EXPECT_EQ(object_, x->exportedObject());
    EXPECT_EQ(site_, x->targetSite());
    ASSERT_TRUE(PublicationAuditRecord::find(object_, l).ok());
    EXPECT_EQ(std::vector<tag_t>{p1}, l.tags());
    PublicationAuditRecord* p = nullptr;
    ASSERT_TRUE(Tag(p1).object<PublicationAuditRecord>(&p).ok());
    EXPECT_EQ(object_, p->publishedObject());
    ASSERT_TRUE(x->destroy().ok());
    // The list still holds p1 from the search before; afterwards it holds x2 alone, so a search
    // replaces the contents instead of adding to them.
    ASSERT_TRUE(IxarExportRecord::find(object_, l).ok());
    EXPECT_EQ(std::vector<tag_t>{x2}, l.tags());
    // A null object is no error for a search, just an empty result, whereas destroying markups by
    // a null tag is refused.
    ASSERT_TRUE(PublicationAuditRecord::find(NULLTAG, l).ok());
    EXPECT_EQ(0, l.size());
    pt::inject("IxarExportRecord::find", 1, pt::Fail::Code, 4711);
    EXPECT_FALSE(IxarExportRecord::find(object_, l).ok());
    EXPECT_EQ(4711, ERROR_store_ask_last_ifail());
}

TEST_F(RecordsTest, ImageMarkupsGoAllOrNone) {
    tag_t m1 = pt::make_image_markup(object_, "circle");
    tag_t m2 = pt::make_image_markup(object_, "arrow");
    tag_t kept = pt::make_image_markup(other_, "note");
    ASSERT_NE(NULLTAG, m2);
    // The second destroy fails: the first markup comes back.
    pt::inject("POM_commit", 1, pt::Fail::Code);
    EXPECT_NE(0, DMI__destroy_image_markup(object_));
    // Tag::isValid answers 0 for a tag that is still good, so both markups survived the failed
    // call.
    EXPECT_EQ(0, Tag::isValid(m1, nullptr));
    EXPECT_EQ(0, Tag::isValid(m2, nullptr));
    // Removes the commit fault so that the repeated call can go through.
    pt::clear_faults();
    EXPECT_EQ(0, DMI__destroy_image_markup(object_));
    EXPECT_NE(0, Tag::isValid(m1, nullptr));
    EXPECT_NE(0, Tag::isValid(m2, nullptr));
    EXPECT_EQ(0, Tag::isValid(kept, nullptr));
    EXPECT_EQ(0, DMI__destroy_image_markup(object_));  // none left: nothing to do
    EXPECT_EQ(POM_null_tag, DMI__destroy_image_markup(NULLTAG));
    // Without its markups the image has no referencers left.
    EXPECT_EQ(0, Tag(object_).destroy());
}
