// The type service: the platform's type objects and their properties.
//
// A type object (`IxarType`, persistent class "IxarType") names a kind of
// object. It has a unique name (at most 32 bytes, exact case), the class of
// the objects of that type (a persistent class, e.g. "Dataset" or a class
// descending from it), and an optional parent type. Type objects live in the
// object cache like every persistent object: they are loaded with
// Tag::object, locked, saved and unlocked like other objects, and a markpoint
// rollback undoes their creation, renaming and destruction.
//
// Type chain. The chain of a type is its own name, then the chain of its
// parent type when it has one; otherwise the chain of the type named like its
// class (when that is another type), or else the names of its class and the
// class's ancestors up to "POM_object". The message dispatch finds the
// handlers of an object along the chain of the object's type (its stored
// object type for a workspace object; a type object serves itself; other
// objects their class path), and the property service finds properties along
// it.
//
// Properties. A type's properties are the attributes of its class (own and
// inherited: persistent properties) and the runtime properties added to it or
// to a type on its chain (IXARTYPE_add_runtime_property). Each (type,
// property) has one PropertyDescriptor, owned by the service for the process.
// Each (object, property) has one property tag, a handle of the service that
// the property calls take.
//
// Codes (severity 3, stored on the error store):
//   39014 no type of that name (IXARTYPE_ask_type)
//   39020 a type of that name exists already (create, setName)
//   39021 a type name that is null, empty or longer than 32 bytes
//   39022 the class is not a persistent class (create, set_class_name)
//   39023 the tag is not a type object
//   39024 no property of that name on the type or object
//   39025 the tag is not a property tag
//   39026 a runtime property of that name cannot be added (the name is a
//         persistent property of the type, or null or empty)
// Calls are failure-injectable by their names ("IXARTYPE_ask_type",
// "IXARTYPE_find_type", "IXARTYPE_set_parent_type",
// "IXARTYPE_add_runtime_property", "IXARTYPE_ask_property_by_name",
// "IxarType::create", "IxarType::askClassName", "IxarType::askName",
// "IxarType::setName", "IxarType::save", "IxarType::refresh",
// "IxarType::destroy", "IxarType::isTypeOf", "IxarType::askPropertyDescriptor",
// "IxarType::findTypesForClass", "IxarType::find", "IxarType::findType",
// "PropertyDescriptor::setReadWrite", "PROPDESC_set_protection",
// "PROP_ask_owning_object", "PROP_ask_object", "PROP_ask_property_by_name",
// "PROP_UIF_ask_value", "PROP_ask_value_string"); the object-level calls
// match an injected tag against the type's tag.
#pragma once

#include "platform/pom_attributes.h"
#include "platform/pom_object.h"
#include "platform/types.h"

#include <string>

#define IXARTYPE_not_found 39014
#define IXARTYPE_name_taken 39020
#define IXARTYPE_invalid_name 39021
#define IXARTYPE_unknown_class 39022
#define IXARTYPE_not_a_type 39023
#define IXARTYPE_unknown_property 39024
#define IXARTYPE_not_a_property 39025
#define IXARTYPE_property_refused 39026

// The longest type name in bytes.
#define IXARTYPE_name_size 32

// Value types of properties (the value of a persistent property follows its
// attribute; a runtime property keeps the type it was added with).
#define PROP_string 8
#define PROP_int 5
#define PROP_logical 6
#define PROP_date 2
#define PROP_tag 9

class PropertyDescriptor;

class PLATFORM_API IxarType : public POMAppObject {
public:
    IxarType();
    ~IxarType() override;
    const char* className() const override;
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
    const int* classId() const override;
    static const int* ixarTypeClassId();
    static const char* pomClassName() { return "IxarType"; }
    // The type's name (null before it is created).
    const char* name() const override;
    // Renames the type (setName); answers the name now held, null when refused.
    const char* name(const char* newName) override;

    // Makes a new, unsaved type object `name` of class `cls` in the object
    // cache and hands it out through *out (owned by the cache). The last
    // argument is recorded on the "types" call log and has no other effect;
    // the form without it is the one of earlier callers. NOT_OK with *out null
    // and the code stored: 39021 (name), 39020 (a type of that name exists,
    // saved or new in this session), 39022 (cls is not a persistent class),
    // or the persistence layer's code of the creation.
    static status_t create(const char* name, const char* cls, IxarType** out, bool flag);
    static status_t create(const char* name, const char* cls, IxarType** out);

    // The class name as an SM copy the caller frees (SM_free / MEM_free).
    // NOT_OK with *cls null when it cannot be read (code stored).
    status_t askClassName(char** cls) const;
    // The type's name as an SM copy, or into `out`. NOT_OK when it cannot be
    // read (code stored; `out` is then emptied).
    status_t askName(char** name) const;
    status_t askName(String& out) const;
    // Renames the type in the cache (the caller saves). OK when the name is
    // unchanged. NOT_OK with 39021 or 39020 stored.
    status_t setName(const char* newName);
    // Sets the class (in the cache; the caller saves): the effect of the
    // message "set_class_name". NOT_OK with 39022 stored for a class that is
    // not persistent.
    status_t setClassName(const char* cls);
    // The parent type's tag (NULLTAG for none), and the parent set in the
    // cache only (IXARTYPE_set_parent_type also writes it through).
    tag_t parentTypeTag() const;
    status_t setParentTypeTag(tag_t parent);

    // The object life cycle of POMObject, injectable under the type's names.
    status_t save() override;
    status_t refresh(int lockIt, int isLockForDelete) override;
    status_t destroy() override;

    // *answer: `typeName` is this type's name, the name of a type on its
    // chain, or the name of its class or of an ancestor of its class; so a
    // type of class "Dataset" or of a class descending from it is of type
    // "Dataset". OK; NOT_OK (code stored) when the chain cannot be read.
    status_t isTypeOf(const char* typeName, bool* answer) const;

    // The descriptor of the property `name` of this type (see the header
    // comment); 0, or 39024 (stored) when the type has no such property.
    int askPropertyDescriptor(const char* name, PropertyDescriptor*& out);

    // Records `tag` (a type object or any object whose type changed) on the
    // changed-type list with the flag; the list is read by the test controls.
    // Answers 0.
    static int addToChangedTagList(tag_t tag, int flag);

    // The types whose class is `cls` or a class descending from it (case of
    // the class name ignored), saved and new in this session, ascending tag
    // order, as an SM array (null when none). 0, or the code (stored).
    static int findTypesForClass(const char* cls, int* count, tag_t** types);

    // The type object `name`, saved or new in this session; null (and OK or
    // 0) when there is none. findType also requires the type to be of `cls`
    // as IXARTYPE_find_type does (null or "" for any). NOT_OK / the code
    // (stored) when the lookup fails.
    static status_t find(const char* name, IxarType*& out);
    static int findType(const char* name, const char* cls, IxarType** out);

protected:
    POMString typeName_;
    POMString typeClass_;
    POMTag parentType_;
};

// The concrete type object the cache builds for class "IxarType"; every
// IxarType object is one, so a pointer of either class may be cast to the other.
class PLATFORM_API IxarTypeP final : public IxarType {
public:
    IxarTypeP() = default;
    ~IxarTypeP() override;
};

// The description of one property of one type. Owned by the type service
// (valid until the database closes or the platform is reset).
class PLATFORM_API PropertyDescriptor {
public:
    const char* name() const;
    // The type the descriptor belongs to.
    tag_t typeTag() const;
    // PROP_string for strings; otherwise the attribute kind's number.
    int valueType() const;
    int maxLength() const;
    bool isRuntime() const;
    // 1 protected, 0 not (set by PROPDESC_set_protection; 0 at first).
    int protection() const;
    bool isReadWrite() const;
    // Makes the property read-write. OK; NOT_OK when injected.
    status_t setReadWrite();
    // What PROPDESC_set_protection sets.
    void setProtection(int protection) { protection_ = protection; }

    PropertyDescriptor(const char* name, tag_t typeTag, int valueType, int maxLength, bool runtime);

private:
    std::string name_;
    tag_t type_;
    int valueType_;
    int maxLength_;
    bool runtime_;
    int protection_ = 0;
    bool readWrite_ = false;
};

extern "C" {

// The type object `name` (exact), saved or new in this session. 0 with *type
// set; 39014 (stored, with the name) and *type NULLTAG when there is none;
// 39021 (stored) for a null name.
PLATFORM_API int IXARTYPE_ask_type(const char* name, tag_t* type);

// The type object `name` when it is of type `kind`: `kind` is the type's own
// name, the name of a type on its chain, its class or a class it descends
// from (class names ignore case); "" or null accepts any type. So
// (name, name), (name, "Dataset") and (relation name, "IxarRelation") find
// their type. 0 with *type NULLTAG when there is none; the code (stored) when
// the lookup fails.
PLATFORM_API int IXARTYPE_find_type(const char* name, const char* kind, tag_t* type);

// Sets the parent of a type (NULLTAG: none) and writes it through: a saved
// type is saved at once (locked for the save when it was not, and unlocked
// again). Recorded on the "types" call log as "set_parent_type <type>
// <parent>". 0, or 39023 (either tag is not a type), or the persistence
// layer's code.
PLATFORM_API int IXARTYPE_set_parent_type(tag_t type, tag_t parent);

// Adds the runtime property `name` (value type, maximum length) to the type
// and hands out its descriptor; adding a runtime property the type has
// already hands out the existing one. Recorded as "add_runtime_property
// <type> <name> <valueType> <maxLength>". 0; 39023, 39026 (stored).
PLATFORM_API int IXARTYPE_add_runtime_property(tag_t type, const char* name, int valueType, int maxLength,
                                               PropertyDescriptor** desc);

// The descriptor of the property `name` of the type. 0; 39023, 39024 (stored).
PLATFORM_API int IXARTYPE_ask_property_by_name(tag_t type, const char* name, PropertyDescriptor** desc);

// Sets the protection of a property: 1 protected, 0 not. 0; 39025 (stored)
// for a null descriptor.
PLATFORM_API int PROPDESC_set_protection(PropertyDescriptor* desc, int protection);

// The property tag of property `name` of the object (the same tag for the
// same object and name). 0; 39024 when the object's type has no such
// property; the persistence layer's code when the object does not load.
PLATFORM_API int PROP_ask_property_by_name(tag_t object, const char* name, tag_t* prop);

// The object a property tag belongs to. 0; 39025 (stored) for an unknown tag.
PLATFORM_API int PROP_ask_owning_object(tag_t prop, tag_t* owner);

// The cached object of a tag (Tag::object). 0, or the code (stored).
PLATFORM_API int PROP_ask_object(tag_t object, POMObject** out);

// The value of a property as text, an SM copy the caller frees. A handler of
// "PROP_ask_value_string" registered for the property along the owner's type
// chain answers it (it receives the property tag and the char** output);
// without one, a persistent property answers its attribute's value (strings
// as they are, integers in decimal, tags as uid texts, dates as
// "YYYY/MM/DD hh:mm:ss") and a runtime property has no value.
// PROP_UIF_ask_value answers "" for no value; PROP_ask_value_string answers
// null. 0, or 39025 (stored), or the handler's code.
PLATFORM_API int PROP_UIF_ask_value(tag_t prop, char** value);
PLATFORM_API int PROP_ask_value_string(tag_t prop, char** value);

}  // extern "C"
