// The transfer on disk: the manifest's text, SHA-256 of files, and the
// checked reading of a transfer directory. Shared by the engine's export and
// import sources.
#pragma once

#include <cstdint>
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
// "Bier::copyFile" answers EIO).
int copy_hashed(const std::string& from, const std::string& to, int64_t* size, std::string* sha);
// The size and SHA-256 of a file as it lies on disk. 0 or an errno value.
int hash_file(const std::string& path, int64_t* size, std::string* sha);
// Writes a whole file (created exclusively) and syncs it. 0 or an errno value.
int write_synced(const std::string& path, const std::string& text);
void fsync_dir(const std::string& dir);
// Removes a directory and the plain files in it (a transfer written here).
void remove_tree(const std::string& dir);

// The checks of a transfer directory at the receiving site. On success the
// manifest is read and every file it names was found whole; on failure the
// code is stored (BIER_* of platform/bier.h) and returned.
int check_transfer(const std::string& dir, int localSite, Manifest* m);

}  // namespace bier_internal
