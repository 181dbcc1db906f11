// RevisionAnchor: the persistent chain of versions of one dataset, with its
// keep limit, the highest revision handed out and the dataset identifier and
// revision. Version 0 (the dataset users see) is element 0 of `revisions`,
// the older versions follow oldest first.
//
// This header holds the class frame: construction, class identity, binding
// of the attribute holders and start-up.
#pragma once

#include "ae/export.h"
#include "platform/pom_object.h"

class AE_API RevisionAnchor : public POMAppObject {
public:
    ~RevisionAnchor() override;

    static POMObject* constructor();
    // The plain start-up: 0, the factory registration's code, or 26003.
    static int initializeClass();

    static const char* pomClassName() { return "RevisionAnchor"; }
    const char* className() const override;
    // True for "RevisionAnchor" (exact), else the answer of POMAppObject.
    int areYouA(const char* classNameText) const override;
    // The class has no identifier of its own: POMAppObject answers.
    int areYouA(const int* classIdentifier) const override;

    // Binds id, rev, keep_limit, highest_rev and revisions, in this order;
    // each holder is bound to the object even when its declaration failed.
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    static POMClass* pomClassDefinition;

protected:
    RevisionAnchor();

    POMInteger keep_limit;
    POMInteger highest_rev;
    POMTagList revisions;
    POMString id;
    POMString rev;
};
