// The transfer on disk: the manifest's text, SHA-256 of files, and the
// checked reading of a transfer directory. Shared by the engine's export and
// import sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bier_internal {

constexpr const char* kManifest = "manifest";
constexpr const char* kObjects = "objects.db";
constexpr const char* kMagic = "BIER-TRANSFER 1";

struct FileEntry {
    std::string name;
    int64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
    bool optional = false;
};

struct Manifest {
    int sourceSite = 0;
    std::string sourceName;
    std::vector<int> targets;
    unsigned options = 0;
    FileEntry objects;
    std::vector<FileEntry> files;
};

std::string manifest_text(const Manifest& m);
// Parses the text; false with a reason when it is malformed.
bool parse_manifest(const std::string& text, Manifest* m, std::string* why);

// A plain file name: not empty, no '/', no NUL, not "." or "..", no blank
// or control character (the manifest separates fields by blanks).
bool plain_name(const std::string& name);

// Copies `from` to `to` (created exclusively), syncing it; the size and the
// SHA-256 of what was copied. 0 or an errno value (the fault point
// "Bier::copyFile" answers EIO). With `unsynced` the copy is not synced but
// its writing to the disk is started, and its open descriptor handed out
// for sync_close: the caller's next work runs while the disk writes.
int copy_hashed(const std::string& from, const std::string& to, int64_t* size, std::string* sha,
                int* unsynced = nullptr);
// Starts writing a file's dirty pages to the disk without waiting.
void start_writeback(int fd);
// Syncs and closes *fd (set to -1). 0 or an errno value (the fault point
// "Bier::fsync" answers EIO).
int sync_close(int* fd);

// Copies whose writing to the disk was started and that are synced later,
// so that the next copy is read and hashed while the disk writes. At most
// kHeld stay open: one more syncs the oldest. The destructor closes what is
// left unsynced (a failed run removes those copies itself).
class PendingSyncs {
public:
    static constexpr size_t kHeld = 16;
    PendingSyncs() = default;
    PendingSyncs(const PendingSyncs&) = delete;
    PendingSyncs& operator=(const PendingSyncs&) = delete;
    ~PendingSyncs();
    // Takes the descriptor of a written copy named `name`. 0 or the errno
    // value of a sync that failed (its name in *failed).
    int add(int fd, const std::string& name, std::string* failed);
    // Syncs every copy held. 0 or an errno value (its name in *failed).
    int drain(std::string* failed);

private:
    std::vector<std::pair<int, std::string>> held_;
    size_t next_ = 0;  // the oldest held
};
// The size and SHA-256 of a file as it lies on disk. 0 or an errno value.
int hash_file(const std::string& path, int64_t* size, std::string* sha);
// Writes a whole file (created exclusively) and syncs it. 0 or an errno value.
int write_synced(const std::string& path, const std::string& text);
// Syncs a directory. 0 or an errno value (the fault point "Bier::fsync"
// answers EIO).
int fsync_dir_checked(const std::string& dir);
// Removes a directory and the plain files in it (a transfer written here).
void remove_tree(const std::string& dir);

// The checks of a transfer directory at the receiving site. On success the
// manifest is read and every file it names was found whole; on failure the
// code is stored (BIER_* of platform/bier.h, IMF_io_error for a failed copy)
// and returned. With a staging directory (a volume's) and `staged`, each
// file is copied while it is hashed to a synced temporary of this session
// there: `staged` maps each manifest name to its copy, which the caller then
// owns. A refusal leaves no copy.
int check_transfer(const std::string& dir, int localSite, Manifest* m, const std::string& stageDir = std::string(),
                   std::map<std::string, std::string>* staged = nullptr);

}  // namespace bier_internal
