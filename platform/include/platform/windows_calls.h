// The few calls of the platform's Windows heritage that callers still make,
// over the host's own services.
//
// Sockets are the host's POSIX sockets (socket, connect, send, recv, htons,
// getaddrinfo, close); the Windows Sockets start-up and clean-up calls are
// kept under their names and succeed without doing anything, so a caller
// releases its own sockets with close(). The tick count is the host's
// monotonic clock.
#pragma once

#include "platform/types.h"
#include <cstdint>

typedef uint16_t WORD;
typedef uint32_t DWORD;

#define MAKEWORD(low, high) static_cast<WORD>((static_cast<unsigned>(low) & 0xff) | ((static_cast<unsigned>(high) & 0xff) << 8))
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define WSAEFAULT 10014  // WSAStartup given no data block

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
};

extern "C" {

// Fills `data` (wVersion and wHighVersion the version asked for, a
// description, status "Running") and returns 0; WSAEFAULT for null data.
// Nothing is stored. Injectable as "WSAStartup" (its code is returned).
PLATFORM_API int WSAStartup(WORD version, WSADATA* data);
// 0. Sockets stay open: their owner closes them.
PLATFORM_API int WSACleanup(void);
// Milliseconds since an arbitrary start (the host's monotonic clock), cut to
// 32 bits, as the Windows tick count wraps. A test control can fix it.
PLATFORM_API DWORD GetTickCount(void);

}  // extern "C"
