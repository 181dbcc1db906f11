// FORM_create: a form of a form type, made through Form::create.
#include "platform/form_calls.h"

#include "internal/core.h"
#include "internal/platform_objects.h"
#include "platform/error_store.h"
#include "platform/forms.h"
#include "platform/pom_codes.h"
#include "platform/types_service.h"

#include <cstring>

namespace pi = platform_internal;

extern "C" {

// Makes a form through Form::create, then sets its type and, when one is given, its description.
// The caller's tag starts as NULLTAG and is filled only after these steps succeed. A form that
// cannot be completed is destroyed again.
int FORM_create(const char* name, const char* description, const char* formType, tag_t* form) {
    if (form) *form = NULLTAG;
    if (int rc = pi::fault_rc("FORM_create")) return rc;
    if (!form) {
        ERROR_store(3, POM_invalid_argument);
        return POM_invalid_argument;
    }
    // A type name of exactly IXARTYPE_name_size bytes still passes.
    if (!formType || !*formType || std::strlen(formType) > IXARTYPE_name_size) {
        ERROR_store(3, IXARTYPE_invalid_name, formType ? formType : "");
        return IXARTYPE_invalid_name;
    }
    Form* f = nullptr;
    if (!Form::create(name, &f).ok()) return pi::last_code_or_internal();
    bool ok = f->objectType().assign(formType).ok();
    if (ok && description) ok = f->setDescription(String(description)).ok();
    if (!ok) {
        // Taken before destroy(), which may change the last stored code.
        int rc = pi::last_code_or_internal();
        f->destroy();
        return rc;
    }
    *form = f->tag();
    return 0;
}

}  // extern "C"
