// Moving files between the host and the volumes when the host path comes from
// outside: the source of an import is opened once, must be a regular file
// and must not lie in a volume directory (an import never takes another file
// object's file as its source), and the place an export writes must not be
// a volume directory (an export never replaces a file object's file).
//
// "In a volume directory" is decided on resolved paths: symbolic links and
// "." / ".." are resolved for the source as it was opened, and for the
// directory an export lands in; a volume directory is compared the same way.
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"
#include "platform/volumes.h"

#include <string>

#define IMF_not_regular 515455  // the path names no regular file (directory, FIFO, device, socket; text: the path)
#define IMF_in_volume 515456    // the path lies in a volume directory (texts: the path, the volume's name)

// The source of an import, opened for reading. Closed by the destructor.
class PLATFORM_API ImportSource {
public:
    ImportSource();
    ~ImportSource();
    ImportSource(const ImportSource&) = delete;
    ImportSource& operator=(const ImportSource&) = delete;

    // Opens the host form of `path` (a symbolic link is followed), without
    // waiting on a FIFO or a device. OK; NOT_OK with the code stored:
    // FILE_E_ARGUMENT (null or empty), FILE_E_ABSENT, IMF_io_error (path,
    // reason: too long, not permitted, ...), IMF_not_regular, IMF_in_volume.
    status_t open(const char* path);
    // A path that names the opened file itself, whatever becomes of the name
    // it was opened by (for IxarFile::copyIn); "" when nothing is open.
    const char* path() const { return path_.c_str(); }
    void close();

private:
    int fd_;
    std::string path_;
};

extern "C" {

// Checks where IMF_export_file (and IxarFile::copyOut) would write for
// `path`: into `path` itself when it is a directory, else into the directory
// that holds it. 0 when that directory exists and is no volume directory;
// otherwise the code, stored: FILE_E_ARGUMENT, FILE_E_ABSENT (the directory
// is missing), IMF_io_error (path, reason), IMF_in_volume.
PLATFORM_API int IMF_check_export_target(const char* path);

}  // extern "C"
