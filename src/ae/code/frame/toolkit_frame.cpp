/*
 * Carries one toolkit call from journal start to journal end and settles the code it returns. The
 * constructor decides whether a record is opened, and started_ then gates the inputs,
 * announcements and call mark, which are written at once and so must be made in record order.
 * Outputs are only remembered as pointers in outputs_ and are read when finish runs, after the
 * work has filled them. Failures taken from the store or from an exception set rc_ and leave a
 * code on the error store.
 */
#include "frame/toolkit_frame.h"

#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/journal.h"

#include <cstring>

namespace ae {

namespace {
// The platform's switch comes first: with it off, module 7 is not even asked about.
bool journalOn(JournalWhen when) {
    if (!Nurvane::journalling()) return false;
    return when == JournalWhen::Always || Journal::journalModule(7);
}
}  // namespace

ToolkitCall::ToolkitCall(const char* journalName, JournalWhen when)
    : name_(journalName), when_(when), started_(false), finished_(false), announced_(false), rc_(0) {
    if (journalOn(when_)) {
        JOURNAL_routine_start(name_);
        started_ = true;
    }
}

// Covers a return path that skipped finish. The output pointers are read here, so the variables
// behind them must outlive this object: a local used as an output has to be declared before it.
ToolkitCall::~ToolkitCall() {
    if (!finished_) finish();
}

ToolkitCall& ToolkitCall::tagIn(tag_t t) {
    if (started_) JOURNAL_tag_in(t);
    return *this;
}
ToolkitCall& ToolkitCall::stringIn(const char* s) {
    if (started_) JOURNAL_string_in(s);
    return *this;
}
ToolkitCall& ToolkitCall::intIn(int v) {
    if (started_) JOURNAL_integer_in(v);
    return *this;
}
ToolkitCall& ToolkitCall::intArrayIn(int n, const int* values) {
    if (started_) JOURNAL_integer_array_in(n, values);
    return *this;
}
ToolkitCall& ToolkitCall::logicalIn(bool v) {
    if (started_) JOURNAL_logical_in(v ? 1 : 0);
    return *this;
}
ToolkitCall& ToolkitCall::dateIn(const date_s& d) {
    if (started_) JOURNAL_date_in(d);
    return *this;
}

// Keeps the label and pointers without copying what they point to, whether or not a record was
// started. count is null except for the two array kinds.
ToolkitCall& ToolkitCall::addOutput(const char* label, Kind kind, void* value, int* count) {
    outputs_.push_back({label, kind, value, count});
    return *this;
}

ToolkitCall& ToolkitCall::tagOut(const char* label, tag_t* out) {
    if (out) *out = NULLTAG;
    return addOutput(label, Kind::Tag, out, nullptr);
}
// Only the first byte is cleared, so the buffer needs room for at least one character.
ToolkitCall& ToolkitCall::stringOut(const char* label, char* out) {
    if (out) out[0] = '\0';
    return addOutput(label, Kind::String, out, nullptr);
}
ToolkitCall& ToolkitCall::intOut(const char* label, int* out) {
    if (out) *out = 0;
    return addOutput(label, Kind::Int, out, nullptr);
}
ToolkitCall& ToolkitCall::logicalOut(const char* label, logical* out) {
    if (out) *out = 0;
    return addOutput(label, Kind::Logical, out, nullptr);
}
ToolkitCall& ToolkitCall::dateOut(const char* label, date_s* out) {
    if (out) *out = date_s{};
    return addOutput(label, Kind::Date, out, nullptr);
}
ToolkitCall& ToolkitCall::tagArrayOut(const char* label, int* count, tag_t** tags) {
    if (count) *count = 0;
    if (tags) *tags = nullptr;
    return addOutput(label, Kind::TagArray, tags, count);
}
ToolkitCall& ToolkitCall::stringArrayOut(const char* label, int* count, char*** strings) {
    if (count) *count = 0;
    if (strings) *strings = nullptr;
    return addOutput(label, Kind::StringArray, strings, count);
}
// Nothing is cleared for the kept outputs, so after an early failure the journal shows the
// caller's own value. A text buffer must therefore already hold a terminated string.
ToolkitCall& ToolkitCall::keptStringOut(const char* label, char* out) {
    return addOutput(label, Kind::String, out, nullptr);
}
ToolkitCall& ToolkitCall::keptTagOut(const char* label, tag_t* out) { return addOutput(label, Kind::Tag, out, nullptr); }
ToolkitCall& ToolkitCall::keptLogicalOut(const char* label, logical* out) {
    return addOutput(label, Kind::Logical, out, nullptr);
}
ToolkitCall& ToolkitCall::keptDateOut(const char* label, date_s* out) {
    return addOutput(label, Kind::Date, out, nullptr);
}

ToolkitCall& ToolkitCall::keptIntOut(const char* label, int* out) { return addOutput(label, Kind::Int, out, nullptr); }
ToolkitCall& ToolkitCall::keptStringArrayOut(const char* label, int* count, char*** strings) {
    return addOutput(label, Kind::StringArray, strings, count);
}

// Only outputs declared before this call are announced; a later one is still recorded at the end.
ToolkitCall& ToolkitCall::announceOutputs() {
    announced_ = true;
    if (started_)
        for (const Output& o : outputs_) JOURNAL_output_argument(o.label);
    return *this;
}

void ToolkitCall::call() {
    if (started_) JOURNAL_routine_call();
}

namespace {
const int kUnexpected = 26003;
}

// A code already on the store is answered as it is and nothing is added, even if an earlier step
// stored it.
int failureCode() {
    int code = ERROR_store_ask_last_ifail();
    if (code != 0) return code;
    ERROR_store(3, kUnexpected);
    return kUnexpected;
}

int ToolkitCall::failFromStore() {
    rc_ = failureCode();
    return rc_;
}

int ToolkitCall::exceptionCode() {
    try {
        // Rethrowing the current exception lets its type be examined in one place for the callers'
        // catch-all handlers. Outside a handler there is nothing to rethrow and the program would
        // terminate.
        throw;
    } catch (const Vorn::Error::Exception& e) {
        return e.code() != 0 ? e.code() : kUnexpected;
    } catch (...) {
        return kUnexpected;
    }
}

int ToolkitCall::storeExceptionCode(int code) {
    ERROR_store(3, code);
    return code;
}

void ToolkitCall::failWithException(int code) { rc_ = storeExceptionCode(code); }

// OK leaves rc_ alone, so a later success does not hide an earlier failure.
bool ToolkitCall::check(status_t s) {
    if (s == status_t::OK) return true;
    failFromStore();
    return false;
}

// The value pointer has lost its type, so kind alone picks the cast; a new kind needs a case here
// that matches the pointer its declaration stores.
void ToolkitCall::recordOutputs() {
    for (const Output& o : outputs_) {
        switch (o.kind) {
        case Kind::Tag:
            JOURNAL_tag_out(o.label, o.value ? *static_cast<tag_t*>(o.value) : NULLTAG);
            break;
        case Kind::String:
            JOURNAL_string_out(o.label, o.value ? static_cast<const char*>(o.value) : "");
            break;
        case Kind::Int:
            JOURNAL_integer_out(o.label, o.value ? *static_cast<int*>(o.value) : 0);
            break;
        case Kind::Logical:
            JOURNAL_logical_out(o.label, o.value ? *static_cast<logical*>(o.value) : 0);
            break;
        case Kind::Date:
            JOURNAL_date_out(o.label, o.value ? *static_cast<date_s*>(o.value) : date_s{});
            break;
        // For arrays the value is the address of the caller's array pointer, read only now because
        // the work may have set it.
        case Kind::TagArray:
            JOURNAL_tag_array_out(o.label, o.count ? *o.count : 0,
                                  o.value ? *static_cast<tag_t**>(o.value) : nullptr);
            break;
        case Kind::StringArray:
            JOURNAL_string_array_out(o.label, o.count ? *o.count : 0,
                                     o.value ? *static_cast<char***>(o.value) : nullptr);
            break;
        }
    }
}

int ToolkitCall::finish() {
    // A second call, such as the destructor's, writes nothing more to the journal and just answers
    // rc_.
    if (finished_) return rc_;
    finished_ = true;
    // The dataset family tests its condition again: a module switched off
    // during the call leaves a start without an end.
    if (!started_ || !journalOn(when_)) return rc_;
    if (announced_) {
        JOURNAL_return_value(rc_);
        recordOutputs();
    } else {
        recordOutputs();
        JOURNAL_return_value(rc_);
    }
    JOURNAL_routine_end();
    return rc_;
}

// A null value becomes an empty string. The buffer must hold the text plus its terminator: 32
// characters need 33 bytes.
void copyOut(char* buffer, const char* value) {
    if (!buffer) return;
    std::strcpy(buffer, value ? value : "");
}

}  // namespace ae
