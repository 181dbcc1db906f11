// Foundation classes: the owned text `String` and the class root `EIMObject`.
//
// EIMObject gives every object a name, a class name, class identity through
// areYouA (by name and by class identifier) and class allocation operators
// that yield null instead of throwing, so factories can report a failed
// allocation. Class identifiers are addresses of a per-class static int.
#pragma once

#include "platform/types.h"
#include <cstddef>
#include <string>

class PLATFORM_API String {
public:
    String();
    String(const char* s);  // null gives the empty text
    String(const String& o);
    String& operator=(const String& o);
    String& operator=(const char* s);
    ~String();

    const char* chars() const { return s_.c_str(); }
    operator const char*() const { return s_.c_str(); }
    int length() const { return static_cast<int>(s_.size()); }
    bool isEmpty() const { return s_.empty(); }
    char operator[](int i) const;  // the terminator outside the text
    String& append(const char* s);
    String& append(char c);
    String& operator+=(const char* s) { return append(s); }
    void clear() { s_.clear(); }
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator==(const String& o) const { return s_ == o.s_; }
    int compare(const char* s) const;
    // A copy from the memory manager, freed with SM_free; null when it cannot be had.
    char* smString() const;
    // A new[] copy that the caller deletes with delete[].
    char* newCopy() const;
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

class PLATFORM_API EIMObject {
public:
    EIMObject();
    explicit EIMObject(const char* name);
    virtual ~EIMObject();

    // The object's name, null when it has none.
    virtual const char* name() const;
    // Sets the name (a copy; null removes it) and returns the name now held.
    virtual const char* name(const char* newName);

    virtual const char* className() const;
    virtual int areYouA(const int* classIdentifier) const;
    virtual int areYouA(const char* classNameText) const;
    // The object's text form in a new[] array the caller deletes: its name, or
    // its class name when it has none.
    virtual char* asString() const;
    // Equality used by collection searches: same name (both unnamed counts as equal).
    virtual int equiv(const EIMObject* other) const;
    virtual const int* classId() const;
    // The tag of the persistent object behind this one, 0 for transient objects.
    virtual tag_t objectTag() const;

    static const int* eimClassId();

    // Class allocation: null on failure instead of an exception.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void* operator new[](std::size_t size) noexcept;
    static void operator delete[](void* p) noexcept;

private:
    // A short name is held in the object itself (no allocation of its own:
    // collection elements are made by the hundred thousand).
    char* name_;
    char nameInline_[24];
};
