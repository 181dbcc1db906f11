// Helpers shared by the object services that the stand-in adds to every
// database: class lookup, holder binding and uid texts.

#include "internal/platform_objects.h"

#include "persistence/internal.h"
#include "platform/error_store.h"

namespace pom = pom_internal;

namespace platform_internal {

POMClass* saved_class(const char* cls) {
    pom::ClassData* c = pom::find_class(cls);
    return c && c->saved ? pom::face_of(c) : nullptr;
}

void bind_holder(POMAttribute& holder, const char* cls, const char* attr, POMObject* obj) {
    if (POMClass* def = saved_class(cls)) {
        ErrorStoreProtectMark mark;
        holder.pomDeclare(def, attr);
    }
    holder.pomInstance(obj);
}

int last_code_or_internal() {
    int rc = ERROR_store_ask_last_ifail();
    return rc ? rc : POM_internal_error;
}

std::string uid_text(tag_t t) {
    pom::Entry* e = pom::entry_of(t);
    return e ? std::to_string(e->puid) : std::string();
}

}  // namespace platform_internal
