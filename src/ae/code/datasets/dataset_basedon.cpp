// Based-on relations between chains: a dataset saved as a new one ties the
// new chain's anchor (primary) to the source chain's anchor (secondary) by a
// relation of type "IXAR_based_on". The queries of the platform answer with
// version 0 of the chain at the other end.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/memory.h"
#include "platform/pom_schema.h"
#include "platform/relations.h"
#include "platform/types_service.h"
#include "frame/database_bound.h"

#include <memory>

namespace {

// The session-scoped query for this session's unsaved based-on relations of
// one anchor; built once per open database and kept. The comparison value is
// read at every run.
POM_enquiry_t unsavedBasedOnQuery = 0;
tag_t unsavedBasedOnAnchor = NULLTAG;
tag_t basedOnTypeTag = NULLTAG;
bool basedOnTypeTaken = false;
ae::DatabaseBound basedOnQueryBound;

int stored(int rc) {
    ERROR_store_initial_error(3, rc);
    return rc;
}

// The based-on relation type; a missing type stores 27029 (both as the
// relation queries need it).
status_t basedOnTypeOrFail(IxarType*& type) {
    type = nullptr;
    if (IxarType::find("IXAR_based_on", type) != status_t::OK) return status_t::NOT_OK;
    if (!type) {
        ERROR_store_initial_error(3, 27029);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Version 0 of the chain of `anchorTag` when it has a latest version: *out
// its tag, else left as it was. NOT_OK when a step fails.
status_t version0OfChain(tag_t anchorTag, tag_t* out, bool* found) {
    *found = false;
    RevisionAnchor* a = nullptr;
    if (Tag(anchorTag).object(&a) != status_t::OK || !a) return status_t::NOT_OK;
    if (a->latestTag() == NULLTAG) return status_t::OK;
    POMObject* latest = a->latestObject();
    if (!latest || !latest->areYouA("Dataset")) return status_t::NOT_OK;
    Dataset* v0 = static_cast<Dataset*>(latest)->version0();
    if (!v0) return status_t::NOT_OK;
    *out = v0->tag();
    *found = true;
    return status_t::OK;
}

}  // namespace

// The chain's anchor tag as the dataset knows it. A listing with NULLTAG
// would match relations of every chain, so a dataset that has none yet is
// taken from its stored anchor; without one it has no relations.
tag_t Dataset::basedOnAnchorTag() const {
    if (anchorCache.tag() == NULLTAG) anchorCache = rev_chain_anchor.getValue();
    return anchorCache.tag();
}

status_t Dataset::createBasedOnReln(const Tag& derived) {
    Dataset* copy = nullptr;
    if (derived.object(&copy) != status_t::OK || !copy) return status_t::NOT_OK;
    RevisionAnchor* derivedAnchor = copy->anchor();
    RevisionAnchor* sourceAnchor = anchor();
    if (!derivedAnchor || !sourceAnchor) return status_t::NOT_OK;
    // Owned here until it joins the cache: a relation that was not created
    // (also when the creation throws) is deleted.
    std::unique_ptr<IxarRelation> relation(new IxarRelation);
    if (!relation) {
        ERROR_store(3, 9304);
        return status_t::NOT_OK;
    }
    struct GiveToCache {
        std::unique_ptr<IxarRelation>& r;
        ~GiveToCache() {
            if (r && r->tag() != NULLTAG) r.release();
        }
    } handOver{relation};
    status_t s = createBasedOnReln(Tag(derivedAnchor->tag()), Tag(sourceAnchor->tag()), *relation);
    return s == status_t::OK ? status_t::OK : status_t::NOT_OK;
}

status_t Dataset::createBasedOnReln(const Tag& primary, const Tag& secondary, IxarRelation& relation) {
    return WorkspaceObject::createBasedOnReln(primary, secondary, relation);
}

status_t Dataset::hackyUnsavedBasedOnQuery(IxarRelation*& relation) const {
    relation = nullptr;
    RevisionAnchor* a = anchor();
    if (!a) return status_t::NOT_OK;
    unsavedBasedOnAnchor = a->tag();
    if (!basedOnQueryBound.current()) {
        // The platform dropped the query and the type's tag with the database.
        unsavedBasedOnQuery = 0;
        basedOnTypeTag = NULLTAG;
        basedOnTypeTaken = false;
    }
    if (!unsavedBasedOnQuery) {
        int classId = 0, primaryAttr = 0, typeAttr = 0;
        if (int rc = POM_class_id_of_class("IxarRelation", &classId)) return stored(rc), status_t::NOT_OK;
        if (int rc = POM_attr_id_of_attr("primary_object", "IxarRelation", &primaryAttr))
            return stored(rc), status_t::NOT_OK;
        if (int rc = POM_attr_id_of_attr("relation_type", "IxarRelation", &typeAttr))
            return stored(rc), status_t::NOT_OK;
        POM_enquiry_t parts[2] = {0, 0};
        if (int rc = POM_create_old_enquiry_on_tag(classId, primaryAttr, POM_enquiry_equal, &unsavedBasedOnAnchor,
                                                   &parts[0]))
            return stored(rc), status_t::NOT_OK;
        if (!basedOnTypeTaken) {
            IxarType* type = nullptr;
            if (IxarType::find("IXAR_based_on", type) != status_t::OK) {
                POM_old_delete_enquiries(1, parts);
                return status_t::NOT_OK;
            }
            // Without the relation type there can be no based-on relation.
            if (!type) {
                POM_old_delete_enquiries(1, parts);
                return status_t::OK;
            }
            basedOnTypeTag = type->tag();
            basedOnTypeTaken = true;
        }
        if (int rc = POM_create_old_enquiry_on_tag(classId, typeAttr, POM_enquiry_equal, &basedOnTypeTag, &parts[1])) {
            POM_old_delete_enquiries(1, parts);
            return stored(rc), status_t::NOT_OK;
        }
        UNDO_save_bytes(&unsavedBasedOnQuery, static_cast<int>(sizeof unsavedBasedOnQuery));
        POM_enquiry_t combined = 0;
        int rc = POM_old_combine_enquiries(parts[0], POM_enquiry_and, parts[1], &combined);
        POM_old_delete_enquiries(2, parts);
        if (rc) return stored(rc), status_t::NOT_OK;
        POM_session_t session = 0;
        if ((rc = POM_ask_session(&session)) || (rc = POM_scope_enquiry(combined, session))) {
            POM_old_delete_enquiries(1, &combined);
            return stored(rc), status_t::NOT_OK;
        }
        unsavedBasedOnQuery = combined;
    }
    int n = 0;
    tag_t* hits = nullptr;
    if (int rc = POM_old_execute_enquiry(unsavedBasedOnQuery, &n, &hits)) return stored(rc), status_t::NOT_OK;
    if (n > 1) {
        ERROR_store_initial_error(3, 9157, "unsaved rev anchor is based on more than one object");
        SM_free(hits);
        return status_t::NOT_OK;
    }
    status_t s = status_t::OK;
    if (n == 1) s = Tag(hits[0]).object(&relation);
    SM_free(hits);
    return s;
}

status_t Dataset::askBasedOn(Tag& basedOn) const {
    basedOn = NULLTAG;
    const tag_t chain = basedOnAnchorTag();
    if (chain == NULLTAG) return status_t::OK;
    IxarType* type = nullptr;
    if (basedOnTypeOrFail(type) != status_t::OK) return status_t::NOT_OK;
    TagList relations;
    if (IxarRelation::listPrimaryRelations(chain, type->tag(), relations) != status_t::OK)
        return status_t::NOT_OK;
    if (relations.size() > 1) {
        ERROR_store_initial_error(3, 9157, "dataset should only be based on one object");
        return status_t::NOT_OK;
    }
    if (relations.size() == 0) return status_t::OK;
    IxarRelation* relation = nullptr;
    if (Tag(relations[0]).object(&relation) != status_t::OK) return status_t::NOT_OK;
    tag_t source = NULLTAG;
    if (relation->askSecondary(&source) != 0) return status_t::NOT_OK;
    tag_t v0 = NULLTAG;
    bool found = false;
    if (version0OfChain(source, &v0, &found) != status_t::OK) return status_t::NOT_OK;
    if (found) basedOn = v0;
    return status_t::OK;
}

status_t Dataset::listDerivedWsos(TagList& derived) const {
    derived.clear();
    const tag_t chain = basedOnAnchorTag();
    if (chain == NULLTAG) return status_t::OK;
    IxarType* type = nullptr;
    if (basedOnTypeOrFail(type) != status_t::OK) return status_t::NOT_OK;
    TagList relations;
    if (IxarRelation::listSecondaryRelations(chain, type->tag(), relations) != status_t::OK)
        return status_t::NOT_OK;
    for (int i = 0; i < relations.size(); ++i) {
        IxarRelation* relation = nullptr;
        if (Tag(relations[i]).object(&relation) != status_t::OK) return status_t::NOT_OK;
        tag_t copyAnchor = NULLTAG;
        if (relation->askPrimary(&copyAnchor) != 0) return status_t::NOT_OK;
        tag_t v0 = NULLTAG;
        bool found = false;
        if (version0OfChain(copyAnchor, &v0, &found) != status_t::OK) return status_t::NOT_OK;
        // A chain without versions has no dataset to answer with: the list
        // holds datasets only.
        if (found) derived.add(v0);
    }
    return status_t::OK;
}

status_t Dataset::removeBasedOnReln() {
    const tag_t chain = basedOnAnchorTag();
    if (chain == NULLTAG) return status_t::OK;
    IxarType* type = nullptr;
    if (IxarType::find("IXAR_based_on", type) != status_t::OK) return status_t::NOT_OK;
    if (!type) return status_t::OK;
    TagList asSource, asCopy;
    if (IxarRelation::listSecondaryRelations(chain, type->tag(), asSource) != status_t::OK)
        return status_t::NOT_OK;
    if (IxarRelation::listPrimaryRelations(chain, type->tag(), asCopy) != status_t::OK)
        return status_t::NOT_OK;
    for (tag_t t : asCopy.tags()) asSource.add(t);
    if (asSource.size() > 0 && asSource.destroyInstances() != status_t::OK) return status_t::NOT_OK;
    return status_t::OK;
}
