// Flat calls on workspace objects (WSOM_*) and on application objects
// (AOM_*): the name and revision number of an object, a search of workspace
// objects by type, name and owner, and load / refresh / save / delete by tag.
// Each returns 0 or a code that is also stored.
#pragma once

#include "platform/types.h"

// Room for an object name with its terminator ("object_name" holds 128 bytes).
#define WSO_name_size_c 128
#define WSO_type_size_c 32

// The criteria of WSOM_search. An empty text or NULLTAG does not restrict.
struct WSO_search_criteria_s {
    char object_type[WSO_type_size_c + 1];  // the object type ("object_type"), exact
    char name[WSO_name_size_c + 1];         // the object name, exact
    tag_t owner;                            // the owning user
    tag_t group;                            // the owning group
};
typedef struct WSO_search_criteria_s WSO_search_criteria_t;

extern "C" {

// The object name into `name` (at least WSO_name_size_c + 1 bytes; "" when
// unset). 0, or the code of the load (a null tag: 515401).
PLATFORM_API int WSOM_ask_name(tag_t object, char* name);
// The object's revision number ("revision_number"; 0 when unset). 0, or
// the code of the load (a null tag: 515401).
PLATFORM_API int WSOM_ask_revision(tag_t object, int* revision);
// Empties every criterion. 0; 515420 for null.
PLATFORM_API int WSOM_clear_search_criteria(WSO_search_criteria_t* criteria);
// The workspace objects (saved, and new in this session) that meet every
// criterion, ascending tag order: *count and an SM array the caller frees
// (null when none). 0, or the code.
PLATFORM_API int WSOM_search(const WSO_search_criteria_t* criteria, int* count, tag_t** found);

// Loads the object (no lock). 0 or the code.
PLATFORM_API int AOM_load(tag_t object);
// Re-reads the object; lock 1 takes a modify lock, 0 releases it. 0 or the code.
PLATFORM_API int AOM_refresh(tag_t object, int lock);
// Saves the object (the lock stays). 0 or the code.
PLATFORM_API int AOM_save(tag_t object);
// Deletes the object. 0 or the code.
PLATFORM_API int AOM_delete(tag_t object);

}  // extern "C"
