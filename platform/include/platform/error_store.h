// The error store and the other reporting channels of the platform: notes,
// internal-error reports, the platform log and the checking level.
//
// The store is an ordered stack of entries (severity, code, up to seven texts).
// Protect marks nest: entries stored after a mark stay readable until the mark
// is cleared, which discards them; ERROR_store_clear under a mark clears back
// to the innermost mark only; ERROR_store_initial_error drops the entries down
// to the innermost mark and then pushes its entry.
#pragma once

#include "platform/types.h"
#include <cstdarg>

extern "C" {

// Pushes an entry; texts may be null. Returns the code.
PLATFORM_API int ERROR_store(int severity, int code, const char* t1 = nullptr, const char* t2 = nullptr,
                             const char* t3 = nullptr, const char* t4 = nullptr, const char* t5 = nullptr,
                             const char* t6 = nullptr, const char* t7 = nullptr);
// Starts the store anew (down to the innermost protect mark) with this entry.
PLATFORM_API int ERROR_store_initial_error(int severity, int code, const char* t1 = nullptr,
                                           const char* t2 = nullptr, const char* t3 = nullptr,
                                           const char* t4 = nullptr, const char* t5 = nullptr,
                                           const char* t6 = nullptr, const char* t7 = nullptr);
// Inserts an entry just below the latest one, so the latest code stays last.
PLATFORM_API int ERROR_store_before_latest(int severity, int code, const char* t1 = nullptr);
// Code of the most recent entry whatever its severity; 0 on an empty store.
PLATFORM_API int ERROR_store_ask_last_ifail(void);
// True when the store holds the code anywhere.
PLATFORM_API logical ERROR_store_ask_had_error(int code);
// Drops the most recent entry; with a non-zero code, only when it has that code.
PLATFORM_API void ERROR_store_forget_last_error(int code = 0);
// Empties the store (back to the innermost protect mark while one is set).
PLATFORM_API void ERROR_store_clear(void);
PLATFORM_API void ERROR_store__set_protect_mark(void);
// Discards the entries stored since the innermost mark and removes the mark.
PLATFORM_API void ERROR_store_clear_protect_mark(void);
// Number of entries on the store.
PLATFORM_API int ERROR_store_count(void);

// A detail line with its source position (recorded; also on the platform log).
PLATFORM_API void ERROR_note(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The internal-error report.
PLATFORM_API void ERROR_internal(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The platform log (written to stderr when PLATFORM_LOG_STDERR is set; always recorded).
PLATFORM_API void ERROR_lprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
PLATFORM_API void ERROR_vlprintf(const char* fmt, va_list ap);

// The platform's checking level; traces need at least 1.
PLATFORM_API extern int MACH__checking_level;

// Failure handles of the SS_* calls: a non-zero int naming a failure.
// EMH_destroy_error ends a handle (an unknown or ended one is ignored); its
// number may then name a later failure, so the handles in use stay few
// however many failures a long-running process meets.
PLATFORM_API void EMH_destroy_error(int handle);
PLATFORM_API int EMH_get_err_code(int handle, int* code, int* other = nullptr);
PLATFORM_API int EMH_store_error_s1(int severity, int code, const char* text);
PLATFORM_API int EMH_ask_last_error(int* code);
PLATFORM_API int EMH_clear_last_error(void);

}  // extern "C"

// The scope guard of a protect mark: the failures stored inside the scope
// are discarded when it ends (or at `clear`), however it ends, a throw
// included, so a step whose failures are tolerated leaves the store as it
// found it and never leaves its mark behind.
class ErrorStoreProtectMark {
public:
    ErrorStoreProtectMark() { ERROR_store__set_protect_mark(); }
    ~ErrorStoreProtectMark() { clear(); }
    ErrorStoreProtectMark(const ErrorStoreProtectMark&) = delete;
    ErrorStoreProtectMark& operator=(const ErrorStoreProtectMark&) = delete;
    // Discards what was stored since the mark and removes it, once.
    void clear() {
        if (set_) ERROR_store_clear_protect_mark();
        set_ = false;
    }

private:
    bool set_ = true;
};
