// Test controls of the type service, user exits, text server, session and events.

#include "platform/testing_objects.h"

#include "internal/objects.h"
#include "platform/types_service.h"

namespace pi = platform_internal;

namespace pt {

// Stops at the first step that fails. The parent is set before save() so that the saved type
// already carries it.
tag_t make_type(const char* name, const char* cls, bool saved, tag_t parent) {
    IxarType* t = nullptr;
    if (!IxarType::create(name, cls, &t, false).ok()) return NULLTAG;
    if (parent && !t->setParentTypeTag(parent).ok()) return NULLTAG;
    if (saved && !t->save().ok()) return NULLTAG;
    return t->tag();
}

std::vector<ChangedTag> changed_tags() {
    std::vector<ChangedTag> out;
    // Copies the service's records, so the result is a snapshot that later calls do not change.
    for (auto& c : pi::changed_tag_records()) out.push_back({c.first, c.second});
    return out;
}

std::vector<ParentTypeCall> parent_type_calls() {
    std::vector<ParentTypeCall> out;
    // The tuple positions must stay in the order of ParentTypeCall's fields: type, parent, result.
    for (auto& c : pi::parent_type_records()) out.push_back({std::get<0>(c), std::get<1>(c), std::get<2>(c)});
    return out;
}

std::vector<RuntimePropertyCall> runtime_property_calls() {
    std::vector<RuntimePropertyCall> out;
    for (auto& c : pi::runtime_property_records())
        out.push_back({std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c), std::get<4>(c)});
    return out;
}

int property_protection(tag_t type, const char* name) {
    PropertyDescriptor* d = pi::known_descriptor(type, name);
    return d ? d->protection() : -1;
}

bool property_read_write(tag_t type, const char* name) {
    PropertyDescriptor* d = pi::known_descriptor(type, name);
    // False covers both a missing descriptor and one that is not read-write; property_protection
    // answers -1 for the missing one.
    return d && d->isReadWrite();
}

static pi::NameScriptState to_state(const NameScript& s) {
    pi::NameScriptState st;
    st.code = s.code;
    // The platform side gets the answer as a number: None is 0, Empty is 1 and Text is 2. A new
    // NameAnswer value would fall through to 2 unless it gets its own case here.
    st.answer = s.answer == NameAnswer::None ? 0 : s.answer == NameAnswer::Empty ? 1 : 2;
    st.name = s.name;
    st.modifiable = s.modifiable;
    return st;
}

// The whole state is replaced, so passing a default NameScript puts back code 0, no answer and not
// modifiable.
void script_new_dataset_name(const NameScript& script) { pi::objects_control().newDatasetName = to_state(script); }
void script_copied_dataset_name(const NameScript& script) {
    pi::objects_control().copiedDatasetName = to_state(script);
}

std::vector<FileNameCall> new_file_name_calls() {
    std::vector<FileNameCall> out;
    for (auto& r : pi::objects_control().fileNames) out.push_back({r.name, r.refName, r.ext, r.flag, r.result});
    return out;
}

void set_text(const char* key, const std::string& text) { pi::objects_control().texts[key] = text; }
void remove_text(const char* key) { pi::objects_control().texts.erase(key); }

void set_user(const std::string& name, const std::string& id, bool hasId) {
    pi::ObjectsControl& c = pi::objects_control();
    c.userName = name;
    c.userId = id;
    c.userHasId = hasId;
    c.userNameSet = true;
    // Clearing the tag drops the user object made for the old name; if it were kept, the next ask
    // would have no reason to make one for the new name.
    c.user = NULLTAG;
}

void set_group(const std::string& name) {
    pi::objects_control().groupName = name;
    // As in set_user, the stored tag must go together with the old name.
    pi::objects_control().group = NULLTAG;
}

void set_role(const std::string& name) {
    pi::objects_control().roleName = name;
    pi::objects_control().role = NULLTAG;
}

void set_login_name(const std::string& name) { pi::objects_control().loginName = name; }

// Sets the flag directly and adds nothing to bypassCalls, so a test's own setup does not appear in
// bypass_calls().
void set_bypass(bool held) { pi::objects_control().bypassHeld = held; }
bool bypass_held() { return pi::objects_control().bypassHeld; }
void set_bypass_effect(bool on) { pi::objects_control().bypassEffect = on; }

std::vector<BypassCall> bypass_calls() {
    std::vector<BypassCall> out;
    for (auto& r : pi::objects_control().bypassCalls) out.push_back({r.call, r.result, r.heldAfter});
    return out;
}

std::vector<Event> events() {
    std::vector<Event> out;
    // The values are matched to Event's fields by position. The two flags at the end have the same
    // type, so swapping them would compile unnoticed.
    for (auto& r : pi::objects_control().events)
        out.push_back({r.call, r.tag, r.event, r.type, r.name, r.objectString, r.modifyEnabled, r.posted});
    return out;
}

// Empties only the events; the bypass and file name records stay as they are.
void clear_events() { pi::objects_control().events.clear(); }

}  // namespace pt
