#include "platform/journal.h"

#include "internal/core.h"
#include "internal/journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform_internal {

namespace {

// The journal file, opened at the first record written while journalling is
// on, and the nesting depth used to indent its lines.
struct JournalFile {
    std::FILE* file = nullptr;
    bool tried = false;
    int depth = 0;
};

JournalFile& journal_file() {
    static JournalFile* f = new JournalFile;  // never destroyed: usable from exit handlers
    return *f;
}

bool environment_start_value() {
    const char* path = std::getenv("PLATFORM_JOURNAL_FILE");
    return path && *path;
}

void reset_journal() {
    JournalState& s = journal_state();
    s.records.clear();
    s.journallingSet = false;
    s.journalling = false;
    s.modules.clear();
    JournalFile& f = journal_file();
    if (f.file) std::fclose(f.file);
    f.file = nullptr;
    f.tried = false;
    f.depth = 0;
}
ResetHook hook(reset_journal);

void write_file(const JournalRecord& r) {
    JournalFile& f = journal_file();
    if (!f.tried) {
        f.tried = true;
        const char* path = std::getenv("PLATFORM_JOURNAL_FILE");
        // "e": the descriptor is not inherited by programs the host starts.
        if (path && *path) f.file = std::fopen(path, "ae");
    }
    if (!f.file) return;
    if (r.kind == "routine_end" && f.depth > 0) --f.depth;
    std::string line(static_cast<size_t>(f.depth) * 2, ' ');
    line += r.kind;
    if (!r.label.empty()) line += " \"" + r.label + "\"";
    if (!r.value.empty()) line += " " + r.value;
    for (const std::string& item : r.items) line += " " + item;
    std::fprintf(f.file, "%s\n", line.c_str());
    std::fflush(f.file);
    if (r.kind == "routine_start") ++f.depth;
}

}  // namespace

JournalState& journal_state() {
    static JournalState* s = new JournalState;  // never destroyed: usable from exit handlers
    return *s;
}

bool journalling_on() {
    JournalState& s = journal_state();
    return s.journallingSet ? s.journalling : environment_start_value();
}

void journal_record(const char* kind, const char* label, std::string value, std::vector<std::string> items) {
    JournalRecord r{kind, label ? label : "", std::move(value), std::move(items)};
    if (journalling_on()) write_file(r);
    record_into(journal_state().records, std::move(r));
}

}  // namespace platform_internal

namespace {

namespace pi = platform_internal;

const char* const kNullText = "<null>";

std::string text_of(const char* s) { return s ? s : kNullText; }

std::string tag_text(tag_t t) { return std::to_string(t); }

std::string logical_text(bool b) { return b ? "true" : "false"; }

std::string date_text(const date_s& d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
    return buf;
}

std::string pointer_text(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

// Array records: the count as value, the elements as items; a null array
// with a positive count records the count and no items.
std::vector<std::string> int_items(int n, const int* values) {
    std::vector<std::string> items;
    if (values)
        for (int i = 0; i < n; ++i) items.push_back(std::to_string(values[i]));
    return items;
}

std::vector<std::string> tag_items(int n, const tag_t* tags) {
    std::vector<std::string> items;
    if (tags)
        for (int i = 0; i < n; ++i) items.push_back(tag_text(tags[i]));
    return items;
}

std::vector<std::string> text_items(int n, const char* const* texts) {
    std::vector<std::string> items;
    if (texts)
        for (int i = 0; i < n; ++i) items.push_back(text_of(texts[i]));
    return items;
}

// The entry of every flat routine: counted, and failure-injectable.
int enter(const char* call) { return pi::fault_rc(call); }

}  // namespace

extern "C" {

int JOURNAL_routine_start(const char* name) {
    if (int rc = enter("JOURNAL_routine_start")) return rc;
    pi::journal_record("routine_start", nullptr, text_of(name));
    return 0;
}

int JOURNAL_routine_call(void) {
    if (int rc = enter("JOURNAL_routine_call")) return rc;
    pi::journal_record("routine_call", nullptr, "");
    return 0;
}

int JOURNAL_return_value(int code) {
    if (int rc = enter("JOURNAL_return_value")) return rc;
    pi::journal_record("return_value", nullptr, std::to_string(code));
    return 0;
}

int JOURNAL_routine_end(void) {
    if (int rc = enter("JOURNAL_routine_end")) return rc;
    pi::journal_record("routine_end", nullptr, "");
    return 0;
}

int JOURNAL_tag_in(tag_t tag) {
    if (int rc = enter("JOURNAL_tag_in")) return rc;
    pi::journal_record("tag_in", nullptr, tag_text(tag));
    return 0;
}

int JOURNAL_string_in(const char* text) {
    if (int rc = enter("JOURNAL_string_in")) return rc;
    pi::journal_record("string_in", nullptr, text_of(text));
    return 0;
}

int JOURNAL_integer_in(int value) {
    if (int rc = enter("JOURNAL_integer_in")) return rc;
    pi::journal_record("integer_in", nullptr, std::to_string(value));
    return 0;
}

int JOURNAL_integer_array_in(int n, const int* values) {
    if (int rc = enter("JOURNAL_integer_array_in")) return rc;
    pi::journal_record("integer_array_in", nullptr, std::to_string(n), int_items(n, values));
    return 0;
}

int JOURNAL_logical_in(logical flag) {
    if (int rc = enter("JOURNAL_logical_in")) return rc;
    pi::journal_record("logical_in", nullptr, logical_text(flag != 0));
    return 0;
}

int JOURNAL_date_in(date_s date) {
    if (int rc = enter("JOURNAL_date_in")) return rc;
    pi::journal_record("date_in", nullptr, date_text(date));
    return 0;
}

int JOURNAL_tag_out(const char* label, tag_t tag) {
    if (int rc = enter("JOURNAL_tag_out")) return rc;
    pi::journal_record("tag_out", label, tag_text(tag));
    return 0;
}

int JOURNAL_string_out(const char* label, const char* text) {
    if (int rc = enter("JOURNAL_string_out")) return rc;
    pi::journal_record("string_out", label, text_of(text));
    return 0;
}

int JOURNAL_integer_out(const char* label, int value) {
    if (int rc = enter("JOURNAL_integer_out")) return rc;
    pi::journal_record("integer_out", label, std::to_string(value));
    return 0;
}

int JOURNAL_logical_out(const char* label, logical flag) {
    if (int rc = enter("JOURNAL_logical_out")) return rc;
    pi::journal_record("logical_out", label, logical_text(flag != 0));
    return 0;
}

int JOURNAL_date_out(const char* label, date_s date) {
    if (int rc = enter("JOURNAL_date_out")) return rc;
    pi::journal_record("date_out", label, date_text(date));
    return 0;
}

int JOURNAL_tag_array_out(const char* label, int n, const tag_t* tags) {
    if (int rc = enter("JOURNAL_tag_array_out")) return rc;
    pi::journal_record("tag_array_out", label, std::to_string(n), tag_items(n, tags));
    return 0;
}

int JOURNAL_string_array_out(const char* label, int n, const char* const* texts) {
    if (int rc = enter("JOURNAL_string_array_out")) return rc;
    pi::journal_record("string_array_out", label, std::to_string(n), text_items(n, texts));
    return 0;
}

int JOURNAL_output_argument(const char* label) {
    if (int rc = enter("JOURNAL_output_argument")) return rc;
    pi::journal_record("output_argument", label, "");
    return 0;
}

int JOURNAL_comment(const char* text) {
    if (int rc = enter("JOURNAL_comment")) return rc;
    pi::journal_record("comment", nullptr, text_of(text));
    return 0;
}

}  // extern "C"

bool Nurvane::journalling() { return pi::journalling_on(); }

bool Journal::journalModule(int module) {
    const auto& modules = pi::journal_state().modules;
    auto it = modules.find(module);
    return it == modules.end() || it->second;
}

Journal::Journal(const char* name) : active_(Nurvane::journalling()) {
    if (active_) pi::journal_record("routine_start", nullptr, text_of(name));
}

Journal::Journal(Journal_module_id_e module, const char* name)
    : active_(Nurvane::journalling() && journalModule(module)) {
    if (active_) pi::journal_record("routine_start", nullptr, text_of(name));
}

Journal::~Journal() {
    if (active_) pi::journal_record("routine_end", nullptr, "");
}

void Journal::in(unsigned tag) {
    if (active_) pi::journal_record("tag_in", nullptr, tag_text(tag));
}

void Journal::in(int value) {
    if (active_) pi::journal_record("integer_in", nullptr, std::to_string(value));
}

void Journal::in(const char* text) {
    if (active_) pi::journal_record("string_in", nullptr, text_of(text));
}

void Journal::in(const void* pointer) {
    if (active_) pi::journal_record("pointer_in", nullptr, pointer_text(pointer));
}

void Journal::call() {
    if (active_) pi::journal_record("routine_call", nullptr, "");
}

void Journal::out(const char* label, unsigned tag) {
    if (active_) pi::journal_record("tag_out", label, tag_text(tag));
}

void Journal::out(const char* label, int value) {
    if (active_) pi::journal_record("integer_out", label, std::to_string(value));
}

void Journal::out(const char* label, int n, char** texts) {
    if (active_) pi::journal_record("string_array_out", label, std::to_string(n), text_items(n, texts));
}

void Journal::out(const char* label, int n, int* values) {
    if (active_) pi::journal_record("integer_array_out", label, std::to_string(n), int_items(n, values));
}

void Journal::returnValue(int code) {
    if (active_) pi::journal_record("return_value", nullptr, std::to_string(code));
}
