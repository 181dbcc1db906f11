// Helpers shared by the file services.
#pragma once

#include "platform/types.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

class IxarFile;

namespace platform_internal {

// Stores `code` with the path and the host's reason for `err` (none when 0)
// and answers NOT_OK.
status_t file_failure(int code, const std::string& path, int err);

// Copies the regular file `from` into `to`, opened with the open(2) `flags`
// and the permission bits `mode` (-1: the source's, through the umask). A
// target that is there already when `flags` refuse it gives `existsCode`; a
// failed copy removes the target. 0 or a failure handle (FILE_E_ABSENT,
// FILE_E_COPY, `existsCode`).
int copy_file(const std::string& from, const std::string& to, int flags, int mode, int existsCode);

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

// The directory part of a path ("." for a bare name, "/" for a name at the root).
std::string directory_of(const std::string& path);
// Syncs a directory so that the names made or removed in it last; one that
// cannot be opened is passed over (the callers' syncs are best effort).
void sync_directory(const std::string& dir);

// This open's session token (8 hexadecimal digits), made with its marker
// at the first use (see files/file_sessions.cpp).
std::string file_session_token();
// A volume file name no other session makes: "<stem>_<token>_<n>[.<ext>]".
std::string next_volume_file_name(const std::string& stem, const std::string& ext);
// The mkostemp template of this session's temporary copies in a volume
// directory: "<dir>/.ixar-tmp-<token>-XXXXXX" (a recovery removes a dead
// session's).
std::string volume_temp_template(const std::string& dir);
// Puts `tmp`, a synced copy made from volume_temp_template in the file's
// volume directory, in place as the file object's content at `target` (its
// pathName), keeping the saved content for a rollback as copyIn does. `syncDir` false leaves the
// sync of the directory to the caller, who must make it before the commit.
// 0 or the code (stored); the copy is gone either way.
int install_volume_copy(IxarFile* file, const std::string& target, const std::string& tmp, bool syncDir);
// IxarFile::createInstance whose file is `*copy` (a synced copy from
// volume_temp_template in the current volume's directory), moved to the new
// name in one exclusive step instead of an empty file being made; *copy is
// cleared once moved. A copy elsewhere (or an empty `copy`) is left alone and
// an empty file is made. The directory is not synced: the caller syncs it
// before the commit.
status_t create_file_with_copy(int fileType, const char* name, std::string* copy, IxarFile** out);

}  // namespace platform_internal
