#include "platform/testing.h"

#include "internal/core.h"
#include "internal/error_store.h"
#include "internal/memory.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace pt {

namespace pi = platform_internal;

void reset() {
    // Recording is switched on after everything has been reset, so a test that switched it off
    // does not affect the next.
    pi::reset_all();
    pi::set_recording(true);
}

void set_recording(bool on) { pi::set_recording(on); }
bool recording() { return pi::recording(); }
size_t recorder_cap() { return pi::kRecorderCap; }

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Appends a rule, so several faults can be armed together, even for one call. The rule starts with
// nothing seen and not spent; an `nth` below 1 means the next call.
void inject(const char* call, int nth, Fail kind, int code, bool persistent, tag_t tag) {
    pi::FaultRule r;
    r.call = call;
    r.nth = nth < 1 ? 1 : nth;
    r.seen = 0;
    r.persistent = persistent;
    r.tag = tag;
    // A kind other than Code and NotOk becomes Throw. The code is stored for all three.
    r.fault.kind = kind == Fail::Code ? pi::FaultKind::Code
                   : kind == Fail::NotOk ? pi::FaultKind::NotOk
                                         : pi::FaultKind::Throw;
    r.fault.code = code;
    r.spent = false;
    pi::fault_rules().push_back(r);
}

void clear_faults() { pi::fault_rules().clear(); }

// An ordinary rule under the special name kAnyCall, so clear_faults() removes it together with the
// named ones.
void inject_any(int nth, Fail kind, int code, bool persistent) { inject(pi::kAnyCall, nth, kind, code, persistent); }

int calls(const char* call) { return pi::call_count(call); }

long all_calls() { return pi::total_call_count(); }

std::string last_failed_call() { return pi::last_failed_call(); }

std::vector<Entry> errors() {
    std::vector<Entry> out;
    for (const auto& e : pi::error_state().entries) out.push_back({e.severity, e.code, e.texts, e.initial});
    return out;
}

// The number of error store marks still open; 0 when they are balanced.
int protect_depth() { return static_cast<int>(pi::error_state().marks.size()); }

size_t failure_handle_slots() { return pi::error_state().handles.size(); }

static std::vector<Note> convert(const std::vector<pi::NoteEntry>& in) {
    std::vector<Note> out;
    for (const auto& n : in) out.push_back({n.file, n.line, n.text});
    return out;
}

std::vector<Note> notes() { return convert(pi::error_state().notes); }
std::vector<Note> internal_errors() { return convert(pi::error_state().internals); }
std::vector<std::string> log_lines() { return pi::error_state().logLines; }

std::vector<Call> call_log() {
    std::vector<Call> out;
    for (const auto& c : pi::call_log()) out.push_back({c.channel, c.text});
    return out;
}

// Keeps the order of the whole log and returns the texts alone, since the channel is the same for
// all of them.
std::vector<std::string> call_log(const char* channel) {
    std::vector<std::string> out;
    for (const auto& c : pi::call_log())
        if (c.channel == channel) out.push_back(c.text);
    return out;
}

void clear_call_log() { pi::call_log().clear(); }

long live_blocks() { return pi::sm_live_blocks(); }
long allocations() { return pi::sm_allocations(); }

// Empties what was recorded but leaves armed faults in place, unlike reset(). Dropping the marks
// also brings protect_depth() back to 0.
void clear_recorders() {
    auto& s = pi::error_state();
    s.entries.clear();
    s.marks.clear();
    s.notes.clear();
    s.internals.clear();
    s.logLines.clear();
    pi::call_log().clear();
}

}  // namespace pt
