// Persistent file objects: the file in the volume, its content, its names,
// and the removal of a destroyed object's file after the commit.

#include "platform/ixar_file.h"

#include "internal/core.h"
#include "internal/files.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

const char* kFile = "IxarFile";
const size_t kMaxFileName = 200;  // leaves room for a "_n" suffix within the 240 of file_name

struct FileState {
    int collecting = 0;
    std::vector<std::pair<std::string, std::string>> collected;  // file, its removal link
};
FileState& fs() {
    static FileState* s = new FileState;  // never destroyed: usable from exit handlers
    return *s;
}
pi::ResetHook fileReset([]() { fs() = FileState(); });
POMObject* make_file() { return new IxarFile; }

int io_error(const std::string& path, int err) {
    ERROR_store(3, IMF_io_error, path.c_str(), std::strerror(err));
    return IMF_io_error;
}

using pi::directory_of;
using pi::sync_directory;

// Splits "stem.ext" at its last dot; a leading dot belongs to the stem.
void split_name(const std::string& name, std::string* stem, std::string* ext) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        *stem = name;
        ext->clear();
    } else {
        *stem = name.substr(0, dot);
        *ext = name.substr(dot + 1);
    }
}

std::string with_suffix(const std::string& stem, const std::string& ext, int n) {
    std::string s = n ? stem + "_" + std::to_string(n) : stem;
    return ext.empty() ? s : s + "." + ext;
}

// The descriptors and the temporary file of one copy: closed, and the
// temporary removed, however the copy is left (a thrown platform error too).
struct CopyFiles {
    int in = -1, out = -1;
    std::string* tmp = nullptr;
    bool keep = false;
    ~CopyFiles() {
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
        if (tmp && !keep && !tmp->empty()) {
            ::unlink(tmp->c_str());
            tmp->clear();
        }
    }
};

// Copies what `in` holds into `out` (the file `dst`), written to disk when
// `durable`. 0 or the code (stored).
// A copy into the volume takes what the file holds when the copy starts:
// what a writer appends meanwhile is not chased (a source that grows
// without end would never be copied whole).
int copy_data(int in, int out, const std::string& src, const std::string& dst, bool durable) {
    int rc = 0;
    char block[65536];
    struct stat inStat;
    off_t left = -1;
    if (durable && ::fstat(in, &inStat) == 0 && S_ISREG(inStat.st_mode)) left = inStat.st_size;
    for (;;) {
        size_t want = sizeof block;
        if (left == 0) break;
        if (left > 0 && static_cast<off_t>(want) > left) want = static_cast<size_t>(left);
        ssize_t n = ::read(in, block, want);
        if (n > 0 && left > 0) left -= n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { rc = io_error(src, errno); break; }
        if (n == 0) break;
        if (int f = pi::fault_rc("IxarFile::write")) { rc = f; break; }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, block + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) { rc = io_error(dst, errno); break; }
            off += w;
        }
        if (rc) break;
    }
    if (!rc && durable) rc = pi::fault_rc("IxarFile::fsync");
    if (!rc && durable && ::fsync(out) != 0) rc = io_error(dst, errno);
    return rc;
}

// The source of a copy: `source` when already opened for reading (taken
// over), else `src` opened. -1 with the code stored when it cannot be.
int open_source(const std::string& src, int source) {
    if (source >= 0) return source;
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno == ENOENT) ERROR_store(3, FILE_E_ABSENT, src.c_str());
        else io_error(src, errno);
    }
    return in;
}

// Copies src to a new temporary file in dstDir, written to disk; the
// temporary's path in *tmp. 0 or the code (stored).
// `durable`: the copy is synced to the disk before it is put in place (the
// volume's files); a copy out of the volume needs no sync, its source stays.
// `source`: the source already opened for reading (taken over), or -1 to open `src`.
int copy_to_temp(const std::string& src, const std::string& dstDir, std::string* tmp, bool durable = true,
                 int source = -1) {
    CopyFiles files;
    files.in = open_source(src, source);
    if (files.in < 0) return pi::last_code_or_internal();
    // The temporary carries the writer's session token: no other process
    // takes it for a dead one's (see file_sessions.cpp).
    std::string tmpl = pi::volume_temp_template(dstDir);
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    files.out = ::mkostemp(buf.data(), O_CLOEXEC);
    if (files.out < 0) return io_error(dstDir, errno);
    *tmp = buf.data();
    files.tmp = tmp;
    int rc = copy_data(files.in, files.out, src, *tmp, durable);
    int closed = ::close(files.out);
    files.out = -1;
    if (closed != 0 && !rc) rc = io_error(*tmp, errno);
    files.keep = rc == 0;
    return rc;
}

// Fills the volume file `target` of a new file object where it stands, when
// it is still the empty file its creation made: no other process knows the
// name before the object's first save commits, and a crash meanwhile leaves
// a file of a dead session that no committed object names, which the
// recovery removes. One new file instead of a temporary renamed over it. A
// failed copy leaves the file empty again. 1 when `target` is not such a
// file (not empty, or linked under another name too: nothing done, `source`
// left open), else 0 or the code (stored).
int fill_new_file(const std::string& src, const std::string& target, int source) {
    int out = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (out < 0) return 1;
    if (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink != 1) {
        ::close(out);
        return 1;
    }
    CopyFiles files;
    files.out = out;
    files.in = open_source(src, source);
    if (files.in < 0) return pi::last_code_or_internal();
    int rc = copy_data(files.in, files.out, src, target, true);
    if (rc) (void)::ftruncate(files.out, 0);
    int closed = ::close(files.out);
    files.out = -1;
    if (closed != 0 && !rc) rc = io_error(target, errno);
    return rc;
}

// Removes a destroyed file's file once its deletion has committed, with the
// link `gone` that named the removal for a recovery ("" when none).
void remove_later(const std::string& path, const std::string& gone) {
    if (path.empty()) return;
    if (!gone.empty()) pom::undo_action([gone]() { ::unlink(gone.c_str()); });
    if (fs().collecting > 0) {
        fs().collected.emplace_back(path, gone);
        pom::undo_action([path]() {
            auto& c = fs().collected;
            for (size_t i = c.size(); i-- > 0;)
                if (c[i].first == path) {
                    c.erase(c.begin() + static_cast<long>(i));
                    break;
                }
        });
        return;
    }
    pom::after_commit([path, gone]() {
        ::unlink(path.c_str());
        if (!gone.empty()) ::unlink(gone.c_str());
        pi::log_call("files", "removed " + path);
    });
}

mode_t current_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

const char* element_text(EIMObject* e) {
    if (!e) return nullptr;
    if (e->areYouA("OSFile")) return static_cast<OSFile*>(e)->path();
    if (e->areYouA("CollectibleChars")) return static_cast<CollectibleChars*>(e)->asCharPointer();
    return e->name();
}

bool used_holds(const Collection* used, const std::string& name) {
    if (!used) return false;
    for (int i = 0; i < used->count(); ++i) {
        const char* t = element_text(used->at(i));
        if (t && name == t) return true;
    }
    return false;
}

}  // namespace

namespace platform_internal {
void register_file_factory() {
    auto& f = pom::state().factories;
    if (!f.count(kFile)) f[kFile] = make_file;
}
int pending_file_deletes() { return static_cast<int>(fs().collected.size()); }
}  // namespace platform_internal

// The private holders of IxarFile, bound by attribute name.
IxarFile::IxarFile() {
    pi::bind_holder(originalFileName_, kFile, "original_file_name", this);
    pi::bind_holder(fileName_, kFile, "file_name", this);
    pi::bind_holder(fileFormat_, kFile, "file_format", this);
    pi::bind_holder(volume_, kFile, "volume_tag", this);
}
IxarFile::~IxarFile() = default;
const char* IxarFile::className() const { return "IxarFile"; }
int IxarFile::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "IxarFile") == 0) || POMAppObject::areYouA(cls);
}

// Moves `from` to `to` unless `to` exists (EEXIST then). 0 or an errno value.
static int move_exclusive(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

// The making of a file object, with or without a copy to take.
struct IxarFileAccess {
    static status_t create(int fileType, const char* name, std::string* copy, IxarFile** out);
};

status_t IxarFile::createInstance(int fileType, const char* name, IxarFile** out) {
    return IxarFileAccess::create(fileType, name, nullptr, out);
}

status_t pi::create_file_with_copy(int fileType, const char* name, std::string* copy, IxarFile** out) {
    return IxarFileAccess::create(fileType, name, copy, out);
}

status_t IxarFileAccess::create(int fileType, const char* name, std::string* copy, IxarFile** out) {
    if (out) *out = nullptr;
    if (pi::fault_fails("IxarFile::createInstance")) return status_t::NOT_OK;
    if (!out) { ERROR_store(3, POM_invalid_argument); return status_t::NOT_OK; }
    if (!pom::require_db()) return status_t::NOT_OK;
    if (!name || !*name) { ERROR_store(3, IMF_invalid_name); return status_t::NOT_OK; }
    tag_t vol = VM_ask_current_volume();
    IxarVolume* v = nullptr;
    if (!vol || !Tag(vol).object<IxarVolume>("IxarVolume", &v).ok() || !v->directory()) {
        ERROR_store(3, VM_no_volume);
        return status_t::NOT_OK;
    }
    std::string dir = v->directory();
    // A copy elsewhere than in this volume's directory is not taken.
    if (copy && (copy->empty() || directory_of(*copy) != dir)) copy = nullptr;
    std::unique_ptr<char[]> safe(OSFile::validateName(name));
    if (!safe) return status_t::NOT_OK;
    std::string stem, ext;
    split_name(safe.get(), &stem, &ext);
    if (stem.size() + ext.size() > kMaxFileName) stem.resize(kMaxFileName > ext.size() ? kMaxFileName - ext.size() : 1);
    // The name carries this session's token and counter, so it is free in
    // one step; a name there already (a token of a session long over) only
    // moves the counter on. The directory is synced by the copy that fills
    // the file, once. A copy given takes the name itself, in one exclusive
    // move instead of an empty file (its maker syncs the directory).
    std::string fileName, path;
    for (;;) {
        fileName = pi::next_volume_file_name(stem, ext);
        path = dir + "/" + fileName;
        int err = 0;
        if (copy) {
            err = move_exclusive(*copy, path);
        } else {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) ::close(fd);
            else err = errno;
        }
        if (err == 0) break;
        if (err != EEXIST) {
            io_error(path, err);
            return status_t::NOT_OK;
        }
    }
    if (copy) copy->clear();
    // A rollback of a markpoint placed before this takes the file away again.
    pom::undo_action([path]() { ::unlink(path.c_str()); });
    // Owned here until create() hands it to the cache (also when it throws).
    std::unique_ptr<IxarFile> made(new IxarFile);
    if (!made) {  // the object allocation can fail (it stores nothing itself)
        ::unlink(path.c_str());
        ERROR_store(3, POM_internal_error, "out of memory");
        return status_t::NOT_OK;
    }
    made->pomDefinition(pi::saved_class(kFile));
    bool created = false;
    try {
        created = made->POMAppObject::create().ok();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    if (!created) {
        ::unlink(path.c_str());
        return status_t::NOT_OK;
    }
    IxarFile* f = made.release();
    if (!f->fileName_.assign(fileName.c_str()).ok() || !f->originalFileName_.assign(name).ok() ||
        !f->fileFormat_.assign(fileType).ok() || !f->volume_.assign(vol).ok()) {
        f->POMAppObject::destroy();
        ::unlink(path.c_str());
        return status_t::NOT_OK;
    }
    pi::log_call("files", "create " + std::to_string(f->tag()) + " " + path);
    *out = f;
    return status_t::OK;
}

std::string IxarFile::pathName() const {
    const char* n = fileName_.getValue();
    tag_t vol = volume_.getValue();
    IxarVolume* v = nullptr;
    if (!n || !*n || !vol) return std::string();
    ErrorStoreProtectMark mark;
    bool ok = Tag(vol).object<IxarVolume>("IxarVolume", &v).ok() && v->directory();
    mark.clear();
    return ok ? std::string(v->directory()) + "/" + n : std::string();
}

status_t IxarFile::copyIn(const char* osPath) { return copyInFrom(osPath, nullptr); }

// The copy in from a path or, for an OSFile, from the file as its operations
// reach it (through its held directory, never following a link there).
status_t IxarFile::copyInFrom(const char* osPath, const OSFile* source) {
    if (pi::fault_fails("IxarFile::copyIn", tag())) return status_t::NOT_OK;
    if (!osPath || !*osPath) { ERROR_store(3, FILE_E_ARGUMENT); return status_t::NOT_OK; }
    std::string target = pathName();
    if (target.empty()) { ERROR_store(3, IMF_no_file, pi::uid_text(tag()).c_str()); return status_t::NOT_OK; }
    std::string dir = directory_of(target), tmp;
    int in = -1;
    if (source) {
        in = pi::open_os_file(*source, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            if (errno == ENOENT) { ERROR_store(3, FILE_E_ABSENT, osPath); return status_t::NOT_OK; }
            io_error(osPath, errno);
            return status_t::NOT_OK;
        }
    }
    if (isNew()) {
        int rc = fill_new_file(SS_host_path(osPath), target, in);
        if (rc == 0) {
            sync_directory(dir);
            pi::log_call("files", "copyIn " + std::to_string(tag()) + " " + osPath);
            return status_t::OK;
        }
        if (rc != 1) return status_t::NOT_OK;
    }
    if (copy_to_temp(SS_host_path(osPath), dir, &tmp, true, in) != 0) return status_t::NOT_OK;
    if (pi::install_volume_copy(this, target, tmp, true) != 0) return status_t::NOT_OK;
    pi::log_call("files", "copyIn " + std::to_string(tag()) + " " + osPath);
    return status_t::OK;
}

namespace platform_internal {

std::string volume_temp_template(const std::string& dir) {
    return dir + "/.ixar-tmp-" + file_session_token() + "-XXXXXX";
}

int install_volume_copy(IxarFile* file, const std::string& target, const std::string& tmp, bool syncDir) {
    if (POM_markpoint_depth() > 0 && !file->isNew()) {
        // Keep the saved content until the work commits, so a rollback can
        // put it back (a new object's file goes with its rollback anyway).
        // The name carries this session's token, so that a recovery after a
        // crash puts it back.
        std::string backup = target + "." + file_session_token() + ".old";
        ::unlink(backup.c_str());
        if (::link(target.c_str(), backup.c_str()) == 0) {
            pom::undo_action([backup, target]() { ::rename(backup.c_str(), target.c_str()); });
            pom::after_commit([backup]() { ::unlink(backup.c_str()); });
        }
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int rc = io_error(target, errno);
        ::unlink(tmp.c_str());
        return rc;
    }
    if (syncDir) sync_directory(directory_of(target));
    return 0;
}

}  // namespace platform_internal

status_t IxarFile::copyIn(OSFile* source) {
    if (!source) { ERROR_store(3, FILE_E_ARGUMENT); return status_t::NOT_OK; }
    return copyInFrom(source->path(), source);
}

status_t IxarFile::copyIn(IxarFile* source) {
    if (!source) { ERROR_store(3, FILE_E_ARGUMENT); return status_t::NOT_OK; }
    std::string from = source->pathName();
    if (from.empty()) { ERROR_store(3, IMF_no_file, pi::uid_text(source->tag()).c_str()); return status_t::NOT_OK; }
    return copyIn(from.c_str());
}

status_t IxarFile::copyOut(const char* path, int flag) {
    if (pi::fault_fails("IxarFile::copyOut", tag())) return status_t::NOT_OK;
    if (!path || !*path) { ERROR_store(3, FILE_E_ARGUMENT); return status_t::NOT_OK; }
    std::string from = pathName();
    if (from.empty()) { ERROR_store(3, IMF_no_file, pi::uid_text(tag()).c_str()); return status_t::NOT_OK; }
    std::string target = SS_host_path(path), tmp;
    if (copy_to_temp(from, directory_of(target), &tmp, false) != 0) return status_t::NOT_OK;
    ::chmod(tmp.c_str(), 0644 & ~current_umask());
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        io_error(target, errno);
        ::unlink(tmp.c_str());
        return status_t::NOT_OK;
    }
    pi::log_call("files", "copyOut " + std::to_string(tag()) + " " + target + " " + std::to_string(flag));
    return status_t::OK;
}

status_t IxarFile::copyOut(OSFile* target, int flag) {
    if (!target) { ERROR_store(3, FILE_E_ARGUMENT); return status_t::NOT_OK; }
    return copyOut(target->path(), flag);
}

char* IxarFile::fileName() const {
    const char* n = fileName_.getValue();
    if (!n) n = "";
    char* copy = new char[std::strlen(n) + 1];
    std::strcpy(copy, n);
    return copy;
}

const char* IxarFile::originalFileName() const { return originalFileName_.getValue(); }
status_t IxarFile::originalFileName(const char* name) { return originalFileName_.assign(name); }
int IxarFile::fileType() const { return fileFormat_.getValue(); }
tag_t IxarFile::volumeTag() const { return volume_.getValue(); }

status_t IxarFile::makeOriginalFileNameUnique(const char* baseName, const Collection& used, String& unique) const {
    unique = "";
    if (!baseName) { ERROR_store(3, IMF_invalid_name); return status_t::NOT_OK; }
    const char* current = originalFileName_.getValue();
    std::string cur = current ? current : "";
    if (!cur.empty() && !used_holds(&used, cur)) {
        unique = cur.c_str();
        return status_t::OK;
    }
    std::string stem, ext;
    split_name(cur, &stem, &ext);
    for (int n = 1;; ++n) {
        std::string candidate = with_suffix(baseName, ext, n);
        if (!used_holds(&used, candidate)) {
            unique = candidate.c_str();
            return status_t::OK;
        }
    }
}

char* IxarFile::generateFileName(const char* datasetName, const char* extension, Collection* used) {
    if (!datasetName || !*datasetName) { ERROR_store(3, IMF_invalid_name); return nullptr; }
    std::unique_ptr<char[]> stem(OSFile::validateName(datasetName));
    if (!stem) return nullptr;
    std::string ext;
    if (extension && *extension) {
        std::unique_ptr<char[]> e(OSFile::validateName(extension));
        if (e) ext = e.get();
    }
    std::string name;
    for (int n = 0;; ++n) {
        name = with_suffix(stem.get(), ext, n);
        if (!used_holds(used, name)) break;
    }
    if (used) {
        CollectibleChars* c = new CollectibleChars(name.c_str());
        if (!used->add(c).ok()) delete c;
    }
    char* out = new char[name.size() + 1];
    std::strcpy(out, name.c_str());
    return out;
}

char* IxarFile::localCopyName(const char* datasetName, Collection* used) const {
    const char* o = originalFileName_.getValue();
    std::string source = o && *o ? o : (fileName_.getValue() ? fileName_.getValue() : "");
    std::string stem, ext;
    split_name(source, &stem, &ext);
    return generateFileName(datasetName, ext.c_str(), used);
}

status_t IxarFile::destroy() {
    pom::DestroyRunning running;  // the object stays while this runs
    // The volume is read with its failure kept: deleting the object while
    // its path cannot be told would leave its file behind in the volume.
    const char* n = fileName_.getValue();
    tag_t vol = volume_.getValue();
    std::string path;
    if (n && *n && vol) {
        IxarVolume* v = nullptr;
        if (!Tag(vol).object<IxarVolume>("IxarVolume", &v).ok() || !v) return status_t::NOT_OK;
        if (v->directory()) path = std::string(v->directory()) + "/" + n;
    }
    // A link names the removal until it is made, so that a recovery after a
    // crash between the commit and the removal makes it.
    // It goes again when the deletion fails or throws.
    struct RemovalLink {
        std::string path;
        bool kept = false;
        ~RemovalLink() {
            if (!kept && !path.empty()) ::unlink(path.c_str());
        }
    } gone;
    if (!path.empty() && !isNew()) {
        gone.path = path + "." + pi::file_session_token() + ".gone";
        ::unlink(gone.path.c_str());
        if (::link(path.c_str(), gone.path.c_str()) != 0) gone.path.clear();
    }
    if (!POMAppObject::destroy().ok()) return status_t::NOT_OK;
    gone.kept = true;
    remove_later(path, gone.path);
    return status_t::OK;
}

status_t IxarFile::startCollectingPendingDeletes() {
    if (pi::fault_fails("IxarFile::startCollectingPendingDeletes")) return status_t::NOT_OK;
    fs().collecting++;
    return status_t::OK;
}

// A stop ends its collection also when it fails (or throws): the removals
// then wait for the commit as always and go with a rollback, so a failed
// stop leaves no collection open for the rest of the process.
status_t IxarFile::stopCollectingPendingDeletes() {
    if (fs().collecting > 0) fs().collecting--;
    if (fs().collecting == 0) {
        std::vector<std::pair<std::string, std::string>> paths;
        paths.swap(fs().collected);
        for (const auto& p : paths) remove_later(p.first, p.second);
    }
    if (pi::fault_fails("IxarFile::stopCollectingPendingDeletes")) return status_t::NOT_OK;
    return status_t::OK;
}

extern "C" {

int IMF_import_file(const char* path, const char* name, int fileType, tag_t* file) {
    if (file) *file = NULLTAG;
    if (int rc = pi::fault_rc("IMF_import_file")) return rc;
    if (!path || !*path) { ERROR_store(3, FILE_E_ARGUMENT); return FILE_E_ARGUMENT; }
    std::string original = name && *name ? name : std::string(path);
    if (!(name && *name)) {
        size_t slash = original.rfind('/');
        if (slash != std::string::npos) original = original.substr(slash + 1);
    }
    // All or nothing: the object, its file in the volume and its content go
    // with a rollback, also when a platform failure is thrown halfway.
    int mark = 0;
    if (int rc = POM_place_markpoint(&mark)) return rc;
    const int depth = POM_markpoint_depth();
    IxarFile* f = nullptr;
    bool ok = false;
    try {
        ok = IxarFile::createInstance(fileType, original.c_str(), &f).ok() && f->copyIn(path).ok() && f->save().ok();
    } catch (...) {
        logical scratch = 0;
        POM_roll_to_markpoint(mark, &scratch);
        throw;
    }
    if (!ok) {
        int rc = pi::last_code_or_internal();
        logical scratch = 0;
        POM_roll_to_markpoint(mark, &scratch);
        return rc;
    }
    tag_t made = f->tag();
    if (int rc = POM_forget_markpoint(mark)) {
        // A refusal before anything was done leaves the markpoint placed.
        logical scratch = 0;
        if (POM_markpoint_depth() >= depth) POM_roll_to_markpoint(mark, &scratch);
        return rc;
    }
    if (file) *file = made;
    return 0;
}

int IMF_export_file(tag_t file, const char* path) {
    // A step that failed without storing a code still fails the export.
    if (int rc = pi::fault_rc("IMF_export_file", file)) return rc;
    IxarFile* f = nullptr;
    if (!Tag(file).object<IxarFile>(kFile, &f).ok()) return pi::last_code_or_internal();
    if (!path || !*path) { ERROR_store(3, FILE_E_ARGUMENT); return FILE_E_ARGUMENT; }
    std::string target = SS_host_path(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Into the directory under the file's validated original name: no
        // name (separators, "..") reaches outside it.
        const char* o = f->originalFileName();
        std::unique_ptr<char[]> own(o && *o ? nullptr : f->fileName());
        std::unique_ptr<char[]> safe(OSFile::validateName(o && *o ? o : own.get()));
        if (!safe) return pi::last_code_or_internal();
        target = SS_join_path(target.c_str(), safe.get());
    }
    return f->copyOut(target.c_str(), 0).ok() ? 0 : pi::last_code_or_internal();
}

int IMF_set_original_file_name(tag_t file, const char* name) {
    if (int rc = pi::fault_rc("IMF_set_original_file_name", file)) return rc;
    IxarFile* f = nullptr;
    if (!Tag(file).object<IxarFile>(kFile, &f).ok()) return ERROR_store_ask_last_ifail();
    return f->originalFileName(name).ok() ? 0 : ERROR_store_ask_last_ifail();
}

int IMF_ask_original_file_name(tag_t file, char** name) {
    if (name) *name = nullptr;
    if (int rc = pi::fault_rc("IMF_ask_original_file_name", file)) return rc;
    IxarFile* f = nullptr;
    if (!Tag(file).object<IxarFile>(kFile, &f).ok()) return ERROR_store_ask_last_ifail();
    if (name && f->originalFileName()) *name = SM_string_copy(f->originalFileName());
    return 0;
}

int IMF_stat(const char* path, OSFileStat* record) {
    if (int rc = pi::fault_rc("IMF_stat")) return rc;
    if (!path || !record) { ERROR_store(3, FILE_E_ARGUMENT); return FILE_E_ARGUMENT; }
    OSFile f(path);
    return f.stat(record).ok() ? 0 : ERROR_store_ask_last_ifail();
}

}  // extern "C"
