// MimeTypeRecord: the MIME type of a file-name extension. The platform's
// "mime.types" file of the data directory ("IXAR_DATA") is read once per
// process into a process-wide, case-insensitive table of extension to
// record; mimeType looks an extension up there and falls back to
// "application/octet-stream". Records are made only while the table is read.
#pragma once

#include "ae/export.h"
#include "platform/collections.h"
#include "platform/foundation.h"

class AE_API MimeTypeRecord : public EIMObject {
public:
    MimeTypeRecord(const MimeTypeRecord& other);
    MimeTypeRecord& operator=(const MimeTypeRecord& other);
    // Takes the record's extension out of the table when the table maps it to
    // this record, then frees both strings.
    ~MimeTypeRecord() override;

    // The type of the extension (a leading "." is skipped; case is ignored):
    // the table's text, or "application/octet-stream" for an empty, null or
    // unknown extension. Reads the table first when it does not exist yet.
    // The text is owned by the table or static: never free it.
    static const char* mimeType(const char* extension);

    // The record's type and extension (owned by the record).
    const char* type() const { return type_; }
    const char* extension() const { return extension_; }

    // The table; null until the first lookup.
    static CharKeyedCollection* mimeTypeTable;

private:
    MimeTypeRecord(const char* type, const char* extension);
    // Reads "%.900s/mime.types" of "IXAR_DATA" (else of the literal
    // "$IXAR_DATA") into a new table, once; a missing file is noted
    // ("Failed to find mime type file '%s'") and leaves the table empty.
    static void initialise();

    char* type_;
    char* extension_;
};
