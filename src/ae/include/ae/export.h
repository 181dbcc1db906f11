// Export macros of the library. The library is built with hidden visibility;
// what callers may use is marked here.
#pragma once

#define AE_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define AE_EXTERN_C extern "C"
#else
#define AE_EXTERN_C
#endif

// A flat toolkit function: plain name, exported.
#define AE_FLAT AE_EXTERN_C AE_API
