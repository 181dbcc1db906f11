// The runtime query index: the process's index of workspace objects by
// their uid text, holding each indexed object's name and type as they were
// when it was (re)indexed. Saving an object re-indexes it; deleting one
// takes the key first (validate-delete) and removes it afterwards. The index
// lives in the process; markpoint rollbacks undo its changes. Tests can
// record every call (platform/testing).
#pragma once

#include "platform/types.h"

#define QRY_invalid_key 515501  // a null or empty key

extern "C" {
// (Re)indexes the object with its current object name and type. 0, or the
// code (stored) for a null, unknown or deleted tag. Injectable.
PLATFORM_API int QRY_index_rt_object(tag_t object);
// The key under which the object is (or would be) indexed, for a later
// QRY_index_rt_delete: an SM copy of its uid text the caller frees. Changes
// nothing. 0, or the code (stored; *key null). Injectable.
PLATFORM_API int QRY_index_rt_validate_delete(tag_t object, char** key);
// Removes the entry of the key; a key not in the index is 0. QRY_invalid_key
// (stored) for a null or empty key. Injectable.
PLATFORM_API int QRY_index_rt_delete(const char* key);
}
