// Sites: every database is a site with its own identity. The site objects
// (class "POM_imc") are rows like any object; the database's own site is
// created with the database and marked local. An object's owning site is its
// "owning_site" attribute (of "POM_object"): unset means this site. Objects
// made here are local; an object becomes foreign when it is moved to another
// site (POM_set_instance_location; the import between sites does it).
//
// Identity: a site id is a number from 1 to 8388607 (23 bits), drawn at
// random when the database is created (tests may fix it). Persistent
// identifiers (puid) carry the site id in their high bits: puid = site id *
// 2^40 + a counter of the site, so uids made at two sites never collide and
// an object keeps its uid when it moves. tag_t stays a 32-bit handle of the
// process.
#pragma once

#include "platform/pom_object.h"

// The site id of uids: puid >> 40.
enum { POM_SITE_UID_SHIFT = 40 };

class PLATFORM_API POMImc : public POMObject {
public:
    POMImc();
    ~POMImc() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using POMObject::areYouA;
    static const char* pomClassName() { return "POM_imc"; }

    // The local site of the open database; null when none is open.
    static POMImc* local();
    static tag_t localTag();
    int siteId() const;
    const char* siteName() const;
    bool isLocalSite() const;

private:
    POMInteger siteId_;
    POMString siteName_;
    POMLogical localSite_;
};

extern "C" {

// Moves the object to the site (a "POM_imc" object; NULLTAG or the local
// site make it local again). Written at once for a saved object (the
// object's row and its back pointer), in the cache for a new one; a
// markpoint rollback undoes it. 0; POM_not_a_site (stored) when the tag is
// not a site; the code of the object lookup.
PLATFORM_API int POM_set_instance_location(tag_t object, tag_t site);
// The site that owns the object (the local site's tag when unset).
PLATFORM_API int POM_ask_instance_location(tag_t object, tag_t* site);
// The local site and its id.
PLATFORM_API int POM_ask_local_site(tag_t* site, int* siteId);
// Makes (and saves) a site object for another site, or finds the one with
// that id. POM_invalid_argument for an id outside 1..8388607 or this site's id.
PLATFORM_API int POM_create_site(const char* name, int siteId, tag_t* site);

}  // extern "C"
