// Internals of the type service, the session and the other object services,
// shared with the persistence layer and the test controls.
#pragma once

#include "platform/types.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

class PropertyDescriptor;

namespace platform_internal {

// Called by the persistence layer each time a database is opened (after its
// own classes exist): defines the classes of the session service and
// registers the factories of the platform's own object classes.
PLATFORM_API int objects_database_opened();  // 0 or the code (stored)
// After an open has finished: recovers what sessions that are over left in
// the volumes (files/file_sessions.cpp); quiet, never fails the open.
void files_recover_after_open();
// At the start of a close: this session's own leftovers go, then its marker.
void files_database_closing();

// True while the bypass privilege is held and its effect switch is on: the
// services may then lift their ownership and "held by another user" checks.
PLATFORM_API bool bypass_in_effect();
// The logged-in user's name (the test control's, else the login name).
PLATFORM_API std::string current_user_name();

// The type chain of a type object (see platform/types_service.h); empty when
// the tag is not a type.
PLATFORM_API std::vector<std::string> type_chain(tag_t type);
// The type object of a name (exact), saved or new in this session; NULLTAG
// when none. Nothing is stored.
PLATFORM_API tag_t find_type_quietly(const char* name);
// Quiet reads of the object store (no fault counting, nothing stored): a
// string or tag attribute as cached (false when unreadable; *isSet tells
// unset from ""), the exact class name ("" when unreadable), the class test.
PLATFORM_API bool read_string_attr(tag_t t, const char* attr, std::string* out, bool* isSet);
PLATFORM_API bool read_tag_attr(tag_t t, const char* attr, tag_t* out);
PLATFORM_API std::string class_name_of(tag_t t);
PLATFORM_API bool is_instance_of(tag_t t, const char* cls);
// The object of class `cls` (or a descendant) whose string attribute equals
// `value` exactly: this session's cached values first, then the saved rows.
// NULLTAG when none; *code receives a database failure (stored).
PLATFORM_API tag_t find_by_string(const char* cls, const char* attr, const char* value, int* code);
// The saved and new objects of a class (and its subclasses), tag order.
PLATFORM_API std::vector<tag_t> instances_with_new(const char* cls);
// Counts "IXARTYPE_init_intl_props" as raised for the type in this open
// (the host raised it itself).
PLATFORM_API void mark_type_set_up(tag_t type);
// Drops the property descriptors and property tags (at a database open).
PLATFORM_API void clear_type_descriptors();
// Makes sure the cache builds IxarType objects for the class "IxarType".
PLATFORM_API void register_type_factory();

// ---- state the test controls read and set ----

PLATFORM_API std::vector<std::pair<tag_t, int>> changed_tag_records();
PLATFORM_API std::vector<std::tuple<tag_t, tag_t, int>> parent_type_records();
PLATFORM_API std::vector<std::tuple<tag_t, std::string, int, int, int>> runtime_property_records();
// The descriptor of a type's property if one was handed out; null otherwise.
PLATFORM_API PropertyDescriptor* known_descriptor(tag_t type, const char* name);

struct NameScriptState {
    int code = 0;
    int answer = 0;  // 0 none, 1 empty, 2 the text
    std::string name;
    bool modifiable = false;
};

struct FileNameRecord {
    std::string name, refName, ext;
    int flag;
    std::string result;
};

struct BypassRecord {
    std::string call;
    int result;
    bool heldAfter;
};

struct EventRecord {
    std::string call;
    tag_t tag = NULLTAG;
    std::string event;
    tag_t type = NULLTAG;
    std::string name;
    std::string objectString;
    bool modifyEnabled = true;
    bool posted = false;
};

struct ObjectsControl {
    // text server
    std::map<std::string, std::string> texts;
    // user exits
    NameScriptState newDatasetName, copiedDatasetName;
    std::vector<FileNameRecord> fileNames;
    // session
    std::string userName, userId, groupName = "users", roleName = "user";
    bool userNameSet = false, userHasId = true;
    std::string loginName;  // "" = the real login name
    tag_t user = NULLTAG, group = NULLTAG, role = NULLTAG;
    bool bypassHeld = false, bypassEffect = true;
    std::vector<BypassRecord> bypassCalls;
    // events
    bool modifyEnabled = true;
    std::vector<EventRecord> events;
};

PLATFORM_API ObjectsControl& objects_control();

}  // namespace platform_internal
