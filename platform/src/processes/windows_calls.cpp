// Windows Sockets start-up and clean-up as no-ops over POSIX sockets, and
// the tick count over the monotonic clock.

#include "platform/windows_calls.h"

#include "internal/compat.h"
#include "internal/core.h"

#include <cstdio>
#include <ctime>

namespace pi = platform_internal;

namespace {

struct Ticks {
    bool fixed = false;
    uint32_t value = 0;
};

Ticks& ticks() {
    static Ticks* t = new Ticks;  // never destroyed: usable from exit handlers
    return *t;
}
pi::ResetHook ticksReset([]() { ticks() = Ticks(); });

}  // namespace

namespace platform_internal {

void set_tick_count(bool fixed, uint32_t value) {
    ticks().fixed = fixed;
    ticks().value = value;
}

}  // namespace platform_internal

extern "C" {

int WSAStartup(WORD version, WSADATA* data) {
    pi::Fault f{};
    if (pi::fault_check("WSAStartup", 0, &f)) return f.code ? f.code : WSAEFAULT;
    if (!data) return WSAEFAULT;
    data->wVersion = version;
    data->wHighVersion = version;
    std::snprintf(data->szDescription, sizeof data->szDescription, "%s", "POSIX sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "%s", "Running");
    return 0;
}

int WSACleanup(void) { return 0; }

DWORD GetTickCount(void) {
    if (ticks().fixed) return ticks().value;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long ms = static_cast<unsigned long long>(now.tv_sec) * 1000ULL +
                            static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
    return static_cast<DWORD>(ms & 0xffffffffULL);
}

}  // extern "C"
