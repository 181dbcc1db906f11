// Who writes which file in a volume, and the recovery of what a dead
// process left there.
//
// Every open of a database file that writes files gets a session token (8
// hexadecimal digits) and a marker file "<database>-sessions/<token>", which
// it keeps open with an fcntl write lock until the database closes. The
// kernel drops that lock when the process ends, however it ends, so a marker
// that can be locked belongs to a session that is over (a reused pid holds
// nothing). Every name the session makes in a volume carries its token:
//   - volume files: "<stem>_<token>_<n>[.<ext>]", made with O_EXCL;
//   - temporary copies: ".ixar-tmp-<token>-XXXXXX";
//   - old content kept until a commit: "<volume file>.<token>.old";
//   - files of destroyed objects waiting for the commit: "<volume file>.<token>.gone".
// A live session's names are never touched by another process. When a
// session closes its database it removes what it made that no committed
// object names (and its file objects that nothing references), then its
// marker. An open that finds markers nobody holds recovers for those
// sessions: temporaries go, old content goes back where no commit replaced it
// (".old"), removals whose deletion committed are made (".gone"), volume
// files named by no committed object whose session is over go, and file
// objects of those sessions that nothing references are destroyed. Then the
// recoverers that callers registered (SS_register_file_recoverer) run for
// the same sessions, for the names they make elsewhere with the token; the
// markers stay held until the first of them has run (or the close). A
// marker goes only once its volume names and a recoverer are done with it:
// one whose session no recoverer has seen yet is left unlocked, marked "v"
// (volumes done), for the next process that has one.

#include "internal/core.h"
#include "internal/files.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

struct SessionState {
    std::string token;       // this open's token ("" until a file is made)
    std::string markerPath;  // its marker ("" for databases nobody else opens)
    int markerFd = -1;
    unsigned long next = 0;  // counter of the session's volume file names
    // The markers of sessions that are over, held locked by this process
    // from the open that found them until the recoverers have run for them
    // (or the close); `heldDone` while all of their recovery succeeded.
    std::vector<std::pair<std::string, int>> held;
    std::vector<std::string> heldTokens;
    bool heldDone = true;
    bool recovererRan = false;  // for the held sessions
};
// Never destroyed: a host may close the database from an exit handler
// registered before the state was first used, which runs after the statics
// made later are gone.
SessionState& ss() {
    static SessionState* s = new SessionState;
    return *s;
}

std::vector<SS_file_recoverer_t>& recoverers() {
    static std::vector<SS_file_recoverer_t>* r = new std::vector<SS_file_recoverer_t>;
    return *r;
}

// Lets the held markers go: removed when their recovery was all done and a
// recoverer ran, else only unlocked (marked "v" when only the recoverers
// are left to run), for the next open.
void release_held();

void drop_marker(bool remove) {
    SessionState& s = ss();
    release_held();
    if (remove && !s.markerPath.empty()) {
        ::unlink(s.markerPath.c_str());
        std::string dir = pi::directory_of(s.markerPath);
        ::rmdir(dir.c_str());  // only when no other marker is left
    }
    if (s.markerFd >= 0) ::close(s.markerFd);  // its lock goes with it
    s = SessionState();
}

// After a reset the markers are left unlocked: the next open recovers for
// them.
pi::ResetHook sessionReset([]() {
    ss().heldDone = false;
    drop_marker(false);
    recoverers().clear();
});

bool shared_database() {
    const std::string& p = pom::state().path;
    return !p.empty() && p != ":memory:";
}

std::string sessions_dir() { return pom::state().path + "-sessions"; }

// A marker whose volume names are recovered while no recoverer has run for
// its session yet says so ("v"): the next opens hold it for their recoverers
// without going through the volumes again.
const char kVolumesDone = 'v';

bool volumes_done(int fd) {
    char c = 0;
    return ::pread(fd, &c, 1, 0) == 1 && c == kVolumesDone;
}

void release_held() {
    SessionState& s = ss();
    if (s.held.empty()) return;
    for (auto& h : s.held) {
        if (s.heldDone && s.recovererRan) {
            ::unlink(h.first.c_str());
        } else if (s.heldDone && !volumes_done(h.second)) {
            if (::pwrite(h.second, &kVolumesDone, 1, 0) == 1) ::fsync(h.second);
        }
        ::close(h.second);
    }
    std::string dir = pi::directory_of(s.held.front().first);
    s.held.clear();
    s.heldTokens.clear();
    s.heldDone = true;
    s.recovererRan = false;
    pi::sync_directory(dir);
    ::rmdir(dir.c_str());  // only when no other marker is left
}

// Runs one recoverer for the held sessions; a throw counts as not done.
void run_recoverer(SS_file_recoverer_t recoverer) {
    SessionState& s = ss();
    bool done = false;
    try {
        done = recoverer(s.heldTokens);
    } catch (...) {
    }
    s.recovererRan = true;
    if (!done) s.heldDone = false;
}

bool is_token(const std::string& t) {
    if (t.size() != 8) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string random_token() {
    std::random_device random;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
    return text;
}

bool lock_fd(int fd) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, F_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// The owner's token of a name in a volume ("" when it carries none), and
// what the name is.
enum class NameKind { Volume, Temporary, Old, Gone };
std::string owner_of(const std::string& name, NameKind* kind) {
    static const std::string tmp = ".ixar-tmp-";
    if (name.compare(0, tmp.size(), tmp) == 0) {
        *kind = NameKind::Temporary;
        std::string t = name.substr(tmp.size(), 8);
        return is_token(t) ? t : std::string();
    }
    for (NameKind k : {NameKind::Old, NameKind::Gone}) {
        const std::string end = k == NameKind::Old ? ".old" : ".gone";
        if (name.size() > end.size() + 9 && name.compare(name.size() - end.size(), end.size(), end) == 0 &&
            name[name.size() - end.size() - 9] == '.') {
            std::string t = name.substr(name.size() - end.size() - 8, 8);
            if (is_token(t)) {
                *kind = k;
                return t;
            }
        }
    }
    *kind = NameKind::Volume;
    // "<stem>_<token>_<n>[.<ext>]": the last "_<token>_<digits>" followed by
    // the end or a dot.
    for (size_t at = name.rfind('_'); at != std::string::npos && at >= 9; at = at ? name.rfind('_', at - 1) : std::string::npos) {
        size_t digits = at + 1;
        size_t end = digits;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == digits || (end < name.size() && name[end] != '.')) continue;
        if (name[at - 9] != '_') continue;
        std::string t = name.substr(at - 8, 8);
        if (is_token(t)) return t;
    }
    return std::string();
}

struct Volume {
    int64_t puid;
    std::string dir;
};

// Reads rows of a statement: each column as text. False on a failed read.
bool read_rows(const std::string& sql, const std::vector<int64_t>& binds, std::vector<std::vector<std::string>>* out) {
    sqlite3_stmt* q = pom::stmt(sql);
    if (!q) return false;
    for (size_t i = 0; i < binds.size(); ++i) sqlite3_bind_int64(q, static_cast<int>(i + 1), binds[i]);
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(q); ++c) {
            const unsigned char* t = sqlite3_column_text(q, c);
            row.push_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        out->push_back(row);
    }
    sqlite3_reset(q);
    return rc == SQLITE_DONE;
}

// Table and column of an attribute of a platform class ("" when missing).
bool column_of(const char* cls, const char* attr, std::string* table, std::string* column) {
    pom::ClassData* c = pom::find_class(cls);
    const pom::AttrDef* a = c ? pom::find_attr(c, attr) : nullptr;
    if (!a || !a->owner || a->column.empty()) return false;
    *table = pom::quote_ident(a->owner->table);
    *column = pom::quote_ident(a->column);
    return true;
}

bool volumes(std::vector<Volume>* out) {
    std::string table, dir;
    if (!column_of("IxarVolume", "directory", &table, &dir)) return false;
    std::vector<std::vector<std::string>> rows;
    if (!read_rows("SELECT puid, " + dir + " FROM " + table, {}, &rows)) return false;
    for (auto& r : rows) out->push_back({std::stoll(r[0]), r[1]});
    return true;
}

// The file names committed file objects give in one volume.
bool named_in(int64_t volume, std::set<std::string>* names) {
    std::string table, name, vtable, vol;
    if (!column_of("IxarFile", "file_name", &table, &name) || !column_of("IxarFile", "volume_tag", &vtable, &vol))
        return false;
    std::vector<std::vector<std::string>> rows;
    if (!read_rows("SELECT f." + name + " FROM " + table + " f JOIN " + vtable + " v ON v.puid = f.puid WHERE v." +
                       vol + " = ?",
                   {volume}, &rows))
        return false;
    for (auto& r : rows) names->insert(r[0]);
    return true;
}

// Destroys the committed file objects nothing references whose file names
// carry a token `over` holds; their files go after the commit.
// True when every one went.
bool destroy_unreferenced(const std::set<std::string>& over) {
    std::string table, name;
    if (!column_of("IxarFile", "file_name", &table, &name)) return false;
    std::vector<std::vector<std::string>> rows;
    if (!read_rows("SELECT f.puid, f." + name + " FROM " + table +
                       " f WHERE NOT EXISTS (SELECT 1 FROM POM_BACKPOINTER b WHERE b.to_uid = f.puid AND "
                       "b.from_uid <> f.puid)",
                   {}, &rows))
        return false;
    bool all = true;
    for (auto& r : rows) {
        NameKind kind;
        std::string owner = owner_of(r[1], &kind);
        if (owner.empty() || !over.count(owner)) continue;
        tag_t t = pom::tag_for_puid(std::stoll(r[0]));
        ErrorStoreProtectMark mark;
        tag_t file = t;
        int rc = -1;
        try {
            rc = POM_delete_instances(1, &file);  // the file object's destroy removes its file
        } catch (...) {
            // A platform failure thrown halfway leaves the object for the next open.
        }
        mark.clear();
        if (rc == 0) pi::log_call("files", "recovered unreferenced " + r[1]);
        else all = false;
    }
    return all;
}

bool scan_markers(std::set<std::string>* over, std::set<std::string>* live,
                  std::vector<std::pair<std::string, int>>* held);

// Recovers the names of the sessions in `over` (their markers held by this
// process, or this session's own at its close) in every volume: the file
// objects nothing references first, then the files. True when all of it was
// done (else the markers stay for the next open).
//
// Each volume is listed first, then the live sessions are read from their
// markers, then the names committed objects give. A session makes its
// marker before any name and commits before it ends, so a name listed whose
// session was not live at the marker scan belongs to a session that had
// ended by then, and every commit of it is among the names read after: its
// unnamed files are truly unnamed. (Read the other way round, a session that
// made its marker after the scan, or committed after the names were read
// and then ended before the listing, would lose a file it had just made or
// committed.)
bool recover_volumes(const std::set<std::string>& over) {
    bool done = destroy_unreferenced(over);
    std::vector<Volume> vols;
    if (!volumes(&vols)) return false;
    for (const Volume& v : vols) {
        if (pom::state().beforeVolumeListing) pom::state().beforeVolumeListing();
        DIR* d = ::opendir(v.dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
        ::closedir(d);
        // Markers that cannot be read tell nothing: the volume waits.
        std::set<std::string> live;
        if (!scan_markers(nullptr, &live, nullptr)) {
            done = false;
            continue;
        }
        std::set<std::string> named;
        if (!named_in(v.puid, &named)) {
            done = false;
            continue;
        }
        bool changed = false;
        for (const std::string& n : names) {
            if (n == "." || n == "..") continue;
            NameKind kind;
            std::string owner = owner_of(n, &kind);
            // Names of live sessions, and names without a token (not made
            // here), are never touched; the sessions recovered here count
            // as over (this one's own at its close).
            if (owner.empty() || (live.count(owner) && !over.count(owner))) continue;
            std::string path = v.dir + "/" + n;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (kind == NameKind::Volume) {
                if (named.count(n)) continue;
                ::unlink(path.c_str());
            } else if (kind == NameKind::Temporary) {
                ::unlink(path.c_str());
            } else {
                if (!over.count(owner)) continue;  // only what a dead session was doing
                std::string target = path.substr(0, path.size() - (kind == NameKind::Old ? 4 : 5) - 9);
                std::string targetName = n.substr(0, n.size() - (kind == NameKind::Old ? 4 : 5) - 9);
                if (kind == NameKind::Old && named.count(targetName)) {
                    // The work never committed: the old content goes back.
                    ::rename(path.c_str(), target.c_str());
                } else {
                    // A deletion whose file is named no more committed: the
                    // file goes; one still named was rolled back.
                    if (kind == NameKind::Gone && !named.count(targetName)) ::unlink(target.c_str());
                    ::unlink(path.c_str());
                }
            }
            changed = true;
            pi::log_call("files", "recovered " + path);
        }
        if (changed) pi::sync_directory(v.dir);
    }
    return done;
}

}  // namespace

namespace platform_internal {

std::string file_session_token() {
    SessionState& s = ss();
    if (!s.token.empty()) return s.token;
    // Without a database no session is open: a token of no session, kept
    // for nothing.
    if (!pom::state().db) return random_token();
    if (shared_database()) {
        std::string dir = sessions_dir();
        for (int attempt = 0; attempt < 64; ++attempt) {
            // The directory goes when its last marker goes (another process
            // may remove it between the two steps: then it is made again).
            if (::mkdir(dir.c_str(), 0700) == 0) sync_directory(directory_of(dir));
            std::string token = random_token();
            std::string path = dir + "/" + token;
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST || errno == ENOENT) continue;
                break;  // no marker can be made: the names still carry a token
            }
            if (pom::state().beforeMarkerLock) pom::state().beforeMarkerLock();
            if (!lock_fd(fd)) {
                ::close(fd);
                ::unlink(path.c_str());
                continue;
            }
            // Between the create and the lock, another process's open may
            // have taken the unlocked marker for a dead session's: locked it,
            // then removed it (the lock is this process's now, on a name
            // nobody lists, so everyone would take this session for over) or
            // marked it "v". Only a marker that is still the listed, empty
            // file is this session's.
            struct stat own, listed;
            const bool linked = ::fstat(fd, &own) == 0 && own.st_nlink > 0 && ::stat(path.c_str(), &listed) == 0 &&
                                listed.st_ino == own.st_ino && listed.st_dev == own.st_dev;
            if (!linked || own.st_size != 0) {
                if (linked) ::unlink(path.c_str());  // locked here: nobody else recovers it now
                ::close(fd);
                continue;
            }
            pi::sync_directory(dir);
            s.token = token;
            s.markerPath = path;
            s.markerFd = fd;
            return s.token;
        }
    }
    s.token = random_token();
    return s.token;
}

std::string next_volume_file_name(const std::string& stem, const std::string& ext) {
    std::string token = file_session_token();
    std::string n = stem + "_" + token + "_" + std::to_string(++ss().next);
    return ext.empty() ? n : n + "." + ext;
}

}  // namespace platform_internal

namespace {

// Sorts the markers of other sessions into live ones and ones that are over;
// the markers of those that are over stay locked here (in `held`) until
// their recovery is done. False when the markers cannot be read (the
// directory cannot be listed, or this session's own marker is not in it):
// then nobody can be told dead. A marker that is listed but cannot be
// opened (other than gone meanwhile) counts as live.
bool scan_markers(std::set<std::string>* over, std::set<std::string>* live,
                  std::vector<std::pair<std::string, int>>* held) {
    std::string dir = sessions_dir();
    const bool ownMarker = ss().markerFd >= 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno == ENOENT && !ownMarker;
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
    const bool listed = errno == 0;
    ::closedir(d);
    if (!listed) return false;
    if (ownMarker && std::find(names.begin(), names.end(), ss().token) == names.end()) return false;
    for (const std::string& n : names) {
        if (!is_token(n)) continue;
        if (n == ss().token) {
            live->insert(n);
            continue;
        }
        // Markers this process holds already for their recovery: opening
        // and closing another descriptor of one would drop its lock.
        bool mine = false;
        for (const std::string& t : ss().heldTokens) mine = mine || t == n;
        if (mine) {
            if (over) over->insert(n);
            continue;
        }
        std::string path = dir + "/" + n;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno != ENOENT) live->insert(n);
            continue;
        }
        if (held && lock_fd(fd)) {
            over->insert(n);
            held->emplace_back(path, fd);
        } else {
            // Without `held` a marker counts as live unless it can be
            // locked; the lock is dropped again at once.
            if (!held && lock_fd(fd)) {
                ::close(fd);
                continue;
            }
            live->insert(n);
            ::close(fd);
        }
    }
    return true;
}

}  // namespace

namespace platform_internal {

void files_recover_after_open() {
    if (!shared_database()) return;
    std::set<std::string> over, live;
    std::vector<std::pair<std::string, int>> held;
    if (!scan_markers(&over, &live, &held) || over.empty()) {
        for (auto& h : held) ::close(h.second);
        return;
    }
    SessionState& s = ss();
    std::set<std::string> pending;
    for (auto& h : held)
        if (!volumes_done(h.second)) pending.insert(h.first.substr(h.first.rfind('/') + 1));
    // Held from here on (the scans of the volume recovery leave them alone).
    s.held = held;
    s.heldTokens.assign(over.begin(), over.end());
    s.heldDone = pending.empty() || recover_volumes(pending);
    // The markers stay held for the recoverers registered later (the caller's
    // own start-up comes after the open) unless some are registered already.
    if (recoverers().empty()) return;
    for (SS_file_recoverer_t r : std::vector<SS_file_recoverer_t>(recoverers())) run_recoverer(r);
    release_held();
}

void files_database_closing() {
    SessionState& s = ss();
    release_held();
    // A close inside a markpoint rolls its work back: the marker is left
    // unlocked, and the next open recovers for this session.
    if (s.markerFd < 0 || !pom::state().marks.empty()) {
        drop_marker(false);
        return;
    }
    // What this session made that no committed object names goes, and its
    // file objects that nothing references: nobody else can have them.
    std::set<std::string> mine{s.token};
    // What could not be done is left to the next open.
    drop_marker(recover_volumes(mine));
}

}  // namespace platform_internal

std::string SS_file_session_token() { return pi::file_session_token(); }

void SS_register_file_recoverer(SS_file_recoverer_t recoverer) {
    if (!recoverer) return;
    for (SS_file_recoverer_t r : recoverers())
        if (r == recoverer) return;
    recoverers().push_back(recoverer);
    if (ss().held.empty()) return;
    run_recoverer(recoverer);
    release_held();
}
