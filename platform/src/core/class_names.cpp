#include "platform/class_names.h"

#include "internal/core.h"
#include "platform/memory.h"

extern "C" {

char* UIIL__pom_class_as_uil_string(const char* className) {
    if (!className) return nullptr;
    platform_internal::Fault f;
    if (platform_internal::fault_check("UIIL__pom_class_as_uil_string", NULLTAG, &f)) return nullptr;
    return SM_string_copy(className);
}

}  // extern "C"
