// NamedRevisionAnchor: a revision chain found by name. It adds the persistent
// `object_name` to RevisionAnchor and inherits all of its operations.
//
// This header holds the class frame: construction, class identity, binding
// of the attribute holder and start-up.
#pragma once

#include "ae/revisionanchor.h"

class AE_API NamedRevisionAnchor : public RevisionAnchor {
public:
    ~NamedRevisionAnchor() override;

    static POMObject* constructor();
    // The plain start-up: 0, the factory registration's code, or 26003.
    static int initializeClass();

    static const char* pomClassName() { return "NamedRevisionAnchor"; }
    const char* className() const override;
    // True for "NamedRevisionAnchor" (exact), else RevisionAnchor's answer.
    int areYouA(const char* classNameText) const override;
    int areYouA(const int* classIdentifier) const override;
    // The anchor's name (object_name); null when unset.
    const char* name() const override;

    // Binds object_name alone to this class's definition (the inherited
    // holders are bound by RevisionAnchor's constructor).
    status_t bindPomDefinition() override;
    POMClass* pomDefinition() const override { return pomClassDefinition; }
    void pomDefinition(POMClass* def) override { pomClassDefinition = def; }

    static POMClass* pomClassDefinition;

protected:
    NamedRevisionAnchor();

    POMString object_name;
};
