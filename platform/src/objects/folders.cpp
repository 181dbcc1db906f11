// Folders: the "contents" list of a "Folder" workspace object.

#include "platform/folders.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/memory.h"
#include "platform/pom_codes.h"

#include <cstring>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {
// Edits and reads the ordered list of object tags that a folder keeps in its "contents" attribute.
// The constructor binds the list holder to that attribute, and the other methods work through the
// holder. Neither insert nor remove calls save, so saving the folder is a separate step.
const char* kFolder = "Folder";
POMObject* make_folder() { return new Folder; }
}  // namespace

namespace platform_internal {
void register_folder_factory() {
    auto& f = pom::state().factories;
    // A factory already entered for the class is kept, so repeated calls change nothing.
    if (!f.count(kFolder)) f[kFolder] = make_folder;
}
}  // namespace platform_internal

Folder::Folder() { pi::bind_holder(contents_, kFolder, "contents", this); }
Folder::~Folder() = default;
const char* Folder::className() const { return "Folder"; }
int Folder::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "Folder") == 0) || WorkspaceObject::areYouA(cls);
}

status_t Folder::insert(tag_t object, int allowDuplicate, int position) {
    if (pi::fault_fails("Folder::insert", tag())) return status_t::NOT_OK;
    if (object == NULLTAG) { ERROR_store(3, POM_null_tag); return status_t::NOT_OK; }
    if (!pom::entry_of(object)) { ERROR_store(3, POM_invalid_tag); return status_t::NOT_OK; }
    if (!okToModify().ok()) return status_t::NOT_OK;
    int n = contents_.length();
    // An object already listed counts as success and keeps its old place, whatever position was
    // asked for.
    if (!allowDuplicate)
        for (int i = 0; i < n; ++i)
            if (contents_.at(i) == object) return status_t::OK;
    // With three entries, positions 0 to 3 are used as given, and -1 or 7 becomes 3, which
    // appends.
    int at = position < 0 || position > n ? n : position;
    if (!contents_.putAt(object, at).ok()) return status_t::NOT_OK;
    pi::log_call("folders", "insert " + std::to_string(tag()) + " " + std::to_string(object) + " " +
                                std::to_string(allowDuplicate) + " " + std::to_string(position));
    return status_t::OK;
}

status_t Folder::remove(tag_t object) {
    if (pi::fault_fails("Folder::remove", tag())) return status_t::NOT_OK;
    // Runs from the end so that a removal does not shift entries still to be visited: [5, 8, 5]
    // without 5 loses index 2, then index 0. An object that is not listed is no error.
    for (int i = contents_.length() - 1; i >= 0; --i)
        if (contents_.at(i) == object && !contents_.removeAt(i).ok()) return status_t::NOT_OK;
    return status_t::OK;
}

status_t Folder::askContents(int* count, tag_t** objects) const {
    int n = contents_.length();
    if (count) *count = n;
    if (objects) {
        *objects = nullptr;
        // An empty folder gives a null array and OK. Otherwise the array comes from SM_alloc and
        // is the caller's to free.
        if (n > 0) {
            *objects = static_cast<tag_t*>(SM_alloc(sizeof(tag_t) * n));
            if (!*objects) return status_t::NOT_OK;
            for (int i = 0; i < n; ++i) (*objects)[i] = contents_.at(i);
        }
    }
    return status_t::OK;
}
