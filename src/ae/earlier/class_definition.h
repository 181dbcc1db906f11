// One persistent class being defined in the schema "NURVANEV200", attribute
// by attribute, for the definers only the earlier build carries.
//
// The class is saved (its tables made, classDefined true from then on) only
// when the class and every attribute were defined and every reference
// target was found. Otherwise it stays under definition, nothing is
// reported, and the definer's next run completes it: definePOMClass hands
// back a class still under definition and each attribute already defined.
// A class saved without an attribute or with a reference to no class would
// stay that way, since a definer never changes a saved class.
#pragma once

#include "platform/pom_attributes.h"
#include "platform/pom_schema.h"

namespace ae_earlier {

// The property flags the definitions pass to the platform.
constexpr unsigned int kFlagsNone = 0;
constexpr unsigned int kFlagsDefault = 0x40;

class ClassDefinition {
public:
    // Starts the definition: definePOMClass with class flags 0.
    ClassDefinition(const char* name, const char* parent);

    void string(const char* attr, int maxLen, unsigned int flags = kFlagsDefault);
    void stringList(const char* attr, int maxLen, unsigned int flags = kFlagsDefault);
    void integer(const char* attr, unsigned int flags = kFlagsDefault);
    void date(const char* attr, unsigned int flags = kFlagsDefault);
    // definePOMLogical with the parameter 1, then the initial value new
    // instances start with.
    void logical(const char* attr, bool initial);
    // A typed reference (list) to the class named `target`, whose identifier
    // is looked up first.
    void typedRef(const char* attr, const char* target, unsigned int flags = kFlagsDefault);
    void typedRefList(const char* attr, const char* target, unsigned int flags = kFlagsDefault);
    // An untyped reference (list), target 0.
    void untypedRef(const char* attr, unsigned int flags = kFlagsDefault);
    void untypedRefList(const char* attr, unsigned int flags = kFlagsDefault);
    // A reference (list) of kind 2011, target 0.
    void externalRef(const char* attr, unsigned int flags = kFlagsDefault);
    void externalRefList(const char* attr, unsigned int flags = kFlagsDefault);

    // savePOMClass when every step so far succeeded.
    void save();

private:
    ClassDefinition(const ClassDefinition&) = delete;
    ClassDefinition& operator=(const ClassDefinition&) = delete;
    // Records whether a definition call handed back its attribute.
    void check(const POMAttribute* attr);
    // The target's class identifier, or 0 (and the definition marked
    // failed) when it cannot be found.
    int targetId(const char* target);

    POMClass* cls_;
    bool ok_;
};

}  // namespace ae_earlier
