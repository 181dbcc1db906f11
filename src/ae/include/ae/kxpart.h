// The part file of a new CAD part dataset. Unless the dataset's tool is the
// CAD shell "kxv10_shell" (whose application makes the part itself), a copy
// of the template part, with its identity field cleared, is imported into the
// volume that the dataset type's preference "IXAR_<type name>_Volume" names
// and added as the part-of reference "KXPART"; then the part's attribute form
// "KXPART-ATTR" is made when "IXAR_KX_ATTRIBUTES_FORM" names a form type, and
// the dataset is saved.
//
// The template part is "IXAR_KX_DEFAULT_PART", else "%IXAR_DATA%\blank.prt".
// Its temporary copy lives in the temporary directory (TMPDIR, else "/tmp"),
// which other users may write: the copy is made into a file created there
// exclusively, so a file or link planted at the name is never written
// through; a taken name only makes the next one be tried.
//
// The creation is all or nothing: the file object, its volume file, the form
// and the references are made under one markpoint that only the dataset's
// save keeps. Every failure after the dataset was locked unlocks it and puts
// back the volume that was current. Failures are written as notes (source
// "kxsm_create_kxpart", "ERROR %d: while <step>"); the failure's code is the
// last entry on the error store.
//
// The preference search scope is the caller's again when these return.
#pragma once

#include "ae/export.h"
#include "ae/schema.h"
#include "platform/types.h"

// Room for the template part's path with its terminator.
#define KXSM_PART_PATH_SIZE 257
// Room for a temporary copy's name with its terminator.
#define KXSM_TEMP_NAME_SIZE 4096

// Gives the dataset its part file (see above). 0; 1 when the template part is
// absent; 30003 or 30000 when the copy cannot be opened or its header cannot
// be read or written; otherwise the platform's code.
AE_FLAT int KXSM_create_kxpart(tag_t dataset);

// Makes and saves the attribute form "KXPART-ATTR" ("This is a form for
// KXPART") of the form type "IXAR_KX_ATTRIBUTES_FORM" names (its first 32
// characters), in the dataset type's volume. *form: the form, or NULLTAG when
// the preference is unset or nothing was made. 0 or the code (a form whose
// save failed is deleted again).
AE_FLAT int KXSM_create_kxpart_form(tag_t dataset, tag_t* form);

// Defines the persistent class "KXPartData" (schema "NURVANEV200", under
// "POM_object": `reference_set` string 30, `layer` string 3) unless it is
// defined already. Nothing in the library calls it.
AE_SCHEMA_DEFINER void defineKXPartData(void);

// Steps of the creation, exported for the tests.

// True when the dataset's tool has the symbol "kxv10_shell"; a tool that
// cannot be asked counts as another tool (a note tells why).
AE_API bool KXSM_check_v10_tool(tag_t dataset);
// The template part's path into out (KXSM_PART_PATH_SIZE bytes): the value
// of "IXAR_KX_DEFAULT_PART" (read in search scope 0, at most 256
// characters); unset, the value of "IXAR_DATA" (at most 256 characters)
// followed by "\blank.prt" when that fits in 256. 0.
AE_API int KXSM_default_part_path(char* out);
// A temporary name that nothing holds yet into out (KXSM_TEMP_NAME_SIZE
// bytes): "blnk%04.4x%08.8x.prt" of a process-wide counter (0 to 65535, then
// 0 again) and this process's id, in the temporary directory; up to 1000
// candidates are asked, a failed question counting as free. The name only
// says what was free: the caller creates the file exclusively.
AE_API void KXSM_temp_part_name(char* out);
// Clears the identity field of the part file `path`: when the header word
// (16 bits, machine order, its bytes swapped when above 2048) is 269, the 100
// bytes from offset 304 become zero. 0; 30003 (stored, with the path) when
// the file cannot be opened for reading and writing; 30000 (stored) when the
// header cannot be read or the field written, or the close fails.
AE_API int KXSM_clear_part_uid(const char* path);
// The bytes of a header word swapped.
AE_API short KXSM_swap_bytes(short word);
// Makes the volume named by "IXAR_<type name>_Volume" (read in search scope
// 4) current, keeping the current one in *kept; when that volume cannot be
// made current, *kept is made current again. Unset: nothing changes. 0 or the
// first failure's code.
AE_API int KXSM_switch_volume(tag_t dataset, tag_t* kept);
// Makes `kept` the current volume again (nothing when it is NULLTAG: no
// volume was current).
AE_API void KXSM_restore_volume(tag_t kept);
// The original file name of a dataset's part without its extension: the
// validated name cut to 26 characters, as a new[] text the caller deletes;
// null for a null or empty name.
AE_API char* KXSM_part_file_name(const char* name);
