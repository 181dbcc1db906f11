// SQL-level access of the persistence layer: a persistent identifier as text
// and back. An identifier is the object's puid in decimal, the key of its row
// in every class table (column "puid").
#pragma once

#include "platform/types.h"

// Longest identifier text, with its terminating NUL.
#define EIM_UID_BUFFER_SIZE 32

// Writes the identifier of `tag` into `buffer` (EIM_UID_BUFFER_SIZE bytes):
// "0" for NULLTAG. An unknown tag stores and returns POM_invalid_tag with the
// buffer emptied.
PLATFORM_API int EIM_uid_of_tag(tag_t tag, char* buffer);
// The tag of an identifier text; NULLTAG (and 0) when the text names no saved
// object's row.
PLATFORM_API int EIM_tag_of_uid(const char* uid, tag_t* tag);
