// Taking another version's content: what version 0 does when it must equal
// the new latest version of its chain.
#include "ae/dataset.h"

#include "ae/revisionanchor.h"
#include "platform/memory.h"

#include <cstring>

// Makes this version equal to the source: the workspace texts and types, the tool and format
// attributes and the anchor tag are assigned first, then the named references are dropped and
// rebuilt one by one. destroyOperation runs it on version 0 once the latest version is gone.
// Nothing is rolled back on failure, so the object may then hold a mixture of old and new values
// and must not be saved.
status_t Dataset::copyFrom(const Dataset* source) {
    Dataset* src = const_cast<Dataset*>(source);
    if (!src) return status_t::NOT_OK;
    const char* text = src->WorkspaceObject::name();
    if (!WorkspaceObject::name(text ? text : "") && text) return status_t::NOT_OK;
    if (setDescription(String(src->description() ? src->description() : "")) != status_t::OK) return status_t::NOT_OK;
    if (objectType_.assign(src->objectType().getValue()) != status_t::OK) return status_t::NOT_OK;
    if (objectApplication_.assign(src->WorkspaceObject::application()) != status_t::OK) return status_t::NOT_OK;
    if (revisionNumber_.assign(src->revisionNumber_.getValue()) != status_t::OK) return status_t::NOT_OK;
    revisionLimit(src->revisionLimit());
    tool_used.assign(src->tool_used.getValue());
    dataset_type.assign(src->dataset_type.getValue());
    format_used.assign(src->format_used.getValue());
    user_class.assign(src->user_class.getValue());
    RevisionAnchor* a = src->anchor();
    if (!a) return status_t::NOT_OK;
    rev_chain_anchor.assign(a->tag());
    if (size() > 0) {
        ref_list.clear();
        ref_names.clear();
        ref_types.clear();
    }
    for (int i = 0; i < src->size(); ++i) {
        AENamedReference* ref = src->reference(i);
        if (!ref) continue;
        if (!ref->referenceName || ref->referencedObject == NULLTAG) {
            delete ref;
            return status_t::NOT_OK;
        }
        char refName[33];
        // strncpy writes no terminator when the name has 32 characters or more, so the last byte
        // is set by hand; a name of 40 characters is passed on as its first 32.
        std::strncpy(refName, ref->referenceName, 32);
        refName[32] = '\0';
        status_t added = addReference(refName, ref->referencedObject, ref->referenceType);
        delete ref;
        // A reference refused here would leave version 0 short of the
        // latest version's content.
        if (added != status_t::OK) return status_t::NOT_OK;
    }
    anchorCache = src->anchorCache;
    SM_free(idNameBuffer);
    idNameBuffer = nullptr;
    return status_t::OK;
}
