// Events: the notices the platform sends when objects change, are saved as
// new objects or are deleted. The stand-in sends them nowhere; each one is
// recorded with its arguments (and whether modify events were on) for the
// test controls.
#pragma once

#include "platform/types.h"

// The names of the events the callers post.
#define IXAR_EVENT_modify "__Modify"
#define IXAR_EVENT_save_as "__Save_As"
#define IXAR_EVENT_delete "__Delete"

class PLATFORM_API IxarEventManager {
public:
    // Posts the event `event` about the object. A "__Modify" event while
    // modify events are off is recorded as suppressed and not posted.
    // 0; a code when injected ("IxarEventManager::postEvent").
    static int postEvent(tag_t object, const char* event);
    // Posts a deletion event with what is known of the deleted object: its
    // type, name and text form (any text may be null). 0; a code when
    // injected ("IxarEventManager::postDeleteEvent").
    static int postDeleteEvent(tag_t object, const char* event, tag_t type, const char* arg4, const char* name,
                               const char* arg6, const char* objectString);
    // Switches the "__Modify" events on or off (on at start); recorded.
    static void setModifyEventEnabled(bool enabled);
    static bool isModifyEventEnabled();
};
