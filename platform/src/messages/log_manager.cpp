#include "platform/log_manager.h"

#include "internal/core.h"
#include "internal/services.h"

#include <string>

namespace platform_internal {

std::vector<LogEvent>& log_events() {
    static std::vector<LogEvent>* events = new std::vector<LogEvent>;  // never destroyed: usable from exit handlers
    return *events;
}

namespace {
void reset_log_events() { log_events().clear(); }
ResetHook hook(reset_log_events);
}  // namespace

}  // namespace platform_internal

namespace {

namespace pi = platform_internal;

const LM_log_t kAdministration = 1;
const LM_log_t kApplication = 2;

std::string log_name(LM_log_t log) {
    if (log == kAdministration) return "administration";
    if (log == kApplication) return "application";
    return "log " + std::to_string(log);
}

void post(const std::string& log, int event, tag_t tag, const char* text) {
    pi::record_into(pi::log_events(), pi::LogEvent{log, event, tag, text ? text : ""});
    pi::log_call("LM", log + " " + std::to_string(event) + " " + std::to_string(tag) + " " + (text ? text : ""));
}

}  // namespace

extern "C" {

LM_log_t LM_administration_log(void) { return kAdministration; }

LM_log_t LM_application_log(void) { return kApplication; }

int LM_post_event(LM_log_t log, int event, tag_t tag, const char* text) {
    if (int rc = pi::fault_rc("LM_post_event", tag)) return rc;
    post(log_name(log), event, tag, text);
    return 0;
}

int LM_post_info(LM_log_t log, int event, const char* text) {
    if (int rc = pi::fault_rc("LM_post_info")) return rc;
    post(log_name(log), event, NULLTAG, text);
    return 0;
}

void IXAR_obsolete_message(const char* since, const char* removedIn, const char* oldName, const char* replacement) {
    // The call reports nothing: an injected failure stores its code or throws.
    if (pi::fault_rc("IXAR_obsolete_message")) return;
    auto s = [](const char* t) { return std::string(t ? t : ""); };
    std::string text = s(oldName) + " obsolete since " + s(since) + ", removed in " + s(removedIn) + ", use " +
                       s(replacement);
    post("obsolete", 0, NULLTAG, text.c_str());
}

}  // extern "C"
