// NamedRevisionAnchor: a revision chain found by name. It adds the persistent
// `object_name` to RevisionAnchor and inherits all of its operations; its
// initialisation gives it keep limit 8 and no dataset identifier or revision.
#pragma once

#include "ae/revisionanchor.h"

class Collection;

class AE_API NamedRevisionAnchor : public RevisionAnchor {
public:
    ~NamedRevisionAnchor() override;

    static POMObject* constructor();
    // The plain start-up: 0, the factory registration's code, or 26003.
    static int initializeClass();

    static const char* pomClassName() { return "NamedRevisionAnchor"; }
    const char* className() const override;
    // The anchor's name as a new SM copy on every call, which the caller
    // frees with SM_free; null when the name cannot be read.
    const char* name() const override;
    // Sets the name and answers a new SM copy of it (the caller frees it);
    // null with the code stored when the name cannot be assigned.
    const char* name(const char* newName) override;
    // True for "NamedRevisionAnchor" (exact), else RevisionAnchor's answer
    // (so also for "RevisionAnchor").
    int areYouA(const char* classNameText) const override;
    int areYouA(const int* classIdentifier) const override;
    status_t destroy() override;

    // Binds object_name alone to this class's definition (the inherited
    // holders are bound by RevisionAnchor's constructor).
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    // A new, registered, unsaved named anchor. NOT_OK as for
    // RevisionAnchor::createInstance.
    static status_t createInstance(const char* name, NamedRevisionAnchor** anchor);
    // Keep limit 8, highest_rev -1, no identifier or revision, then the name.
    status_t initialize(const char* name);

    // The saved named anchors of the name: 0 with *count and an SM array the
    // caller frees (0 and null when none); 9251 (not stored) when the query
    // cannot be made; the last stored code when it fails.
    static int find(const char* name, int* count, tag_t** anchors);
    // The same as a collection of loaded objects (capacity 32, not managed:
    // the caller deletes the collection, the objects stay in the cache);
    // null when the search fails, finds nothing or loads nothing.
    static Collection* find(const char* name);

    static POMClass* pomClassDefinition;

protected:
    NamedRevisionAnchor();

    POMString object_name;
};
