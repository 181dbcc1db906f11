// Internals shared by the object services that this stand-in adds to every
// database (sites, volumes and files, reservations, relations, release
// statuses) and by their test controls.
#pragma once

#include "platform/pom_object.h"

#include <string>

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
