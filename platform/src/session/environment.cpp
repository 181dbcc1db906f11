#include "platform/environment.h"

#include "internal/core.h"
#include "internal/error_store.h"

#include <cstdlib>
#include <cstring>

extern "C" {

int SS_getenv_bounded(const char* name, char* buffer, size_t size) {
    if (buffer && size > 0) buffer[0] = '\0';
    if (int rc = platform_internal::fault_rc("SS_getenv")) return rc;
    if (!name || !buffer || size == 0) return 1;
    const char* value = std::getenv(name);
    if (!value) return 1;
    size_t n = std::strlen(value);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
    return 0;
}

int SS_getenv(const char* name, char* buffer) {
    int rc = SS_getenv_bounded(name, buffer, SS_GETENV_MAX + 1);
    if (rc == 0) return 0;
    // An injected failure's code is on the store already; an unset variable stores nothing.
    return platform_internal::make_handle(rc == 1 ? SS_E_NO_VARIABLE : rc);
}

int SS_setenv(const char* name, const char* value) {
    if (int rc = platform_internal::fault_rc("SS_setenv")) return rc;
    if (!name || !*name) return 1;
    return setenv(name, value ? value : "", 1) == 0 ? 0 : 1;
}

}  // extern "C"
