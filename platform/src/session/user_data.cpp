// The session's user data: name and group of the session, the password from
// the session's setting.

#include "platform/user_data.h"

#include "internal/objects.h"

#include <cstdlib>
#include <string>

namespace pi = platform_internal;

namespace {

struct Held {
    std::string user, password, group;
    bool hasUser = false, hasPassword = false, hasGroup = false;
    ITK_user_data_t data{nullptr, nullptr, nullptr};
};

Held& held() {
    static Held* h = new Held;  // never destroyed: usable from exit handlers
    return *h;
}

}  // namespace

extern "C" {

const ITK_user_data_t* ITK__ud1(void) {
    Held& h = held();
    h.user = pi::current_user_name();
    h.hasUser = !h.user.empty();
    h.group = pi::objects_control().groupName;
    h.hasGroup = !h.group.empty();
    const char* password = std::getenv("IXAR_SESSION_PASSWORD");
    h.hasPassword = password != nullptr;
    h.password = password ? password : "";
    h.data.user_name = h.hasUser ? h.user.c_str() : nullptr;
    h.data.password = h.hasPassword ? h.password.c_str() : nullptr;
    h.data.group_name = h.hasGroup ? h.group.c_str() : nullptr;
    return &h.data;
}

}  // extern "C"
