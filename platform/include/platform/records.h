// Records that name an object and that its deletion consults: export
// records (one per export of the object to another site), publication audit
// records, and image markups (notes drawn over an image dataset). Each is a
// saved object whose tag attribute names the object, so it counts among the
// object's referencers (POMObject::noOfReferencersIgnoringIXRs leaves export
// records out) and every process sees it.
//
// Injectable by name: "IxarExportRecord::find", "PublicationAuditRecord::find",
// "DMI__destroy_image_markup".
#pragma once

#include "platform/dates.h"
#include "platform/pom_object.h"

class PLATFORM_API IxarExportRecord : public POMObject {
public:
    IxarExportRecord();
    ~IxarExportRecord() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMObject::areYouA;
    static const char* pomClassName() { return "IxarExportRecord"; }

    // The export records of the object (saved, and new in this session),
    // ascending tag order, into `records` (cleared first). A null tag has
    // none. OK; NOT_OK with the code stored.
    static status_t find(tag_t object, TagList& records);
    tag_t exportedObject() const;
    tag_t targetSite() const;
    // The date of the last export of the object to the site (the null date
    // when unset). OK; NOT_OK when injected ("IxarExportRecord::askLastExportDate").
    status_t askLastExportDate(date_s& out) const;
    // Setters of a new or locked record (cache only: the caller saves).
    status_t setTargets(tag_t object, tag_t site);
    status_t setLastExportDate(date_s when);

private:
    POMTag object_, site_;
    POMDate date_;
};

class PLATFORM_API PublicationAuditRecord : public POMObject {
public:
    PublicationAuditRecord();
    ~PublicationAuditRecord() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMObject::areYouA;
    static const char* pomClassName() { return "PublicationAuditRecord"; }

    // The publication audit records of the object, as IxarExportRecord::find.
    static status_t find(tag_t object, TagList& records);
    tag_t publishedObject() const;

private:
    POMTag object_;
};

extern "C" {
// Destroys every image markup (class "ImageMarkup", `markup_of`) of the
// object, all or none (one markpoint). 0, or the code (stored): POM_null_tag
// for NULLTAG, the lookup's or a destroy's code.
PLATFORM_API int DMI__destroy_image_markup(tag_t object);
}
