// Privilege questions over the access model: writing is governed by the
// write rule of the reservation service, reading and copying are open.

#include "platform/privileges.h"

#include "internal/compat.h"
#include "internal/core.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/pom_codes.h"
#include "platform/reservation.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

std::set<std::pair<tag_t, std::string>>& denied() {
    static std::set<std::pair<tag_t, std::string>>* s = new std::set<std::pair<tag_t, std::string>>;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook privilegesReset([]() { denied().clear(); });

bool named(const char* privilege, const char* name) { return std::strcmp(privilege, name) == 0; }

}  // namespace

namespace platform_internal {

void deny_privilege(tag_t object, const std::string& privilege) { denied().insert({object, privilege}); }

}  // namespace platform_internal

extern "C" {

int AM_check_privilege(tag_t object, const char* privilege, logical* granted) {
    if (granted) *granted = 0;
    if (int rc = pi::fault_rc("AM_check_privilege", object)) return rc;
    if (!privilege || !granted) {
        ERROR_store(3, POM_invalid_argument);
        return POM_invalid_argument;
    }
    int code = 0;
    if (!pom::live_entry(object, &code)) return code;
    bool writing = named(privilege, "WRITE") || named(privilege, "DELETE");
    if (!writing && !named(privilege, "READ") && !named(privilege, "COPY")) {
        ERROR_store(3, AM_unknown_privilege, privilege);
        return AM_unknown_privilege;
    }
    if (denied().count({object, privilege})) return 0;
    if (writing) {
        // The write rule stores its refusal; a question keeps the store as it was.
        ErrorStoreProtectMark mark;
        int rc = AM_check_write_access(object);
        mark.clear();
        if (rc == AM_no_write_access) return 0;
        if (rc != 0) {
            ERROR_store(3, rc);
            return rc;
        }
    }
    *granted = 1;
    return 0;
}

}  // extern "C"
