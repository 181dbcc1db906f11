// The CAD hookup's internal functions: the pieces of the CAD dataset string
// and the launch of the CAD application or plot batch for the generic shell,
// with their exit callbacks. They are not exported; the generic shell and
// the tests (which link the library's objects) call them from here.
#pragma once

#include "ae/hookup.h"

// Appends " key=value" to the key=value form in `buffer`: a value with a
// blank goes between quotes, a quote in it is doubled (or, with `escape`,
// escaped); nothing is appended for a null key, an empty value or a field
// that would take the form past HOOKUP_KXMGR_FIELDS_MAX characters.
void HOOKUP_add_kxmgr_field(char* buffer, const char* key, const char* value, bool escape);
// Replaces every blank of the text by the first substitute character that
// the text does not hold yet.
void HOOKUP_substitute_blanks(char* text);

// Starts the CAD application (actions 3 and 4) or the plot batch (action
// 2) for the generic shell; action 9 starts nothing. OK when started; NOT_OK
// with the cause stored (see docs/errors.md).
status_t HOOKUP_start_kxraf(Tool* tool, const char* shell, Dataset* dataset, DatasetType* type, int action,
                            Collection* records, const char* text, const char* workDir, void* context, void* folderMap,
                            const char* originalDir, int mode);
// Exit callbacks of the CAD application and of the plot batch; 1.
int HOOKUP_session_ended(PM_args* list);
int HOOKUP_plot_ended(PM_args* list);
