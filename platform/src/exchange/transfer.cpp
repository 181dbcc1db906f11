// The transfer on disk: manifest text, hashed copies, and the checks a
// receiving site makes before it reads a transfer.

#include "exchange/transfer.h"

#include "internal/core.h"
#include "internal/files.h"
#include "platform/bier.h"
#include "platform/error_store.h"
#include "platform/volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace pi = platform_internal;

namespace bier_internal {

namespace {

// Owns a descriptor for the length of a scope. Ownership is handed on by copying the number out
// and setting fd to -1; a second Fd holding the same number would close it twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A SHA-256 run. If the context can't be made or initialised, ctx stays null and update() and
// hex() return false, so callers test those results and not the constructor. hex() finalises the
// digest, so it comes once, after the last update().
struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Digest() {
        if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(ctx);
            ctx = nullptr;
        }
    }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    bool update(const void* p, size_t n) { return ctx && EVP_DigestUpdate(ctx, p, n) == 1; }
    bool hex(std::string* out) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx || EVP_DigestFinal_ex(ctx, md, &len) != 1) return false;
        static const char* digits = "0123456789abcdef";
        out->clear();
        // High half of the byte first: 0xa7 becomes "a7". The 32 bytes of SHA-256 give 64
        // lower-case digits, the form is_hex64 demands.
        for (unsigned int i = 0; i < len; ++i) {
            out->push_back(digits[md[i] >> 4]);
            out->push_back(digits[md[i] & 15]);
        }
        return true;
    }
};

// Loops because write() may take fewer bytes than asked. A return of 0 counts as failure and need
// not set errno, which is why callers fall back to EIO when errno is zero.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Stores the error and hands its code back, so a check can refuse and return in one statement. An
// empty `b` selects the form with a single argument.
int refuse(int code, const std::string& a, const std::string& b = std::string()) {
    if (b.empty()) ERROR_store(3, code, a.c_str());
    else ERROR_store(3, code, a.c_str(), b.c_str());
    return code;
}

// Upper-case digits are refused: the value is later compared as text with the lower-case output of
// Digest::hex.
bool is_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Unsigned decimal only: an empty string, a sign or a space fails. The limit of 18 digits keeps
// the sum from overflowing, since 999999999999999999 still fits in an int64_t. `*out` is written
// only on success.
bool parse_int(const std::string& s, int64_t* out) {
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// "<size> <sha256> <optional> <name>"
bool parse_file(std::istringstream& in, FileEntry* f) {
    std::string size, opt;
    if (!(in >> size >> f->sha256 >> opt)) return false;
    std::string rest;
    // The rest of the line still starts with the separating space: " a.dat" yields "a.dat". Only
    // that one space is dropped, so a further one stays in the name and plain_name refuses it
    // later.
    std::getline(in, rest);
    if (rest.size() < 2 || rest[0] != ' ') return false;
    f->name = rest.substr(1);
    // The comma expression sets the flag once the other fields have passed and then yields true;
    // without it an optional value of "0" would make the whole parse fail.
    return parse_int(size, &f->size) && is_hex64(f->sha256) && (opt == "0" || opt == "1") &&
           ((f->optional = opt == "1"), true);
}

// Checks one file of the transfer: a plain name, a regular file of the size
// given whose SHA-256 is the one given. With a staging template the bytes
// hashed are copied at the same time into a new file made from it, not yet
// synced (its path in *staged, its open descriptor in *stagedFd); a refused
// file leaves no copy.
int check_file(int dirFd, const FileEntry& f, const std::string& stageTemplate, std::string* staged,
               int* stagedFd) {
    // Comes before any lookup, because the name is resolved relative to dirFd and a slash or ".."
    // could lead out of that directory.
    if (!plain_name(f.name)) return refuse(BIER_bad_file_name, f.name);
    struct stat st {};
    if (::fstatat(dirFd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // The entry's optional flag plays no part here: a listed file that is absent is refused
        // either way.
        if (errno == ENOENT) return refuse(BIER_file_missing, f.name);
        return refuse(BIER_invalid_transfer, f.name, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) return refuse(BIER_file_not_regular, f.name);
    Fd in;
    // The name may have been given to something else since fstatat. O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps the open from hanging on a FIFO.
    in.fd = ::openat(dirFd, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) return refuse(BIER_invalid_transfer, f.name, std::strerror(errno));
    // Looks again through the descriptor, so type and size belong to the file that is actually
    // read.
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(BIER_file_not_regular, f.name);
    if (st.st_size != f.size) return refuse(BIER_file_size, f.name, std::to_string(st.st_size));
    // The copy: removed again on every way out but success.
    struct Copy {
        Fd out;
        std::string path;
        // An empty path means that no copy was made or that it was handed to the caller; either
        // way there is nothing to remove.
        ~Copy() {
            if (path.empty()) return;
            if (out.fd >= 0) ::close(out.fd);
            out.fd = -1;
            ::unlink(path.c_str());
        }
    } copy;
    if (!stageTemplate.empty()) {
        // mkostemp writes the chosen name into its argument, so it needs a writable buffer ending
        // in a NUL.
        std::vector<char> buf(stageTemplate.begin(), stageTemplate.end());
        buf.push_back('\0');
        copy.out.fd = ::mkostemp(buf.data(), O_CLOEXEC);
        if (copy.out.fd < 0) return refuse(IMF_io_error, stageTemplate, std::strerror(errno));
        copy.path = buf.data();
    }
    Digest d;
    char block[65536];
    int64_t total = 0;
    for (;;) {
        ssize_t n = ::read(in.fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(BIER_invalid_transfer, f.name, std::strerror(errno));
        if (n == 0) break;
        total += n;
        // Stops a file that grows during the read, before the excess is hashed or copied. One that
        // shrinks is caught by the comparison after the loop.
        if (total > f.size) return refuse(BIER_file_size, f.name, std::to_string(total));
        if (!d.update(block, static_cast<size_t>(n))) return refuse(BIER_invalid_transfer, f.name, "digest");
        if (copy.out.fd >= 0) {
            if (pi::fault_rc("Bier::copyFile")) return refuse(IMF_io_error, copy.path, std::strerror(EIO));
            if (!write_all(copy.out.fd, block, static_cast<size_t>(n)))
                return refuse(IMF_io_error, copy.path, std::strerror(errno ? errno : EIO));
        }
    }
    if (total != f.size) return refuse(BIER_file_size, f.name, std::to_string(total));
    std::string hex;
    if (!d.hex(&hex)) return refuse(BIER_invalid_transfer, f.name, "digest");
    if (hex != f.sha256) return refuse(BIER_file_hash, f.name);
    if (copy.out.fd >= 0) {
        // Written to the disk while the next file is read; synced by the caller.
        start_writeback(copy.out.fd);
        *staged = copy.path;
        *stagedFd = copy.out.fd;
        // Both fields are reset once the caller has its values. A descriptor left here would be
        // closed under the caller, and a path left here would delete the accepted copy.
        copy.out.fd = -1;
        copy.path.clear();
    }
    return 0;
}

}  // namespace

// A name passes if it is a single path component without spaces or control characters. The loop
// uses unsigned char so that bytes from 0x80 up, as in UTF-8, don't turn negative and fail the `<=
// ' '` test.
bool plain_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    for (unsigned char c : name)
        if (c == '/' || c <= ' ' || c == 0x7f) return false;
    return true;
}

// Writes the text that parse_manifest reads back. The name goes last on a file line, as in "file
// 12 <sha256> 0 a.dat", because the parser takes the remainder of the line as the name.
std::string manifest_text(const Manifest& m) {
    std::ostringstream out;
    auto file = [&](const char* key, const FileEntry& f) {
        out << key << ' ' << f.size << ' ' << f.sha256 << ' ' << (f.optional ? 1 : 0) << ' ' << f.name << '\n';
    };
    out << kMagic << '\n';
    out << "source " << m.sourceSite << ' ' << m.sourceName << '\n';
    for (int t : m.targets) out << "target " << t << '\n';
    out << "options " << m.options << '\n';
    file("objects", m.objects);
    for (const FileEntry& f : m.files) file("file", f);
    out << "end\n";
    return out.str();
}

// The magic line must come first and "end" last; the lines between may stand in any order. Targets
// and files are appended to `m`, so pass a fresh Manifest. On failure `m` may be partly filled and
// `*why` names the reason.
bool parse_manifest(const std::string& text, Manifest* m, std::string* why) {
    std::istringstream lines(text);
    std::string line;
    bool magic = false, ended = false, objects = false, options = false, source = false;
    while (std::getline(lines, line)) {
        // Even a blank line after "end" is refused; the newline that closes "end" itself starts no
        // further line.
        if (ended) { *why = "text after end"; return false; }
        if (!magic) {
            if (line != kMagic) { *why = "not a transfer manifest"; return false; }
            magic = true;
            continue;
        }
        std::istringstream in(line);
        std::string key;
        in >> key;
        int64_t v = 0;
        std::string word;
        if (key == "source") {
            if (!(in >> word) || !parse_int(word, &v)) { *why = "source"; return false; }
            m->sourceSite = static_cast<int>(v);
            // The site name may contain spaces: "source 7 Main Site" leaves " Main Site" here, and
            // the leading space is dropped below. An empty name is accepted.
            std::getline(in, m->sourceName);
            if (!m->sourceName.empty() && m->sourceName[0] == ' ') m->sourceName.erase(0, 1);
            source = true;
        } else if (key == "target") {
            if (!(in >> word) || !parse_int(word, &v)) { *why = "target"; return false; }
            m->targets.push_back(static_cast<int>(v));
        } else if (key == "options") {
            if (!(in >> word) || !parse_int(word, &v)) { *why = "options"; return false; }
            m->options = static_cast<unsigned>(v);
            options = true;
        } else if (key == "objects") {
            // A second "objects" line is refused, whereas a repeated "source" or "options" line
            // replaces the earlier value.
            if (objects || !parse_file(in, &m->objects)) { *why = "objects"; return false; }
            objects = true;
        } else if (key == "file") {
            FileEntry f;
            if (!parse_file(in, &f)) { *why = "file"; return false; }
            m->files.push_back(f);
        } else if (key == "end") {
            ended = true;
        } else {
            *why = "unknown line";
            return false;
        }
    }
    // A missing "end" marks a manifest that was cut short. Having no targets or files is allowed
    // at this level; check_transfer refuses a manifest that doesn't name the local site.
    if (!ended || !source || !objects || !options) {
        *why = "incomplete";
        return false;
    }
    return true;
}

// Reads `inFd` to its end into the digest, writing each block to `outFd`
// as well when it is not -1; the bytes read go to `size`. 0 or an errno.
static int read_hashed(int inFd, int outFd, Digest& d, int64_t* size) {
    char block[65536];
    *size = 0;
    for (;;) {
        ssize_t n = ::read(inFd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (outFd >= 0) {
            // A nonzero fault_rc counts as a failed write and is reported as EIO.
            if (pi::fault_rc("Bier::copyFile")) return EIO;
            if (!write_all(outFd, block, static_cast<size_t>(n))) return errno ? errno : EIO;
        }
        if (!d.update(block, static_cast<size_t>(n))) return EIO;
        *size += n;
    }
}

// Returns 0 or an errno. `to` must not exist yet, because O_EXCL fails on an existing file. With
// `unsynced` the caller receives the open descriptor and must finish it with sync_close or through
// PendingSyncs; without it the copy is synced before the return. After a failed read or write the
// partial file stays at `to`.
int copy_hashed(const std::string& from, const std::string& to, int64_t* size, std::string* sha, int* unsynced) {
    Fd in, out;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return errno;
    out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0) return errno;
    Digest d;
    if (int rc = read_hashed(in.fd, out.fd, d, size)) return rc;
    if (!d.hex(sha)) return EIO;
    if (unsynced) {
        start_writeback(out.fd);
        *unsynced = out.fd;
        // Keeps the destructor of `out` from closing the descriptor the caller now owns.
        out.fd = -1;
        return 0;
    }
    return sync_close(&out.fd);
}

// Closes what is still waiting without syncing it, as happens when a transfer is given up. Entries
// before next_ were already closed by sync_close.
PendingSyncs::~PendingSyncs() {
    for (size_t i = next_; i < held_.size(); ++i)
        if (held_[i].first >= 0) ::close(held_[i].first);
}

// Takes ownership of `fd`. Up to kHeld descriptors wait, which bounds how many are open; beyond
// that the oldest is synced. If kHeld were 2, the third add would sync the first file. An error
// may therefore concern an earlier file, which `*failed` names.
int PendingSyncs::add(int fd, const std::string& name, std::string* failed) {
    held_.push_back({fd, name});
    if (held_.size() - next_ <= kHeld) return 0;
    // next_ moves on before the sync, so an entry that fails is not taken up again by drain() or
    // the destructor.
    std::pair<int, std::string>& oldest = held_[next_++];
    int err = sync_close(&oldest.first);
    if (err) *failed = oldest.second;
    return err;
}

// Syncs the waiting files in the order they were added and stops at the first error. next_ is
// stepped past the failed entry by hand, since the return skips the loop's own increment.
int PendingSyncs::drain(std::string* failed) {
    for (; next_ < held_.size(); ++next_)
        if (int err = sync_close(&held_[next_].first)) {
            *failed = held_[next_++].second;
            return err;
        }
    return 0;
}

// A length of 0 means up to the end of the file. This only starts the writing and guarantees
// nothing on disk, so its result is ignored and the later fsync decides.
void start_writeback(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Closes the descriptor even if the sync failed and sets it to -1 in every case, so an owner
// doesn't close it again. The first error is the one returned.
int sync_close(int* fd) {
    int err = 0;
    if (pi::fault_rc("Bier::fsync") || ::fsync(*fd) != 0) err = errno ? errno : EIO;
    if (::close(*fd) != 0 && !err) err = errno;
    *fd = -1;
    return err;
}

// Passing -1 as the output makes read_hashed only hash. An empty file is valid and gives size 0
// with the digest of no input.
int hash_file(const std::string& path, int64_t* size, std::string* sha) {
    Fd in;
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return errno;
    Digest d;
    if (int rc = read_hashed(in.fd, -1, d, size)) return rc;
    return d.hex(sha) ? 0 : EIO;
}

// Creates a new file, failing if the path exists, and returns 0 only after write, fsync and close
// have all succeeded. The directory entry is a separate matter, for which fsync_dir_checked
// exists.
int write_synced(const std::string& path, const std::string& text) {
    Fd out;
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0) return errno;
    if (pi::fault_rc("Bier::write") || !write_all(out.fd, text.data(), text.size())) return errno ? errno : EIO;
    if (pi::fault_rc("Bier::fsync") || ::fsync(out.fd) != 0) return errno ? errno : EIO;
    // Closed by hand because the destructor would drop the result of close().
    int rc = ::close(out.fd);
    out.fd = -1;
    return rc == 0 ? 0 : errno;
}

// Syncing a file does not necessarily put its name on disk; syncing the directory does that for
// entries created or renamed in it.
int fsync_dir_checked(const std::string& dir) {
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0) return errno;
    if (pi::fault_rc("Bier::fsync") || ::fsync(d.fd) != 0) return errno ? errno : EIO;
    return 0;
}

// Goes one level deep, in spite of its name: a subdirectory can't be unlinked, and then rmdir
// leaves `dir` standing. Errors are ignored, so a directory that doesn't exist is no problem.
void remove_tree(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            ::unlink((dir + "/" + n).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// Returns 0 or the code already stored by refuse(). The cheap checks on directory, manifest and
// site come before any listed file is read. `*staged`, mapping each name to the path of its copy,
// is replaced only on success; with a null `staged` or an empty `stageDir` the files are checked
// but not copied.
int check_transfer(const std::string& dir, int localSite, Manifest* m, const std::string& stageDir,
                   std::map<std::string, std::string>* staged) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return refuse(BIER_invalid_transfer, dir, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return refuse(BIER_invalid_transfer, dir, "a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuse(BIER_invalid_transfer, dir, "not a directory");
    Fd d;
    // Manifest and files are opened relative to this descriptor, so they come from one directory
    // even if the path is renamed meanwhile.
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d.fd < 0) return refuse(BIER_invalid_transfer, dir, std::strerror(errno));
    // The manifest: a regular file of bounded size.
    if (::fstatat(d.fd, kManifest, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(BIER_invalid_transfer, dir, "no manifest");
    if (!S_ISREG(st.st_mode)) return refuse(BIER_file_not_regular, kManifest);
    // The limit is 16 * 1048576 = 16777216 bytes. It is tested again while reading, since the file
    // may grow after this look.
    if (st.st_size > (16 << 20)) return refuse(BIER_invalid_transfer, dir, "manifest too large");
    Fd mf;
    mf.fd = ::openat(d.fd, kManifest, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mf.fd < 0) return refuse(BIER_invalid_transfer, dir, std::strerror(errno));
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = ::read(mf.fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(BIER_invalid_transfer, dir, std::strerror(errno));
        if (n == 0) break;
        text.append(block, static_cast<size_t>(n));
        if (text.size() > (16u << 20)) return refuse(BIER_invalid_transfer, dir, "manifest too large");
    }
    std::string why;
    if (!parse_manifest(text, m, &why)) return refuse(BIER_invalid_transfer, dir, why);
    bool named = false;
    for (int t : m->targets) named = named || t == localSite;
    if (!named) return refuse(BIER_wrong_site, std::to_string(localSite));
    if (m->objects.name != kObjects) return refuse(BIER_bad_file_name, m->objects.name);
    // The objects file is checked but never staged: the empty template means no copy, so the null
    // pointers are not touched.
    if (int rc = check_file(d.fd, m->objects, std::string(), nullptr, nullptr)) return rc;
    // Every file is read once: hashed while it is copied to where it is
    // staged. A refusal removes what was staged before it.
    std::map<std::string, std::string> copies;
    std::string stageTemplate, failed;
    // Declared after `copies`, so it is destroyed first and its reference is still valid when the
    // destructor walks the map.
    struct Unstage {
        std::map<std::string, std::string>& copies;
        PendingSyncs unsynced;
        bool keep = false;
        ~Unstage() {
            if (!keep)
                for (auto& kv : copies) ::unlink(kv.second.c_str());
        }
    } unstage{copies, {}, false};
    for (const FileEntry& f : m->files) {
        // These two names have their own places in a transfer and may not appear again as ordinary
        // files.
        if (f.name == kObjects || f.name == kManifest) return refuse(BIER_bad_file_name, f.name);
        // A name listed twice is checked twice and staged once.
        bool stage = staged && !stageDir.empty() && !copies.count(f.name);
        // The template carries the session's token, made at the first copy.
        if (stage && stageTemplate.empty()) stageTemplate = pi::volume_temp_template(stageDir);
        std::string copy;
        int fd = -1;
        if (int rc = check_file(d.fd, f, stage ? stageTemplate : std::string(), &copy, &fd)) return rc;
        if (stage) {
            // Recorded before add(), so that a failed sync there also removes this copy.
            copies[f.name] = copy;
            if (int err = unstage.unsynced.add(fd, copy, &failed))
                return refuse(IMF_io_error, failed, std::strerror(err));
        }
    }
    // The copies, written to the disk meanwhile, are synced once all are made.
    if (int err = unstage.unsynced.drain(&failed)) return refuse(IMF_io_error, failed, std::strerror(err));
    if (staged) {
        // Must be set on this path: after the swap `copies` holds whatever the caller's map held
        // before, and those files must not be unlinked.
        unstage.keep = true;
        staged->swap(copies);
    }
    return 0;
}

}  // namespace bier_internal
