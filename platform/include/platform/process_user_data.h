// Process-manager user data: what the host keeps about a program it
// started (or about a peer process that announced itself), keyed by the
// process id's text form: the message queue of that process and the
// handler list of its start.
#pragma once

#include "platform/processes.h"

struct PM_user_data {
    char pid[SS_PID_TEXT_SIZE];  // the process id, as SS_pid_to_ascii writes it
    int queue;                   // its message queue; -1 until the caller sets it
    // The handler list of its start while its exit handler has not run
    // (owned by the process manager); null otherwise.
    PM_args* args;
};

extern "C" {

// The user data of a program started with PM_start_process whose exit
// handler has not run yet; `pidText` is read as SS_ascii_to_pid reads it.
// The same object for the same process each time; it stays allocated until
// a reset. Null when there is no such program or the text is no process id
// (nothing stored).
PLATFORM_API PM_user_data* PM_find_user_data(const char* pidText);
// As PM_find_user_data, but for a process not started here (a peer that
// announced itself) a new user data is made (queue -1, no list). Null only
// for a text that is no process id.
PLATFORM_API PM_user_data* PM_get_user_data(const char* pidText);

}  // extern "C"
