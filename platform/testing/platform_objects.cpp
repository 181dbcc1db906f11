// Test controls of sites, reservations, access, volumes, files and statuses.

#include "platform/testing_platform_objects.h"

#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/persistence.h"
#include "platform/reservation.h"
#include "platform/sites.h"
#include "platform/volumes.h"

namespace pi = platform_internal;

namespace pt {

void set_next_site_id(int id) { pi::set_next_site_id(id); }

// A failed query is answered as 0. The site's tag comes back through the same call and is dropped.
int local_site_id() {
    int id = 0;
    tag_t site = NULLTAG;
    return POM_ask_local_site(&site, &id) == 0 ? id : 0;
}

tag_t add_site(const char* name, int siteId) {
    tag_t t = NULLTAG;
    return POM_create_site(name, siteId, &t) == 0 ? t : NULLTAG;
}

int make_foreign(tag_t object, tag_t site) { return POM_set_instance_location(object, site); }

void set_replica_modifiable(tag_t object, bool modifiable) { pi::set_replica_modifiable(object, modifiable); }

int reserve_as(tag_t object, const char* user) { return pi::reserve_as(object, user); }

static int save_locked(tag_t object, int (*edit)(tag_t, void*), void* data) {
    // A test sets owners and bits whoever owns the object now.
    pom_internal::AccessLift lift;
    POMObject* o = nullptr;
    if (!Tag(object).object(&o).ok()) return 1;
    bool wasLocked = o->isLocked();
    if (!wasLocked && !o->refresh(1, 0).ok()) return 2;
    int rc = edit(object, data);
    // Written through by the persistence layer: an object's own save (a
    // dataset's makes a new version and checks the owners) is not run.
    tag_t self = object;
    if (!rc && POM_save_instances(1, &self, 0) != 0) rc = 3;
    if (!wasLocked) o->refresh(0, 0);
    return rc;
}

int set_acl_bits(tag_t object, int bits) {
    return save_locked(
        object,
        [](tag_t t, void* d) {
            // The lambda captures nothing, so it converts to the plain function pointer
            // save_locked takes; the bits arrive through `d`. The 4 for an unknown attribute stays
            // apart from save_locked's own 1 to 3.
            int id = 0;
            if (POM_attr_id_of_attr("acl_bits", "POM_application_object", &id)) return 4;
            return POM_set_attr_int(1, &t, id, *static_cast<int*>(d));
        },
        &bits);
}

int set_owner(tag_t object, tag_t user, tag_t group) {
    // The order matters: the lambda below reads the user at 0 and the group at 1.
    tag_t owners[2] = {user, group};
    return save_locked(
        object,
        [](tag_t t, void* d) {
            tag_t* o = static_cast<tag_t*>(d);
            return POM_set_owners(1, &t, o[0], o[1]);
        },
        owners);
}

// NULLTAG means that either step failed, creating the volume or making it the current one.
tag_t make_volume(const std::string& directory, const char* name) {
    tag_t v = NULLTAG;
    if (VM_create_volume(name, directory.c_str(), &v) != 0) return NULLTAG;
    return VM_set_current_volume(v, nullptr) == 0 ? v : NULLTAG;
}

void set_volumes_secure(bool on) { pi::set_volumes_secure(on); }

int pending_file_deletes() { return pi::pending_file_deletes(); }

tag_t make_release_status(const char* name) { return pi::make_release_status(name); }

}  // namespace pt
