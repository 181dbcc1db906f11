// The trace line of the library: written only when the debug switch is on and
// the platform's checking level is at least 1; once to standard output and
// once to the platform log, each time with the prefix "file(line): ".
#pragma once

#include "ae/module.h"

#include <cstdarg>

namespace ae {

// True when trace lines are written now (never in the earlier build).
bool tracing();
// True when the traces of removing, adding and inserting a named reference
// are written now: as tracing() says, but in the earlier build when the
// platform's project debug switch is on and the checking level is at least 1.
bool referenceTracing();
void traceLine(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace ae

#if AE_EARLIER_BUILD
#define AE_TRACE(...) ((void)0)
#else
#define AE_TRACE(...)                                             \
    do {                                                          \
        if (::ae::tracing()) ::ae::traceLine(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
#endif

// The trace line of a named reference removed, added or inserted.
#define AE_REFERENCE_TRACE(...)                                                    \
    do {                                                                           \
        if (::ae::referenceTracing()) ::ae::traceLine(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
