// Test controls of the stand-in platform: reset of every process-wide state,
// fault injection by call name and count, switches and recorders. Linked only
// into test programs; the library never uses it.
#pragma once

#include "platform/types.h"
#include <cstddef>
#include <string>
#include <vector>

namespace pt {

// Resets every process-wide state of the platform (stores, recorders, faults,
// switches, the object world of the persistence layer) to its initial value,
// and turns the recorders on.
void reset();

// The recorders (call log, notes, log lines, journal records, events, log
// posts, preference reads, privilege and type-service calls) record nothing
// in a process until a test turns them on (here or through reset()); each
// keeps at most recorder_cap() entries, dropping its oldest half when full.
void set_recording(bool on);
bool recording();
size_t recorder_cap();

// Every name in a host directory, hidden ones included ("." and ".." left
// out), sorted; empty when it cannot be listed.
std::vector<std::string> directory_names(const std::string& dir);

enum class Fail { Code, NotOk, Throw };

// The nth matching call of `call` from now on (1 = the next) fails: with the
// code stored (Code), with NOT_OK and the code stored when non-zero (NotOk),
// or by throwing Vorn::Error::Exception (Throw). `persistent` fails every
// matching call from the nth on; a non-zero `tag` matches only that object.
void inject(const char* call, int nth, Fail kind, int code = 0, bool persistent = false, tag_t tag = NULLTAG);
// The nth injectable call of any name from now on fails as inject says
// (a sweep over every platform call fails n = 1, 2, ... in turn).
void inject_any(int nth, Fail kind, int code = 0, bool persistent = false);
void clear_faults();
// How many times `call` has been entered since the last reset.
int calls(const char* call);
// Injectable calls of any name entered since the last reset.
long all_calls();
// The name of the call the last injected fault was answered for ("" when none).
std::string last_failed_call();

struct Entry {
    int severity;
    int code;
    std::vector<std::string> texts;
    bool initial;
};
std::vector<Entry> errors();
int protect_depth();
// The slots of the failure-handle table (handles alive or ended whose number
// is free for the next failure): the most handles ever alive at once.
size_t failure_handle_slots();

struct Note {
    std::string file;
    int line;
    std::string text;
};
std::vector<Note> notes();
std::vector<Note> internal_errors();
std::vector<std::string> log_lines();

// The ordered call log of the platform; with a channel, only its texts.
struct Call {
    std::string channel;
    std::string text;
};
std::vector<Call> call_log();
std::vector<std::string> call_log(const char* channel);
void clear_call_log();

// Memory manager counters.
long live_blocks();
long allocations();

// Clears the recorders (errors, notes, logs, call log) without touching state.
void clear_recorders();

}  // namespace pt

#include "platform/testing_processes.h"
#include "platform/testing_services.h"
#include "platform/testing_persistence.h"
#include "platform/testing_objects.h"
#include "platform/testing_platform_objects.h"
#include "platform/testing_hookup.h"
#include "platform/testing_sqlite.h"
#include "platform/testing_records.h"
