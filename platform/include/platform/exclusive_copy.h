// A copy of a file into a new file that this call creates: the target name
// must be free, the file is created exclusively (a file or a symbolic link
// already at the name refuses the copy, and no link is followed), so a name
// chosen in a directory that others can write (a temporary directory) can
// never be turned into a write somewhere else.
#pragma once

#include "platform/files.h"

// A file, directory or link is at the target name already.
#define FILE_E_EXISTS 44021

extern "C" {

// Copies the bytes of `source` into a new regular file `target`, created
// exclusively with the permission bits 0600 (the caller widens them). A
// failed copy removes the file it created and never touches anything else.
// `mode` (2) is not used. Returns 0; a failure handle (FILE_E_EXISTS when
// something is at `target`, FILE_E_ABSENT when the source is missing,
// FILE_E_COPY, FILE_E_ARGUMENT). Injectable ("SS_copy_exclusive").
PLATFORM_API int SS_copy_exclusive(const char* source, const char* target, int mode);

}  // extern "C"
