#include "internal/core.h"

#include "platform/error_store.h"
#include "platform/exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>
#include <string_view>

namespace platform_internal {

namespace {
struct CoreState {
    std::vector<FaultRule> rules;
    // Looked up by hash of the caller's text without making a string of
    // it: the check runs at the entry of every injectable call. The keys
    // view the names kept in `names`.
    std::unordered_map<std::string_view, int> counts;
    std::deque<std::string> names;
    // The counters of the names last seen, by the address of the caller's
    // text (most callers pass literals); a hit is confirmed by comparing the
    // texts, so a reused address of another text just misses.
    struct Recent {
        const char* call = nullptr;
        const char* name = nullptr;  // the kept name (NUL-terminated)
        int* count = nullptr;
    };
    Recent recent[64];
    // Raised by every reset, which drops the counters: a FaultSite of an
    // older generation finds its counter again.
    unsigned long generation = 1;
    long total = 0;           // every injectable call, whatever its name
    std::string lastFailed;   // the call the last fault was answered for
    std::vector<LogEntry> log;
};
CoreState& core() {
    static CoreState* s = new CoreState;  // never destroyed: usable from exit handlers
    return *s;
}
std::vector<ResetFn>& resets() {
    static std::vector<ResetFn>* r = new std::vector<ResetFn>;  // never destroyed: usable from exit handlers
    return *r;
}
}  // namespace

namespace {

// The counter of a call name, made at its first use; *kept receives the
// kept copy of the name. Counters of an unordered_map stay where they are
// when it grows.
int* counter_of(CoreState& s, std::string_view name, const char** kept) {
    auto it = s.counts.find(name);
    if (it == s.counts.end()) {
        s.names.emplace_back(name);
        it = s.counts.emplace(std::string_view(s.names.back()), 0).first;
    }
    *kept = it->first.data();
    return &it->second;
}

// The rules' answer for a call that has been counted.
bool rule_fires(CoreState& s, std::string_view name, tag_t tag, Fault* f) {
    for (FaultRule& r : s.rules) {
        // A rule on kAnyCall counts every injectable call.
        if (r.spent || (r.call != name && r.call != kAnyCall)) continue;
        if (r.tag != NULLTAG && r.tag != tag) continue;
        r.seen++;
        if (r.seen < r.nth) continue;
        if (!r.persistent) r.spent = true;
        *f = r.fault;
        s.lastFailed.assign(name.data(), name.size());
        return true;
    }
    return false;
}

}  // namespace

bool fault_check(const char* call, tag_t tag, Fault* f) {
    CoreState& s = core();
    CoreState::Recent& slot = s.recent[(reinterpret_cast<uintptr_t>(call) >> 3) & 63];
    std::string_view name;
    if (slot.call == call && std::strcmp(slot.name, call) == 0) {
        ++*slot.count;
        name = std::string_view(slot.name);
    } else {
        const char* kept = nullptr;
        int* count = counter_of(s, std::string_view(call), &kept);
        ++*count;
        name = std::string_view(kept);
        slot.call = call;
        slot.name = kept;
        slot.count = count;
    }
    s.total++;
    return rule_fires(s, name, tag, f);
}

bool fault_check(FaultSite& site, tag_t tag, Fault* f) {
    CoreState& s = core();
    if (site.generation != s.generation) {
        site.count = counter_of(s, std::string_view(site.call), &site.name);
        site.generation = s.generation;
    }
    ++*site.count;
    s.total++;
    if (s.rules.empty()) return false;
    return rule_fires(s, std::string_view(site.name), tag, f);
}

static int apply(const Fault& f) {
    int code = f.code != 0 ? f.code : 26003;
    if (f.kind == FaultKind::Throw && !error_handler_takes(code)) throw Vorn::Error::Exception(code, "injected failure");
    ERROR_store(3, code);
    return code;
}

int fault_rc(const char* call, tag_t tag) {
    Fault f;
    if (!fault_check(call, tag, &f)) return 0;
    return apply(f);
}

// A status_t call's failure: the fault's code stored (or thrown), except
// for NOT_OK with nothing stored.
static bool fail_status(const Fault& f) {
    if (f.kind != FaultKind::NotOk || f.code != 0) apply(f);
    return true;
}

bool fault_fails(const char* call, tag_t tag) {
    Fault f;
    return fault_check(call, tag, &f) && fail_status(f);
}

bool fault_fails(FaultSite& site, tag_t tag) {
    Fault f;
    return fault_check(site, tag, &f) && fail_status(f);
}

std::vector<FaultRule>& fault_rules() { return core().rules; }

int call_count(const char* call) {
    auto it = core().counts.find(std::string_view(call));
    return it == core().counts.end() ? 0 : it->second;
}

long total_call_count() { return core().total; }

const std::string& last_failed_call() { return core().lastFailed; }

void register_reset(ResetFn fn) { resets().push_back(fn); }

void reset_all() {
    CoreState& s = core();
    s.rules.clear();
    s.counts.clear();
    s.names.clear();
    for (CoreState::Recent& r : s.recent) r = CoreState::Recent();
    ++s.generation;
    s.total = 0;
    s.lastFailed.clear();
    s.log.clear();
    for (ResetFn fn : resets()) fn();
}

namespace {
bool g_recording = false;
}

bool recording() { return g_recording; }
void set_recording(bool on) { g_recording = on; }

void log_call(const char* channel, const std::string& text) {
    if (!g_recording) return;
    record_into(core().log, LogEntry{channel, text});
}

std::vector<LogEntry>& call_log() { return core().log; }

}  // namespace platform_internal
