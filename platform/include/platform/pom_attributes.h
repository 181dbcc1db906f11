// Attribute holders: the members of persistent classes that read and write
// one attribute of their object.
//
// A holder is bound to an attribute by name (pomDeclare on a class
// definition; the attribute may be inherited) and to its object (pomInstance).
// It reads and writes the object's cached attribute image; a write marks the
// object modified and reaches the database at the next save. A write does
// not need a lock. A holder whose object was never created (a scratch object
// on the stack) still knows its class and attribute, so it can serve as the
// attribute of an enquiry; its reads answer "unset" and its writes fail with
// POM_not_created. Unset values: POMString null ("" through String),
// POMTag NULLTAG, POMInteger 2147483647, POMDate the null date, POMLogical
// the attribute's initial value; lists are empty.
#pragma once

#include "platform/foundation.h"
#include "platform/types.h"

class Bier;
class POMClass;
class POMObject;
class TagList;
namespace pom_internal { struct AttrDef; struct Access; struct Value; }

#define POM_unset_int 2147483647

class PLATFORM_API POMAttribute {
public:
    POMAttribute();
    virtual ~POMAttribute();

    // Binds the holder to the attribute `attr` (exact name, own or inherited)
    // of `cls`. NOT_OK without a crash when cls is null (nothing stored) or
    // the attribute is unknown (POM_unknown_attribute stored).
    status_t pomDeclare(POMClass* cls, const char* attr);
    // Binds the holder to its object. OK; NOT_OK (nothing stored) when obj is null.
    status_t pomInstance(POMObject* obj);
    // The attribute identifier; 0 before pomDeclare.
    int pomId() const;
    // The class the holder was declared on (null before pomDeclare).
    POMClass* pomClass() const { return cls_; }
    // The attribute's name (null before pomDeclare).
    const char* pomName() const;
    // The object the holder is bound to (null before pomInstance).
    POMObject* pomObject() const { return obj_; }
    // True when the value is unset (an empty list counts as unset).
    bool isNull() const;
    // Makes the value unset. OK, or NOT_OK with the code stored.
    status_t setNull();

protected:
    friend struct pom_internal::Access;
    POMAttribute(const POMAttribute&) = delete;
    POMAttribute& operator=(const POMAttribute&) = delete;
    // The value to read (a shared unset value when there is none).
    const pom_internal::Value& readValue() const;
    // The value to write: records the old state for rollback and marks the
    // object modified. Null with the code stored when it cannot be written.
    pom_internal::Value* writeValue();
    const pom_internal::AttrDef* def_;
    POMClass* cls_;
    POMObject* obj_;
};

class PLATFORM_API POMString : public POMAttribute {
public:
    // Null when unset; the pointer stays valid until the next write or refresh.
    const char* getValue() const;
    // The value into `out`, "" when unset. OK.
    status_t getValue(String& out) const;
    // Sets the value; null makes it unset (null differs from ""). NOT_OK with
    // POM_value_too_long stored when longer than the attribute's maximum
    // (the value is left unchanged).
    status_t assign(const char* value);
    // The attribute's maximum length in bytes (0 when unbound).
    int maxLength() const;
};

class PLATFORM_API POMTag : public POMAttribute {
public:
    // NULLTAG when unset.
    tag_t getValue() const;
    status_t assign(tag_t value);
    // The tag's text (the referenced object's uid text, "0" for NULLTAG) in a
    // new[] array the caller deletes.
    char* asString() const;
    // The export engine (platform/bier.h): with mode BIER_EXPORTED_ATTRIBUTE
    // the named object travels with the transfer (export), or is imported
    // now when the transfer carries it (import); another mode does nothing.
    // OK, or NOT_OK with the failure of the named object's hook.
    status_t exportThis(Bier* transfer, int mode);
    status_t import(Bier* transfer, int mode);
};

class PLATFORM_API POMInteger : public POMAttribute {
public:
    // POM_unset_int (2147483647) when never set.
    int getValue() const;
    status_t assign(int value);
};

class PLATFORM_API POMDate : public POMAttribute {
public:
    // The null date when unset.
    date_s getValue() const;
    status_t assign(date_s value);
    // Sets the value to the layer's current time (POM_current_date).
    status_t setCurrentTime();
};

class PLATFORM_API POMLogical : public POMAttribute {
public:
    // The attribute's initial value when never set.
    bool getValue() const;
    status_t assign(bool value);
    // On a definition (from definePOMLogical): the value new instances start with.
    void setInitialValue(bool value);
};

// Lists: positions from 0; an insert at a position >= length appends; a
// position < 0 is out of range.
class PLATFORM_API POMTagList : public POMAttribute {
public:
    int length() const;
    // The tag at i; NULLTAG with POM_index_out_of_range stored outside the list.
    tag_t at(int i) const;
    status_t append(tag_t t);
    // Inserts before position i (appends when i >= length). NOT_OK with
    // POM_index_out_of_range stored when i < 0.
    status_t putAt(tag_t t, int i);
    // Removes the first occurrence; NOT_OK with 7006 stored when absent.
    status_t remove(tag_t t);
    // Removes the element at i; NOT_OK with POM_index_out_of_range outside.
    status_t removeAt(int i);
    // OK with the first position of t in *i, or -1 when absent.
    status_t index(tag_t t, int* i) const;
    status_t clear();
    // Appends the elements to `out` (cleared first). OK.
    status_t getValues(TagList& out) const;
    // Replaces the elements.
    status_t setValues(const TagList& values);
    // The export engine: every element, as POMTag::exportThis and import.
    status_t exportThis(Bier* transfer, int mode);
    status_t import(Bier* transfer, int mode);
};

class PLATFORM_API POMStringList : public POMAttribute {
public:
    int length() const;
    // The element at i into `out`; NOT_OK with POM_index_out_of_range outside.
    status_t at(int i, String& out) const;
    // The element at i, or null outside the list (nothing stored).
    const char* at(int i) const;
    // Position of the first element equal to s (exact case), -1 when absent.
    int index(const char* s) const;
    // NOT_OK with POM_value_too_long stored when s is over the maximum;
    // a null s is stored as "".
    status_t append(const char* s);
    // Inserts before pos (pos >= length appends); same length rule.
    status_t putAt(const char* s, int pos);
    // Removes the first element equal to s; NOT_OK with 7006 when absent.
    status_t remove(const char* s);
    status_t removeAt(int i);
    status_t clear();
    // Count and an SM array of SM copies: the caller frees each string and
    // then the array with SM_free. A null array when the list is empty.
    status_t getValues(int* n, char*** values) const;
    int maxLength() const;
};

class PLATFORM_API POMIntegerList : public POMAttribute {
public:
    int length() const;
    // The element at i into *value; NOT_OK with POM_index_out_of_range outside.
    status_t at(int i, int* value) const;
    // The element at i, POM_unset_int outside the list (nothing stored).
    int at(int i) const;
    status_t append(int value);
    // Inserts before pos (pos >= length appends).
    status_t putAt(int value, int pos);
    status_t removeAt(int i);
    status_t clear();
    // Count and an SM array (SM_free); a null array when empty.
    status_t getValues(int* n, int** values) const;
};
