// Test controls of the type service, the user exits, the text server, the
// session (user, group, role, bypass privilege) and the events.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace pt {

// ---- types ----

// Makes a type object `name` of class `cls` (and parent, NULLTAG for none);
// saved at once when `saved`, else left new in this session. NULLTAG when it
// cannot be made (the code is on the error store).
tag_t make_type(const char* name, const char* cls, bool saved = true, tag_t parent = NULLTAG);

struct ChangedTag {
    tag_t tag;
    int flag;
};
// Every IxarType::addToChangedTagList call, in order.
std::vector<ChangedTag> changed_tags();

struct ParentTypeCall {
    tag_t type;
    tag_t parent;
    int result;
};
// Every IXARTYPE_set_parent_type call, in order.
std::vector<ParentTypeCall> parent_type_calls();

struct RuntimePropertyCall {
    tag_t type;
    std::string name;
    int valueType;
    int maxLength;
    int result;
};
// Every IXARTYPE_add_runtime_property call, in order.
std::vector<RuntimePropertyCall> runtime_property_calls();

// The protection and read-write state of a type's property descriptor
// (-1 / false when the type has no descriptor of that name yet).
int property_protection(tag_t type, const char* name);
bool property_read_write(tag_t type, const char* name);

// ---- user exits ----

enum class NameAnswer { None, Empty, Text };
struct NameScript {
    int code = 0;
    NameAnswer answer = NameAnswer::None;
    std::string name;
    bool modifiable = false;
};
// The answers of USER_new_dataset_name and USER_copied_dataset_name from now on.
void script_new_dataset_name(const NameScript& script);
void script_copied_dataset_name(const NameScript& script);

struct FileNameCall {
    std::string name, refName, ext;
    int flag;
    std::string result;
};
// Every USER_new_file_name call, in order.
std::vector<FileNameCall> new_file_name_calls();

// ---- text server ----

void set_text(const char* key, const std::string& text);
void remove_text(const char* key);

// ---- session ----

// The names of the session's user (id: with `hasId` false the user has no
// id), group and role. Objects for new names are made at the next ask.
void set_user(const std::string& name, const std::string& id, bool hasId = true);
void set_group(const std::string& name);
void set_role(const std::string& name);
// The login name MACH_ask_username answers ("" restores the real one).
void set_login_name(const std::string& name);

// The bypass privilege: the state now, and whether holding it lifts the
// checks of the services (on at start).
void set_bypass(bool held);
bool bypass_held();
void set_bypass_effect(bool on);
struct BypassCall {
    std::string call;  // "query", "grant", "revoke"
    int result;
    bool heldAfter;
};
std::vector<BypassCall> bypass_calls();

// ---- events ----

struct Event {
    std::string call;   // "postEvent", "postDeleteEvent", "setModifyEventEnabled"
    tag_t tag;
    std::string event;  // the event name; "on"/"off" for setModifyEventEnabled
    tag_t type;         // postDeleteEvent
    std::string name;   // postDeleteEvent
    std::string objectString;  // postDeleteEvent
    bool modifyEnabled;  // whether modify events were on at the call
    bool posted;         // false for a suppressed "__Modify" or a failed call
};
std::vector<Event> events();
void clear_events();

}  // namespace pt
