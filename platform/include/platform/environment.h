// The process environment as the system services offer it.
//
// SS_getenv takes no buffer size, as its callers expect; the stand-in copies
// at most SS_GETENV_MAX characters plus the terminator, so a 256-byte buffer
// is never overrun whatever the environment holds. Callers with a smaller
// buffer use SS_getenv_bounded with their size.
#pragma once

#include "platform/types.h"
#include <cstddef>

#define SS_GETENV_MAX 255

// The code of SS_getenv's failure handle for a variable that is not set (or
// a null name or buffer).
#define SS_E_NO_VARIABLE 44009

extern "C" {

// 0 and the value (cut to SS_GETENV_MAX characters) when the variable is set,
// also when empty. Otherwise the buffer is emptied and the answer is a
// failure handle, as the other SS_* calls give, that the caller ends with
// EMH_destroy_error: for an unset variable (or a null argument) it names
// SS_E_NO_VARIABLE and nothing is stored on the error store, since an unset
// variable is no error; an injected failure stores its code as well.
PLATFORM_API int SS_getenv(const char* name, char* buffer);
// The same read with the caller's buffer size (terminator included), but
// answering plain codes, no handle: 1 when unset, a null argument or size 0;
// an injected failure's code (stored).
PLATFORM_API int SS_getenv_bounded(const char* name, char* buffer, size_t size);
// Sets a variable for this process; 0 or non-zero.
PLATFORM_API int SS_setenv(const char* name, const char* value);

}  // extern "C"
