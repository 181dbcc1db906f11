// State of the preference store and the log manager, shared with the test
// controls.
#pragma once

#include "platform/types.h"

#include <map>
#include <string>
#include <vector>

namespace platform_internal {

struct PreferenceRead {
    std::string call;  // e.g. "PREF_ask_char_value", "Preferences::valueOf"
    std::string name;
    int scope;         // the search scope in force at the read
};

struct PreferenceState {
    std::map<std::string, std::vector<std::string>> values;
    int scope = 0;
    std::vector<PreferenceRead> reads;
};

PLATFORM_API PreferenceState& preference_state();

struct LogEvent {
    std::string log;  // "administration", "application", "obsolete", or "log <n>"
    int event;
    tag_t tag;
    std::string text;
};

PLATFORM_API std::vector<LogEvent>& log_events();

}  // namespace platform_internal
