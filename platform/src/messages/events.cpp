// Events: recorded, never sent.

#include "platform/events.h"

#include "internal/core.h"
#include "internal/objects.h"

#include <cstring>

namespace pi = platform_internal;

namespace {

pi::EventRecord record(const char* call, tag_t tag, const char* event) {
    pi::EventRecord r;
    r.call = call;
    r.tag = tag;
    r.event = event ? event : "";
    r.modifyEnabled = pi::objects_control().modifyEnabled;
    return r;
}

}  // namespace

int IxarEventManager::postEvent(tag_t object, const char* event) {
    pi::EventRecord r = record("postEvent", object, event);
    int rc = pi::fault_rc("IxarEventManager::postEvent", object);
    r.posted = rc == 0 && !(event && std::strcmp(event, IXAR_EVENT_modify) == 0 && !r.modifyEnabled);
    pi::record_into(pi::objects_control().events, r);
    pi::log_call("event", std::string(r.posted ? "post " : "suppress ") + r.event + " " + std::to_string(object));
    return rc;
}

int IxarEventManager::postDeleteEvent(tag_t object, const char* event, tag_t type, const char* /*arg4*/,
                                      const char* name, const char* /*arg6*/, const char* objectString) {
    pi::EventRecord r = record("postDeleteEvent", object, event);
    r.type = type;
    r.name = name ? name : "";
    r.objectString = objectString ? objectString : "";
    int rc = pi::fault_rc("IxarEventManager::postDeleteEvent", object);
    r.posted = rc == 0;
    pi::record_into(pi::objects_control().events, r);
    pi::log_call("event", "post " + r.event + " " + std::to_string(object) + " " + r.name);
    return rc;
}

void IxarEventManager::setModifyEventEnabled(bool enabled) {
    pi::objects_control().modifyEnabled = enabled;
    pi::EventRecord r = record("setModifyEventEnabled", NULLTAG, enabled ? "on" : "off");
    r.posted = true;
    pi::record_into(pi::objects_control().events, r);
    pi::log_call("event", std::string("modify events ") + (enabled ? "on" : "off"));
}

bool IxarEventManager::isModifyEventEnabled() { return pi::objects_control().modifyEnabled; }
