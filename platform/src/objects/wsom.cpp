// WSOM_* and AOM_* calls over the object cache.

#include "platform/wsom.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_codes.h"
#include "platform/pom_object.h"

#include <cstdio>
#include <vector>

namespace pi = platform_internal;

namespace {

// Refuses objects that are not of class WorkspaceObject, unlike load_any. A failed status becomes
// an int code here, because the C calls below return 0 for success and a code otherwise.
int load_wso(tag_t t, WorkspaceObject** out) {
    *out = nullptr;
    if (!Tag(t).object<WorkspaceObject>("WorkspaceObject", out).ok()) return pi::last_code_or_internal();
    return 0;
}

int load_any(tag_t t, POMObject** out) {
    *out = nullptr;
    if (!Tag(t).object(out).ok()) return pi::last_code_or_internal();
    return 0;
}

// An empty text or a null tag in the criteria is not tested, and the remaining ones must all hold.
// Texts are compared exactly, without wildcards: type "Folder" with an empty name accepts objects
// of that type under any name, but not "folder". An attribute that cannot be read fails its test.
bool matches(tag_t t, const WSO_search_criteria_t& c) {
    std::string value;
    bool set = false;
    if (c.object_type[0] && (!pi::read_string_attr(t, "object_type", &value, &set) || value != c.object_type))
        return false;
    if (c.name[0] && (!pi::read_string_attr(t, "object_name", &value, &set) || value != c.name)) return false;
    tag_t who = NULLTAG;
    if (c.owner && (!pi::read_tag_attr(t, "owning_user", &who) || who != c.owner)) return false;
    if (c.group && (!pi::read_tag_attr(t, "owning_group", &who) || who != c.group)) return false;
    return true;
}

}  // namespace

extern "C" {

// name must have room for WSO_name_size_c + 1 characters; a longer name is cut to fit. It is set
// to an empty string before loading, so a failed load leaves valid text.
int WSOM_ask_name(tag_t object, char* name) {
    if (int rc = pi::fault_rc("WSOM_ask_name", object)) return rc;
    if (!name) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    name[0] = '\0';
    WorkspaceObject* w = nullptr;
    if (int rc = load_wso(object, &w)) return rc;
    // The qualified call takes the base class's answer even if the object's own class overrides
    // name.
    const char* n = w->WorkspaceObject::name();
    std::snprintf(name, WSO_name_size_c + 1, "%s", n ? n : "");
    return 0;
}

int WSOM_ask_revision(tag_t object, int* revision) {
    if (int rc = pi::fault_rc("WSOM_ask_revision", object)) return rc;
    if (!revision) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    *revision = 0;
    WorkspaceObject* w = nullptr;
    if (int rc = load_wso(object, &w)) return rc;
    // The largest int is reported as 0, so a stored 2147483647 gives 0 while 3 stays 3.
    int r = w->WorkspaceObject::revision();
    *revision = r == 2147483647 ? 0 : r;
    return 0;
}

int WSOM_clear_search_criteria(WSO_search_criteria_t* criteria) {
    if (int rc = pi::fault_rc("WSOM_clear_search_criteria")) return rc;
    if (!criteria) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    *criteria = WSO_search_criteria_t{};
    return 0;
}

// count and found are cleared before the first check, and set again only when the result array is
// complete, so every failure leaves 0 and null.
int WSOM_search(const WSO_search_criteria_t* criteria, int* count, tag_t** found) {
    if (count) *count = 0;
    if (found) *found = nullptr;
    if (int rc = pi::fault_rc("WSOM_search")) return rc;
    if (!criteria || !count || !found) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    // Criteria texts are bounded by their fields; one without its terminator matches nothing.
    WSO_search_criteria_t c = *criteria;
    c.object_type[WSO_type_size_c] = '\0';
    c.name[WSO_name_size_c] = '\0';
    std::vector<tag_t> hits;
    for (tag_t t : pi::instances_with_new("WorkspaceObject"))
        if (matches(t, c)) hits.push_back(t);
    pi::log_call("wsom", "search type=" + std::string(c.object_type) + " name=" + c.name + " -> " +
                             std::to_string(hits.size()));
    // No match is a success with count 0 and a null array, and nothing is allocated.
    if (hits.empty()) return 0;
    // The array comes from SM_alloc and passes to the caller, who releases it with SM_free.
    tag_t* out = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * hits.size()));
    if (!out) return pi::last_code_or_internal();
    for (size_t i = 0; i < hits.size(); ++i) out[i] = hits[i];
    *count = static_cast<int>(hits.size());
    *found = out;
    return 0;
}

// The pointer is dropped on purpose: the call is about bringing the object into the cache and
// reporting whether that worked.
int AOM_load(tag_t object) {
    if (int rc = pi::fault_rc("AOM_load", object)) return rc;
    POMObject* o = nullptr;
    return load_any(object, &o);
}

int AOM_refresh(tag_t object, int lock) {
    if (int rc = pi::fault_rc("AOM_refresh", object)) return rc;
    POMObject* o = nullptr;
    if (int rc = load_any(object, &o)) return rc;
    // Any non-zero lock asks for the same modify lock; 0 refreshes without one, which is also how
    // the code elsewhere gives a lock back.
    return o->refresh(lock ? 1 : 0, 0).ok() ? 0 : pi::last_code_or_internal();
}

int AOM_save(tag_t object) {
    if (int rc = pi::fault_rc("AOM_save", object)) return rc;
    POMObject* o = nullptr;
    if (int rc = load_any(object, &o)) return rc;
    return o->save().ok() ? 0 : pi::last_code_or_internal();
}

int AOM_delete(tag_t object) {
    if (int rc = pi::fault_rc("AOM_delete", object)) return rc;
    POMObject* o = nullptr;
    if (int rc = load_any(object, &o)) return rc;
    // Covers the object's whole destroy, as Tag::destroy does.
    pom_internal::DestroyRunning running(pom_internal::Access::entry(o));
    return o->destroy().ok() ? 0 : pi::last_code_or_internal();
}

}  // extern "C"
