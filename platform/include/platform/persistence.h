// The persistence layer: the object store that every persistent object of
// the library lives in, over an SQLite database opened by the host process.
//
// This header gathers the layer's services (schema, objects, attribute
// holders, tags, enquiries, markpoints, dates) and declares the flat calls
// on instances. Every flat call answers 0 or a code, and stores the code on
// the error store when it fails. Arrays handed out are SM blocks (SM_free).
//
// Database layout: a table per class with the class's own attributes keyed
// by puid (an object has a row in the table of every class on its path to
// "POM_object", so a class table holds its subclasses' instances too); a
// table per list attribute (puid, pseq, pvalu_0); POM_BACKPOINTER (to_uid,
// from_uid) rewritten on every save and delete of a reference; the metadata
// tables POM_CLASS, POM_ATTRIBUTE, POM_INDEX. Uids are integers; their text
// is the decimal form. Object locks are fcntl locks on the byte at offset
// puid of the file "<database>-locks" beside it, released by the kernel when
// their process ends.
#pragma once

#include "platform/dates.h"
#include "platform/enquiry.h"
#include "platform/markpoint.h"
#include "platform/pom_attributes.h"
#include "platform/pom_codes.h"
#include "platform/pom_object.h"
#include "platform/pom_schema.h"
#include "platform/tag.h"
#include "platform/types.h"

extern "C" {

// Opens the database (a file path, or ":memory:"); a new database gets the
// metadata tables and the platform's own classes ("POM_object",
// "POM_application_object", "WorkspaceObject", "Folder", "RevisionRule",
// "VariantRule", "Item", "ItemRevision" (linked to its item by "items_tag"),
// "PSBOMViewRevision", "Form", "IxarType",
// "IxarRelation", "IxarNextId", "IxarFile", "ReleaseStatus"), all in one
// transaction (the object services add theirs: "POM_imc" with the database's
// own site, "IxarVolume", "ReservationRecord", the relation types); every
// open completes classes left half-made. An open database is closed first.
// Settings: WAL journal (a file), synchronous FULL (NORMAL when the
// environment variable POM_SYNCHRONOUS says "NORMAL"), busy wait 5 s.
// 0, or the code (stored): POM_database_error, POM_journal_mode_refused (a
// file that cannot use WAL), POM_schema_damaged (a saved platform class
// lacks its table or an attribute); nothing stays open after a failure.
PLATFORM_API int POM_open_database(const char* path);
// Releases this process's locks, empties the object cache and closes the
// database. 0 (also when none is open).
PLATFORM_API int POM_close_database(void);
PLATFORM_API logical POM_database_is_open(void);
// The generation of the open database: a number that changes with every
// open of a database in this process (the same file or another), 0 while none
// is open. What a caller keeps from one open (enquiries, class, attribute and
// message identifiers) is stale once it differs. Never fails.
PLATFORM_API unsigned int POM_database_generation(void);

// Saves the n objects in one transaction (a savepoint inside a markpoint):
// all or nothing. unload 1 also unloads them afterwards. Each becomes not
// new and not modified. The list is recorded on the "save" call log.
PLATFORM_API int POM_save_instances(int n, const tag_t* tags, int unload);
// Loads the n objects (class identifier 0 = any, else each must be of that
// class or a descendant); lock non-zero takes modify locks. All or nothing.
PLATFORM_API int POM_load_instances(int n, const tag_t* tags, int classId, int lock);
PLATFORM_API int POM_unload_instances(int n, const tag_t* tags);
// Deletes the n objects (through their virtual destroy); stops at the first failure.
PLATFORM_API int POM_delete_instances(int n, const tag_t* tags);
// Re-reads the n objects (building the C++ object of one that has none, as
// Tag::objectJustLoaded hands out); lockMode 1 locks them all, 0 releases. All or
// nothing: when one cannot be locked none is. classId is recorded, not used.
PLATFORM_API int POM_refresh_instances(int n, const tag_t* tags, int classId, int lockMode);
PLATFORM_API int POM_refresh_instances_any_class(int n, const tag_t* tags, int lockMode);
// *answer: this process holds a modify lock (true for a new object).
PLATFORM_API int POM_modifiable(tag_t tag, logical* answer);
// *answer: created in this session and not saved.
PLATFORM_API int POM_is_newly_created(tag_t tag, logical* answer);
// *answer: the layer holds the object (with or without a C++ object).
PLATFORM_API int POM_is_loaded(tag_t tag, logical* answer);
// The saved instances of a class and its subclasses, ascending uid order.
PLATFORM_API int POM_instances_of_class(int classId, int* n, tag_t** tags);
// Loads every saved instance of the class (case ignored) and of its
// subclasses through the cache (factory and virtual load); the tags in an
// SM array (null when none). The last argument is recorded, not used.
PLATFORM_API int POM_load_class_extent(const char* cls, int* n, tag_t** tags, int unused);

// Attribute access by identifier on cached objects (loaded on demand).
// *value is an SM copy (null when unset); isNull/isEmpty may be null.
PLATFORM_API int POM_ask_attr_string(tag_t tag, int attrId, char** value, logical* isNull, logical* isEmpty);
PLATFORM_API int POM_set_attr_string(int n, const tag_t* tags, int attrId, const char* value);
PLATFORM_API int POM_ask_attr_int(tag_t tag, int attrId, int* value, logical* isNull, logical* isEmpty);
PLATFORM_API int POM_set_attr_int(int n, const tag_t* tags, int attrId, int value);
PLATFORM_API int POM_ask_attr_tag(tag_t tag, int attrId, tag_t* value, logical* isNull, logical* isEmpty);
PLATFORM_API int POM_set_attr_tag(int n, const tag_t* tags, int attrId, tag_t value);
// Removes `count` elements of a list attribute from `start`; count <= 0 does nothing.
PLATFORM_API int POM_remove_from_attr(int n, const tag_t* tags, int attrId, int start, int count);
// The exact class of an object.
PLATFORM_API int POM_class_of_instance(tag_t tag, int* classId);
// The uid text of an object ("0" for NULLTAG, "" for an unknown tag), an SM
// copy the caller frees; null only when out of memory.
PLATFORM_API char* POM_tag_to_string(tag_t tag);
// The tag of a uid text (NULLTAG when it is not a uid). 0 or the code.
PLATFORM_API int POM_string_to_tag(const char* uid, tag_t* tag);

// Owners (attributes owning_user and owning_group of "POM_application_object").
// POM_set_owners changes the cached objects only; the caller saves.
PLATFORM_API int POM_ask_owner(tag_t tag, tag_t* owner, tag_t* group);
PLATFORM_API int POM_set_owners(int n, const tag_t* tags, tag_t owner, tag_t group);
// Archive flags; both make POMAppObject::isArchived false (written at once).
PLATFORM_API int POM_set_archive_date_null(tag_t tag);
PLATFORM_API int POM_set_archive_info_null(tag_t tag);

}  // extern "C"
