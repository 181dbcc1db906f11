// Files and directories of the host: the file object OSFile (tokenised
// reading, line writing, status, type), the directory object OSDir (current
// directory, make, remove, listing), the SS_* file services, and the one
// helper that turns the platform's Windows-form paths into host paths and
// joins paths with "/".
//
// A Windows-form path such as "%IXAR_DATA%\gs_info" becomes a host path by
// expanding a leading %NAME% from the environment (the name ignoring case)
// and turning every "\" into "/". Every path that reaches the host goes
// through SS_host_path, so callers may pass either form.
//
// Class operations return status_t; on NOT_OK the cause waits on the error
// store (severity 3, a code below, the path and the host's reason as texts).
// SS_* calls return 0 or a failure handle (EMH_get_err_code, EMH_destroy_error).
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SortedCollection;
class OSFile;
struct stat;

namespace platform_internal {
struct HeldDir;
// Opens a file for reading as its operations reach it (relative to the
// directory that listed it when that one is held); -1 with errno set.
int open_os_file(const OSFile& file, int flags);
}  // namespace platform_internal

// Codes of the file services.
enum {
    FILE_E_ARGUMENT = 44001,  // a required argument is null or empty (same code as the process services)
    FILE_E_STAT = 44010,      // the path could not be examined (other than "absent")
    FILE_E_ABSENT = 44011,    // no such file or directory
    FILE_E_OPEN = 44012,      // the file could not be created or opened
    FILE_E_WRITE = 44013,     // a write failed
    FILE_E_CLOSE = 44014,     // closing (flushing) failed
    FILE_E_DELETE = 44015,    // the file could not be deleted
    FILE_E_CHMOD = 44016,     // the permission bits could not be set
    FILE_E_DIR = 44017,       // a directory could not be entered, made, removed or read
    FILE_E_READ = 44018,      // a read failed
    FILE_E_COPY = 44019,      // a copy failed
    FILE_E_STATE = 44020      // the file is not open for that (parse, write or read)
};

// File types as the format codes of reference declarations.
#define OSFILE_TEXT 4096
#define OSFILE_BINARY 8192

// The largest file OSFile::parse reads, in bytes (16 MiB).
#define OSFILE_PARSE_LIMIT (16 * 1024 * 1024)

// Host form of a path: a leading %NAME% replaced by the value of the
// environment variable NAME (ignoring case; an exact-case name wins; an unset
// name leaves %NAME% as it is), and every "\" turned into "/". Null gives "".
PLATFORM_API std::string SS_host_path(const char* path);

// dir and name joined with exactly one "/", both in host form. An empty or
// null dir gives the name alone; an empty or null name gives the dir.
PLATFORM_API std::string SS_join_path(const char* dir, const char* name);

// The session token of this open (8 hexadecimal digits), the one every name
// the session makes in a volume carries. The first call of an open makes the
// session's marker "<database>-sessions/<token>" and keeps it locked until
// the close, so that other processes see the session as live; a database
// nobody else can open (":memory:", none open) gives a token without a
// marker. Callers that keep files of their own beside the volumes name them
// with it, so that their leftovers can be told apart from a live session's.
PLATFORM_API std::string SS_file_session_token();

// A recoverer of the names a caller's sessions make outside the volumes
// (with SS_file_session_token): given the tokens of sessions that are over,
// whose markers this process holds locked meanwhile (no other process
// recovers them at the same time, and none of them is live), it deals with
// those sessions' names only, and answers true when all of it was done (else
// the markers stay for the next open to try again). It must not throw; what
// it stores on the error store is its own affair.
typedef bool (*SS_file_recoverer_t)(const std::vector<std::string>& tokens);
// Registers a recoverer (once; registering it again does nothing). An open
// that finds sessions that are over recovers their volume names, then runs
// the registered recoverers for them; when none is registered yet, the
// markers stay held until the first registration (which runs it at once for
// them) or the close. A marker goes only once a recoverer has run for its
// session and all of its recovery succeeded; otherwise it is left for the
// next open (without its volume names to do again when those were done).
// Cleared by the test reset.
PLATFORM_API void SS_register_file_recoverer(SS_file_recoverer_t recoverer);

// The status record of a file.
struct OSFileStat {
    // Modification stamp: the mtime's seconds with its nanoseconds folded in
    // (seconds XOR nanoseconds * 2654435761, cut to 32 bits), so a rewrite
    // within the same second changes it; equals the seconds when the
    // nanoseconds are 0.
    int32_t stamp;
    int64_t size;
    uint32_t mode;  // permission bits
};

// A file of the host. The object name is the name it was made with (for a
// listed file, the bare file name); operations use the host form of that
// name, or for a listed file the directory's path joined with it, so they
// work whatever the current directory is later. A file listed by a held
// directory (OSDir::hold) is reached through that directory's descriptor
// instead, by its bare name, never following a symbolic link at that name,
// so what is now at the directory's path does not matter; path() still
// answers the joined path, for messages. Equality (equiv) is by name.
class PLATFORM_API OSFile : public EIMObject {
public:
    // A file named `path`; `mode` (2 in the callers) is kept and not used;
    // `format` (4096 text, 8192 binary) is kept and answered by format().
    OSFile(const char* path, int mode, int format);
    // A probe without a file: name null, extension "".
    explicit OSFile(int format);
    // A text file named `path`.
    explicit OSFile(const char* path);
    ~OSFile() override;
    OSFile(const OSFile&) = delete;
    OSFile& operator=(const OSFile&) = delete;

    const char* className() const override;  // "OSFile"
    using EIMObject::areYouA;
    int areYouA(const char* cls) const override;  // "OSFile", else EIMObject's answer
    const int* classId() const override;
    static const int* osFileClassId();

    // The host path the operations use; "" for a probe.
    const char* path() const;
    int format() const;

    // OK with *exists true when something exists at the path, false when
    // nothing does. NOT_OK (FILE_E_STAT stored) when the question itself fails
    // (permission, a too long name, a null answer or a probe).
    status_t exists(bool* exists) const;

    // Reads the file for getToken. Only a regular file is read, and at most
    // OSFILE_PARSE_LIMIT bytes: a symbolic link at the path is not followed
    // (FILE_E_OPEN), a FIFO, device or directory is refused without waiting
    // (FILE_E_OPEN), and a larger file is refused (FILE_E_READ). NOT_OK with
    // FILE_E_OPEN when it cannot be opened, FILE_E_READ when a read fails.
    status_t parse();
    // The next token: the longest run of characters that are not in
    // `separators` (null gives " \n\t\r\f"), after skipping separators. Quotes
    // have no meaning: a double quote is an ordinary character. A new[] text
    // the caller deletes with delete[]; null at the end of the file or when the
    // file is not being parsed.
    char* getToken(const char* separators);
    // getToken without a copy: the token in the file's text as read, ended
    // by a NUL written over the separator after it (a NUL separates anyway,
    // so the tokens after it stay the same). Owned by the file object and
    // valid until the next parse or stopParsing; null at the end.
    const char* viewToken(const char* separators);
    // viewToken that also gives the token's length (its strlen) in *length
    // (0 at the end; `length` may be null), which the tokenizer knows
    // without measuring it again.
    const char* viewToken(const char* separators, size_t* length);
    // Ends parsing and closes the file. OK also when it was not parsing.
    status_t stopParsing();

    // Creates the file (emptied when it exists) for fwriteLine. `mode` is
    // passed through the umask, never widened. NOT_OK with FILE_E_OPEN.
    status_t create(int mode);
    // Creates a new, empty file for fwriteLine in the directory of path(),
    // named "<path>.<session token>.XXXXXX.tmp" with a random XXXXXX (as
    // mkstemp makes one: the name cannot be guessed, the file is created
    // exclusively, so a link planted at the name is never followed; the
    // token tells whose it is, see SS_file_session_token). `mode` goes through the umask as with
    // create. Afterwards path() names the new file. NOT_OK with FILE_E_OPEN.
    status_t createTemporary(int mode);
    // Puts a file made with createTemporary in place of `target`: flushes and
    // syncs it to the disk, closes it, renames it over `target` (a link at
    // `target` is replaced, not followed) and syncs the directory, so the
    // new content is durable once this answers OK. On failure the file is
    // closed and left at path() for the caller to delete. NOT_OK with
    // FILE_E_WRITE (flush or sync), FILE_E_CLOSE or FILE_E_DELETE (rename).
    status_t commitTo(const char* target);
    // Writes `piece` followed by "\n". NOT_OK with FILE_E_STATE when the file
    // was not created or opened for writing, FILE_E_WRITE when the write
    // fails, FILE_E_ARGUMENT for null.
    status_t fwriteLine(const char* piece);
    // Closes what is open (written data is flushed; a failing flush gives
    // NOT_OK with FILE_E_CLOSE). OK when nothing is open.
    status_t close();
    // Deletes the file (closing it first). NOT_OK with FILE_E_ABSENT or FILE_E_DELETE.
    status_t deleteFile();

    // Opens the file: mode 1 reads lines with freadLine. Other modes are
    // refused (FILE_E_ARGUMENT); an unreadable file gives FILE_E_OPEN.
    status_t open(int mode);
    // The next line with its "\n" (the last line as it is), as a new[] text
    // the caller deletes; "" at the end of the file; null when the file is not
    // open for reading (FILE_E_STATE) or a read fails (FILE_E_READ).
    char* freadLine();

    // Sets the permission bits exactly (0x100 is 0400, owner read-only).
    // NOT_OK with FILE_E_CHMOD.
    status_t chmod(int mode);
    // Fills the status record. NOT_OK with FILE_E_ABSENT or FILE_E_STAT.
    status_t stat(OSFileStat* record) const;

    // The text after the last "." of the last path component, without the
    // dot; "" when there is none (also for a probe). Owned by the object.
    const char* extension() const;
    // 8192 when the first 4 KiB of the file hold a NUL byte, else 4096
    // (an empty file is text); -1 when it cannot be read (FILE_E_OPEN stored).
    int fileType() const;

    // A safe file name: a new[] copy of `name` (the caller deletes it) in
    // which each of \ / : * ? " < > | is replaced by "_", and a name made of
    // dots only ("." or "..") has its dots replaced too, so the result never
    // leaves the directory it is joined to ("../x" gives ".._x"). A text ends
    // at its first NUL. Null for a null or empty name (FILE_E_ARGUMENT stored).
    static char* validateName(const char* name);
    // dir in host form joined with name by exactly one "/", as a new[] text
    // the caller deletes; `flag` is not used. The name is taken as it is:
    // nothing in it is expanded or converted, so a name such as "%HOME%.des"
    // stays that file name. An empty dir gives the name alone. Null only
    // when both are null or empty.
    static char* mergePath(const char* dir, const char* name, int flag);

private:
    friend class OSDir;
    friend int platform_internal::open_os_file(const OSFile& file, int flags);
    // A listed file: object name `name`, operations on `fullPath`, or on
    // `name` relative to `held` when the listing directory is held.
    OSFile(const char* name, const std::string& fullPath, int format,
           std::shared_ptr<platform_internal::HeldDir> held = nullptr);
    void closeStreams();
    // open(2), stat(2) (not following a link for a held directory's file)
    // and unlink(2) of the file as its operations reach it.
    int openHere(int flags, int mode = 0) const;
    int statHere(struct stat* st) const;
    int unlinkHere() const;
    int format_;
    std::string path_;
    std::string extension_;
    struct Streams;
    Streams* streams_;
};

// The identity of a directory: its device and inode numbers.
struct OSDirIdentity {
    uint64_t device;
    uint64_t inode;
};

// A directory of the host. Its object name is its absolute path, fixed when
// it is made, so it names the same directory after the current directory
// changed. A held directory (hold) keeps a descriptor of the directory that
// was at its path when it was held: chdir, list and rmdir, and the files the
// listing gives, then work through that descriptor, so replacing the path by
// a link or by another directory later changes nothing they reach.
class PLATFORM_API OSDir : public EIMObject {
public:
    // The current directory.
    OSDir();
    // The directory `name` (Windows form accepted), relative to the current
    // directory when not absolute; `mode` (2 in the callers) is not used.
    OSDir(const char* name, int mode);
    ~OSDir() override;
    OSDir(const OSDir&) = delete;
    OSDir& operator=(const OSDir&) = delete;

    const char* className() const override;  // "OSDir"
    using EIMObject::areYouA;
    int areYouA(const char* cls) const override;

    // The absolute path (the object name).
    const char* pathName() const;

    // Makes it the current directory (fchdir to a held one). NOT_OK with FILE_E_DIR.
    status_t chdir();
    // Makes the directory; `mode` goes through the umask. NOT_OK with FILE_E_DIR
    // (also when it exists).
    status_t mkdir(int mode);
    // Removes the (empty) directory. A held one is removed only while the
    // entry at its path is still that directory: anything else there (a
    // link, another directory) gives FILE_E_DIR and is left alone. NOT_OK with
    // FILE_E_DIR.
    status_t rmdir();

    // Opens the directory at the path once, without following a symbolic
    // link there (O_DIRECTORY|O_NOFOLLOW), and keeps the descriptor until the
    // object goes. OK at once when held already. NOT_OK with FILE_E_DIR when
    // the path holds a link, no directory or nothing.
    status_t hold();
    bool isHeld() const;
    // The identity of the held directory, or, when not held, of what is at
    // the path (a link not followed). NOT_OK with FILE_E_DIR.
    status_t identity(OSDirIdentity* out) const;

    // The regular files of the directory whose names match `pattern`
    // (fnmatch, case counts; null or "" for all), sorted by name (bytewise),
    // as a new collection of new OSFile objects that the caller deletes; the
    // collection does not own its elements unless set managed. Directories,
    // symbolic links and other kinds are not listed. `flag` (1 in the
    // callers) is not used. Null when the directory cannot be read (FILE_E_DIR).
    SortedCollection* list(const char* pattern, int flag);

private:
    std::shared_ptr<platform_internal::HeldDir> held_;
};

extern "C" {

// *flag := 1 when nothing exists at `path` (the inverted sense the callers
// read), 0 when something does. `mode` (2) is not used. Returns 0; a failure
// handle (FILE_E_STAT) when the question fails, FILE_E_ARGUMENT for null.
PLATFORM_API int SS_exists(const char* path, int mode, int* flag);
// The same for a directory: *flag := 1 unless a directory exists at `path`.
PLATFORM_API int SS_dexists(const char* path, int mode, int* flag);
// Copies the bytes of `source` to `target` (replaced when it exists; made
// with the source's permission bits through the umask). A failed copy leaves
// no partial target. Returns 0; a failure handle (FILE_E_ABSENT, FILE_E_COPY,
// FILE_E_ARGUMENT).
PLATFORM_API int SS_copy(const char* source, const char* target, int mode);
// Sets the permission bits of `path` to `permissions`; `mode` (2) is not
// used. Returns 0; a failure handle (FILE_E_CHMOD, FILE_E_ARGUMENT).
PLATFORM_API int SS_chmod(const char* path, int mode, int permissions);
// Deletes the file `path`. Returns 0; a failure handle (FILE_E_DELETE, FILE_E_ARGUMENT).
PLATFORM_API int SS_delete(const char* path);
// The non-null pieces joined with "/" in order (first, second, dir, file) as
// a copy from the memory manager that the caller frees with SM_free; `mode`
// (2) is not used. Null when every piece is null or empty.
PLATFORM_API char* SS_merge_path(int mode, const char* first, const char* second, const char* dir, const char* file);
// The absolute path of `name` (which need not exist) in the current
// directory, with "." and ".." resolved in the text, as an SM copy the caller
// frees with SM_free; `mode` (2) is not used. Null (FILE_E_DIR or
// FILE_E_ARGUMENT stored) when the current directory cannot be read or name is null.
PLATFORM_API char* SS_CFI_dpath(const char* name, int mode);

}  // extern "C"
