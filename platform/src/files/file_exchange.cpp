// The checks of host paths that come from outside on their way into or out
// of a volume: the import source and the export target.

#include "platform/file_exchange.h"

#include "internal/core.h"
#include "internal/files.h"
#include "internal/objects.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pi = platform_internal;

namespace {

// The path with links, "." and ".." resolved; `fallback` when it cannot be.
std::string resolved(const std::string& path, const std::string& fallback) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : fallback;
}

bool inside(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir == "/") return true;
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// The name of the volume whose directory holds `real` (a resolved path);
// false when none does.
bool volume_holding(const std::string& real, std::string* volumeName) {
    for (tag_t t : pi::instances_with_new("IxarVolume")) {
        std::string dir, name;
        bool set = false;
        if (!pi::read_string_attr(t, "directory", &dir, &set) || !set || dir.empty()) continue;
        if (!inside(real, resolved(dir, dir))) continue;
        pi::read_string_attr(t, "volume_name", &name, &set);
        *volumeName = name;
        return true;
    }
    return false;
}

int refuse_in_volume(const std::string& path, const std::string& real) {
    std::string volume;
    if (!volume_holding(real, &volume)) return 0;
    ERROR_store(3, IMF_in_volume, path.c_str(), volume.c_str());
    return IMF_in_volume;
}

int stat_failure(const std::string& path, int err) {
    if (err == ENOENT) {
        ERROR_store(3, FILE_E_ABSENT, path.c_str());
        return FILE_E_ABSENT;
    }
    ERROR_store(3, IMF_io_error, path.c_str(), std::strerror(err));
    return IMF_io_error;
}


}  // namespace

ImportSource::ImportSource() : fd_(-1) {}
ImportSource::~ImportSource() { close(); }

void ImportSource::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

status_t ImportSource::open(const char* path) {
    close();
    if (pi::fault_fails("ImportSource::open")) return status_t::NOT_OK;
    if (!path || !*path) {
        ERROR_store(3, FILE_E_ARGUMENT);
        return status_t::NOT_OK;
    }
    std::string host = SS_host_path(path);
    // What is not a regular file is refused before it is opened, so that
    // opening has no effect on a device; the check is repeated on the opened
    // file, which is what is read.
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        stat_failure(host, errno);
        return status_t::NOT_OK;
    }
    if (!S_ISREG(st.st_mode)) {
        ERROR_store(3, IMF_not_regular, host.c_str());
        return status_t::NOT_OK;
    }
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        stat_failure(host, errno);
        return status_t::NOT_OK;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        ERROR_store(3, IMF_not_regular, host.c_str());
        return status_t::NOT_OK;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
    std::string real = n > 0 ? std::string(buf, static_cast<size_t>(n)) : resolved(host, host);
    if (refuse_in_volume(host, real) != 0) {
        ::close(fd);
        return status_t::NOT_OK;
    }
    fd_ = fd;
    // Without /proc the file is read again by its resolved name.
    path_ = n > 0 ? self : real;
    pi::log_call("files", "import source " + host);
    return status_t::OK;
}

extern "C" {

int IMF_check_export_target(const char* path) {
    if (int rc = pi::fault_rc("IMF_check_export_target")) return rc;
    if (!path || !*path) {
        ERROR_store(3, FILE_E_ARGUMENT);
        return FILE_E_ARGUMENT;
    }
    std::string host = SS_host_path(path);
    struct stat st;
    std::string landing = ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? host : pi::directory_of(host);
    char buf[PATH_MAX];
    if (!::realpath(landing.c_str(), buf)) return stat_failure(landing, errno);
    return refuse_in_volume(host, buf);
}

}  // extern "C"
