// Test controls of sites, reservations, access, volumes, file objects and
// release statuses.
#pragma once

#include "platform/types.h"

#include <string>

namespace pt {

// ---- sites ----
// The site id of the next database created in this process (1..8388607).
void set_next_site_id(int id);
// The local site's id of the open database (0 when none).
int local_site_id();
// A site object for another site (made and saved, or found by its id).
tag_t add_site(const char* name, int siteId);
// Moves an object to a site (POM_set_instance_location).
int make_foreign(tag_t object, tag_t site);
// Whether the replica `object` may be changed here (RES_assert_object_modifiable).
void set_replica_modifiable(tag_t object, bool modifiable);

// ---- reservation and access ----
// Reserves the object for `user` (replacing any reservation); 0 or the code.
int reserve_as(tag_t object, const char* user);
// Sets the object's "acl_bits" (AM_GROUP_WRITE, AM_WORLD_WRITE) and writes
// the object through (POM_save_instances, not its own save).
int set_acl_bits(tag_t object, int bits);
// Sets the object's owner and group and writes the object through alike.
int set_owner(tag_t object, tag_t user, tag_t group);

// ---- volumes and files ----
// Creates a volume over `directory` and makes it current; its tag.
tag_t make_volume(const std::string& directory, const char* name = "vol");
void set_volumes_secure(bool on);
// Destroyed files waiting for stopCollectingPendingDeletes.
int pending_file_deletes();

// ---- release statuses ----
// A saved "ReleaseStatus" of that name.
tag_t make_release_status(const char* name);

}  // namespace pt
