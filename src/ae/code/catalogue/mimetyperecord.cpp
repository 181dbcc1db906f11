#include "ae/mimetyperecord.h"

#include "platform/error_store.h"
#include "platform/memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CharKeyedCollection* MimeTypeRecord::mimeTypeTable = nullptr;

namespace {

const char* const kDefaultType = "application/octet-stream";
// Physical lines are read in pieces of at most this many bytes, terminator included.
const int kPieceSize = 1024;

// Reads one piece into buffer without its line feed; false at the end of the file.
bool readPiece(FILE* file, char* buffer) {
    if (!std::fgets(buffer, kPieceSize, file)) return false;
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
    return true;
}

// Removes a trailing backslash; true when there was one.
bool dropContinuation(char* buffer) {
    size_t n = std::strlen(buffer);
    if (n == 0 || buffer[n - 1] != '\\') return false;
    buffer[n - 1] = '\0';
    return true;
}

// The next logical line: a physical line, continued on the following lines
// while it ends with a backslash; empty lines and lines starting with "#"
// are passed over. False at the end of the file (a continued line that the
// end of the file cuts off is dropped).
bool readMimeLine(FILE* file, String& line) {
    char buffer[kPieceSize];
    for (;;) {
        if (!readPiece(file, buffer)) return false;
        if (dropContinuation(buffer)) {
            line = buffer;
            for (;;) {
                if (!readPiece(file, buffer)) return false;
                bool more = dropContinuation(buffer);
                line.append(buffer);
                if (!more) break;
            }
        } else {
            line = buffer;
        }
        if (line.isEmpty() || line[0] == '#') continue;
        return true;
    }
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The token starting at or after position into token; the position just
// after it, or 0 when no token is left.
int nextMimeToken(const String& line, int position, String& token) {
    int n = line.length();
    while (position < n && isSpace(line[position])) ++position;
    if (position >= n) return 0;
    token.clear();
    while (position < n && !isSpace(line[position])) token.append(line[position++]);
    return position;
}

}  // namespace

MimeTypeRecord::MimeTypeRecord(const char* type, const char* extension)
    : EIMObject(), type_(SM_string_copy_persistent(type)), extension_(SM_string_copy_persistent(extension)) {}

MimeTypeRecord::MimeTypeRecord(const MimeTypeRecord& other)
    : EIMObject(),
      type_(other.type_ ? SM_string_copy_persistent(other.type_) : nullptr),
      extension_(other.extension_ ? SM_string_copy_persistent(other.extension_) : nullptr) {}

MimeTypeRecord& MimeTypeRecord::operator=(const MimeTypeRecord& other) {
    if (this == &other) return *this;
    char* type = other.type_ ? SM_string_copy_persistent(other.type_) : nullptr;
    char* extension = other.extension_ ? SM_string_copy_persistent(other.extension_) : nullptr;
    // The table names this record under its old extension: take it out, so
    // the table never maps a text to a record that no longer carries it.
    if (mimeTypeTable && extension_ && mimeTypeTable->at(extension_) == this) mimeTypeTable->removeKey(extension_);
    SM_free(type_);
    SM_free(extension_);
    type_ = type;
    extension_ = extension;
    return *this;
}

MimeTypeRecord::~MimeTypeRecord() {
    // Only this record's own entry goes: a copy or a refused duplicate shares
    // the extension with the record the table holds.
    if (mimeTypeTable && extension_ && mimeTypeTable->at(extension_) == this) mimeTypeTable->removeKey(extension_);
    SM_free(type_);
    SM_free(extension_);
}

const char* MimeTypeRecord::mimeType(const char* extension) {
    if (!mimeTypeTable) initialise();
    if (!extension) return kDefaultType;
    if (extension[0] == '.') ++extension;
    if (extension[0] == '\0') return kDefaultType;
    if (!mimeTypeTable) return kDefaultType;
    const MimeTypeRecord* record = static_cast<const MimeTypeRecord*>(mimeTypeTable->at(extension));
    if (record && record->type_) return record->type_;
    return kDefaultType;
}

void MimeTypeRecord::initialise() {
    if (mimeTypeTable) return;
    mimeTypeTable = new CharKeyedCollection(32);
    if (!mimeTypeTable) return;
    mimeTypeTable->setCaseSensitive(0);

    const char* directory = std::getenv("IXAR_DATA");
    if (!directory) directory = "$IXAR_DATA";
    char path[1024];
    std::snprintf(path, sizeof path, "%.900s/mime.types", directory);
    FILE* file = std::fopen(path, "r");
    if (!file) {
        ERROR_note(__FILE__, __LINE__, "Failed to find mime type file '%s'", path);
        return;
    }
    String line;
    String type;
    String extension;
    while (readMimeLine(file, line)) {
        int position = nextMimeToken(line, 0, type);
        if (position == 0) continue;
        while ((position = nextMimeToken(line, position, extension)) != 0) {
            MimeTypeRecord* record = new MimeTypeRecord(type.chars(), extension.chars());
            if (!record) continue;
            // An extension already in the table keeps its first record.
            if (mimeTypeTable->putAt(extension.chars(), record) != status_t::OK) delete record;
        }
    }
    std::fclose(file);
}
