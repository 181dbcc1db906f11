/*
 * Connects the public test controls of the journal, the message dispatch, the preferences and the
 * log manager to the state objects the platform keeps for them. Readers copy the internal records
 * into public structs, so a list taken earlier does not change when the state is cleared or grows.
 * Setters write straight into that state, and the two raise functions send a message through the
 * real dispatch. Clearing the journal or the log events leaves the other recordings alone.
 */
#include "platform/testing.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/journal.h"
#include "internal/messages.h"
#include "internal/services.h"
#include "platform/messages.h"

#include <cstdarg>

namespace pt {

namespace pi = platform_internal;

std::vector<JournalRecord> journal() {
    std::vector<JournalRecord> out;
    for (const auto& r : pi::journal_state().records) out.push_back({r.kind, r.label, r.value, r.items});
    return out;
}

std::vector<std::string> journal_lines() {
    std::vector<std::string> out;
    for (const auto& r : pi::journal_state().records) {
        // An empty value is left out as well, so label "x" without a value and value "x" without a
        // label both give "string_out x". Use journal() where that difference matters. An array
        // "tags" with count 2 reads "string_out tags 2 a b".
        std::string line = r.kind;
        if (!r.label.empty()) line += " " + r.label;
        if (!r.value.empty()) line += " " + r.value;
        for (const auto& item : r.items) line += " " + item;
        out.push_back(line);
    }
    return out;
}

void clear_journal() { pi::journal_state().records.clear(); }

void set_journalling(bool on) {
    // Marks that a choice was made, which tells a deliberate "off" from a switch that was not
    // touched.
    pi::journal_state().journallingSet = true;
    pi::journal_state().journalling = on;
}

void set_journal_module(int module, bool on) { pi::journal_state().modules[module] = on; }

void set_bmf(bool on) { pi::messages_control().bmf = on; }

std::vector<MethodRegistration> method_registrations() {
    std::vector<MethodRegistration> out;
    for (const auto& r : pi::messages_control().registrations) out.push_back({r.via, r.type, r.property, r.message, r.result});
    return out;
}

std::vector<MapCall> map_calls() {
    std::vector<MapCall> out;
    for (const auto& c : pi::messages_control().mapCalls)
        out.push_back({c.call, c.className, c.typeTag, c.rows, c.flag, c.properties});
    return out;
}

void fail_registration_at(const char* message, int code) {
    // The message is part of the injected call's name, so registrations of other messages do not
    // use up the fault. The 1 means the next matching one.
    inject((std::string("METHOD_register_method:") + message).c_str(), 1, Fail::Code, code);
}

void set_message_types(tag_t tag, const std::vector<std::string>& chain) {
    pi::messages_control().typeOverrides[tag] = chain;
}

void set_message_type_resolver(std::vector<std::string> (*resolver)(tag_t tag, bool isTypeTag)) {
    pi::set_message_type_resolver(resolver);
}

int raise_prop_message(tag_t object, const char* property, const char* message, ...) {
    va_list ap;
    va_start(ap, message);
    // The arguments are passed on unread as a va_list. The result is kept in `rc` because va_end
    // must run before returning.
    int rc = pi::vexecute_prop_message(object, property, message, ap);
    va_end(ap);
    return rc;
}

int raise_init_intl_props(tag_t typeTag) {
    int id = 0;
    // An unknown message is reported before the type is marked, so a failed lookup leaves the
    // type's state as it was.
    if (int rc = METHOD_get_message_id("IXARTYPE_init_intl_props", &id)) return rc;
    pi::mark_type_set_up(typeTag);
    return METHOD_execute_using(0, typeTag, id, typeTag);
}

// Replaces all earlier values of the name by a single one. The text is not split: "a,b" stays one
// value.
void set_preference(const char* name, const std::string& value) { pi::preference_state().values[name] = {value}; }

void set_preference_values(const char* name, const std::vector<std::string>& values) {
    pi::preference_state().values[name] = values;
}

// Removing a name that has no entry does nothing. This differs from setting an empty list, which
// leaves an entry without values.
void remove_preference(const char* name) { pi::preference_state().values.erase(name); }

std::vector<PreferenceRead> preference_reads() {
    std::vector<PreferenceRead> out;
    for (const auto& r : pi::preference_state().reads) out.push_back({r.call, r.name, r.scope});
    return out;
}

std::vector<LogEvent> log_events() {
    std::vector<LogEvent> out;
    for (const auto& e : pi::log_events()) out.push_back({e.log, e.event, e.tag, e.text});
    return out;
}

void clear_log_events() { pi::log_events().clear(); }

}  // namespace pt
