// The exclusive copy of the system layer: copies into a file that the call
// creates itself.
#include "platform/exclusive_copy.h"

#include "internal/error_store.h"
#include "internal/files.h"

#include <fcntl.h>

namespace pi = platform_internal;

extern "C" {

int SS_copy_exclusive(const char* source, const char* target, int) {
    if (int h = pi::ss_fault("SS_copy_exclusive")) return h;
    if (!source || !*source || !target || !*target)
        return pi::make_failure_handle(FILE_E_ARGUMENT, "SS_copy_exclusive");
    // O_EXCL with O_CREAT fails on anything at the name, a link included
    // (dangling or not); O_NOFOLLOW says the same for the last component.
    return pi::copy_file(SS_host_path(source), SS_host_path(target),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, FILE_E_EXISTS);
}

}  // extern "C"
