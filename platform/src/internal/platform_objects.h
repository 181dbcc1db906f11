// Internals shared by the object services that this stand-in adds to every
// database (sites, volumes and files, reservations, relations, release
// statuses) and by their test controls.
#pragma once

#include "platform/pom_object.h"

#include <string>
#include <vector>

namespace platform_internal {

// The saved class of that name (exact or any case), or null.
PLATFORM_API POMClass* saved_class(const char* cls);
// Binds a holder of a platform class to an object; quiet when the class is
// not defined yet (an object built before a database is open).
PLATFORM_API void bind_holder(POMAttribute& holder, const char* cls, const char* attr, POMObject* obj);
// The last stored code, or 26003 when nothing was stored.
PLATFORM_API int last_code_or_internal();
// The uid text of a tag ("" when unknown).
PLATFORM_API std::string uid_text(tag_t t);

// Called at every database open, inside its transaction, after the
// session's classes exist: define the services' classes and objects. 0 or
// the code (stored), which fails the open.
int sites_database_opened();
int files_database_opened();
int reservation_database_opened();
int relations_database_opened();
void register_file_factory();
void register_folder_factory();
void register_item_factories();

// ---- state the test controls read and set ----
PLATFORM_API void set_next_site_id(int id);
PLATFORM_API void set_replica_modifiable(tag_t object, bool modifiable);
PLATFORM_API bool replica_modifiable(tag_t object);
PLATFORM_API void set_volumes_secure(bool on);
PLATFORM_API tag_t make_release_status(const char* name);
PLATFORM_API int reserve_as(tag_t object, const char* user);
PLATFORM_API int pending_file_deletes();
PLATFORM_API void cad_server_state(bool* connected, bool* loggedIn, std::string* serverId);

}  // namespace platform_internal

namespace platform_internal {

// The objects of class `cls` (or a descendant) whose tag attribute `attr`
// holds `target` (NULLTAG: every object of the class) as this session sees
// them: saved rows, and new or changed cached objects by their cached value;
// destroyed objects left out. Ascending tag order. 0 or the code (stored):
// POM_no_database, POM_unknown_class, POM_unknown_attribute,
// POM_database_error.
PLATFORM_API int objects_with_tag(const char* cls, const char* attr, tag_t target, std::vector<tag_t>* out);
// Defines a class of the object services when missing (a class left under
// definition is completed): 0 or the code (stored).
struct ServiceAttr {
    const char* name;
    int kind;  // 1 string, 2 int, 3 date, 4 tag
    int maxLen;
};
PLATFORM_API int define_service_class(const char* cls, const char* parent, const std::vector<ServiceAttr>& attrs);
// Makes a new unsaved object of a service class through its registered
// factory; null with the code stored.
PLATFORM_API POMObject* make_service_object(const char* cls);

// Open hooks of the services of projects, records and forms.
int projects_database_opened();
int records_database_opened();
int forms_database_opened();

}  // namespace platform_internal

namespace platform_internal {
// Makes and saves a project-object relation; its tag, NULLTAG with the code
// stored.
PLATFORM_API tag_t make_project_relation(tag_t project, tag_t member);
}  // namespace platform_internal
