// The dataset toolkit: flat functions through which applications, scripts
// and the generic shell create, find, inspect and change datasets, their
// named references and their version chain. Each returns 0 or a failure
// code (the code last stored on the error store unless said otherwise) and
// writes the platform's journal while journalling is on and journal module 7
// is enabled. Output strings go into caller buffers of at least 33 bytes;
// arrays come from the platform's memory manager and the caller frees them.
// Setters change the object cache only: the caller saves the dataset.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// Creation and lookup.
// Obsolete: AE_create_dataset_with_id with no identifier or revision.
AE_FLAT int AE_create_dataset(tag_t type, const char* name, const char* description, tag_t* dataset);
// A new, unsaved dataset; an empty name asks USER_new_dataset_name, and
// 9163 (stored) when that fails or yields no name.
AE_FLAT int AE_create_dataset_with_id(tag_t type, const char* name, const char* description, const char* id,
                                      const char* rev, tag_t* dataset);
AE_FLAT int AE_initialize_dataset(tag_t dataset, tag_t type, const char* name, const char* description);
AE_FLAT int AE_initialize_dataset_with_id(tag_t dataset, tag_t type, const char* name, const char* description,
                                          const char* id, const char* rev);
// The dataset of the name, or the null tag (0) when none; 9040 when the search fails.
AE_FLAT int AE_find_dataset(const char* name, tag_t* dataset);
AE_FLAT int AE_find_all_datasets(const char* name, int* count, tag_t** datasets);
AE_FLAT int AE_find_dataset_by_id_rev(tag_t type, const char* id, const char* rev, tag_t* dataset);
AE_FLAT int AE_find_all_datasets_by_id(tag_t type, const char* id, int* count, tag_t** datasets);
// True when every dataset of the name is a version of one chain.
AE_FLAT int AE_is_dataset_unique(const char* name, logical* unique);
AE_FLAT int AE_dataset_extent(int* count, tag_t** datasets);
AE_FLAT int AE_ask_dataset_def_rev_limit(int* limit);

// Attributes.
AE_FLAT int AE_ask_dataset_tool(tag_t dataset, tag_t* tool);
AE_FLAT int AE_ask_dataset_datasettype(tag_t dataset, tag_t* type);
AE_FLAT int AE_ask_dataset_format(tag_t dataset, char* format);
AE_FLAT int AE_ask_dataset_siteclass(tag_t dataset, char* siteClass);
AE_FLAT int AE_set_dataset_tool(tag_t dataset, tag_t tool);
AE_FLAT int AE_set_dataset_datasettype(tag_t dataset, tag_t type);
// The first 32 characters of the text are kept.
AE_FLAT int AE_set_dataset_format(tag_t dataset, const char* format);
AE_FLAT int AE_set_dataset_siteclass(tag_t dataset, const char* siteClass);
// The in-place save, without a new version.
AE_FLAT int AE_save_myself(tag_t dataset);
AE_FLAT int AE_is_dataset_ok_to_modify(tag_t dataset);
// Two persistent 33-byte strings the caller frees; 9304 when they cannot be
// allocated, 9040 when the query fails.
AE_FLAT int AE_ask_dataset_id_rev(tag_t dataset, char** id, char** rev);
AE_FLAT int AE_set_dataset_id_rev(tag_t dataset, const char* id, const char* rev);

// Named references.
AE_FLAT int AE_add_dataset_named_ref(tag_t dataset, const char* refName, int type, tag_t object);
AE_FLAT int AE_insert_dataset_named_ref(tag_t dataset, int index, const char* refName, int type, tag_t object);
// Exchanges the first reference to `oldObject`; 0 and nothing done when none
// refers to it; 7007 for a null old object.
AE_FLAT int AE_replace_dataset_named_ref(tag_t dataset, tag_t oldObject, const char* refName, int type,
                                         tag_t newObject);
AE_FLAT int AE_remove_dataset_named_ref(tag_t dataset, const char* refName);
// 9037 (stored) when the dataset holds no reference of that name and object;
// 7007 for a null name or object.
AE_FLAT int AE_remove_dataset_named_ref_by_tag(tag_t dataset, const char* refName, tag_t object);
AE_FLAT int AE_find_dataset_named_ref(tag_t dataset, int index, char* refName, int* type, tag_t* object);
// A name the dataset does not hold answers 0 with type and object 0.
AE_FLAT int AE_ask_dataset_named_ref(tag_t dataset, const char* refName, int* type, tag_t* object);
AE_FLAT int AE_ask_dataset_ref_count(tag_t dataset, int* count);
AE_FLAT int AE_ask_all_dataset_named_refs(tag_t dataset, const char* refName, int* count, tag_t** objects);
AE_FLAT int AE_ask_dataset_named_refs(tag_t dataset, int* count, tag_t** objects);
// The original file names of the file references, in reference order.
AE_FLAT int AE_ask_dataset_file_names(tag_t dataset, int* count, char*** names);

// Versions.
AE_FLAT int AE_ask_dataset_anchor(tag_t dataset, tag_t* anchor);
// Version 0 of the dataset's chain.
AE_FLAT int AE_ask_dataset(tag_t dataset, tag_t* version0);
AE_FLAT int AE_ask_dataset_num_revs(tag_t dataset, int* count);
AE_FLAT int AE_ask_dataset_at(tag_t dataset, int index, tag_t* version);
AE_FLAT int AE_ask_dataset_first_rev(tag_t dataset, tag_t* version);
AE_FLAT int AE_ask_dataset_latest_rev(tag_t dataset, tag_t* version);
AE_FLAT int AE_ask_dataset_next_rev(tag_t dataset, tag_t* version);
AE_FLAT int AE_ask_dataset_prev_rev(tag_t dataset, tag_t* version);
AE_FLAT int AE_purge_dataset_revs(tag_t dataset);

// Copy, deletion and file exchange.
// Obsolete: AE_copy_dataset_with_id with no identifier or revision.
AE_FLAT int AE_copy_dataset(tag_t dataset, const char* newName, tag_t* newDataset);
// Save As: a new, unsaved dataset, version 0 of a new chain based on the
// dataset's, with its own forms and its own copies of read-only files; the
// identifier and revision go to the new chain. An empty name asks
// USER_copied_dataset_name, and 9164 (stored) when that fails or yields
// no name.
AE_FLAT int AE_copy_dataset_with_id(tag_t dataset, const char* newName, const char* id, const char* rev,
                                    tag_t* newDataset);
// Deletes every version of the dataset's chain.
AE_FLAT int AE_delete_all_dataset_revs(tag_t dataset);
// Makes a file object from the OS file `osPath` (named fileName, of the
// file type) and attaches it as a part-of reference under refName.
AE_FLAT int AE_import_named_ref(tag_t dataset, const char* refName, const char* osPath, const char* fileName,
                                int fileType);
// Copies the file of the first reference of the name out to osPath.
AE_FLAT int AE_export_named_ref(tag_t dataset, const char* refName, const char* osPath);
