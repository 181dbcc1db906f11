// CAD batch programs on item revisions: the conversion of a CAD part's
// drawings into CGM images, and the tessellation of one or several item
// revisions into visualisation data. The library names the target to the
// batch program and runs it with the logged-in user's credentials; the
// programs themselves are outside the library.
//
// The programs are started from argument vectors (never through a shell)
// and waited for; a successful start counts as the end of the program's
// work. The user's password reaches them on their command lines ("-p="), as
// these programs expect it.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

// Converts the drawings of the item revision's CAD part into CGM images:
// runs "%ixar_bin%\start_kxdwgimages.bat" with the user's credentials, the
// target "-part=@DB<d><item><d><revision>" (the dataset type "KXMASTER") or
// "...<d><kind key><d><dataset name>" (any other type; kinds
// "Specification", "Manifestation", "Altrep", "KX Scenario" give "spec",
// "man", "alt", "sce"; d is the preference "KXMGR_DELIMITER", else "/")
// and "-all". 0; 30022 (stored) when the preference "KXII_BASE_DIR" is
// unset; 5 for another kind (nothing stored, nothing started); the code of
// a failing type, item or revision query; the program's start code (stored
// with "Error with program kxcgm").
AE_FLAT int KXCGM_conversion(tag_t revision, const char* kind, const char* datasetName, tag_t datasetType);
// Tessellates one item revision: runs "%ixar_bin%\start_kxjt.bat" on the
// target "@DB/<item>/<revision>". 0 or the code of the failing query or start.
AE_FLAT int KXPV_tessellation(tag_t revision);
// Tessellates several item revisions: writes a list file with one line
// "@DB/<item>/<revision>" per revision into the current directory, runs the
// tessellation batch on it and deletes it once the batch has succeeded. 0;
// the code of the first revision whose ids cannot be read (nothing started,
// the list file removed); the code of a list file that cannot be written or
// of the start.
AE_FLAT int KXPV_batch_tessellation(int count, tag_t* revisions);
// The item id and revision id of a revision into buffers of at least
// KXPV_ID_SIZE bytes (both cleared first). 0 or the first failing code.
#define KXPV_ID_SIZE 36
AE_FLAT int KXPV_target_spec(tag_t revision, char* itemId, char* revisionId);
// Runs the tessellation batch on `target`. 0; the start's code, stored with
// "Error with program %ixar_bin%\start_kxjt.bat.".
AE_FLAT int KXPV_start_jt(const char* target);
// A new list-file name: `prefix`, the tick count in hexadecimal right-aligned
// in eight characters (padded with blanks), a counter of this process in
// hexadecimal (0 first), ".txt". An SM string the caller frees.
AE_FLAT char* KXPV_list_file_name(const char* prefix);
