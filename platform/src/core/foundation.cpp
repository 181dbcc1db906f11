#include "platform/foundation.h"

#include "internal/core.h"
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

String::String() = default;
String::String(const char* s) : s_(s ? s : "") {}
String::String(const String& o) = default;
String& String::operator=(const String& o) = default;
String& String::operator=(const char* s) {
    s_ = s ? s : "";
    return *this;
}
String::~String() = default;

char String::operator[](int i) const {
    if (i < 0 || static_cast<size_t>(i) >= s_.size()) return '\0';
    return s_[static_cast<size_t>(i)];
}

String& String::append(const char* s) {
    if (s) s_ += s;
    return *this;
}

String& String::append(char c) {
    s_ += c;
    return *this;
}

bool String::operator==(const char* s) const { return s_ == (s ? s : ""); }

int String::compare(const char* s) const { return std::strcmp(s_.c_str(), s ? s : ""); }

char* String::smString() const { return SM_string_copy(s_.c_str()); }

char* String::newCopy() const {
    char* p = new (std::nothrow) char[s_.size() + 1];
    if (p) std::memcpy(p, s_.c_str(), s_.size() + 1);
    return p;
}

static const int eim_class_id = 0;

EIMObject::EIMObject() : name_(nullptr) {}

EIMObject::EIMObject(const char* n) : name_(nullptr) { name(n); }

EIMObject::~EIMObject() {
    if (name_ != nameInline_) delete[] name_;
}

const char* EIMObject::name() const { return name_; }

const char* EIMObject::name(const char* newName) {
    char* old = name_ != nameInline_ ? name_ : nullptr;  // a block of its own, freed after the copy
    if (!newName) {
        name_ = nullptr;
    } else {
        size_t n = std::strlen(newName) + 1;
        if (n <= sizeof nameInline_) {
            // The new name may be the old one (or a part of it): memmove.
            std::memmove(nameInline_, newName, n);
            name_ = nameInline_;
        } else {
            char* copy = new (std::nothrow) char[n];
            if (copy) std::memcpy(copy, newName, n);
            name_ = copy;
        }
    }
    delete[] old;
    return name_;
}

const char* EIMObject::className() const { return "EIMObject"; }

int EIMObject::areYouA(const int* id) const { return id == &eim_class_id; }

int EIMObject::areYouA(const char* cls) const { return cls && std::strcmp(cls, "EIMObject") == 0; }

char* EIMObject::asString() const {
    const char* text = name() ? name() : className();
    size_t n = std::strlen(text) + 1;
    char* p = new (std::nothrow) char[n];
    if (p) std::memcpy(p, text, n);
    return p;
}

int EIMObject::equiv(const EIMObject* other) const {
    if (!other) return 0;
    const char* a = name();
    const char* b = other->name();
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

const int* EIMObject::classId() const { return &eim_class_id; }

tag_t EIMObject::objectTag() const { return NULLTAG; }

const int* EIMObject::eimClassId() { return &eim_class_id; }

namespace {
// Checked at its own site: objects are made per element of a collection.
platform_internal::FaultSite g_objectNew{"EIMObject::new", 0, nullptr, nullptr};
}  // namespace

void* EIMObject::operator new(std::size_t size) noexcept {
    platform_internal::Fault f;
    if (platform_internal::fault_check(g_objectNew, NULLTAG, &f)) return nullptr;
    return std::malloc(size);
}

void EIMObject::operator delete(void* p) noexcept { std::free(p); }

void* EIMObject::operator new[](std::size_t size) noexcept { return std::malloc(size); }

void EIMObject::operator delete[](void* p) noexcept { std::free(p); }
