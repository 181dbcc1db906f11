// Enquiries: finding objects by attribute value.
//
// An enquiry compares one attribute with a value (or a reference list with
// the results of another enquiry) and may be combined with others by AND.
// Values are always bound as SQL parameters. Scopes: the default scope and
// scope 0 (the database) see saved rows only; the session scope
// (POM_ask_session) sees only this session's new, unsaved objects, matched
// on their cached values. Results are tags in ascending uid order in an SM
// array (SM_free); no hits give a count of 0 and a null array.
#pragma once

#include "platform/types.h"
#include <cstddef>

class POMAttribute;
namespace pom_internal { struct EnquiryData; }

// Comparison operators.
#define POM_enquiry_equal 8
#define POM_enquiry_equal_ignore_case 0x408
#define POM_enquiry_ref_contains 256
#define POM_enquiry_named_equal 15000
// A string attribute whose value begins with the given text (served by the
// attribute's equality index: a range of the sorted values).
#define POM_enquiry_begins_with 0x10008
// POM_old_combine_enquiries: AND.
#define POM_enquiry_and 2

// A session handle (non-zero); 0 as a scope means the database.
typedef unsigned int POM_session_t;
// A handle of a flat enquiry; 0 is none.
typedef unsigned int POM_enquiry_t;

// The process-wide case rule of searches, captured by Enquiry::create.
class PLATFORM_API QueryPrefsWindow {
public:
    // 1 when searches ignore case (ASCII), else 0. Default 0.
    static int ignoreCaseWhenSearch();
    static void ignoreCaseWhenSearchPref(bool ignoreCase);
};

class PLATFORM_API Enquiry {
public:
    Enquiry();
    ~Enquiry();
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    // Compares the holder's attribute (class and attribute identity copied
    // from the holder, which need not outlive the enquiry; the class is that
    // of the holder's object, pomDefinition(), so an inherited attribute of a
    // scratch object searches that object's class) with a value using
    // op (8 equal, 0x408 equal ignoring case). Ignoring case is also in force
    // when QueryPrefsWindow::ignoreCaseWhenSearch() is 1 at this call. A null
    // value (or NULLTAG) matches an unset attribute; on a list attribute a
    // value matches when any element equals it. NOT_OK with the code stored
    // (POM_holder_not_bound, POM_invalid_enquiry).
    status_t create(POMAttribute& holder, const char* value, int op);
    status_t create(POMAttribute& holder, tag_t value, int op);
    // Re-targets the value of a created enquiry.
    status_t testValue(const char* value);
    status_t testValue(tag_t value);
    // A new AND of this enquiry and `other` (both stay alive and owned by the
    // caller, who deletes the combination); null when it cannot be made.
    Enquiry* operator&(Enquiry& other);
    // Restricts the search: a session handle for the session scope, 0 for the
    // database. Stays as last set. OK.
    status_t setSearchScope(POM_session_t scope);
    // Runs the enquiry. OK with the count and the SM array (null when no hits).
    status_t execute(int* count, tag_t** tags);
    // Makes a rollback to the innermost markpoint (placed before this call)
    // delete this enquiry; no effect outside markpoints. OK.
    status_t placeUndoHandler();

    pom_internal::EnquiryData* data() const { return d_; }

private:
    Enquiry(const Enquiry&) = delete;
    Enquiry& operator=(const Enquiry&) = delete;
    pom_internal::EnquiryData* d_;
};

extern "C" {

// This process's session. 0 or the code (stored).
PLATFORM_API int POM_ask_session(POM_session_t* session);
// Restricts a flat enquiry to a scope (the session, or 0 the database).
PLATFORM_API int POM_scope_enquiry(POM_enquiry_t enq, POM_session_t scope);

// An enquiry on a string attribute; the value is read through `valueAddr`
// each time the enquiry is executed (a null pointer there matches unset).
// op 8 exact, 0x408 ignoring case. 0 or the code (stored).
PLATFORM_API int POM_create_enquiry_on_string(int classId, int attrId, int op, const char* const* valueAddr,
                                              POM_enquiry_t* enq);
// Instances of classId whose reference (list) attrId holds a result of `sub`
// (op 256). 0 or the code (stored).
PLATFORM_API int POM_create_enquiry_on_ref(int classId, int attrId, int op, POM_enquiry_t sub, POM_enquiry_t* enq);
// Runs an enquiry (database scope unless scoped otherwise). 0 with the
// count and the SM array (null for no hits), or the code (stored).
PLATFORM_API int POM_execute_enquiry(POM_enquiry_t enq, int* n, tag_t** tags);
PLATFORM_API int POM_delete_enquiry(POM_enquiry_t enq);

// The old forms: a tag value read through `valueAddr` at execute time; an
// AND combination (op 2) as a new enquiry; deletion of n enquiries.
PLATFORM_API int POM_create_old_enquiry_on_tag(int classId, int attrId, int op, const tag_t* valueAddr,
                                               POM_enquiry_t* enq);
PLATFORM_API int POM_old_combine_enquiries(POM_enquiry_t e1, int op, POM_enquiry_t e2, POM_enquiry_t* out);
PLATFORM_API int POM_old_delete_enquiries(int n, const POM_enquiry_t* enqs);
PLATFORM_API int POM_old_execute_enquiry(POM_enquiry_t enq, int* n, tag_t** hits);

// Named enquiries. A named enquiry selects attributes of one class (only
// "puid" is offered: the rows hold tags), binds named string values and has
// a where expression of named attribute expressions (op 15000 equal).
// Each answers 0 or the code (stored); names are exact.
PLATFORM_API int POM_enquiry_create(const char* name);
PLATFORM_API int POM_enquiry_add_select_attrs(const char* name, const char* cls, int n, const char** attrs);
// Binds value name `valueName` to values[0] (copied; n must be 1).
PLATFORM_API int POM_enquiry_set_string_value(const char* name, const char* valueName, int n, const char** values,
                                              int flags);
PLATFORM_API int POM_enquiry_set_attr_expr(const char* name, const char* expr, const char* cls, const char* attr,
                                           int op, const char* valueName);
PLATFORM_API int POM_enquiry_set_where_expr(const char* name, const char* expr);
// Runs it: *rows rows of *cols columns; report[r][c] points to the tag_t of
// row r. One SM block (SM_free the report only); null with 0 rows.
PLATFORM_API int POM_enquiry_execute(const char* name, int* rows, int* cols, void*** report);
PLATFORM_API int POM_enquiry_delete(const char* name);
// Records a flag that the layer sets back to false when it drops the
// session's named enquiries (they are then built again). 0.
PLATFORM_API int POM_cache_for_session(logical* builtFlag);

}  // extern "C"
