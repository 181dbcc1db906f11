// Flat calls on forms (FORM_*), over the Form class of platform/forms.h.
#pragma once

#include "platform/types.h"

extern "C" {

// A new, unsaved form named `name` with the description `description` (null:
// none) whose object type is the form type `formType`; the caller saves it
// (AOM_save) and releases it (AOM_refresh(form, 0)). The form type is kept as
// the form's object type; it need not name a type object. *form receives the
// tag (NULLTAG on failure). 0; POM_invalid_argument for a null output;
// 39021 (IXARTYPE_invalid_name, with the text) for a form type that is null,
// empty or longer than 32 bytes; the code of the creation. Nothing is left
// in the cache on failure. Injectable ("FORM_create").
PLATFORM_API int FORM_create(const char* name, const char* description, const char* formType, tag_t* form);

}  // extern "C"
