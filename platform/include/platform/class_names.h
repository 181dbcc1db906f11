// Display names of persistent classes, as the user interface shows them.
#pragma once

#include "platform/types.h"

extern "C" {

// The display name of a class in an SM copy the caller frees with SM_free;
// the stand-in's display name of a class is its name. Null for a null name
// (or when the copy cannot be had).
PLATFORM_API char* UIIL__pom_class_as_uil_string(const char* className);

}  // extern "C"
