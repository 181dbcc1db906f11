// The text server: the texts of the user interface by key (labels, formats).
// The stand-in holds no texts of its own: the test controls set the keys a
// test needs, and every other key has no text.
#pragma once

#include "platform/types.h"

extern "C" {

// The text of `key` as an allocated copy that the caller frees with MEM_free
// (or SM_free); null when the key has no text, for a null key, or when
// injected ("IXAR_text"). Nothing is stored.
PLATFORM_API char* IXAR_text(const char* key);

}  // extern "C"
