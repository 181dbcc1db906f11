// The error store's internals, read by the test controls.
#pragma once

#include "platform/types.h"
#include <string>
#include <vector>

namespace platform_internal {

struct ErrorEntry {
    int severity;
    int code;
    std::vector<std::string> texts;  // null texts are kept as "(null)"-free empty slots
    std::vector<bool> textIsNull;
    bool initial;
};

struct NoteEntry {
    std::string file;
    int line;
    std::string text;
};

struct ErrorState {
    std::vector<ErrorEntry> entries;
    std::vector<size_t> marks;  // entry counts at each protect mark, innermost last
    std::vector<NoteEntry> notes;
    std::vector<NoteEntry> internals;
    std::vector<std::string> logLines;
    // Failure handles of SS_* calls: the code per handle (handle n is slot
    // n - 1). A destroyed handle's slot reads 0 and is given to the next
    // failure, so the table holds no more slots than handles ever lived at once.
    std::vector<int> handles;
    std::vector<bool> handleLive;
    std::vector<size_t> freeHandles;  // slots of destroyed handles, last destroyed last
};

PLATFORM_API ErrorState& error_state();
// A failure handle (non-zero) for an SS_* call that failed with `code`; the code is stored too.
PLATFORM_API int make_failure_handle(int code, const char* text = nullptr);
// A failure handle naming `code` without storing anything (a failure that is
// no error, such as an unset environment variable).
PLATFORM_API int make_handle(int code);

}  // namespace platform_internal
