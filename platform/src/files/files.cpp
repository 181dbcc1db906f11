// Host paths, the file object OSFile and the directory object OSDir.
#include "platform/files.h"

#include "internal/core.h"
#include "internal/files.h"
#include "internal/processes.h"
#include "platform/collections.h"
#include "platform/error_store.h"

#include <dirent.h>
#include <fnmatch.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Path helpers expand and join names, and two classes then act on the results through POSIX calls.
// A file object works in one of three states, parsing from memory, writing or line reading, and
// most methods that start a state first drop the previous one. For an atomic replacement the order
// is createTemporary, fwriteLine, then commitTo. A directory object can hold a descriptor, which
// the files it lists share, so that their opens, stats and unlinks go to that directory even if
// its path changes. Failures go to the error store through file_failure, and status methods return
// NOT_OK.
extern char** environ;

namespace pi = platform_internal;

namespace {

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. Lengths are
// passed in because an environment name ends at '=' and not at a NUL.
bool same_ignoring_case(const char* a, size_t an, const char* b, size_t bn) {
    if (an != bn) return false;
    for (size_t i = 0; i < an; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The value of the environment variable `name`, the exact name first, then
// the first one whose name matches ignoring case; null when none.
const char* env_ignoring_case(const std::string& name) {
    // The result points into the environment itself: it must not be freed, and a later change to
    // the environment may invalidate it.
    if (const char* v = std::getenv(name.c_str())) return v;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        // The key is the part before '=', so a lookup of "PATH" accepts "Path=/bin" and yields
        // "/bin".
        if (same_ignoring_case(*e, static_cast<size_t>(eq - *e), name.data(), name.size())) return eq + 1;
    }
    return nullptr;
}

// The caller owns the copy and must release it with delete[]. The size plus one brings the
// terminating NUL along.
char* new_copy(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

}  // namespace

namespace platform_internal {

// Examples: "/a/b" gives "/a", "/f" gives "/", and "f" gives ".", the current directory. The root
// case is separate because cutting at index 0 would give an empty string.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes a changed directory entry durable on a best-effort basis: no result is returned, so a
// caller cannot tell whether the sync took place.
void sync_directory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Always returns NOT_OK, so callers can record and return in one statement. An err of 0 stores no
// system text, for failures that no system call reported. Callers that must clean up first save
// errno, since close or unlink may overwrite it.
status_t file_failure(int code, const std::string& path, int err) {
    ERROR_store(3, code, path.c_str(), err ? std::strerror(err) : nullptr);
    return status_t::NOT_OK;
}

// Works on the text alone and never looks at the disk, so ".." removes the preceding name even if
// that name is a symbolic link. Example: "/a/./b//../c" keeps a, pushes b, drops b at "..", adds
// c, and gives "/a/c".
std::string normalize_absolute(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound is inclusive so that the last part is handled too: there j becomes the size and i
    // the size plus one, which ends the loop.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// On failure only *err is set and *out keeps its old value. An empty path yields the current
// directory.
bool absolute_path(const std::string& path, std::string* out, int* err) {
    if (!path.empty() && path[0] == '/') {
        *out = normalize_absolute(path);
        return true;
    }
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        // ERANGE means the buffer was too small, so it doubles from 4096 bytes. The size is tested
        // before doubling, so the last attempt uses 2 MiB; any other error ends the search at
        // once.
        if (errno != ERANGE || buf.size() > (1u << 20)) {
            *err = errno;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
    *out = normalize_absolute(std::string(buf.data()) + "/" + path);
    return true;
}

}  // namespace platform_internal

// Expands one leading %NAME% and turns backslashes into slashes, also those inside the variable's
// value. With HOME set to /home/u, "%HOME%\docs" becomes "/home/u/docs". A null path gives an
// empty string.
std::string SS_host_path(const char* path) {
    if (!path) return std::string();
    std::string in(path);
    std::string out;
    size_t start = 0;
    if (in.size() > 2 && in[0] == '%') {
        size_t close = in.find('%', 1);
        // A close position of 1 means "%%" with no name between, which stays literal. An unset
        // variable leaves start at 0, so its text is kept with the percent signs.
        if (close != std::string::npos && close > 1) {
            const char* value = env_ignoring_case(in.substr(1, close - 1));
            if (value) {
                out = value;
                start = close + 1;
            }
        }
    }
    out += in.substr(start);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// The name always lands below the directory, even when it starts with a slash: "/a/" and "/b" give
// "/a/b". Dots are not resolved, so a ".." in the name survives.
std::string SS_join_path(const char* dir, const char* name) {
    std::string d = SS_host_path(dir);
    std::string n = SS_host_path(name);
    if (d.empty()) return n;
    if (n.empty()) return d;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    size_t skip = 0;
    while (skip < n.size() && n[skip] == '/') ++skip;
    n.erase(0, skip);
    // The root keeps its slash in the trimming loop, so adding another one here would give
    // "//name".
    if (d == "/") return d + n;
    return d + "/" + n;
}

// ---------------------------------------------------------------- OSFile

static int os_file_class_id;

namespace platform_internal {

// The descriptor of a held directory, shared by the directory object and the
// files its listing gave, closed with the last of them.
struct HeldDir {
    // The value -1 means nothing is open. Ownership runs through shared_ptr, since a copy of this
    // struct would close the same descriptor twice.
    int fd = -1;
    ~HeldDir() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace platform_internal

// State that changes while the file is in use. Apart from held, which lasts as long as the object,
// closeStreams resets all of it.
struct OSFile::Streams {
    std::string text;  // the file's content while parsing
    // Offset in text of the next byte to scan; it never exceeds the text's size.
    size_t at = 0;
    // Tells a parsed empty file from no parse at all, as text is empty in both cases.
    bool parsing = false;
    FILE* writer = nullptr;
    FILE* reader = nullptr;
    std::shared_ptr<pi::HeldDir> held;  // set for a file listed by a held directory
};

// The text after the last dot of the last path component, without the dot: "a.tar.gz" gives "gz",
// ".profile" gives "profile", and "dir.d/file" gives an empty string because its dot comes before
// the slash.
static std::string extension_of(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return path.substr(dot + 1);
}

// The base class receives the path as given, while path_ holds the expanded form. The extension is
// computed from path_, so the class must declare path_ before extension_.
OSFile::OSFile(const char* path, int /*mode*/, int format)
    : EIMObject(path), format_(format), path_(SS_host_path(path)), extension_(extension_of(path_)),
      streams_(new Streams) {}

OSFile::OSFile(int format) : EIMObject(), format_(format), streams_(new Streams) {}

OSFile::OSFile(const char* path) : OSFile(path, 2, OSFILE_TEXT) {}

// Used for directory listings. The name is the bare entry, which the *Here methods resolve against
// the held descriptor; fullPath serves error messages and the extension. With a null held pointer
// the file is reached by fullPath instead.
OSFile::OSFile(const char* name, const std::string& fullPath, int format, std::shared_ptr<pi::HeldDir> held)
    : EIMObject(name), format_(format), path_(fullPath), extension_(extension_of(path_)), streams_(new Streams) {
    streams_->held = std::move(held);
}

// With a held directory a link at the name is refused; by path, links are followed unless the
// caller adds O_NOFOLLOW. The result is a raw descriptor that the caller must close.
int OSFile::openHere(int flags, int mode) const {
    if (streams_->held) return ::openat(streams_->held->fd, name(), flags | O_NOFOLLOW, static_cast<mode_t>(mode));
    return ::open(path_.c_str(), flags, static_cast<mode_t>(mode));
}

// A held file's link is reported as the link itself, while by path its target is reported. A
// dangling link therefore exists for the first kind and is absent for the second.
int OSFile::statHere(struct stat* st) const {
    if (streams_->held) return ::fstatat(streams_->held->fd, name(), st, AT_SYMLINK_NOFOLLOW);
    return ::stat(path_.c_str(), st);
}

int OSFile::unlinkHere() const {
    if (streams_->held) return ::unlinkat(streams_->held->fd, name(), 0);
    return ::unlink(path_.c_str());
}

namespace platform_internal {
// Sets errno itself for a file without a path, so callers can read errno after every -1. The
// caller owns the returned descriptor.
int open_os_file(const OSFile& file, int flags) {
    if (file.path_.empty()) {
        errno = ENOENT;
        return -1;
    }
    return file.openHere(flags);
}
}  // namespace platform_internal

OSFile::~OSFile() {
    closeStreams();
    delete streams_;
}

// May be called in any state and more than once. It discards the results of fclose, so code that
// must learn of a failed final write closes the writer itself beforehand, as close and commitTo
// do. Clearing the text also ends the life of pointers handed out by viewToken.
void OSFile::closeStreams() {
    if (streams_->writer) std::fclose(streams_->writer);
    if (streams_->reader) std::fclose(streams_->reader);
    streams_->writer = nullptr;
    streams_->reader = nullptr;
    streams_->text.clear();
    streams_->at = 0;
    streams_->parsing = false;
}

const char* OSFile::className() const { return "OSFile"; }

int OSFile::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "OSFile") == 0) return 1;
    return EIMObject::areYouA(cls);
}

// The address of the static serves as the class identity, and both methods return it, so a pointer
// comparison is enough to recognise this class.
const int* OSFile::classId() const { return &os_file_class_id; }
const int* OSFile::osFileClassId() { return &os_file_class_id; }

const char* OSFile::path() const { return path_.c_str(); }
int OSFile::format() const { return format_; }

// The status tells whether the question could be answered, and *answer holds the reply, already
// false on every failure path.
status_t OSFile::exists(bool* answer) const {
    if (answer) *answer = false;
    if (pi::fault_fails("OSFile::exists")) return status_t::NOT_OK;
    if (!answer || path_.empty()) return pi::file_failure(FILE_E_STAT, path_, 0);
    struct stat st;
    if (statHere(&st) == 0) {
        *answer = true;
        return status_t::OK;
    }
    // ENOTDIR arises when a parent in the path is a plain file, as in "/etc/passwd/x". The file
    // cannot exist then, so the answer is a successful no.
    if (errno == ENOENT || errno == ENOTDIR) return status_t::OK;
    return pi::file_failure(FILE_E_STAT, path_, errno);
}

// Loads the whole file and closes the descriptor before returning, so tokens are later cut from
// memory and changes on disk are not seen. On failure the object is left idle, because new state
// is stored only at the end.
status_t OSFile::parse() {
    if (pi::fault_fails("OSFile::parse")) return status_t::NOT_OK;
    closeStreams();
    if (path_.empty()) return pi::file_failure(FILE_E_OPEN, path_, 0);
    // O_NOFOLLOW: a link at the path is refused, not followed; O_NONBLOCK: a
    // FIFO opens at once (and is then refused) instead of waiting for a writer.
    int fd = openHere(O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return pi::file_failure(FILE_E_OPEN, path_, errno);
    struct stat st;
    // The check uses the open descriptor and not the path, so it describes the very file that is
    // read below.
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return pi::file_failure(FILE_E_OPEN, path_, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return pi::file_failure(FILE_E_OPEN, path_, 0);
    }
    const size_t limit = OSFILE_PARSE_LIMIT;
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
        ::close(fd);
        return pi::file_failure(FILE_E_READ, path_, EFBIG);
    }
    // One read into a buffer of the file's size and a byte more, which only
    // a file that grew meanwhile fills; such a file is still cut off at the limit.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        // A 100-byte file gets 101 bytes: one read brings 100, the next finds the end with one
        // byte free. If the buffer fills, it doubles up to limit + 1; a full buffer of that size
        // proves the file is too long.
        if (have == text.size()) {
            if (text.size() > limit) break;
            text.resize(std::min(text.size() * 2, limit + 1));
        }
        ssize_t n = ::read(fd, &text[have], text.size() - have);
        // A signal interrupted the read before any data came, so the same read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return pi::file_failure(FILE_E_READ, path_, err);
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > limit) return pi::file_failure(FILE_E_READ, path_, EFBIG);
    text.resize(have);
    streams_->text.swap(text);
    streams_->at = 0;
    streams_->parsing = true;
    return status_t::OK;
}

namespace {

// The separator set of getToken as a table of the 256 byte values. A NUL
// byte always separates.
struct SeparatorTable {
    bool is[256];
    explicit SeparatorTable(const char* seps) {
        std::memset(is, 0, sizeof is);
        // The cast matters for bytes from 0x80 up, which would index below the table where char is
        // signed.
        for (const char* p = seps; *p; ++p) is[static_cast<unsigned char>(*p)] = true;
        // Since NUL separates in each set, no token contains one, and a token returned as a C
        // string is never cut short.
        is[0] = true;
    }
};

const char* const kDefaultSeparators = " \n\t\r\f";

}  // namespace

namespace {

// The table of a separator set; the default set, which every caller asks,
// has its table made once.
const bool* separators_of(const char* separators, bool* own) {
    // Makes the table for a set of separators. The result is either the shared static table or the
    // caller's own buffer, which must have 256 entries and outlive the use of the pointer.
    static const SeparatorTable defaultTable(kDefaultSeparators);
    const char* seps = separators ? separators : kDefaultSeparators;
    // The default set is recognised by its six bytes, without a call: a
    // reader asks it for every token.
    if (seps == kDefaultSeparators || (seps[0] == ' ' && seps[1] == '\n' && seps[2] == '\t' && seps[3] == '\r' &&
                                       seps[4] == '\f' && seps[5] == '\0'))
        return defaultTable.is;
    // The temporary table ends with this statement, so its contents must be copied out.
    std::memcpy(own, SeparatorTable(seps).is, 256 * sizeof(bool));
    return own;
}

}  // namespace

// The end of a quoted token that starts with the double quote at `open`: one
// past the first later double quote that a separator or the end of the text
// follows, found before the next line feed or NUL byte; 0 when there is none
// (the token is then an unquoted one).
static size_t quoted_token_end(const unsigned char* data, size_t size, size_t open, const bool* is_sep) {
    // For the text "a b" c, with the quotes in the data, the closing quote is at 4 and a blank at
    // 5, so the result is 5 and the token keeps both quotes. A quote followed by an ordinary
    // character does not close the token.
    for (size_t i = open + 1; i < size; ++i) {
        if (data[i] == '\n' || data[i] == '\0') return 0;
        if (data[i] == '"' && (i + 1 == size || is_sep[data[i + 1]])) return i + 1;
    }
    return 0;
}

// The next token of `text` from `at`: its start and length; false at the end.
static bool next_token(const std::string& text, size_t& at, const bool* is_sep, size_t* begin, size_t* length) {
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    while (at < size && is_sep[data[at]]) ++at;
    if (at >= size) return false;
    *begin = at;
    // Without a proper closing quote the token ends at the next separator, so an opening quote
    // followed by a b gives just the quote and the a.
    size_t end = data[at] == '"' ? quoted_token_end(data, size, at, is_sep) : 0;
    if (end) {
        at = end;
    } else {
        while (at < size && !is_sep[data[at]]) ++at;
    }
    *length = at - *begin;
    return true;
}

// Returns a copy that the caller releases with delete[], and leaves the text unchanged. Null means
// the end of the text or that no parse is active.
char* OSFile::getToken(const char* separators) {
    if (!streams_->parsing) return nullptr;
    bool own[256];
    const bool* is_sep = separators_of(separators, own);
    size_t begin = 0, n = 0;
    if (!next_token(streams_->text, streams_->at, is_sep, &begin, &n)) return nullptr;
    char* token = new char[n + 1];
    std::memcpy(token, streams_->text.data() + begin, n);
    token[n] = '\0';
    return token;
}

const char* OSFile::viewToken(const char* separators) {
    size_t length = 0;
    return viewToken(separators, &length);
}

// Returns a pointer into the text without copying; it must not be freed, and it dies when the text
// is cleared or another parse starts. The length is 0 whenever null is returned.
const char* OSFile::viewToken(const char* separators, size_t* length) {
    size_t none = 0;
    if (!length) length = &none;
    *length = 0;
    if (!streams_->parsing) return nullptr;
    bool own[256];
    const bool* is_sep = separators_of(separators, own);
    size_t begin = 0, n = 0;
    std::string& t = streams_->text;
    if (!next_token(t, streams_->at, is_sep, &begin, &n)) return nullptr;
    *length = n;
    // The separator after the token becomes its terminator and is consumed. This shows when sets
    // are mixed: in "a b,c", after a blank-separated "a", a comma-separated view gives "b", while
    // getToken leaves the blank and gives " b".
    if (streams_->at < t.size()) {
        t[streams_->at] = '\0';
        ++streams_->at;
    }
    // At the end of the text the string's own terminator ends the token.
    return t.data() + begin;
}

status_t OSFile::stopParsing() {
    streams_->parsing = false;
    streams_->text.clear();
    streams_->at = 0;
    return status_t::OK;
}

// Empties an existing file at once, so its old content is lost even if nothing is written later.
// For a new file the kernel applies the umask to the mode.
status_t OSFile::create(int mode) {
    if (pi::fault_fails("OSFile::create")) return status_t::NOT_OK;
    closeStreams();
    if (path_.empty()) return pi::file_failure(FILE_E_OPEN, path_, 0);
    int fd = openHere(O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
    if (fd < 0) return pi::file_failure(FILE_E_OPEN, path_, errno);
    // From here the stream owns the descriptor, and fclose closes both. If fdopen fails, the
    // descriptor must still be closed by hand.
    streams_->writer = fdopen(fd, "w");
    if (!streams_->writer) {
        int err = errno;
        ::close(fd);
        return pi::file_failure(FILE_E_OPEN, path_, err);
    }
    return status_t::OK;
}

namespace {

// The process's umask, read without changing it (umask() would, for a moment,
// for every thread); 022 when the kernel does not tell.
mode_t current_umask() {
    FILE* f = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!f) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned int value = 0;
        // The kernel prints the mask in octal, hence %o; the blank in the format also matches the
        // tab after the colon.
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

}  // namespace

// Writes beside the final path, because rename can replace a file only within one file system.
// Until commitTo succeeds, the file at the original path is untouched.
status_t OSFile::createTemporary(int mode) {
    if (pi::fault_fails("OSFile::createTemporary")) return status_t::NOT_OK;
    closeStreams();
    if (path_.empty()) return pi::file_failure(FILE_E_OPEN, path_, 0);
    // The session's token in the name tells a dead writer's temporary from
    // a live one's.
    static const char kEnd[] = ".tmp";
    // For "/d/a.txt" and a token T the pattern is "/d/a.txt.T.XXXXXX.tmp". The six X are replaced
    // in place, which is why a writable copy follows.
    std::string pattern = path_ + "." + pi::file_session_token() + ".XXXXXX" + kEnd;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemps: a random name, O_CREAT|O_EXCL (a link at the name is never
    // followed), mode 0600; the caller's mode through the umask follows.
    int fd = ::mkostemps(name.data(), static_cast<int>(sizeof kEnd - 1), O_CLOEXEC);
    if (fd < 0) return pi::file_failure(FILE_E_OPEN, pattern, errno);
    std::string created(name.data());
    // fchmod ignores the umask, so it is taken off here: mode 0666 with umask 022 gives 0644.
    mode_t bits = static_cast<mode_t>(mode) & 07777 & ~current_umask();
    if (::fchmod(fd, bits) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(created.c_str());
        return pi::file_failure(FILE_E_OPEN, created, err);
    }
    streams_->writer = fdopen(fd, "w");
    if (!streams_->writer) {
        int err = errno;
        ::close(fd);
        ::unlink(created.c_str());
        return pi::file_failure(FILE_E_OPEN, created, err);
    }
    // The object now stands for the temporary and no longer knows its original path, so the caller
    // must pass the destination to commitTo.
    path_ = created;
    extension_ = extension_of(path_);
    return status_t::OK;
}

// Flush, fsync and close come before the rename, so the target name never refers to content that
// has not reached the disk. The target is used as given, without the expansion of SS_host_path.
status_t OSFile::commitTo(const char* target) {
    if (pi::fault_fails("OSFile::commitTo")) {
        closeStreams();
        return status_t::NOT_OK;
    }
    if (!target || !*target) {
        closeStreams();
        return pi::file_failure(FILE_E_ARGUMENT, path_, 0);
    }
    if (!streams_->writer) return pi::file_failure(FILE_E_STATE, path_, 0);
    FILE* w = streams_->writer;
    // Detached first so that closeStreams, called on the paths below, cannot close the same stream
    // a second time.
    streams_->writer = nullptr;
    if (std::fflush(w) != 0 || ::fsync(fileno(w)) != 0) {
        int err = errno;
        std::fclose(w);
        closeStreams();
        return pi::file_failure(FILE_E_WRITE, path_, err);
    }
    if (std::fclose(w) != 0) {
        int err = errno;
        closeStreams();
        return pi::file_failure(FILE_E_CLOSE, path_, err);
    }
    closeStreams();
    // If the rename fails, path_ still names the temporary, so deleteFile can remove it.
    if (std::rename(path_.c_str(), target) != 0) return pi::file_failure(FILE_E_DELETE, target, errno);
    // The rename itself is made durable by syncing the directory that holds it.
    pi::sync_directory(pi::directory_of(target));
    path_ = target;
    extension_ = extension_of(path_);
    return status_t::OK;
}

// Adds the line feed itself, so the piece should come without one. Output is buffered: OK means
// accepted by the stream, and a full disk may show only in close or commitTo.
status_t OSFile::fwriteLine(const char* piece) {
    if (pi::fault_fails("OSFile::fwriteLine")) return status_t::NOT_OK;
    if (!piece) return pi::file_failure(FILE_E_ARGUMENT, path_, 0);
    if (!streams_->writer) return pi::file_failure(FILE_E_STATE, path_, 0);
    pi::ProcessState& ps = pi::process_state();
    // Recording comes before the write, so a line whose write fails is recorded too. Lines past
    // recordLimit are written but not recorded.
    if (ps.recordLines && ps.lines.size() < ps.recordLimit) ps.lines.push_back({name() ? name() : "", piece});
    size_t n = std::strlen(piece);
    if (std::fwrite(piece, 1, n, streams_->writer) != n || std::fputc('\n', streams_->writer) == EOF)
        return pi::file_failure(FILE_E_WRITE, path_, errno);
    return status_t::OK;
}

// Closing the writer flushes the last buffer, so its result decides whether the content was fully
// written. With no stream open the call succeeds.
status_t OSFile::close() {
    if (pi::fault_fails("OSFile::close")) return status_t::NOT_OK;
    int err = 0;
    bool failed = false;
    if (streams_->writer) {
        if (std::fclose(streams_->writer) != 0) {
            failed = true;
            err = errno;
        }
        // The stream is gone even when fclose fails, so the pointer must be cleared before
        // closeStreams looks at it.
        streams_->writer = nullptr;
    }
    closeStreams();
    if (failed) return pi::file_failure(FILE_E_CLOSE, path_, err);
    return status_t::OK;
}

status_t OSFile::deleteFile() {
    if (pi::fault_fails("OSFile::deleteFile")) return status_t::NOT_OK;
    closeStreams();
    if (path_.empty()) return pi::file_failure(FILE_E_ABSENT, path_, 0);
    // A file that is already gone gets its own code, so callers can treat it differently from a
    // refused removal.
    if (unlinkHere() != 0) return pi::file_failure(errno == ENOENT ? FILE_E_ABSENT : FILE_E_DELETE, path_, errno);
    return status_t::OK;
}

// Opens for freadLine; only mode 1 is accepted, and a wrong mode is rejected before current
// streams are closed. Unlike parse, it follows a link when the file is reached by path.
status_t OSFile::open(int mode) {
    if (pi::fault_fails("OSFile::open")) return status_t::NOT_OK;
    if (mode != 1) return pi::file_failure(FILE_E_ARGUMENT, path_, 0);
    closeStreams();
    int fd = path_.empty() ? -1 : openHere(O_RDONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        return pi::file_failure(FILE_E_OPEN, path_, err);
    }
    streams_->reader = f;
    return status_t::OK;
}

// Returns the line with its line feed, in memory the caller releases with delete[]. At the end of
// the file it returns an empty string, and null only on failure; a blank line is "\n", so the two
// stay distinct.
char* OSFile::freadLine() {
    if (pi::fault_fails("OSFile::freadLine")) return nullptr;
    if (!streams_->reader) {
        pi::file_failure(FILE_E_STATE, path_, 0);
        return nullptr;
    }
    std::string line;
    // An int, because a char could not tell the byte 0xFF from EOF.
    int c;
    while ((c = std::fgetc(streams_->reader)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (std::ferror(streams_->reader)) {
        pi::file_failure(FILE_E_READ, path_, 0);
        return nullptr;
    }
    return new_copy(line);
}

status_t OSFile::chmod(int mode) {
    if (pi::fault_fails("OSFile::chmod")) return status_t::NOT_OK;
    mode_t bits = static_cast<mode_t>(mode) & 07777;
    if (path_.empty()) return pi::file_failure(FILE_E_CHMOD, path_, 0);
    // A held directory's file: a link at its name is not followed.
    int rc = -1;
    if (!streams_->held) {
        rc = ::chmod(path_.c_str(), bits);
    } else {
        struct stat st;
        if (::fstatat(streams_->held->fd, name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
        } else if (S_ISLNK(st.st_mode)) {
            // rc is still -1 here, so setting errno is enough to take the failure path below.
            errno = ELOOP;
        } else {
            rc = ::fchmodat(streams_->held->fd, name(), bits, 0);
        }
    }
    if (rc != 0) return pi::file_failure(FILE_E_CHMOD, path_, errno);
    return status_t::OK;
}

status_t OSFile::stat(OSFileStat* record) const {
    if (pi::fault_fails("OSFile::stat")) return status_t::NOT_OK;
    if (!record) return pi::file_failure(FILE_E_ARGUMENT, path_, 0);
    // Cleared before the lookup, so a failed call leaves zeros and not old values.
    std::memset(record, 0, sizeof *record);
    struct stat st;
    if (path_.empty() || statHere(&st) != 0)
        return pi::file_failure(errno == ENOENT ? FILE_E_ABSENT : FILE_E_STAT, path_, errno);
    record->stamp = pi::file_stamp(st);
    record->size = static_cast<int64_t>(st.st_size);
    // The file type bits are dropped: 0100644 is stored as 0644.
    record->mode = static_cast<uint32_t>(st.st_mode & 07777);
    return status_t::OK;
}

const char* OSFile::extension() const { return extension_.c_str(); }

// Judges by the first 4096 bytes only: a NUL among them means binary, so one at offset 5000 goes
// unnoticed. An empty file counts as text, and -1 means it could not be opened. Open streams of
// this object are not disturbed.
int OSFile::fileType() const {
    int fd = path_.empty() ? -1 : openHere(O_RDONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        pi::file_failure(FILE_E_OPEN, path_, err);
        return -1;
    }
    unsigned char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::memchr(buf, 0, n) ? OSFILE_BINARY : OSFILE_TEXT;
}

// Replaces characters one for one, so the length stays the same: "a/b:c" becomes "a_b_c". The
// caller releases the result with delete[].
char* OSFile::validateName(const char* name) {
    if (!name || !*name) {
        ERROR_store(3, FILE_E_ARGUMENT, "OSFile::validateName");
        return nullptr;
    }
    std::string s(name);
    // Control characters (a line feed, an escape sequence) go too: a name
    // that breaks a listing line or drives a terminal is no file name. Other
    // bytes, also those that are not UTF-8, are kept: a name is bytes here.
    for (char& c : s)
        if (std::strchr("\\/:*?\"<>|", c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    // Names made only of dots include "." and "..", which mean directories; they become "_" and
    // "__".
    if (s.find_first_not_of('.') == std::string::npos)
        for (char& c : s) c = '_';
    return new_copy(s);
}

// Joins like SS_join_path, but only the directory is expanded: backslashes and a %NAME% in the
// name stay as they are. The result is released with delete[], and null means both parts were
// empty.
char* OSFile::mergePath(const char* dir, const char* name, int /*flag*/) {
    std::string d = SS_host_path(dir);
    std::string n = name ? name : "";
    std::string joined;
    if (d.empty()) {
        joined = n;
    } else if (n.empty()) {
        joined = d;
    } else {
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        size_t skip = 0;
        while (skip < n.size() && n[skip] == '/') ++skip;
        joined = d == "/" ? d + n.substr(skip) : d + "/" + n.substr(skip);
    }
    if (joined.empty()) return nullptr;
    return new_copy(joined);
}

// ---------------------------------------------------------------- OSDir

OSDir::OSDir() : OSDir(".", 2) {}

// The name is made absolute at construction, so a later change of the working directory does not
// alter which directory it means. If the current directory cannot be read, the expanded name is
// kept as given.
OSDir::OSDir(const char* name, int /*mode*/) : EIMObject() {
    std::string absolute;
    int err = 0;
    if (pi::absolute_path(SS_host_path(name && *name ? name : "."), &absolute, &err))
        EIMObject::name(absolute.c_str());
    else
        EIMObject::name(SS_host_path(name).c_str());
}

OSDir::~OSDir() = default;

const char* OSDir::className() const { return "OSDir"; }

int OSDir::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "OSDir") == 0) return 1;
    return EIMObject::areYouA(cls);
}

const char* OSDir::pathName() const { return name() ? name() : ""; }

// Changes the working directory of the whole process. A held directory is entered through its
// descriptor, which works even after it was renamed.
status_t OSDir::chdir() {
    if (pi::fault_fails("OSDir::chdir")) return status_t::NOT_OK;
    int rc = held_ ? ::fchdir(held_->fd) : ::chdir(pathName());
    if (rc != 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
    return status_t::OK;
}

// Pins the directory that the path names now; a second call changes nothing. A link as the last
// component is refused. Files from an earlier list call keep using their paths, since they were
// given no descriptor.
status_t OSDir::hold() {
    if (held_) return status_t::OK;
    if (pi::fault_fails("OSDir::hold")) return status_t::NOT_OK;
    int fd = ::open(pathName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
    auto held = std::make_shared<pi::HeldDir>();
    held->fd = fd;
    held_ = std::move(held);
    return status_t::OK;
}

bool OSDir::isHeld() const { return held_ != nullptr; }

// Device and inode together identify a directory whatever its path. When it is not held, a link at
// the path gives its own identity and not its target's. On failure *out is left unchanged.
status_t OSDir::identity(OSDirIdentity* out) const {
    if (!out) return pi::file_failure(FILE_E_ARGUMENT, pathName(), 0);
    struct stat st;
    int rc = held_ ? ::fstat(held_->fd, &st) : ::lstat(pathName(), &st);
    if (rc != 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    return status_t::OK;
}

// Goes by path even when the object is held. The parent must exist, an existing entry is an error,
// and the umask reduces the mode.
status_t OSDir::mkdir(int mode) {
    if (pi::fault_fails("OSDir::mkdir")) return status_t::NOT_OK;
    if (::mkdir(pathName(), static_cast<mode_t>(mode) & 07777) != 0)
        return pi::file_failure(FILE_E_DIR, pathName(), errno);
    return status_t::OK;
}

status_t OSDir::rmdir() {
    if (pi::fault_fails("OSDir::rmdir")) return status_t::NOT_OK;
    if (held_) {
        // Only the held directory itself goes, never what replaced it.
        struct stat mine, there;
        // rmdir accepts only a path, so the entry there is first compared by device and inode with
        // the held descriptor.
        if (::fstat(held_->fd, &mine) != 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
        if (::lstat(pathName(), &there) != 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
        if (!S_ISDIR(there.st_mode) || there.st_dev != mine.st_dev || there.st_ino != mine.st_ino)
            return pi::file_failure(FILE_E_DIR, pathName(), ENOTDIR);
    }
    if (::rmdir(pathName()) != 0) return pi::file_failure(FILE_E_DIR, pathName(), errno);
    return status_t::OK;
}

// Returns a new collection that the caller owns, or null on failure; an empty directory gives an
// empty collection.
SortedCollection* OSDir::list(const char* pattern, int /*flag*/) {
    if (pi::fault_fails("OSDir::list")) return nullptr;
    // A held directory is read through a descriptor of its own, from the start.
    DIR* d = nullptr;
    if (held_) {
        // Opening "." anew gives a separate read position, which dup would share, so repeated
        // listings each start at the beginning. closedir then closes this descriptor and leaves
        // the held one open.
        int fd = ::openat(held_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!d && fd >= 0) {
            int err = errno;
            ::close(fd);
            errno = err;
        }
    } else {
        d = ::opendir(pathName());
    }
    if (!d) {
        pi::file_failure(FILE_E_DIR, pathName(), errno);
        return nullptr;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        // A null or empty pattern accepts every name. With flags 0 a star also matches a leading
        // dot, so "*.txt" finds ".a.txt".
        if (pattern && *pattern && fnmatch(pattern, entry.c_str(), 0) != 0) continue;
        // Only regular files: a symbolic link is not followed, so a listing
        // never reaches outside the directory.
        struct stat st;
        // Looked up through the open directory, so the entry checked is the one in the directory
        // being read. An entry that vanished since readdir is skipped without an error.
        if (::fstatat(dirfd(d), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(entry);
    }
    ::closedir(d);

    // readdir gives entries in no particular order, so the collection is built with a name
    // comparison.
    SortedCollection* files = new SortedCollection(&SortedCollection::sortByName);
    if (!files) return nullptr;
    for (const std::string& entry : names) {
        // Each file shares held_, so the descriptor stays open for the files after this directory
        // object is destroyed. If the directory is not held, the pointer is null and the files
        // work by path.
        OSFile* f = new OSFile(entry.c_str(), SS_join_path(pathName(), entry.c_str()), OSFILE_TEXT, held_);
        if (!f || !files->add(f).ok()) {
            delete f;
            files->set_managed(1);
            delete files;
            return nullptr;
        }
    }
    return files;
}
