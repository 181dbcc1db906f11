// The persistent schema: classes, their attributes and indexes.
//
// A class is defined with definePOMClass, given its attributes with one call
// per attribute kind, and made persistent with savePOMClass, which creates
// its table (one row per instance of the class and of its subclasses, keyed
// by puid) and one table per list attribute (puid, pseq, pvalu_0). The
// definitions are kept in the metadata tables POM_CLASS, POM_ATTRIBUTE and
// POM_INDEX, from which alone the layer takes table and column names.
// Class names are identifiers (letters, digits, '_'); lookups by name ignore
// case except POM_does_class_exist. Flags, kinds and value types are recorded
// and passed through; their meaning is not interpreted.
#pragma once

#include "platform/types.h"

class POMAttribute;
class POMLogical;
namespace pom_internal { struct ClassData; struct Access; }

// Attribute reference kinds of definePOMTag / definePOMTagList.
#define POM_typed_reference 2009
#define POM_untyped_reference 2010
#define POM_external_reference 2011
// Value type of POM_define_attr for an integer array.
#define POM_int_array 2005
// The class flag with the top bit.
#define POM_class_flag_top 2147483648u

class PLATFORM_API POMClass {
public:
    // The class identifier (non-zero), also while the class is being defined.
    int pomId() const;
    const char* name() const;
    // The parent class, null for "POM_object".
    POMClass* parent() const;
    unsigned int flags() const;
    // True once savePOMClass has created the class's tables.
    bool isSaved() const;
    // True when this class is `ancestor` or descends from it.
    bool isDescendantOf(const POMClass* ancestor) const;

    // The class of that name (case ignored); null with POM_unknown_class
    // stored when there is none.
    static POMClass* askPOMClass(const char* name);
    // The definition of the attribute of that name, own or inherited (exact
    // name); null with POM_unknown_attribute stored when there is none.
    POMAttribute* describeAttribute(const char* attr) const;

private:
    friend struct pom_internal::Access;
    explicit POMClass(pom_internal::ClassData* d) : d_(d) {}
    POMClass(const POMClass&) = delete;
    POMClass& operator=(const POMClass&) = delete;
    ~POMClass() = default;
    pom_internal::ClassData* d_;
};

// True when a class of that name (case ignored) is defined and saved.
PLATFORM_API bool classDefined(const char* cls);
// Starts the definition of a class under `parent` (an existing class, case
// ignored) in `schema`; returns the class under definition, or null with the
// code stored: POM_class_exists, POM_unknown_class (parent), POM_invalid_name.
PLATFORM_API POMClass* definePOMClass(const char* name, const char* parent, unsigned int flags, const char* schema);
// One call per attribute kind. Each returns the attribute's definition (owned
// by the class), or null with the code stored (null class, invalid or
// duplicate name: POM_invalid_name). maxLen is the maximum byte length of a
// string (of each string of a list).
PLATFORM_API POMAttribute* definePOMString(const char* attr, POMClass* cls, int maxLen, unsigned int flags);
PLATFORM_API POMAttribute* definePOMStringList(const char* attr, POMClass* cls, int maxLen, unsigned int flags);
PLATFORM_API POMAttribute* definePOMInteger(const char* attr, POMClass* cls, unsigned int flags);
PLATFORM_API POMAttribute* definePOMIntegerList(const char* attr, POMClass* cls, unsigned int flags);
PLATFORM_API POMAttribute* definePOMDate(const char* attr, POMClass* cls, unsigned int flags);
// kind: 2009 typed (targetClassId = the target class), 2010 untyped, 2011.
PLATFORM_API POMAttribute* definePOMTag(const char* attr, POMClass* cls, int kind, int targetClassId, unsigned int flags);
PLATFORM_API POMAttribute* definePOMTagList(const char* attr, POMClass* cls, int kind, int targetClassId, unsigned int flags);
// A logical attribute; new instances start with its initial value
// (POMLogical::setInitialValue on the returned definition, default false).
PLATFORM_API POMLogical* definePOMLogical(const char* attr, POMClass* cls, unsigned int flags);
// Creates the class table and the list tables of a class under definition and
// records the class in the metadata; a saved class is left alone. OK, or
// NOT_OK with the code stored (null class, POM_database_error).
PLATFORM_API status_t savePOMClass(POMClass* cls);

extern "C" {

// Defines an attribute on a class (also one under definition). Value type
// 2005 with maxCount -1 is a variable-length integer array (a list table);
// any other type is an integer. 0 and *attrId, or the code (stored).
PLATFORM_API int POM_define_attr(int classId, const char* name, int valueType, int a4, int a5, int maxCount,
                                 int a7, int* attrId);
// Creates the index `indexName` on the given attributes of a saved class's
// table (unique when `unique` is non-zero); one list attribute alone is
// indexed on the values of its table. An index already made with these
// attributes and uniqueness is left as it is, with nothing written. 0 or the
// code (stored).
PLATFORM_API int POM_define_index(const char* indexName, int classId, int count, const int* attrIds, int unique);
// The identifier of the class of that name (case ignored), also while the
// class is being defined. 0, or POM_unknown_class (stored).
PLATFORM_API int POM_class_id_of_class(const char* name, int* classId);
// The identifier of attribute `attr` (exact) of class `cls` (case ignored),
// own or inherited. 0, or POM_unknown_class / POM_unknown_attribute (stored).
PLATFORM_API int POM_attr_id_of_attr(const char* attr, const char* cls, int* attrId);
// The SQL table and column of an attribute, as SM copies the caller frees. A
// scalar gives the table of the class that defines it (key puid) and its
// column; a list gives its own table (puid, pseq, pvalu_0) and "pvalu_0".
// classId may be 0 (the attribute alone decides). 0 or the code (stored).
PLATFORM_API int POM_dbname_of_att(int classId, int attrId, char** table, char** column);
// Sets *exists when a saved class of exactly that name (case kept) exists.
// 0, or the code (stored) when the question cannot be answered.
PLATFORM_API int POM_does_class_exist(const char* name, logical* exists);
// Sets *answer when cls is ancestor or descends from it (a class is its own
// descendant). 0, or POM_unknown_class (stored).
PLATFORM_API int POM_is_descendant(int ancestor, int cls, logical* answer);
// The name of a class as an SM copy. 0 or POM_unknown_class (stored).
PLATFORM_API int POM_name_of_class(int classId, char** name);

}  // extern "C"
