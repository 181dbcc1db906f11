// The exclusive copy of the system layer: copies into a file that the call
// creates itself.
#include "platform/exclusive_copy.h"

#include "internal/error_store.h"
#include "internal/processes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pi = platform_internal;

namespace {

int failure(int code, const std::string& text) { return pi::make_failure_handle(code, text.c_str()); }

bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

extern "C" {

int SS_copy_exclusive(const char* source, const char* target, int) {
    if (int h = pi::ss_fault("SS_copy_exclusive")) return h;
    if (!source || !*source || !target || !*target) return failure(FILE_E_ARGUMENT, "SS_copy_exclusive");
    std::string from = SS_host_path(source), to = SS_host_path(target);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure(errno == ENOENT ? FILE_E_ABSENT : FILE_E_COPY, from);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return failure(FILE_E_COPY, from);
    }
    // O_EXCL with O_CREAT fails on anything at the name, a link included
    // (dangling or not); O_NOFOLLOW says the same for the last component.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return failure(err == EEXIST || err == ELOOP ? FILE_E_EXISTS : FILE_E_COPY, to);
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!writeAll(out, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) {
        // The file is this call's own: nothing else can be at the name now.
        ::unlink(to.c_str());
        return failure(FILE_E_COPY, to);
    }
    return 0;
}

}  // extern "C"
