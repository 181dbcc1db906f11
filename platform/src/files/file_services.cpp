// The file services of the system layer (SS_*): existence with the inverted
// flag, copy, permission bits, delete and path naming.
#include "platform/files.h"

#include "internal/error_store.h"
#include "internal/files.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pi = platform_internal;

namespace {

int failure(int code, const char* text) { return pi::make_failure_handle(code, text); }

// 0 with *absent set, or a failure handle. `wantDirectory` counts only a directory as present.
int ask_absent(const char* call, const char* path, bool wantDirectory, int* flag) {
    if (int h = pi::ss_fault(call)) return h;
    // Only null is refused here; an empty path goes on to stat, unlike in the calls below that
    // change files.
    if (!path || !flag) return failure(FILE_E_ARGUMENT, call);
    std::string p = SS_host_path(path);
    struct stat st;
    // stat follows links, so a link whose target is gone answers ENOENT and counts as absent.
    if (::stat(p.c_str(), &st) == 0) {
        *flag = wantDirectory && !S_ISDIR(st.st_mode) ? 1 : 0;
        return 0;
    }
    // ENOTDIR means a leading component is not a directory, so nothing can exist at the path.
    // Other errors, such as EACCES, leave the question open: they become a failure and *flag stays
    // unset.
    if (errno == ENOENT || errno == ENOTDIR) {
        *flag = 1;
        return 0;
    }
    return failure(FILE_E_STAT, p.c_str());
}

// write may take fewer bytes than asked: if 4096 of 65536 go out, the loop continues with the
// remaining 61440. An interrupted call is repeated; another error ends it with part of the data
// written.
bool write_all(int fd, const char* data, size_t n) {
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

char* sm_copy(const std::string& s) { return SM_string_copy(s.c_str()); }

}  // namespace

namespace platform_internal {

// `flags` decide whether an existing target is overwritten or refused, and `existsCode` is what a
// refusal (EEXIST or ELOOP) reports. A negative `mode` takes the source's permission bits.
int copy_file(const std::string& from, const std::string& to, int flags, int mode, int existsCode) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure(errno == ENOENT ? FILE_E_ABSENT : FILE_E_COPY, from.c_str());
    struct stat st;
    // Checked on the open descriptor, so the type and mode belong to the very file that is read. A
    // directory opens read-only without error and is turned away here.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return failure(FILE_E_COPY, from.c_str());
    }
    // A source mode of 0100644 gives 0644. The mode counts only when the file is created, and the
    // umask still applies; an overwritten file keeps its own.
    int out = ::open(to.c_str(), flags, mode < 0 ? st.st_mode & 0777 : static_cast<mode_t>(mode));
    if (out < 0) {
        // Saved first, because close may change errno.
        int err = errno;
        ::close(in);
        return failure(err == EEXIST || err == ELOOP ? existsCode : FILE_E_COPY, to.c_str());
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!write_all(out, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result decides too.
    if (::close(out) != 0) ok = false;
    if (!ok) {
        // The target was opened for this copy: what it holds is only a part.
        ::unlink(to.c_str());
        return failure(FILE_E_COPY, to.c_str());
    }
    return 0;
}

}  // namespace platform_internal

extern "C" {

// The flag is 0 when something is there and 1 when nothing is.
int SS_exists(const char* path, int, int* flag) { return ask_absent("SS_exists", path, false, flag); }

// A regular file at the path also gives 1.
int SS_dexists(const char* path, int, int* flag) { return ask_absent("SS_dexists", path, true, flag); }

int SS_copy(const char* source, const char* target, int) {
    if (int h = pi::ss_fault("SS_copy")) return h;
    if (!source || !*source || !target || !*target) return failure(FILE_E_ARGUMENT, "SS_copy");
    return pi::copy_file(SS_host_path(source), SS_host_path(target), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, -1,
                         FILE_E_COPY);
}

int SS_chmod(const char* path, int, int permissions) {
    if (int h = pi::ss_fault("SS_chmod")) return h;
    if (!path || !*path) return failure(FILE_E_ARGUMENT, "SS_chmod");
    std::string p = SS_host_path(path);
    // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits.
    if (::chmod(p.c_str(), static_cast<mode_t>(permissions) & 07777) != 0) return failure(FILE_E_CHMOD, p.c_str());
    return 0;
}

int SS_delete(const char* path) {
    if (int h = pi::ss_fault("SS_delete")) return h;
    if (!path || !*path) return failure(FILE_E_ARGUMENT, "SS_delete");
    std::string p = SS_host_path(path);
    if (::unlink(p.c_str()) != 0) return failure(FILE_E_DELETE, p.c_str());
    return 0;
}

char* SS_merge_path(int, const char* first, const char* second, const char* dir, const char* file) {
    std::string joined;
    // Null and empty pieces are skipped; with none left the result is null, not an empty string.
    for (const char* piece : {first, second, dir, file})
        if (piece && *piece) joined = SS_join_path(joined.c_str(), piece);
    if (joined.empty()) return nullptr;
    return sm_copy(joined);
}

char* SS_CFI_dpath(const char* name, int) {
    // The return value is a string, so a fault can only show as null.
    if (pi::ss_fault("SS_CFI_dpath")) return nullptr;
    if (!name) {
        ERROR_store(3, FILE_E_ARGUMENT, "SS_CFI_dpath");
        return nullptr;
    }
    std::string absolute;
    int err = 0;
    if (!pi::absolute_path(SS_host_path(name), &absolute, &err)) {
        pi::file_failure(FILE_E_DIR, ".", err);
        return nullptr;
    }
    return sm_copy(absolute);
}

}  // extern "C"
