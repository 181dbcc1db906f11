// ReferenceDesc: one declaration of a named reference that the datasets of a
// dataset type may hold. A declaration carries the reference name (the
// object's own name), a format (a database object, a text file or a binary
// file), a file-name template and a file limit. Dataset types keep their
// declarations in their descriptor file, one declaration per line in the
// text form that asString gives; loadReference reads that line back.
#pragma once

#include "ae/export.h"
#include "platform/foundation.h"
#include "platform/types.h"

class OSFile;

// The three format codes: the file-type codes of a file object.
#define AE_REF_FORMAT_OBJECT 0
#define AE_REF_FORMAT_TEXT 4096
#define AE_REF_FORMAT_BINARY 8192

class AE_API ReferenceDesc : public EIMObject {
public:
    // Format 0, limit -1, no template, no name.
    ReferenceDesc();
    // Starts from the state above, then sets the format, the name and the
    // template through their setters, in this order; a setter that refuses
    // leaves its code on the error store and that member as it was. The
    // limit is stored as given.
    ReferenceDesc(int format, const char* name, const char* referenceTemplate, int limit);
    ReferenceDesc(const ReferenceDesc& other);
    ReferenceDesc& operator=(const ReferenceDesc& other);
    // Frees the template.
    ~ReferenceDesc() override;

    // "ReferenceDesc". The class answers areYouA as EIMObject does.
    const char* className() const override;
    // The line text "\t<format>\t\"<name>\"\t<template>\t<limit>" in a new[]
    // array the caller deletes. At most 1023 characters: a longer text is cut.
    char* asString() const override;
    // The stored name (null when none was set).
    const char* name() const override;
    // Stores the first 33 characters of text without their double-quote
    // characters and returns the stored name. Null text: stores 9083
    // ["NULL"], returns null and keeps the name.
    const char* name(const char* text) override;
    // False for null; true for this object; otherwise true when the class
    // names and the text forms (format, name, template and limit) are equal.
    int equiv(const EIMObject* other) const override;

    int format() const { return format_; }
    // Stores 0, 4096 or 8192: OK. Any other code: 9086 [code as "%d"],
    // NOT_OK, format unchanged.
    status_t format(int code);
    // "BINARY" 8192, "TEXT" 4096, "Object" 0, compared exactly: OK. Null:
    // 9086 ["NULL"]; another text: 9086 [text]; NOT_OK, format unchanged.
    status_t format(const char* text);
    // "BINARY", "TEXT" or "Object" ("" for another code) in a new[] array the
    // caller deletes.
    char* formatAsString() const;
    // The format name of a code as a constant text; "" for another code.
    static const char* formatName(int code);

    // A new[] copy of the template ("" when none) that the caller deletes.
    char* referenceTemplate() const;
    // Replaces the template by a copy of text: OK. Null: 9087 ["NULL"],
    // NOT_OK, the old template kept.
    status_t referenceTemplate(const char* text);

    int fileLimit() const { return fileLimit_; }
    // Stores n and returns it.
    int fileLimit(int n);

    // Reads one declaration (FORMAT NAME TEMPLATE LIMIT) or the closing "}"
    // of a References section from a file being parsed. *status is NOT_OK
    // unless a whole declaration or the brace was read. Returns the new
    // declaration (the caller owns it), null for the brace, and on a failure
    // the partly read declaration or null. Codes on failure: 9088 ["NULL"]
    // (end of file first), 9086 [token] (no format name), 9083 ["NULL"]
    // (no name), 9087 ["NULL"] (no template), 9106 ["NULL" or token] (no
    // limit, or a limit of 2147483647 or -2147483648).
    static ReferenceDesc* loadReference(OSFile* file, status_t* status);

private:
    // Its duplicate check hashes the template without copying it.
    friend class DatasetType;
    int format_;
    int fileLimit_;
    char* referenceTemplate_;
};
