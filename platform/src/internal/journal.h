// The journal's in-memory record and switches, shared with the test controls.
#pragma once

#include "platform/types.h"
#include <map>
#include <string>
#include <vector>

namespace platform_internal {

// One record: its kind (e.g. "routine_start", "tag_in", "integer_out"), its
// label (outputs only) and its value as text. Arrays carry their count as the
// value and their elements in `items`.
struct JournalRecord {
    std::string kind;
    std::string label;
    std::string value;
    std::vector<std::string> items;
};

struct JournalState {
    std::vector<JournalRecord> records;
    bool journallingSet = false;  // false: the start value from the environment
    bool journalling = false;
    std::map<int, bool> modules;  // modules switched explicitly
};

PLATFORM_API JournalState& journal_state();
// True while journalling is on.
PLATFORM_API bool journalling_on();
// Appends a record (and writes it to the journal file while journalling is on).
PLATFORM_API void journal_record(const char* kind, const char* label, std::string value,
                                 std::vector<std::string> items = {});

}  // namespace platform_internal
