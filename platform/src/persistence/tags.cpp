// Tag and TagList: handing out cached objects, unloading and deleting them
// through their virtual members, and plain lists of tags.

#include "persistence/internal.h"

#include "internal/core.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <algorithm>
#include <cstring>

using namespace pom_internal;

// The object is built on the first request and kept in the entry, so later calls for the same tag
// return the same pointer. On failure *out stays null.
status_t Tag::object(const char* cls, POMObject** out) const {
    if (out) *out = nullptr;
    if (platform_internal::fault_fails("Tag::object", tag_)) return status_t::NOT_OK;
    if (!out) { ERROR_store(3, POM_invalid_argument); return status_t::NOT_OK; }
    int code = 0;
    Entry* e = live_entry(tag_, &code);
    if (!e) return status_t::NOT_OK;
    if (!e->obj) {
        if (build_object(e, true) != 0) {
            // Makes sure that a failed build leaves a code in the error store for callers who read
            // it from there.
            if (!ERROR_store_ask_last_ifail()) ERROR_store(3, POM_internal_error);
            return status_t::NOT_OK;
        }
    }
    // The check needs the built object because areYouA is virtual. An object of the wrong class
    // stays cached in its entry.
    if (cls && !e->obj->areYouA(cls)) {
        ERROR_store(3, POM_wrong_class, cls, e->cls ? e->cls->name.c_str() : "");
        return status_t::NOT_OK;
    }
    *out = e->obj;
    return status_t::OK;
}

// Answers from the cache alone: an object that has not been built is an error here and is not
// loaded.
status_t Tag::objectJustLoaded(POMObject** out) const {
    if (out) *out = nullptr;
    if (platform_internal::fault_fails("Tag::objectJustLoaded", tag_)) return status_t::NOT_OK;
    int code = 0;
    Entry* e = live_entry(tag_, &code);
    if (!e) return status_t::NOT_OK;
    if (!e->obj) { ERROR_store(3, POM_not_loaded); return status_t::NOT_OK; }
    if (out) *out = e->obj;
    return status_t::OK;
}

status_t Tag::unload() const {
    if (platform_internal::fault_fails("Tag::unload", tag_)) return status_t::NOT_OK;
    int code = 0;
    Entry* e = live_entry(tag_, &code);
    if (!e) return status_t::NOT_OK;
    if (e->obj) return e->obj->unload();
    // Dropping the image now would lose unsaved values or the state under a modify lock. The image
    // is kept and the call still returns OK, so OK does not prove that anything was unloaded.
    if (e->st.modified || e->st.lockModify || e->st.isNew) {
        platform_internal::log_call("pom", "unload kept " + std::to_string(e->tag));
        return status_t::OK;
    }
    touch(e);
    e->st.imageLoaded = false;
    e->st.image.clear();
    return status_t::OK;
}

int Tag::destroy() const {
    if (int rc = platform_internal::fault_rc("Tag::destroy", tag_)) return rc;
    int code = 0;
    Entry* e = live_entry(tag_, &code);
    if (!e) return code;
    if (!e->obj) {
        if (int rc = build_object(e, true)) return rc;
    }
    platform_internal::log_call("destroy", std::to_string(tag_));
    DestroyRunning running(e);
    if (!e->obj->destroy().ok()) {
        int rc = ERROR_store_ask_last_ifail();
        return rc ? rc : POM_internal_error;
    }
    return 0;
}

// Only looks at the entry: nothing is loaded, and an unknown tag gives false.
bool Tag::isLoaded() const {
    Entry* e = entry_of(tag_);
    return e && e->st.alive && !e->st.deleted && e->obj;
}

int Tag::isValid(tag_t tag, const char* cls) {
    if (int rc = platform_internal::fault_rc("Tag::isValid", tag)) return rc;
    int code = 0;
    Entry* e = live_entry(tag, &code, false);
    if (!e) return code;
    if (e->importing) return POM_tag_not_available;
    if (!cls) return 0;
    if (e->obj) return e->obj->areYouA(cls) ? 0 : POM_tag_wrong_class;
    ErrorStoreProtectMark mark;
    int rc = build_object(e, true);
    mark.clear();
    if (rc) return rc;
    return e->obj->areYouA(cls) ? 0 : POM_tag_wrong_class;
}

void Tag::recordBeingImported() const {
    if (Entry* e = entry_of(tag_)) e->importing = true;
}

// --- TagList ---

TagList::TagList(int n, const tag_t* tags) {
    if (n > 0 && tags) tags_.assign(tags, tags + n);
}

status_t TagList::add(tag_t t) {
    tags_.push_back(t);
    return status_t::OK;
}

// Removes the first match only: taking 5 from 5, 7, 5 leaves 7, 5.
status_t TagList::remove(tag_t t) {
    auto it = std::find(tags_.begin(), tags_.end(), t);
    if (it == tags_.end()) { ERROR_store(3, POM_not_in_list); return status_t::NOT_OK; }
    tags_.erase(it);
    return status_t::OK;
}

int TagList::index(tag_t t) const {
    auto it = std::find(tags_.begin(), tags_.end(), t);
    return it == tags_.end() ? -1 : static_cast<int>(it - tags_.begin());
}

// An index out of range gives NULLTAG, the same as a NULLTAG held in the list.
tag_t TagList::at(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= tags_.size()) return NULLTAG;
    return tags_[static_cast<size_t>(i)];
}

// The caller owns the array and releases it with SM_free. An empty list succeeds with count 0 and
// a null array, and a failed allocation leaves both outputs in that state too.
status_t TagList::list(int* n, tag_t** tags) const {
    if (n) *n = 0;
    if (tags) *tags = nullptr;
    if (tags_.empty()) return status_t::OK;
    tag_t* arr = static_cast<tag_t*>(SM_alloc(tags_.size() * sizeof(tag_t)));
    if (!arr) return status_t::NOT_OK;
    std::memcpy(arr, tags_.data(), tags_.size() * sizeof(tag_t));
    if (n) *n = size();
    if (tags) *tags = arr;
    else SM_free(arr);
    return status_t::OK;
}

// Stops at the first tag that fails; objects loaded before it stay loaded.
status_t TagList::loadInstances() const {
    for (tag_t t : tags_) {
        POMObject* o = nullptr;
        if (!Tag(t).object(&o).ok()) return status_t::NOT_OK;
    }
    return status_t::OK;
}

// Stops at the first failure without restoring the instances already destroyed.
status_t TagList::destroyInstances() const {
    for (tag_t t : tags_)
        if (Tag(t).destroy() != 0) return status_t::NOT_OK;
    return status_t::OK;
}
