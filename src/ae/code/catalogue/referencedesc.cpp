#include "ae/referencedesc.h"

#include "catalogue/descriptor_tokens.h"
#include "platform/error_store.h"
#include "platform/files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Names keep at most this many characters of the text given.
const size_t kNameLimit = 33;
// The text form is built in a buffer of this size.
const size_t kTextFormSize = 1024;

char* newCopy(const char* text) {
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

ReferenceDesc::ReferenceDesc() : EIMObject(), format_(0), fileLimit_(-1), referenceTemplate_(nullptr) {}

ReferenceDesc::ReferenceDesc(int code, const char* refName, const char* text, int limit) : ReferenceDesc() {
    format(code);
    name(refName);
    referenceTemplate(text);
    fileLimit_ = limit;
}

ReferenceDesc::ReferenceDesc(const ReferenceDesc& other)
    : EIMObject(), format_(other.format_), fileLimit_(other.fileLimit_), referenceTemplate_(nullptr) {
    EIMObject::name(other.name());
    if (other.referenceTemplate_) referenceTemplate_ = newCopy(other.referenceTemplate_);
}

ReferenceDesc& ReferenceDesc::operator=(const ReferenceDesc& other) {
    if (this == &other) return *this;
    EIMObject::name(other.name());
    format_ = other.format_;
    fileLimit_ = other.fileLimit_;
    char* copy = other.referenceTemplate_ ? newCopy(other.referenceTemplate_) : nullptr;
    delete[] referenceTemplate_;
    referenceTemplate_ = copy;
    return *this;
}

ReferenceDesc::~ReferenceDesc() { delete[] referenceTemplate_; }

const char* ReferenceDesc::className() const { return "ReferenceDesc"; }

char* ReferenceDesc::asString() const {
    // The buffer bounds the text: whatever a file holds, it is cut, never overrun.
    char buffer[kTextFormSize];
    const char* n = name();
    std::snprintf(buffer, sizeof buffer, "\t%s\t\"%s\"\t%s\t%d", formatName(format_), n ? n : "",
                  referenceTemplate_ ? referenceTemplate_ : "", fileLimit_);
    return newCopy(buffer);
}

const char* ReferenceDesc::name() const { return EIMObject::name(); }

const char* ReferenceDesc::name(const char* text) {
    if (!text) {
        ERROR_store(3, 9083, "NULL");
        return nullptr;
    }
    std::string kept;
    for (size_t i = 0; i < kNameLimit && text[i] != '\0'; ++i)
        if (text[i] != '"') kept += text[i];
    return EIMObject::name(kept.c_str());
}

int ReferenceDesc::equiv(const EIMObject* other) const {
    if (!other) return 0;
    if (other == this) return 1;
    if (std::strcmp(className(), other->className()) != 0) return 0;
    std::unique_ptr<char[]> mine(asString());
    std::unique_ptr<char[]> theirs(other->asString());
    if (!mine || !theirs) return 0;
    return std::strcmp(mine.get(), theirs.get()) == 0;
}

status_t ReferenceDesc::format(int code) {
    if (code != AE_REF_FORMAT_OBJECT && code != AE_REF_FORMAT_TEXT && code != AE_REF_FORMAT_BINARY) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", code);
        ERROR_store(3, 9086, text);
        return status_t::NOT_OK;
    }
    format_ = code;
    return status_t::OK;
}

status_t ReferenceDesc::format(const char* text) {
    if (!text) {
        ERROR_store(3, 9086, "NULL");
        return status_t::NOT_OK;
    }
    if (std::strcmp(text, "BINARY") == 0) {
        format_ = AE_REF_FORMAT_BINARY;
    } else if (std::strcmp(text, "TEXT") == 0) {
        format_ = AE_REF_FORMAT_TEXT;
    } else if (std::strcmp(text, "Object") == 0) {
        format_ = AE_REF_FORMAT_OBJECT;
    } else {
        ERROR_store(3, 9086, text);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

const char* ReferenceDesc::formatName(int code) {
    switch (code) {
        case AE_REF_FORMAT_BINARY: return "BINARY";
        case AE_REF_FORMAT_TEXT: return "TEXT";
        case AE_REF_FORMAT_OBJECT: return "Object";
        default: return "";
    }
}

char* ReferenceDesc::formatAsString() const { return newCopy(formatName(format_)); }

char* ReferenceDesc::referenceTemplate() const { return newCopy(referenceTemplate_ ? referenceTemplate_ : ""); }

status_t ReferenceDesc::referenceTemplate(const char* text) {
    if (!text) {
        ERROR_store(3, 9087, "NULL");
        return status_t::NOT_OK;
    }
    // The template is written without quotes and read as one token: an
    // empty one, one holding a separator, or one too long for the line would
    // not read back as it was set.
    if (!*text || ae::hasSeparator(text) || std::strlen(text) > ae::kTemplateLimit) {
        ERROR_store(3, 9087, text);
        return status_t::NOT_OK;
    }
    char* copy = newCopy(text);
    delete[] referenceTemplate_;
    referenceTemplate_ = copy;
    return status_t::OK;
}

int ReferenceDesc::fileLimit(int n) {
    fileLimit_ = n;
    return n;
}

ReferenceDesc* ReferenceDesc::loadReference(OSFile* file, status_t* status) {
    *status = status_t::NOT_OK;
    ReferenceDesc* desc = new ReferenceDesc();
    if (!desc) return nullptr;

    ae::Token formatToken(file);
    if (formatToken.atEnd()) {
        ERROR_store(3, 9088, "NULL");
        return desc;
    }
    if (formatToken.is("}")) {
        *status = status_t::OK;
        delete desc;
        return nullptr;
    }
    if (desc->format(formatToken.get()) != status_t::OK) return desc;

    ae::Token nameToken(file);
    if (nameToken.atEnd()) {
        ERROR_store(3, 9083, "NULL");
        return desc;
    }
    // The writer puts the name between quotes: the quotes go before the name
    // is cut to its 33 characters, so a name of 33 characters reads back whole.
    desc->name(ae::withoutQuotes(nameToken.get()).c_str());

    ae::Token templateToken(file);
    if (templateToken.atEnd()) {
        ERROR_store(3, 9087, "NULL");
        return desc;
    }
    // A token is never empty and holds no separator; its length is checked
    // with the whole line when the declaration is added.
    delete[] desc->referenceTemplate_;
    desc->referenceTemplate_ = templateToken.release();

    ae::Token limitToken(file);
    if (limitToken.atEnd()) {
        ERROR_store(3, 9106, "NULL");
        return desc;
    }
    // strtol clamps an out-of-range number to LONG_MAX or LONG_MIN; the
    // value is then clamped to int, so out of range reads as one of the two
    // refused extremes.
    long value = std::strtol(limitToken.get(), nullptr, 10);
    if (value >= INT_MAX || value <= INT_MIN) {
        ERROR_store(3, 9106, limitToken.get());
        return desc;
    }
    desc->fileLimit_ = static_cast<int>(value);
    *status = status_t::OK;
    return desc;
}
