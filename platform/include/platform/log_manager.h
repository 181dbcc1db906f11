// The log manager: events posted to the administration log or the
// application log, and the notice that a call is obsolete. Every post is
// taken at once (nothing is buffered) and recorded as (log, event, tag, text)
// for the test controls; nothing is written elsewhere.
#pragma once

#include "platform/types.h"

// A log handle.
typedef int LM_log_t;

extern "C" {

// The two logs.
PLATFORM_API LM_log_t LM_administration_log(void);
PLATFORM_API LM_log_t LM_application_log(void);

// Posts an event about an object with a text (null is recorded as empty).
// Returns 0 (a handle that is neither log is recorded by its number).
PLATFORM_API int LM_post_event(LM_log_t log, int event, tag_t tag, const char* text);
// Posts an event without an object.
PLATFORM_API int LM_post_info(LM_log_t log, int event, const char* text);

// Notes that the call `oldName` is obsolete since `since` and goes in
// `removedIn`, `replacement` taking its place; recorded on the log "obsolete"
// with the text "<old> obsolete since <since>, removed in <removedIn>, use
// <replacement>" (null parts as empty texts).
PLATFORM_API void IXAR_obsolete_message(const char* since, const char* removedIn, const char* oldName,
                                        const char* replacement);

}  // extern "C"
