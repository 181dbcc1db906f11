// The dataset-type toolkit: flat functions through which applications and
// scripts create, query and edit dataset types: their name, description,
// parent, tools, actions, reference declarations and subtypes. Each returns 0
// or a failure code (the code last stored on the error store unless said
// otherwise) and writes the platform's journal while journalling is on.
// Setters change the type in the object cache only: the caller saves it.
#pragma once

#include "ae/export.h"
#include "ae/module.h"
#include "platform/types.h"

// A new, unsaved dataset type with `tool` as its default tool and the
// description; *type is its tag only when both succeeded.
AE_FLAT int AE_create_datasettype(tag_t tool, const char* name, const char* description, tag_t* type);
AE_FLAT int AE_initialize_datasettype(tag_t type, tag_t tool, const char* name, const char* description);
// The parent type; a root type answers the null tag and 0.
AE_FLAT int AE_ask_datasettype_parent(tag_t type, tag_t* parent);
// The default tool; none is a failure (the last stored code).
AE_FLAT int AE_ask_datasettype_def_tool(tag_t type, tag_t* tool);
// Copies the type's name into `name` (33 bytes or more).
AE_FLAT int AE_ask_datasettype_name(tag_t type, char* name);
// Copies the description into `description` (241 bytes or more).
AE_FLAT int AE_ask_datasettype_desc(tag_t type, char* description);
AE_FLAT int AE_set_datasettype_parent(tag_t type, tag_t parent);
AE_FLAT int AE_set_datasettype_def_tool(tag_t type, tag_t tool);
// Renames the type with its platform type and next-id object.
AE_FLAT int AE_set_datasettype_name(tag_t type, const char* name);
AE_FLAT int AE_set_datasettype_desc(tag_t type, const char* description);
AE_FLAT int AE_add_datasettype_tool(tag_t type, tag_t tool);
AE_FLAT int AE_remove_datasettype_tool(tag_t type, tag_t tool);
// The tools: the count and an SM array the caller frees.
AE_FLAT int AE_ask_datasettype_tools(tag_t type, int* count, tag_t** tools);
// The type of the name; an unknown name is the null tag and 0; 9038 when the search fails.
AE_FLAT int AE_find_datasettype(const char* name, tag_t* type);
AE_FLAT int AE_ask_datasettype_children(tag_t type, int* count, tag_t** children);
AE_FLAT int AE_set_datasettype_actions(tag_t type, int add, int count, AE_action_e* codes);
AE_FLAT int AE_ask_datasettype_action(tag_t type, AE_action_e code, int* onOrOff);
AE_FLAT int AE_init_datasettype_actions(tag_t type, int flag);
// Declares (removes) the reference `name` with the template "*" and format TEXT.
AE_FLAT int AE_add_datasettype_ref(tag_t type, const char* name);
AE_FLAT int AE_remove_datasettype_ref(tag_t type, const char* name);
// Declares a reference; the format is "TEXT", "BINARY" or "OBJECT" (9086,
// returned and not stored, for any other text).
AE_FLAT int AE_add_datasettype_file_ref(tag_t type, const char* name, const char* referenceTemplate,
                                        const char* format);
// Removes a declaration; "BINARY" and "OBJECT" name their formats, any other text TEXT.
AE_FLAT int AE_remove_datasettype_file_ref(tag_t type, const char* name, const char* referenceTemplate,
                                           const char* format);
// The templates and format names of the declarations of `name`, in
// declaration order, as SM arrays of SM strings (no null end). 1023 when an
// array cannot be grown: the outputs are then left cleared.
AE_FLAT int AE_ask_datasettype_file_refs(tag_t type, const char* name, int* count, char*** templates,
                                         char*** formats);
// The declared reference names.
AE_FLAT int AE_ask_datasettype_refs(tag_t type, int* count, char*** names);
// Every dataset type (the root type "Dataset" left out in the current build).
AE_FLAT int AE_datasettype_extent(int* count, tag_t** types);
#if !AE_EARLIER_BUILD
// A saved subtype of `parent` that inherits its description, tools, actions,
// reference declarations and tool data.
AE_FLAT int AE_add_datasettype_subtype(tag_t parent, const char* name, tag_t* newType);
#endif
