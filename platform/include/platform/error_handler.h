// The error-handler frame of the earlier build's callers: between
// ERROR_set_handler and ERROR_cancel_handler a platform error that would be
// raised (thrown as Vorn::Error::Exception) is caught by the frame instead:
// it is stored on the error store, the call that raised it fails with its
// code, and the frame remembers it. Frames nest; an error goes to the
// innermost one. No jump is involved: the caller's code runs on and sees
// the failure, and ERROR_cancel_handler tells whether one was raised.
#pragma once

#include "platform/types.h"

#define ERROR_no_handler 515502  // ERROR_cancel_handler without a frame set

extern "C" {
// Opens a frame. 0.
PLATFORM_API int ERROR_set_handler(void);
// Closes the innermost frame: 0 when no error was raised inside it, else the
// code of the first one. ERROR_no_handler (stored) when no frame is open.
PLATFORM_API int ERROR_cancel_handler(void);
}
