// Test controls of the journal, the message dispatch, the preference store
// and the log manager.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace pt {

// ---- journal ----

struct JournalRecord {
    std::string kind;   // "routine_start", "tag_in", "string_out", "return_value", ...
    std::string label;  // outputs only
    std::string value;  // the value as text; arrays: the count
    std::vector<std::string> items;  // arrays: the elements
};
// Every record in order, from the flat routines and the Journal objects.
std::vector<JournalRecord> journal();
// The records as lines "kind label value items..." (label and items only when present).
std::vector<std::string> journal_lines();
void clear_journal();
void set_journalling(bool on);
void set_journal_module(int module, bool on);

// ---- message dispatch ----

// The business-modeling switch answered by BMF_use_methods_in_DB.
void set_bmf(bool on);

struct MethodRegistration {
    std::string via;       // "METHOD_register_method", "METHOD_register_prop_method", "BMF", "PROPUTILS"
    std::string type;
    std::string property;  // empty for plain messages
    std::string message;
    int result;
};
std::vector<MethodRegistration> method_registrations();

struct MapCall {
    std::string call;       // "addMethodMapEntries", "addMethodPropMapEntries", "PROPUTILS_register_prop_methods"
    std::string className;  // the map's class; PROPUTILS: the type's name ("" when unresolved)
    tag_t typeTag;          // PROPUTILS only
    int rows;               // PROPUTILS: the row count given; maps: the entries newly registered
    bool flag;              // PROPUTILS only
    std::vector<std::string> properties;
};
std::vector<MapCall> map_calls();

// The next registration of `message` (METHOD_register_method) fails with the code.
void fail_registration_at(const char* message, int code);

// Answers the type chain of a tag for the dispatch, ahead of the resolver,
// e.g. set_message_types(5, {"MyDatasetType", "Dataset"}).
void set_message_types(tag_t tag, const std::vector<std::string>& chain);

// Installs a type resolver as the type service would (null removes it); it
// stays installed across resets.
void set_message_type_resolver(std::vector<std::string> (*resolver)(tag_t tag, bool isTypeTag));

// Raises a property message on an object (its owner), as the property
// service does; the arguments as the message declares them.
int raise_prop_message(tag_t object, const char* property, const char* message, ...);
// Raises "IXARTYPE_init_intl_props" on a type, as the type service does.
int raise_init_intl_props(tag_t typeTag);

// ---- preferences ----

void set_preference(const char* name, const std::string& value);
void set_preference_values(const char* name, const std::vector<std::string>& values);
void remove_preference(const char* name);

struct PreferenceRead {
    std::string call;
    std::string name;
    int scope;
};
std::vector<PreferenceRead> preference_reads();

// ---- log manager ----

struct LogEvent {
    std::string log;  // "administration", "application", "obsolete"
    int event;
    tag_t tag;
    std::string text;
};
std::vector<LogEvent> log_events();
void clear_log_events();

}  // namespace pt
