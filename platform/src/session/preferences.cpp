#include "platform/preferences.h"

#include "internal/core.h"
#include "internal/services.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform_internal {

PreferenceState& preference_state() {
    static PreferenceState* s = new PreferenceState;  // never destroyed: usable from exit handlers
    return *s;
}

namespace {
void reset_preferences() { preference_state() = PreferenceState(); }
ResetHook hook(reset_preferences);
}  // namespace

}  // namespace platform_internal

namespace {

namespace pi = platform_internal;

const int kNotFound = 1700;
const int kUnset = 2147483647;

void record_read(const char* call, const char* name) {
    pi::PreferenceState& s = pi::preference_state();
    pi::record_into(s.reads, pi::PreferenceRead{call, name ? name : "<null>", s.scope});
    pi::log_call("preference", std::string(call) + " " + (name ? name : "<null>") + " scope " + std::to_string(s.scope));
}

// The stored value at index, or null.
const std::string* stored(const char* name, int index) {
    if (!name || index < 0) return nullptr;
    const auto& values = pi::preference_state().values;
    auto it = values.find(name);
    if (it == values.end() || static_cast<size_t>(index) >= it->second.size()) return nullptr;
    return &it->second[static_cast<size_t>(index)];
}

bool logical_of(const std::string& v) {
    std::string lower;
    for (char c : v) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

int refuse(const char* name) {
    ERROR_store(3, kNotFound, name);
    return kNotFound;
}

int ask_value(const char* call, const char* name, int index, char** value) {
    if (value) *value = nullptr;
    if (int rc = pi::fault_rc(call)) return rc;
    record_read(call, name);
    if (!name || !value) return refuse(name);
    const std::string* v = stored(name, index);
    if (!v) return 0;
    *value = SM_string_copy(v->c_str());
    return *value ? 0 : ERROR_store_ask_last_ifail();
}

}  // namespace

extern "C" {

int PREF_ask_char_value(const char* name, int index, char** value) {
    return ask_value("PREF_ask_char_value", name, index, value);
}

int PREF_ask(const char* name, int index, char** value) { return ask_value("PREF_ask", name, index, value); }

int PREF_ask_value_count(const char* name, int* count) {
    if (count) *count = 0;
    if (int rc = pi::fault_rc("PREF_ask_value_count")) return rc;
    record_read("PREF_ask_value_count", name);
    if (!name || !count) return refuse(name);
    const auto& values = pi::preference_state().values;
    auto it = values.find(name);
    if (it != values.end()) *count = static_cast<int>(it->second.size());
    return 0;
}

int PREF_ask_logical_value(const char* name, int index, logical* value) {
    if (value) *value = 0;
    if (int rc = pi::fault_rc("PREF_ask_logical_value")) return rc;
    record_read("PREF_ask_logical_value", name);
    if (!name || !value) return refuse(name);
    const std::string* v = stored(name, index);
    *value = v && logical_of(*v) ? 1 : 0;
    return 0;
}

int PREF_ask_search_scope(int* scope) {
    if (int rc = pi::fault_rc("PREF_ask_search_scope")) return rc;
    if (!scope) return refuse(nullptr);
    *scope = pi::preference_state().scope;
    return 0;
}

int PREF_set_search_scope(int scope) {
    if (int rc = pi::fault_rc("PREF_set_search_scope")) return rc;
    pi::preference_state().scope = scope;
    pi::log_call("preference", "scope " + std::to_string(scope));
    return 0;
}

}  // extern "C"

const char* Preferences::valueOf(const char* name, int index) {
    if (pi::fault_fails("Preferences::valueOf")) return nullptr;
    record_read("Preferences::valueOf", name);
    const std::string* v = stored(name, index);
    if (!v) {
        refuse(name);
        return nullptr;
    }
    return SM_string_copy(v->c_str());
}

int Preferences::intValueOf(const char* name, int index) {
    if (pi::fault_fails("Preferences::intValueOf")) return kUnset;
    record_read("Preferences::intValueOf", name);
    const std::string* v = stored(name, index);
    if (!v || v->empty()) return kUnset;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX) return kUnset;
    return static_cast<int>(n);
}

bool Preferences::logicalValueOf(const char* name, bool defaultValue) {
    if (pi::fault_fails("Preferences::logicalValueOf")) return defaultValue;
    record_read("Preferences::logicalValueOf", name);
    const std::string* v = stored(name, 0);
    return v ? logical_of(*v) : defaultValue;
}

int Preferences::searchScope() { return pi::preference_state().scope; }

void Preferences::setSearchScope(int scope) {
    pi::preference_state().scope = scope;
    pi::log_call("preference", "scope " + std::to_string(scope));
}
