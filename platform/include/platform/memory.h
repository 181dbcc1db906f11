// The platform's memory manager. Every block handed out by SM_* (and the
// arrays of TagList::list, Enquiry::execute and the POM_* outputs) is freed
// with SM_free or MEM_free; both accept null. Blocks are counted, so tests can
// see leaks and double frees, and the N-th allocation can be made to fail.
#pragma once

#include "platform/types.h"
#include <cstddef>

extern "C" {

// A block of n bytes (n may be 0); null on failure, with 9304 stored.
PLATFORM_API void* SM_alloc(size_t n);
PLATFORM_API void* SM_calloc(size_t count, size_t size);
PLATFORM_API void* SM_realloc(void* p, size_t n);
// The persistent forms live as long as the caller keeps them; same rules.
PLATFORM_API void* SM_alloc_persistent(size_t n);
// Null on failure (1023 stored); the old block stays valid then.
PLATFORM_API void* SM_realloc_persistent(void* p, size_t n);
PLATFORM_API char* SM_string_copy(const char* s);
PLATFORM_API char* SM_string_copy_persistent(const char* s);
PLATFORM_API char* SM_sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
PLATFORM_API void SM_free(void* p);
PLATFORM_API void MEM_free(void* p);

}  // extern "C"
