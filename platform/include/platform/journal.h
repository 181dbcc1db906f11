// The journal: an ordered record of the platform calls a process makes, one
// routine at a time (its name, its inputs in argument order, the call mark,
// its outputs with their labels, its return value and its end).
//
// Two faces write the same journal. The flat JOURNAL_* routines are called by
// code that decides for itself whether to journal (callers test
// Nurvane::journalling() first); the scope-bound Journal object decides by
// itself (journalling, and for the module form also the module's switch) and
// ends its routine in its destructor, so every return path ends the record.
//
// Records are kept in memory in call order (the test controls read them). The
// flat routines keep what they are given whatever the switch says, so a call
// made while journalling is off is seen; only the journal file follows the
// switch. While journalling is on, records also go to the journal file: the
// file named by the environment variable PLATFORM_JOURNAL_FILE, appended to;
// without it no file is written. Journalling starts on when that variable
// names a file and off otherwise; the test controls switch it. Nested
// routines and routines that never end are accepted as they come: the journal
// never checks pairing. No journal call reports a failure its callers would
// examine.
#pragma once

#include "platform/types.h"

extern "C" {

// Frame of one routine. Each returns 0 (an injected failure returns its code).
PLATFORM_API int JOURNAL_routine_start(const char* name);
// Marks the end of the inputs and announced outputs: the work starts here.
PLATFORM_API int JOURNAL_routine_call(void);
PLATFORM_API int JOURNAL_return_value(int code);
PLATFORM_API int JOURNAL_routine_end(void);

// Inputs, in argument order. A null text is recorded as "<null>".
PLATFORM_API int JOURNAL_tag_in(tag_t tag);
PLATFORM_API int JOURNAL_string_in(const char* text);
PLATFORM_API int JOURNAL_integer_in(int value);
// n values from `values` (none are read when `values` is null).
PLATFORM_API int JOURNAL_integer_array_in(int n, const int* values);
PLATFORM_API int JOURNAL_logical_in(logical flag);
PLATFORM_API int JOURNAL_date_in(date_s date);

// Outputs, label first; the label is recorded byte for byte.
PLATFORM_API int JOURNAL_tag_out(const char* label, tag_t tag);
PLATFORM_API int JOURNAL_string_out(const char* label, const char* text);
PLATFORM_API int JOURNAL_integer_out(const char* label, int value);
PLATFORM_API int JOURNAL_logical_out(const char* label, logical flag);
PLATFORM_API int JOURNAL_date_out(const char* label, date_s date);
PLATFORM_API int JOURNAL_tag_array_out(const char* label, int n, const tag_t* tags);
PLATFORM_API int JOURNAL_string_array_out(const char* label, int n, const char* const* texts);

// Announces an output by its label before the call mark.
PLATFORM_API int JOURNAL_output_argument(const char* label);
// A free remark inside or outside a routine.
PLATFORM_API int JOURNAL_comment(const char* text);

}  // extern "C"

// The process-wide journalling switch.
class PLATFORM_API Nurvane {
public:
    // True while journalling is on (see the header comment for the start value).
    static bool journalling();
};

// Journal modules: each can be switched off on its own; all are on at start.
// Any int is a valid module; these are the ones with a known use.
enum Journal_module_id_e : int {
    JOURNAL_module_ae_subtypes = 5,
    JOURNAL_module_ae_datasets = 7,
    JOURNAL_module_ae_type_hierarchy = 34
};

// A journal routine bound to a scope. Whether it writes is decided once, at
// construction: journalling() is on and, for the module form, the module is
// on. When it writes, the constructor starts the routine and the destructor
// ends it; every member records one entry. When it does not, nothing is
// recorded at all.
class PLATFORM_API Journal {
public:
    explicit Journal(const char* name);
    Journal(Journal_module_id_e module, const char* name);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Inputs: a tag (or any unsigned value), an int, a text, a pointer.
    void in(unsigned tag);
    void in(int value);
    void in(const char* text);
    void in(const void* pointer);
    void call();
    // Outputs: a tag, a count or other int, a text array of n, an int array of n.
    void out(const char* label, unsigned tag);
    void out(const char* label, int value);
    void out(const char* label, int n, char** texts);
    void out(const char* label, int n, int* values);
    void returnValue(int code);

    // True when this object writes.
    bool active() const { return active_; }

    // The switch of one journal module: true unless switched off.
    static bool journalModule(int module);

private:
    bool active_;
};
