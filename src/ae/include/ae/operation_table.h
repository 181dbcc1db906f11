// The operation table of the generic shell: it ties the actions a dataset can
// be opened or printed with ("print", "open", "openusing", "printusing",
// "send", with their action codes) to the operation names under which a
// dataset type holds its tool data and which users see ("Print", "Open",
// "Open...", "Print...", "send"). Names are compared exactly, case included;
// nothing here stores anything on the error store.
#pragma once

#include "ae/export.h"

class Collection;

// A new plain collection (not managed) holding one CollectibleChars per
// operation, in table order, each carrying the operation name as its text
// and as its object name. The caller deletes the collection and its elements.
AE_FLAT Collection* GS_validOperation(void);

// The action name of the operation `operation`; null for null or an unknown
// name. The text is constant.
AE_FLAT const char* GS_check_if_valid_operation(const char* operation);

// The operation name of the action `action`; null for null or an unknown
// name. The text is constant.
AE_FLAT const char* GS_check_if_valid_action(const char* action);

// The operation name of an action code; null when no operation has the code.
// (An overload of the text form above, so it carries the C++ name.)
AE_API const char* GS_check_if_valid_operation(int code);
