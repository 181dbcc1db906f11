// Module entry points, the debug switch, the table of known actions and the
// internal tool registry: the small process-wide services the rest of the
// library leans on.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

#include <cstdint>

// Action codes a dataset type can register (1..12); 0 names no action. The
// underlying type is int, so any int a caller passes is a valid value that
// the range checks can refuse.
typedef enum AE_action_e : int {
    AE_no_action = 0,
    AE_create = 1,
    AE_print = 2,
    AE_open = 3,
    AE_openusing = 4,
    AE_saveas = 5,
    AE_destroy = 6,
    AE_purge = 7,
    AE_import = 8,
    AE_printusing = 9,
    AE_more = 10,
    AE_import_to_existing = 11,
    AE_send = 12
} AE_action_e;

// Starts the five persistent classes (Dataset, DatasetType, NamedRevisionAnchor,
// RevisionAnchor, Tool, in this order), then makes the indexes the library's
// searches need when the open database lacks them. Returns 0 or the first
// non-zero code of a class start (a failed index is not reported).
AE_FLAT int AE__init_classes(void);
// Loads every dataset type into the object cache once per process. Returns 0,
// or the persistence layer's code (the next call tries again). Journalled.
AE_FLAT int AE_init_module(void);
// Journals its call and returns 0.
AE_FLAT int AE_exit_module(void);

#if !AE_EARLIER_BUILD
// 1 when tracing is on: "QV_DATASET_DEBUG" is set to anything but "OFF", "Off",
// "off", "false", "False", "FALSE" or "0". The environment is read once.
AE_FLAT int AE__debug_flag(void);
// Stores the answer of AE__debug_flag.
AE_FLAT void AE__set_debug_flag(int value);
#endif

// The name of action `code` ("" for 0, null for 13, the end of the table).
// A code outside 0..13 answers null. The text is constant: never free it.
AE_FLAT const char* AE_ask_known_actions(int code);
// 14: the entries of the known-actions table, its null end included.
AE_FLAT int AE_ask_known_actions_array_size(void);

// Adds a registry entry unless one with the same name and kind exists (the
// existing entry keeps its word). Always returns 0.
AE_FLAT int AE_register_tool(const char* name, int kind, uint32_t word);
// 1 when an entry with exactly this name (case counts) and kind exists, else 0.
AE_FLAT int AE_find_registered_internal_tool(const char* name, int kind);
