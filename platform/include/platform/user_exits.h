// User exits: the calls a site can replace to choose identifiers and names.
// The stand-in answers them deterministically; the test controls script the
// dataset-name exits (a code, and no name, an empty name or a name).
//
// Every name handed out is an SM copy that the caller frees (SM_free or
// MEM_free: they share one allocator). Calls are failure-injectable by their
// names ("USER_create_id_counter", "USER_new_file_name", "USER_rev_file_name",
// "USER_new_dataset_name", "USER_copied_dataset_name").
//
// Codes (severity 3, stored):
//   48001 a next-id object of that name exists already
//   48002 a null or empty counter name, or one longer than the attribute allows
#pragma once

#include "platform/types.h"

#define USER_id_counter_exists 48001
#define USER_invalid_counter_name 48002

extern "C" {

// Creates the next-id object (class "IxarNextId") `name` and saves it at once
// (inside a caller's markpoint its rollback takes it away again). A next-id
// object of that name, saved or new in this session, refuses the call.
// 0; 48001 or 48002 (stored, with the name); the persistence layer's code.
PLATFORM_API int USER_create_id_counter(const char* name);

// The file name for a new file of reference `refName` of the object `name`
// with extension `ext`: "name_refName.ext" ("name_refName" for a null or
// empty ext; a null part counts as empty). "/" and "\" in the parts become
// "_", so the name never names another directory. The flag is recorded on
// the "user_exit" call log with the result. An SM copy the caller frees;
// null when out of memory or injected.
PLATFORM_API char* USER_new_file_name(const char* name, const char* refName, const char* ext, int flag);

// A new name for a copy of the file `oldName`: "_r1" inserted before the
// extension (the last "." that is not the first character), or an existing
// trailing "_rN" there counted on to "_r(N+1)": "a.txt" -> "a_r1.txt",
// "a_r1.txt" -> "a_r2.txt", "README" -> "README_r1". An SM copy the caller
// frees; null for a null name or when injected.
PLATFORM_API char* USER_rev_file_name(const char* oldName);

// The name for a new dataset (of the type `type`), or for a copy of the
// dataset `dataset`. The answers are scripted by the test controls: a code
// (0 by default) and a name: none (the default: *name null), empty, or a text
// (an SM copy the caller frees); *modifiable receives the scripted flag
// (false by default). The arguments are recorded on the "user_exit" call
// log. A non-zero scripted code is returned (and stored) with *name null.
PLATFORM_API int USER_new_dataset_name(tag_t owner, tag_t type, tag_t relation, const char* base, char** name,
                                       logical* modifiable);
PLATFORM_API int USER_copied_dataset_name(tag_t owner, tag_t dataset, tag_t relation, const char* base, char** name,
                                          logical* modifiable);

}  // extern "C"
