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
    std::vector<int> handles;  // failure handles of SS_* calls: code per handle
};

PLATFORM_API ErrorState& error_state();
// A failure handle (non-zero) for an SS_* call that failed with `code`; the code is stored too.
PLATFORM_API int make_failure_handle(int code, const char* text = nullptr);

}  // namespace platform_internal
