#include "ae/namedrevisionanchor.h"

#include "frame/class_startup.h"

#include <cstring>

POMClass* NamedRevisionAnchor::pomClassDefinition = nullptr;

NamedRevisionAnchor::NamedRevisionAnchor() { NamedRevisionAnchor::bindPomDefinition(); }

NamedRevisionAnchor::~NamedRevisionAnchor() = default;

POMObject* NamedRevisionAnchor::constructor() { return new NamedRevisionAnchor; }

int NamedRevisionAnchor::initializeClass() {
    return ae::startClass("NamedRevisionAnchor", NamedRevisionAnchor::constructor, &pomClassDefinition);
}

const char* NamedRevisionAnchor::className() const { return "NamedRevisionAnchor"; }

int NamedRevisionAnchor::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "NamedRevisionAnchor") == 0) return 1;
    return RevisionAnchor::areYouA(cls);
}

int NamedRevisionAnchor::areYouA(const int* classIdentifier) const { return RevisionAnchor::areYouA(classIdentifier); }

const char* NamedRevisionAnchor::name() const { return object_name.getValue(); }

status_t NamedRevisionAnchor::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&object_name, "object_name"}};
    return ae::bindHolders(this, pomClassDefinition, bindings, true);
}
