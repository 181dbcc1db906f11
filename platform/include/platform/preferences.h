// Preferences: named configuration values, each a list of texts (most hold
// one). One value store serves every search scope: the scope is kept, handed
// back and recorded with every read, but it does not change what a read
// finds. Texts handed out are copies from the memory manager (SM_*) that the
// caller frees with SM_free (or MEM_free); the store keeps its own.
//
// Logical values: "true", "yes", "on" and "1" (ASCII case ignored) are true,
// every other text is false.
#pragma once

#include "platform/types.h"

extern "C" {

// Value `index` (0 first) of the preference. 0 with *value the copy; 0 with
// *value null when the preference is not set or has no such index. Non-zero
// (the code is stored) only when the read itself fails (a null name or
// output: 1700), or when injected.
PLATFORM_API int PREF_ask_char_value(const char* name, int index, char** value);
// The same read, under its second name.
PLATFORM_API int PREF_ask(const char* name, int index, char** value);
// 0 with the number of values (0 when not set); non-zero as above.
PLATFORM_API int PREF_ask_value_count(const char* name, int* count);
// 0 with the logical value of value `index` (false when not set); non-zero as above.
PLATFORM_API int PREF_ask_logical_value(const char* name, int index, logical* value);
// The search scope in force (0 at start).
PLATFORM_API int PREF_ask_search_scope(int* scope);
PLATFORM_API int PREF_set_search_scope(int scope);

}  // extern "C"

class PLATFORM_API Preferences {
public:
    // Value `index` of the preference as an SM copy the caller frees; null
    // when it is not set or has no such index, with 1700 stored (text: the name).
    static const char* valueOf(const char* name, int index);
    // Value `index` read as a decimal int; 2147483647 when not set, has no
    // such index or is not a number (nothing stored).
    static int intValueOf(const char* name, int index);
    // The logical value of value 0; `defaultValue` when not set.
    static bool logicalValueOf(const char* name, bool defaultValue);
    // The search scope in force, and its setter.
    static int searchScope();
    static void setSearchScope(int scope);
};
