// The two start-up shapes of the library's persistent classes.
//
// The plain shape registers the class's factory with the object cache and
// restores its persistent definition once; its code stops the module's
// start-up. The shape with message registration (DatasetType and Dataset in
// the current build) treats "already registered" as success after clearing
// the error store, and reports failures itself instead of returning them.
#pragma once

#include "platform/messages.h"
#include "platform/pom_object.h"

#include <cstddef>

namespace ae {

// Plain start-up: 0, the registration's code, or 26003 when the definition
// cannot be restored. An already registered factory (26006) still restores a
// definition that is missing (a first restore that failed is retried), and
// otherwise answers 0 without restoring again.
int startClass(const char* cls, CXPOM::Factory factory, POMClass** definition);

// Registration for the shape with messages: 0 (26006 cleared from the error
// store), another registration code, or 26003 when the definition cannot be
// restored.
int registerClassClearingDuplicate(const char* cls, CXPOM::Factory factory, POMClass** definition);

// Registers a method, counting 36003 (already registered) as success after
// clearing the error store. 0 or the code.
int registerMethodOnce(const char* type, const char* message, METHOD_function_t handler);

}  // namespace ae

namespace ae {

// One attribute holder and the attribute it binds to.
struct HolderBinding {
    POMAttribute* holder;
    const char* attr;
};

// Binds each holder, in order, to its attribute in `definition` and to
// `object`. The first declaration that fails ends the binding with NOT_OK;
// with `instanceOnFailure` that holder is still bound to the object.
template <size_t N>
status_t bindHolders(POMObject* object, POMClass* definition, const HolderBinding (&bindings)[N],
                     bool instanceOnFailure = false) {
    for (const HolderBinding& b : bindings) {
        bool declared = b.holder->pomDeclare(definition, b.attr) == status_t::OK;
        if (declared || instanceOnFailure) b.holder->pomInstance(object);
        if (!declared) return status_t::NOT_OK;
    }
    return status_t::OK;
}

}  // namespace ae

