#include "platform/messages.h"

#include "internal/core.h"
#include "internal/messages.h"
#include "platform/error_store.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform_internal {

namespace {

struct MessageDef {
    std::string name;
    std::string kinds;
};

struct Action {
    METHOD_function_t fn;
    void* userData;
};

struct Method {
    int id;
    std::string type;
    std::string property;  // empty for plain messages
    int messageId;
    METHOD_function_t handler;
    void* userData;
    std::vector<Action> pre;
    std::vector<Action> post;
};

struct DispatchState {
    std::vector<MessageDef> messages;  // identifier = index + 1
    std::vector<std::unique_ptr<Method>> methods;  // identifier = index + 1
    MessageTypeResolver resolver = nullptr;
};

const MessageDef kDeclared[] = {
    {"AE_create_dataset", "tsssst"},
    {"AE_save_dataset", "ti"},
    {"AE_delete_dataset", "t"},
    {"AE_import_file", "tsissi"},
    {"AE_export_file", "tss"},
    {"WSO_copy", "tsp"},
    {"IXARTYPE_init_intl_props", "t"},
    {"set_class_name", "ts"},
    {"PROP_ask_value_tag", "tp"},
    {"PROP_set_value_tag", "tt"},
    {"PROP_ask_value_string", "tp"},
    {"PROP_set_value_string", "ts"},
};

DispatchState& dispatch_state() {
    static DispatchState* s = new DispatchState;  // never destroyed: usable from exit handlers
    return *s;
}

void reset_messages() {
    DispatchState& s = dispatch_state();
    s.messages.assign(std::begin(kDeclared), std::end(kDeclared));
    s.methods.clear();
    messages_control() = MessagesControl();
}
ResetHook hook(reset_messages);

bool valid_kinds(const char* kinds) {
    for (const char* k = kinds; *k; ++k)
        if (!std::strchr("tisp", *k)) return false;
    return true;
}

// The declared messages are there from the start, before any reset ran.
void ensure_messages() {
    DispatchState& s = dispatch_state();
    if (s.messages.empty()) s.messages.assign(std::begin(kDeclared), std::end(kDeclared));
}

int message_id_of(const char* name) {
    DispatchState& s = dispatch_state();
    ensure_messages();
    for (size_t i = 0; i < s.messages.size(); ++i)
        if (s.messages[i].name == name) return static_cast<int>(i) + 1;
    return 0;
}

const MessageDef* message_def(int id) {
    DispatchState& s = dispatch_state();
    ensure_messages();
    if (id < 1 || static_cast<size_t>(id) > s.messages.size()) return nullptr;
    return &s.messages[static_cast<size_t>(id) - 1];
}

// The identifier of the message, making it known (without arguments) when new.
int known_message(const char* name) {
    int id = message_id_of(name);
    if (id) return id;
    dispatch_state().messages.push_back({name, ""});
    return static_cast<int>(dispatch_state().messages.size());
}

Method* find_method(const std::string& type, const std::string& property, int messageId) {
    for (auto& m : dispatch_state().methods)
        if (m->messageId == messageId && m->type == type && m->property == property) return m.get();
    return nullptr;
}

Method* method_by_id(int id) {
    DispatchState& s = dispatch_state();
    if (id < 1 || static_cast<size_t>(id) > s.methods.size()) return nullptr;
    return s.methods[static_cast<size_t>(id) - 1].get();
}

int store(int code, const char* t1 = nullptr, const char* t2 = nullptr) {
    ERROR_store(3, code, t1, t2);
    return code;
}

// Adds a method. Returns 0, or 36003 (not stored here) when one exists; the
// method's identity goes to *out either way.
int add_method(const char* type, const char* property, const char* message, METHOD_function_t handler,
               void* userData, int* out) {
    int msgId = known_message(message);
    if (Method* m = find_method(type, property, msgId)) {
        *out = m->id;
        return 36003;
    }
    auto m = std::make_unique<Method>();
    m->id = static_cast<int>(dispatch_state().methods.size()) + 1;
    m->type = type;
    m->property = property;
    m->messageId = msgId;
    m->handler = handler;
    m->userData = userData;
    *out = m->id;
    dispatch_state().methods.push_back(std::move(m));
    return 0;
}

void record_registration(const char* via, const char* type, const char* property, const char* message,
                         int result) {
    messages_control().registrations.push_back(
        {via, type ? type : "", property ? property : "", message ? message : "", result});
    std::string text = std::string(via) + " " + (type ? type : "<null>");
    if (property && *property) text += std::string(" ") + property;
    text += std::string(" ") + (message ? message : "<null>") + " -> " + std::to_string(result);
    log_call("method", text);
}

// The first injected failure among the call names, most specific first.
int injected(const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (int rc = fault_rc(n.c_str())) return rc;
    return 0;
}

// Raises one message: copies the arguments, finds the method along the chain
// and runs pre-actions, handler and post-actions over the same slots.
int dispatch(tag_t object, tag_t typeTag, bool onType, int messageId, const char* property, va_list ap) {
    const MessageDef* def = message_def(messageId);
    if (!def) return store(36001, std::to_string(messageId).c_str());
    const std::string name = def->name;
    const std::string kinds = def->kinds;

    std::vector<METHOD_slot_u> slots(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        switch (kinds[i]) {
        case 't': slots[i].word = va_arg(ap, unsigned int); break;
        case 'i': slots[i].word = static_cast<uintptr_t>(static_cast<intptr_t>(va_arg(ap, int))); break;
        default: slots[i].pointer = va_arg(ap, void*); break;
        }
    }

    tag_t subject = onType ? typeTag : object;
    if (subject == NULLTAG) return store(36004, name.c_str());
    std::vector<std::string> chain = message_type_chain(subject, onType);
    if (chain.empty()) return store(36004, name.c_str(), std::to_string(subject).c_str());

    const std::string prop = property ? property : "";
    Method* found = nullptr;
    for (const std::string& type : chain)
        if ((found = find_method(type, prop, messageId))) break;
    if (!found) return store(36002, name.c_str(), chain.front().c_str());

    // Copies: a handler may register further methods while it runs.
    const Method method = *found;
    log_call("method", "execute " + name + (prop.empty() ? "" : " " + prop) + " on " + std::to_string(subject) +
                           " via " + method.type);

    METHOD_message_t msg;
    msg.message_id = messageId;
    msg.message_name = name.c_str();
    msg.object_tag = onType ? NULLTAG : object;
    msg.type_tag = onType ? typeTag : NULLTAG;
    msg.type_name = method.type.c_str();
    msg.property_name = prop.empty() ? nullptr : prop.c_str();
    msg.method.id = method.id;

    METHOD_args_t args(slots.data(), static_cast<int>(slots.size()));
    for (const Action& a : method.pre) {
        msg.user_data = a.userData;
        if (int rc = a.fn(&msg, args)) return rc;
    }
    msg.user_data = method.userData;
    if (int rc = method.handler(&msg, args)) return rc;
    for (const Action& a : method.post) {
        msg.user_data = a.userData;
        if (int rc = a.fn(&msg, args)) return rc;
    }
    return 0;
}

}  // namespace

MessagesControl& messages_control() {
    static MessagesControl* c = new MessagesControl;  // never destroyed: usable from exit handlers
    return *c;
}

void set_message_type_resolver(MessageTypeResolver fn) { dispatch_state().resolver = fn; }

MessageTypeResolver message_type_resolver() { return dispatch_state().resolver; }

std::vector<std::string> message_type_chain(tag_t tag, bool isTypeTag) {
    const auto& overrides = messages_control().typeOverrides;
    auto it = overrides.find(tag);
    if (it != overrides.end()) return it->second;
    MessageTypeResolver r = dispatch_state().resolver;
    return r ? r(tag, isTypeTag) : std::vector<std::string>();
}

int vexecute_prop_message(tag_t object, const char* property, const char* message, va_list ap) {
    if (int rc = fault_rc("METHOD_execute_prop", object)) return rc;
    if (!property || !message) return store(36005);
    int id = message_id_of(message);
    if (!id) return store(36001, message);
    return dispatch(object, NULLTAG, false, id, property, ap);
}

int execute_prop_message(tag_t object, const char* property, const char* message, ...) {
    va_list ap;
    va_start(ap, message);
    int rc = vexecute_prop_message(object, property, message, ap);
    va_end(ap);
    return rc;
}

}  // namespace platform_internal

namespace pi = platform_internal;

// ---- argument cursor ----

bool METHOD_args_t::advance(int* index) {
    if (next_ >= count_) {
        pi::log_call("method", "read past the last argument (" + std::to_string(count_) + ")");
        return false;
    }
    *index = next_++;
    return true;
}

tag_t METHOD_args_t::tag() {
    int i;
    return advance(&i) ? static_cast<tag_t>(slots_[i].word) : NULLTAG;
}

int METHOD_args_t::integer() {
    int i;
    return advance(&i) ? static_cast<int>(static_cast<intptr_t>(slots_[i].word)) : 0;
}

const char* METHOD_args_t::text() { return static_cast<const char*>(pointer()); }

void* METHOD_args_t::pointer() {
    int i;
    return advance(&i) ? slots_[i].pointer : nullptr;
}

tag_t METHOD_args_t::tagAt(int i) const {
    return i >= 0 && i < count_ ? static_cast<tag_t>(slots_[i].word) : NULLTAG;
}

int METHOD_args_t::integerAt(int i) const {
    return i >= 0 && i < count_ ? static_cast<int>(static_cast<intptr_t>(slots_[i].word)) : 0;
}

void* METHOD_args_t::pointerAt(int i) const { return i >= 0 && i < count_ ? slots_[i].pointer : nullptr; }

bool METHOD_args_t::setTag(int i, tag_t value) {
    if (i < 0 || i >= count_) return false;
    slots_[i].word = value;
    return true;
}

bool METHOD_args_t::setInteger(int i, int value) {
    if (i < 0 || i >= count_) return false;
    slots_[i].word = static_cast<uintptr_t>(static_cast<intptr_t>(value));
    return true;
}

bool METHOD_args_t::setPointer(int i, void* value) {
    if (i < 0 || i >= count_) return false;
    slots_[i].pointer = value;
    return true;
}

// ---- flat calls ----

extern "C" {

int METHOD_declare_message(const char* message, const char* kinds) {
    if (int rc = pi::fault_rc("METHOD_declare_message")) return rc;
    if (!message || !kinds) return pi::store(36005);
    if (!pi::valid_kinds(kinds)) return pi::store(36001, message, kinds);
    int id = pi::known_message(message);
    pi::dispatch_state().messages[static_cast<size_t>(id) - 1].kinds = kinds;
    return 0;
}

int METHOD_register_method(const char* type, const char* message, METHOD_function_t handler, void* userData,
                           METHOD_id_t* method) {
    const char* via = "METHOD_register_method";
    int rc = pi::injected({std::string(via) + ":" + (message ? message : ""), via});
    if (!rc && (!type || !message || !handler || !method)) rc = pi::store(36005, type, message);
    if (!rc) {
        rc = pi::add_method(type, "", message, handler, userData, &method->id);
        if (rc) pi::store(rc, type, message);
    }
    pi::record_registration(via, type, nullptr, message, rc);
    return rc;
}

int METHOD_register_prop_method(const char* type, const char* property, const char* message,
                                METHOD_function_t handler, void* userData, METHOD_id_t* method) {
    const char* via = "METHOD_register_prop_method";
    std::string p = property ? property : "";
    int rc = pi::injected({std::string(via) + ":" + p + ":" + (message ? message : ""), std::string(via) + ":" + p, via});
    if (!rc && (!type || !property || !message || !handler || !method)) rc = pi::store(36005, type, message);
    if (!rc) {
        rc = pi::add_method(type, property, message, handler, userData, &method->id);
        if (rc) pi::store(rc, type, message);
    }
    pi::record_registration(via, type, property, message, rc);
    return rc;
}

int METHOD_find_method(const char* type, const char* message, METHOD_id_t* method) {
    if (int rc = pi::fault_rc("METHOD_find_method")) return rc;
    if (!type || !message || !method) return pi::store(36005);
    method->id = 0;
    int msgId = pi::message_id_of(message);
    if (!msgId) return 0;
    if (pi::Method* m = pi::find_method(type, "", msgId)) method->id = m->id;
    return 0;
}

int METHOD_add_action(METHOD_id_t method, METHOD_action_kind_e kind, METHOD_function_t action, void* userData) {
    if (int rc = pi::fault_rc("METHOD_add_action")) return rc;
    if (!action) return pi::store(36005);
    pi::Method* m = pi::method_by_id(method.id);
    if (!m) return pi::store(36006, std::to_string(method.id).c_str());
    (kind == METHOD_pre_action ? m->pre : m->post).push_back({action, userData});
    return 0;
}

int METHOD_get_message_id(const char* message, int* id) {
    std::string specific = std::string("METHOD_get_message_id:") + (message ? message : "");
    if (int rc = pi::injected({specific, "METHOD_get_message_id"})) {
        if (id) *id = 0;
        return rc;
    }
    if (!message || !id) return pi::store(36005);
    *id = pi::message_id_of(message);
    if (!*id) return pi::store(36001, message);
    return 0;
}

int METHOD_execute(tag_t object, int messageId, ...) {
    if (int rc = pi::fault_rc("METHOD_execute", object)) return rc;
    va_list ap;
    va_start(ap, messageId);
    int rc = pi::dispatch(object, NULLTAG, false, messageId, nullptr, ap);
    va_end(ap);
    return rc;
}

int METHOD_execute_using(int reserved, tag_t typeTag, int messageId, ...) {
    if (int rc = pi::fault_rc("METHOD_execute_using", typeTag)) return rc;
    pi::log_call("method", "execute_using " + std::to_string(reserved));
    va_list ap;
    va_start(ap, messageId);
    int rc = pi::dispatch(NULLTAG, typeTag, true, messageId, nullptr, ap);
    va_end(ap);
    return rc;
}

logical BMF_use_methods_in_DB(void) { return pi::messages_control().bmf ? 1 : 0; }

int PROPUTILS_register_prop_methods(tag_t typeTag, const PROPUTILS_prop_methods_t* table, int rows,
                                    logical flag) {
    pi::MapCall call{"PROPUTILS_register_prop_methods", "", typeTag, rows, flag != 0, {}};
    if (table)
        for (int r = 0; r < rows; ++r) call.properties.push_back(table[r].property ? table[r].property : "<null>");
    int rc = pi::fault_rc("PROPUTILS_register_prop_methods", typeTag);
    std::vector<std::string> chain;
    if (!rc && !table && rows > 0) rc = pi::store(36005);
    if (!rc) {
        chain = pi::message_type_chain(typeTag, true);
        if (chain.empty()) rc = pi::store(36004, std::to_string(typeTag).c_str());
    }
    if (!rc) {
        call.className = chain.front();
        for (int r = 0; r < rows; ++r) {
            const PROPUTILS_prop_methods_t& row = table[r];
            if (!row.property || !row.methods) continue;
            for (const PROPUTILS_method_t* m = row.methods; m->message; ++m) {
                if (!m->handler) continue;
                int id;
                int added = pi::add_method(chain.front().c_str(), row.property, m->message, m->handler, nullptr, &id);
                pi::record_registration("PROPUTILS", chain.front().c_str(), row.property, m->message, added);
            }
        }
    }
    pi::log_call("proputils", std::to_string(typeTag) + " rows " + std::to_string(rows) + " flag " +
                                  std::to_string(flag ? 1 : 0) + " -> " + std::to_string(rc));
    pi::messages_control().mapCalls.push_back(call);
    return rc;
}

}  // extern "C"

int BusinessModelingFramework::addMethodMapEntries(const BMF_MSG_MAP* map) {
    pi::MapCall call{"addMethodMapEntries", map && map->className ? map->className : "", NULLTAG, 0, false, {}};
    int rc = pi::fault_rc("BusinessModelingFramework::addMethodMapEntries");
    if (!rc && (!map || !map->className)) rc = pi::store(36005);
    if (!rc && map->entries) {
        for (const BMF_MSG_ENTRY* e = map->entries; e->kind != BMF_ENTRY_END && e->message; ++e) {
            if (!e->handler) continue;
            int id;
            int added = pi::add_method(map->className, "", e->message, e->handler, nullptr, &id);
            pi::record_registration("BMF", map->className, nullptr, e->message, added);
            if (!added) ++call.rows;
        }
    }
    pi::log_call("bmf", "addMethodMapEntries " + call.className + " -> " + std::to_string(rc));
    pi::messages_control().mapCalls.push_back(call);
    return rc;
}

int BusinessModelingFramework::addMethodPropMapEntries(const BMF_PROP_MSG_MAP* map) {
    pi::MapCall call{"addMethodPropMapEntries", map && map->className ? map->className : "", NULLTAG, 0, false, {}};
    int rc = pi::fault_rc("BusinessModelingFramework::addMethodPropMapEntries");
    if (!rc && (!map || !map->className)) rc = pi::store(36005);
    if (!rc && map->entries) {
        for (const BMF_PROP_MSG_ENTRY* e = map->entries; e->kind != BMF_ENTRY_END && e->message; ++e) {
            if (!e->handler || !e->property) continue;
            int id;
            int added = pi::add_method(map->className, e->property, e->message, e->handler, nullptr, &id);
            pi::record_registration("BMF", map->className, e->property, e->message, added);
            if (!added) ++call.rows;
            call.properties.push_back(e->property);
        }
    }
    pi::log_call("bmf", "addMethodPropMapEntries " + call.className + " -> " + std::to_string(rc));
    pi::messages_control().mapCalls.push_back(call);
    return rc;
}
