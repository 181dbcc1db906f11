// Helpers shared by the file services.
#pragma once

#include "platform/types.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform_internal {

// Stores `code` with the path and the host's reason for `err` (none when 0)
// and answers NOT_OK.
status_t file_failure(int code, const std::string& path, int err);

// `path` (absolute) with "." and ".." resolved in the text and no repeated "/".
std::string normalize_absolute(const std::string& path);

// `path` made absolute against the current directory and normalised; false
// with *err when the current directory cannot be read.
bool absolute_path(const std::string& path, std::string* out, int* err);

// The 32-bit modification stamp of a status: seconds XOR nanoseconds * 2654435761.
inline int32_t file_stamp(const struct stat& st) {
    uint32_t seconds = static_cast<uint32_t>(st.st_mtim.tv_sec);
    uint32_t nanos = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return static_cast<int32_t>(seconds ^ (nanos * 2654435761u));
}

}  // namespace platform_internal
