#include "ae/revisionanchor.h"

#include "frame/class_startup.h"

#include <cstring>

POMClass* RevisionAnchor::pomClassDefinition = nullptr;

RevisionAnchor::RevisionAnchor() { RevisionAnchor::bindPomDefinition(); }

RevisionAnchor::~RevisionAnchor() = default;

POMObject* RevisionAnchor::constructor() { return new RevisionAnchor; }

int RevisionAnchor::initializeClass() {
    return ae::startClass("RevisionAnchor", RevisionAnchor::constructor, &pomClassDefinition);
}

const char* RevisionAnchor::className() const { return "RevisionAnchor"; }

int RevisionAnchor::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "RevisionAnchor") == 0) return 1;
    return POMAppObject::areYouA(cls);
}

int RevisionAnchor::areYouA(const int* classIdentifier) const { return POMAppObject::areYouA(classIdentifier); }

status_t RevisionAnchor::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&id, "id"},
                                          {&rev, "rev"},
                                          {&keep_limit, "keep_limit"},
                                          {&highest_rev, "highest_rev"},
                                          {&revisions, "revisions"}};
    // The inherited holders always bind to RevisionAnchor's own definition.
    return ae::bindHolders(this, RevisionAnchor::pomClassDefinition, bindings, true);
}
