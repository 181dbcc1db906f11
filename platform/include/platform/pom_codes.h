// Codes of the persistence layer. The codes that callers test for by value
// (515177, 515109, 515110, 26006, 7006, 7010, 7023, 7027, 51010) are fixed by
// what they mean to the callers; the others are the stand-in's own and are
// listed in docs/platform.md.
#pragma once

// A constructor is already registered for the class.
#define POM_constructor_registered 26006
// Unexpected failure inside the layer (an SQLite error, a broken invariant).
#define POM_internal_error 26003
// The tag is not in the list (POMTagList::remove, TagList::remove).
#define POM_not_in_list 7006
// Tag checks of imported objects (Tag::isValid).
#define POM_tag_not_available 7010
#define POM_tag_wrong_class 7023
// A lock for delete was refused (kept for callers that inject it).
#define POM_lock_for_delete_refused 7027
#define POM_lock_for_delete_refused_anchor 51010
// The object is still referenced: by saved objects (rows in POM_BACKPOINTER),
// or by new or modified objects of this session's cache.
#define POM_referenced_in_database 515109
#define POM_referenced_in_session 515110
// The object does not exist here (deleted, or deleted behind the cache).
#define POM_object_deleted 515177

// The stand-in's own codes.
#define POM_null_tag 515401            // Tag::object, a POM_* call or an attribute on NULLTAG
#define POM_invalid_tag 515402         // a tag this process never handed out
#define POM_wrong_class 515403         // Tag::object: the object is not of the asked class
#define POM_index_out_of_range 515404  // a list position outside the list
#define POM_locked_by_other 515405     // another process (or "another user") holds a lock
#define POM_no_database 515407         // no database is open
#define POM_database_error 515408      // SQLite refused a statement (text: SQLite's message)
#define POM_unknown_class 515409       // no class of that name or identifier
#define POM_unknown_attribute 515410   // no attribute of that name or identifier in the class
#define POM_invalid_name 515411        // a class or attribute name that is not an identifier
#define POM_class_exists 515412        // definePOMClass of a class already defined
#define POM_value_too_long 515413      // a string longer than the attribute's maximum
#define POM_wrong_attribute_kind 515414  // e.g. POM_ask_attr_int on a string attribute
#define POM_unknown_markpoint 515415   // a markpoint that is not placed
#define POM_invalid_enquiry 515416     // unknown enquiry, operator or expression
#define POM_not_loaded 515417          // Tag::objectJustLoaded: no C++ object in the cache
#define POM_holder_not_bound 515418    // an attribute holder without definition or object
#define POM_not_created 515419         // an operation on an object that was never created
#define POM_invalid_argument 515420    // null output pointer, negative count, ...
#define POM_journal_mode_refused 515421  // a database file that cannot be put in WAL mode (texts: path, mode)
#define POM_schema_damaged 515422      // a platform class saved without its table or an attribute (texts: class, what)
#define POM_where_referenced 515423  // an entry of the where-referenced report (texts: uid, class, name)
#define POM_stale_image 515424       // the object changed in the database since this process read it (text: the uid)
#define POM_not_a_site 515430          // a site argument that is not a "POM_imc" object
