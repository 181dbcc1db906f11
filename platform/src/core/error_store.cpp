#include "platform/error_store.h"

#include "internal/core.h"
#include "internal/error_store.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int MACH__checking_level = 0;

namespace platform_internal {

ErrorState& error_state() {
    static ErrorState* s = new ErrorState;  // never destroyed: usable from exit handlers
    return *s;
}

static void reset_errors() {
    error_state() = ErrorState();
    MACH__checking_level = 0;
}
static ResetHook reset_hook(reset_errors);

int make_handle(int code) {
    ErrorState& s = error_state();
    size_t slot;
    if (!s.freeHandles.empty()) {
        slot = s.freeHandles.back();
        s.freeHandles.pop_back();
        s.handles[slot] = code;
        s.handleLive[slot] = true;
    } else {
        slot = s.handles.size();
        s.handles.push_back(code);
        s.handleLive.push_back(true);
    }
    return static_cast<int>(slot + 1);
}

int make_failure_handle(int code, const char* text) {
    ERROR_store(3, code, text);
    return make_handle(code);
}

}  // namespace platform_internal

using platform_internal::error_state;
using platform_internal::ErrorEntry;

static ErrorEntry make_entry(int severity, int code, const char* const* texts, int n, bool initial) {
    ErrorEntry e;
    e.severity = severity;
    e.code = code;
    e.initial = initial;
    // Trailing null texts are not texts at all; inner ones keep their place.
    int last = n;
    while (last > 0 && texts[last - 1] == nullptr) --last;
    for (int i = 0; i < last; ++i) {
        e.texts.push_back(texts[i] ? texts[i] : "");
        e.textIsNull.push_back(texts[i] == nullptr);
    }
    return e;
}

static size_t floor_mark() { return error_state().marks.empty() ? 0 : error_state().marks.back(); }

extern "C" {

int ERROR_store(int severity, int code, const char* t1, const char* t2, const char* t3, const char* t4,
                const char* t5, const char* t6, const char* t7) {
    const char* texts[7] = {t1, t2, t3, t4, t5, t6, t7};
    error_state().entries.push_back(make_entry(severity, code, texts, 7, false));
    return code;
}

int ERROR_store_initial_error(int severity, int code, const char* t1, const char* t2, const char* t3,
                              const char* t4, const char* t5, const char* t6, const char* t7) {
    const char* texts[7] = {t1, t2, t3, t4, t5, t6, t7};
    auto& entries = error_state().entries;
    entries.resize(floor_mark());
    entries.push_back(make_entry(severity, code, texts, 7, true));
    return code;
}

int ERROR_store_before_latest(int severity, int code, const char* t1) {
    const char* texts[1] = {t1};
    auto& entries = error_state().entries;
    ErrorEntry e = make_entry(severity, code, texts, 1, false);
    if (entries.size() > floor_mark())
        entries.insert(entries.end() - 1, e);
    else
        entries.push_back(e);
    return code;
}

int ERROR_store_ask_last_ifail(void) {
    auto& entries = error_state().entries;
    return entries.empty() ? 0 : entries.back().code;
}

logical ERROR_store_ask_had_error(int code) {
    for (const ErrorEntry& e : error_state().entries)
        if (e.code == code) return 1;
    return 0;
}

void ERROR_store_forget_last_error(int code) {
    auto& entries = error_state().entries;
    if (entries.size() <= floor_mark()) return;
    if (code != 0 && entries.back().code != code) return;
    entries.pop_back();
}

void ERROR_store_clear(void) { error_state().entries.resize(floor_mark()); }

void ERROR_store__set_protect_mark(void) { error_state().marks.push_back(error_state().entries.size()); }

void ERROR_store_clear_protect_mark(void) {
    auto& s = error_state();
    if (s.marks.empty()) return;
    s.entries.resize(s.marks.back());
    s.marks.pop_back();
}

int ERROR_store_count(void) { return static_cast<int>(error_state().entries.size()); }

static std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(&out[0], static_cast<size_t>(n) + 1, fmt, ap);
    return out;
}

// A line for the platform log: recorded, and copied to stderr when
// PLATFORM_LOG_STDERR is set.
static void write_log_line(const std::string& text) {
    platform_internal::record_into(error_state().logLines, text);
    if (std::getenv("PLATFORM_LOG_STDERR")) std::fputs(text.c_str(), stderr);
}

void ERROR_note(const char* file, int line, const char* fmt, ...) {
    const bool recording = platform_internal::recording();
    const bool toStderr = std::getenv("PLATFORM_LOG_STDERR") != nullptr;
    if (!recording && !toStderr) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    const char* where = file ? file : "";
    if (recording) platform_internal::record_into(error_state().notes, platform_internal::NoteEntry{where, line, text});
    // The log line names the source position and ends the line.
    std::string logLine = std::string(where) + "(" + std::to_string(line) + "): " + text;
    if (logLine.empty() || logLine.back() != '\n') logLine += '\n';
    write_log_line(logLine);
}

void ERROR_internal(const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    platform_internal::record_into(error_state().internals, platform_internal::NoteEntry{file ? file : "", line, text});
    std::fprintf(stderr, "%s(%d): internal error: %s", file ? file : "", line, text.c_str());
}

void ERROR_vlprintf(const char* fmt, va_list ap) {
    // Nobody reads the line: no recorder and no stderr copy.
    if (!platform_internal::recording() && !std::getenv("PLATFORM_LOG_STDERR")) return;
    write_log_line(vformat(fmt, ap));
}

void ERROR_lprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ERROR_vlprintf(fmt, ap);
    va_end(ap);
}

void EMH_destroy_error(int handle) {
    auto& s = error_state();
    if (handle <= 0 || static_cast<size_t>(handle) > s.handles.size()) return;
    size_t slot = static_cast<size_t>(handle) - 1;
    // Destroying a handle twice frees its slot once.
    if (!s.handleLive[slot]) return;
    s.handles[slot] = 0;
    s.handleLive[slot] = false;
    s.freeHandles.push_back(slot);
}

int EMH_get_err_code(int handle, int* code, int* other) {
    auto& h = error_state().handles;
    if (other) *other = 0;
    if (handle <= 0 || static_cast<size_t>(handle) > h.size()) {
        if (code) *code = 0;
        return 1;
    }
    if (code) *code = h[static_cast<size_t>(handle) - 1];
    return 0;
}

int EMH_store_error_s1(int severity, int code, const char* text) {
    ERROR_store(severity, code, text);
    return 0;
}

int EMH_ask_last_error(int* code) {
    if (code) *code = ERROR_store_ask_last_ifail();
    return 0;
}

int EMH_clear_last_error(void) {
    ERROR_store_forget_last_error(0);
    return 0;
}

}  // extern "C"
