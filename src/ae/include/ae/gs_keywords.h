// Keyword substitution of the generic shell. Parameter strings of a tool's
// command line and file-name templates of named references may name values
// known only when a tool is started, written "$NAME" or "${NAME}" (a name is
// a run of A-Z, a-z, 0-9, "_" and "-"; names compare exactly). A keyword is
// resolved, first hit wins, from the built-in keywords (USER, GROUP, ACTION,
// OBJECT, OBJECT_TAG, PID, ROLE), the process-wide user keywords, the
// caller's per-call keywords and the environment; a keyword found nowhere
// stays as written.
//
// The user keywords and the braced-keyword flag are process-wide and
// unguarded: the substitution is used on one thread at a time.
#pragma once

#include "ae/export.h"
#include "platform/types.h"

class Collection;
class EIMObject;

// Deletes the user keywords and forgets them. OK.
AE_FLAT status_t GS_start_parsing(void);

// Adds the user keyword `keyword` with `value` (a keyword defined again is
// answered with its latest value). Either argument null: NOT_OK, nothing
// stored. NOT_OK also when the keyword cannot be kept (the collection's code
// is then on the error store). Otherwise OK.
AE_FLAT status_t GS_add_keyword(const char* keyword, const char* value);

// `text` with its keywords replaced, in a new[] array the caller deletes;
// null for a null text. `object` serves OBJECT (its name; empty without an
// object) and OBJECT_TAG (the text form of its tag when it is a persistent
// object, otherwise of the null tag); `keywords` (may be null) holds per-call
// keywords, each element's object name a keyword and its text
// (CollectibleChars) the value; `action` is the action code ACTION names
// (the empty text outside 0 to 12). Never fails otherwise.
AE_FLAT char* GS_parse_parameter(EIMObject* object, Collection* keywords, int action, const char* text);

// A new sorted collection (by object name, not managed) of one
// CollectibleChars "$NAME" (also its object name) per built-in keyword and
// per user keyword. The caller deletes the elements and the collection.
AE_FLAT Collection* GS_keywords(void);

// The file name for a new file of the named reference `refName` of `object`
// from the reference's template `pattern`: the pattern is substituted and
// every "*" dropped. An empty result asks the user exit USER_new_file_name
// for a name with the extension "dat"; a result that begins with "." after a
// "*" came before the first "." (such as "*.txt") asks it for one with that
// extension; otherwise the result is the name itself. In every case a new[]
// array the caller deletes; null when the user exit gives no name.
AE_FLAT char* GS_new_file_name(EIMObject* object, const char* refName, const char* pattern);
