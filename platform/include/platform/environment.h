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

extern "C" {

// 0 and the value (cut to SS_GETENV_MAX characters) when the variable is set,
// also when empty; non-zero with the buffer emptied when unset or name is null.
PLATFORM_API int SS_getenv(const char* name, char* buffer);
// The same with the caller's buffer size (terminator included).
PLATFORM_API int SS_getenv_bounded(const char* name, char* buffer, size_t size);
// Sets a variable for this process; 0 or non-zero.
PLATFORM_API int SS_setenv(const char* name, const char* value);

}  // extern "C"
