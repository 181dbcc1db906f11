// Work-directory names of datasets opened under the CAD shell. A name is a
// cleaned-up base taken from the dataset's name, the API-server process id
// and a three-digit hexadecimal sequence number ("<base>_<id>_<nnn>"),
// unique among the names this process handed out and among the directories
// that exist in the current directory. The base holds only lower-case ASCII
// letters, digits, "_" and "-", so a name never holds a path separator or a
// dot and the directory always stays inside the current directory.
//
// The base, the table of names handed out and the export-directory path are
// process-wide and unguarded: they are used on one thread at a time.
#pragma once

#include "ae/export.h"

// Room for a work-directory name with its terminator; HOOKUP_set_dir_name
// writes at most this many bytes.
#define HOOKUP_DIR_NAME_SIZE 33
// Room for the base with its terminator (the base keeps at most 23 characters).
#define HOOKUP_BASE_NAME_SIZE 24
// Room for the export-directory path with its terminator.
#define HOOKUP_EXPORT_DIR_SIZE 260
// Names the table holds; the names handed out beyond them are remembered
// beside it, so every name stays taken for the life of the process.
#define HOOKUP_USED_DIR_NAMES 200

// Sets the base of the next name from `name`: its first 23 characters, in
// lower case, each that is not an ASCII letter, digit, "_" or "-" replaced by
// "_". The base is emptied first; null: 26003 (the base stays empty). 0.
AE_FLAT int HOOKUP_set_base_dir_name(const char* name);

// Writes a free name into `out` (HOOKUP_DIR_NAME_SIZE bytes): the base (at
// most 20 characters; "kx_manager" when empty), the id text ("%04x" of the
// hexadecimal "APISERVER_PID", else of this process's id) and "%03x" of
// *counter (a counter outside 0 to 999 starts at 0). A name is free when this
// process did not hand it out and no directory of that name exists; the
// counter is raised until one is. When 000 to 3e7 are all taken, the names of
// "kx_manager" with 3e8 and then 001 to 3e7 are tried. *counter is left at the
// number of the name taken and the base is emptied. Returns 0; 26003 when out
// or counter is null, no name is free, the id text does not fit a name, the
// current directory cannot be read or a candidate's full path does not fit
// HOOKUP_EXPORT_DIR_SIZE.
AE_FLAT int HOOKUP_set_dir_name(int* counter, char* out);

// Empties the export-directory path (the full path of the last candidate). 0.
AE_FLAT int HOOKUP_reset_export_dir(void);

// Hands out the export-directory path in a copy from SM_alloc_persistent that
// the caller frees (null when it is empty or out is null) and empties it. 0.
AE_FLAT int HOOKUP_take_export_dir(char** out);

// Releasing a work directory of the CAD shell, and going back to the
// caller's directory; both have no caller in the library.
// Changes into `workDir`, removes it as a failed open does (a reused one is
// left) and frees its name in the table of names handed out (the next name
// recorded takes its entry). 0; 26003 for a null path; otherwise the last
// stored code.
AE_FLAT int HOOKUP_release_dir_name(const char* workDir, const char* originalDir, int reused);
// Changes back to the directory the generic shell kept as the caller's
// original one, when it kept one. 0, or the code of the failed change.
AE_FLAT int HOOKUP_return_to_original_dir(void);
