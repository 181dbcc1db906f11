// Test controls of projects, deletion records and the runtime query index.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace pt {

// ---- projects ----
// A saved "Project" with that id (and name); its tag, NULLTAG on failure.
tag_t make_project(const char* id);
// Makes `object` a member of `project` (a saved project-object relation);
// the relation's tag, NULLTAG on failure.
tag_t assign_to_project(tag_t project, tag_t object);

// ---- records that name an object ----
// A saved export record of `object` to `site`; its tag.
tag_t make_export_record(tag_t object, tag_t site);
// A saved publication audit record of `object`; its tag.
tag_t make_publication_record(tag_t object);
// A saved image markup of `object`; its tag.
tag_t make_image_markup(tag_t object, const char* text = "");

// ---- the runtime query index ----
struct QueryIndexCall {
    std::string call;  // "QRY_index_rt_object", "QRY_index_rt_validate_delete", "QRY_index_rt_delete"
    tag_t tag;         // NULLTAG for QRY_index_rt_delete
    std::string key;   // the key handed out or given ("" when none)
    int result;
};
// Records the index calls from now on, the first `limit` of them (off at
// start and after a reset; turning it on empties the record).
void record_query_index(bool on, size_t limit = 1000);
std::vector<QueryIndexCall> query_index_calls();
// The index as it stands: true with the name and type indexed for the object.
bool query_index_holds(tag_t object, std::string* name = nullptr, std::string* type = nullptr);
size_t query_index_size();

}  // namespace pt
