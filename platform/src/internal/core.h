// Machinery shared by every service of the stand-in: fault injection by call
// name and count, the reset of process-wide state, and the ordered call log
// that tests read. Exported from libplatform for the test-control library;
// the library under test never includes this header.
#pragma once

#include "platform/types.h"
#include <string>
#include <cstddef>
#include <utility>
#include <vector>

namespace platform_internal {

enum class FaultKind { Code, NotOk, Throw };

struct Fault {
    FaultKind kind;
    int code;
};

struct FaultRule {
    std::string call;
    int nth;          // 1 = the next matching call
    int seen;         // matching calls seen since the rule was set
    bool persistent;  // fail every matching call from the nth on
    tag_t tag;        // 0 = any tag
    Fault fault;
    bool spent;
};

// Consulted at the entry of an injectable call. True when the call must fail
// now; `f` receives what to do. Every call is also counted by name.
PLATFORM_API bool fault_check(const char* call, tag_t tag, Fault* f);
// For int-returning calls: 0, or the injected code after storing it (a thrown
// fault throws Vorn::Error::Exception). NotOk without a code gives 26003.
PLATFORM_API int fault_rc(const char* call, tag_t tag = 0);
// For status_t calls: true when the call must fail; the code (if any) is stored.
PLATFORM_API bool fault_fails(const char* call, tag_t tag = 0);

// One injectable call of a fixed name at one place in the code, made at
// namespace scope from a literal (FaultSite site{"Collection::add"}). Its
// counter is found at its first check and kept until the next reset, so the
// checks of a call made per element (an allocation, an append) neither look
// the name up nor compare it. Counted and failed exactly as by name.
struct FaultSite {
    const char* call;
    unsigned long generation;  // of the counters that `count` points into
    int* count;
    const char* name;  // the kept name (NUL-terminated)
};
PLATFORM_API bool fault_check(FaultSite& site, tag_t tag, Fault* f);
PLATFORM_API bool fault_fails(FaultSite& site, tag_t tag = 0);

// True when an error-handler frame (platform/error_handler.h) is open: it
// then takes the raised error instead of a throw.
PLATFORM_API bool error_handler_takes(int code);

// The call name of a rule that matches every injectable call.
constexpr const char* kAnyCall = "*";

PLATFORM_API std::vector<FaultRule>& fault_rules();
PLATFORM_API int call_count(const char* call);
// Injectable calls entered since the last reset, whatever their names.
PLATFORM_API long total_call_count();
// The name of the call the last injected fault was answered for ("" when none).
PLATFORM_API const std::string& last_failed_call();

// Process-wide state resets, run by the test controls' reset.
typedef void (*ResetFn)();
PLATFORM_API void register_reset(ResetFn fn);
PLATFORM_API void reset_all();

struct ResetHook {
    explicit ResetHook(ResetFn fn) { register_reset(fn); }
};

// The recorders (call log, notes, log lines, journal records, events, ...)
// exist for tests: they record nothing until a test control turns them on,
// and each keeps at most kRecorderCap entries (the oldest half goes when full),
// so a long-running process stays flat.
PLATFORM_API bool recording();
PLATFORM_API void set_recording(bool on);
constexpr size_t kRecorderCap = 100000;
template <class Vec, class Item>
void record_into(Vec& v, Item&& item) {
    if (!recording()) return;
    if (v.size() >= kRecorderCap) v.erase(v.begin(), v.begin() + static_cast<long>(kRecorderCap / 2));
    v.push_back(std::forward<Item>(item));
}

// The ordered call log: (channel, text) pairs, e.g. ("markpoint", "place 1").
struct LogEntry {
    std::string channel;
    std::string text;
};
PLATFORM_API void log_call(const char* channel, const std::string& text);
PLATFORM_API std::vector<LogEntry>& call_log();

}  // namespace platform_internal
