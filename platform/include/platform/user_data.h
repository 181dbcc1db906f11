// The logged-in session's user data as the platform hands it to programs
// started on the user's behalf: the user's name, the password the session
// was opened with, and the group.
//
// The password is no value of the database and nothing in the platform holds
// one built in: it is the session's setting "IXAR_SESSION_PASSWORD", an
// environment variable of the host process set by whoever opens the session.
// Unset means the session holds no password.
#pragma once

#include "platform/types.h"

struct ITK_user_data_t {
    const char* user_name;   // the session user's name; null when it has none
    const char* password;    // null when the session holds no password
    const char* group_name;  // the session group's name; null when it has none
};

extern "C" {

// The session's user data, read afresh at each call. The block and its texts
// belong to the platform and stay valid until the next call; callers neither
// change nor free them. Never null.
PLATFORM_API const ITK_user_data_t* ITK__ud1(void);

}  // extern "C"
