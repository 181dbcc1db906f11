// Relations between objects: an "IxarRelation" joins a primary and a
// secondary object under a relation type (an IxarType of class
// "IxarRelation"). A new database holds the relation types "IXAR_based_on",
// "IXAR_Rendering" and "IXAR_Drawing".
#pragma once

#include "platform/pom_object.h"

#define REL_no_relation_type 515460  // the relation type does not exist (text: its name)
#define REL_invalid_end 515461       // a null or unknown primary or secondary object (text: the tag)

class PLATFORM_API IxarRelation : public POMAppObject {
public:
    IxarRelation();
    ~IxarRelation() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMAppObject::areYouA;
    static const char* pomClassName() { return "IxarRelation"; }

    // Makes this object a new, unsaved relation (the caller saves). The
    // object then belongs to the cache. NOT_OK with the code stored:
    // REL_no_relation_type (the type is no IxarType), REL_invalid_end (an
    // end is NULLTAG or names no existing object).
    status_t create(tag_t primary, tag_t secondary, tag_t relationType);
    using POMAppObject::create;
    // The two ends and the type, as cached. 0, or POM_not_created (stored)
    // for a relation object never created. Injectable by name.
    int askPrimary(tag_t* primary) const;
    int askSecondary(tag_t* secondary) const;
    int askRelationType(tag_t* type) const;

    // The relations of a type (NULLTAG: any) with that primary or secondary
    // (NULLTAG: any), saved and new in this session, ascending tag order.
    static int findRelations(tag_t primary, tag_t secondary, tag_t relationType, TagList& out);
    // The same, under the name the callers use: 0 or the code (stored).
    static int listRelations(tag_t primary, tag_t secondary, tag_t relationType, TagList& out);
    // The relations of a type (NULLTAG: any type) whose primary (secondary)
    // object is the given one, as findRelations finds them. OK, or NOT_OK with
    // the code stored.
    static status_t listPrimaryRelations(tag_t primary, tag_t relationType, TagList& out);
    static status_t listSecondaryRelations(tag_t secondary, tag_t relationType, TagList& out);

private:
    POMTag primary_, secondary_, relationType_;
};

extern "C" {
// The relation type of that name; NULLTAG (0) when there is none.
PLATFORM_API int REL_find_relation_type(const char* name, tag_t* type);
}
