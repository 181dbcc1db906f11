// Tags and tag lists: the C++ face of object handles.
//
// A tag names one persistent object for the life of the process; the object
// cache holds at most one C++ object per tag. Tag::object hands that object
// out, building it first with the factory registered for its class
// (CXPOM::registerConstructor, or the nearest registered ancestor) and
// running its virtual load, so library classes see their own load hook.
#pragma once

#include "platform/types.h"
#include <vector>

class POMObject;

class PLATFORM_API Tag {
public:
    Tag() : tag_(NULLTAG) {}
    Tag(tag_t t) : tag_(t) {}
    tag_t tag() const { return tag_; }
    operator tag_t() const { return tag_; }
    Tag& operator=(tag_t t) { tag_ = t; return *this; }

    // Hands out the cached object of this tag, loading it first (factory and
    // virtual load(0)) when no C++ object is cached; a cached object is handed
    // out as it is, without re-reading. With a class name the object must
    // answer areYouA(cls) (descendant classes pass). On failure *out is null,
    // NOT_OK is returned and the code is stored: POM_null_tag, POM_invalid_tag,
    // POM_object_deleted (515177, also for an object deleted behind the
    // cache), POM_wrong_class, or the code of the failed load.
    status_t object(const char* cls, POMObject** out) const;
    status_t object(POMObject** out) const { return object(nullptr, out); }
    template <class T>
    status_t object(const char* cls, T** out) const {
        POMObject* p = nullptr;
        status_t s = object(cls, &p);
        *out = s.ok() ? static_cast<T*>(p) : nullptr;
        return s;
    }
    template <class T>
    status_t object(T** out) const { return object<T>(nullptr, out); }

    // The C++ object the last POM_refresh_instances (or load) brought in,
    // taken without reloading. NOT_OK with POM_not_loaded stored when no C++
    // object is cached for the tag.
    status_t objectJustLoaded(POMObject** out) const;
    template <class T>
    status_t objectJustLoaded(T** out) const {
        POMObject* p = nullptr;
        status_t s = objectJustLoaded(&p);
        *out = s.ok() ? static_cast<T*>(p) : nullptr;
        return s;
    }

    // Unloads the object through its virtual unload. A modified or locked
    // object stays cached and the call answers OK (unsaved changes are never
    // dropped); "unload kept" is recorded on the "pom" call log.
    status_t unload() const;
    // Deletes the object through its virtual destroy. 0, or the code: 515109
    // when saved objects refer to it, 515110 when new or modified objects of
    // this session refer to it, POM_locked_by_other, POM_object_deleted, ...
    int destroy() const;
    // True when a C++ object of this tag is in the cache.
    bool isLoaded() const;
    // 0 when the tag names an existing object that answers areYouA(cls) (any
    // class when cls is null); POM_tag_wrong_class (7023) when it is of another
    // class; POM_tag_not_available (7010) when it is being imported
    // (recordBeingImported); another code when it is null, unknown or deleted.
    // Nothing is stored.
    static int isValid(tag_t tag, const char* cls);
    // Marks the object as being imported (Tag::isValid answers 7010).
    void recordBeingImported() const;

private:
    tag_t tag_;
};

// An ordered list of tags (duplicates allowed).
class PLATFORM_API TagList {
public:
    TagList() = default;
    TagList(int n, const tag_t* tags);
    TagList(const TagList&) = default;
    TagList& operator=(const TagList&) = default;
    ~TagList() = default;

    // Appends a tag (NULLTAG included); OK.
    status_t add(tag_t t);
    status_t append(tag_t t) { return add(t); }
    // Removes the first occurrence; NOT_OK with 7006 stored when absent.
    status_t remove(tag_t t);
    // Position of the first occurrence, -1 when absent (never a failure).
    int index(tag_t t) const;
    bool contains(tag_t t) const { return index(t) >= 0; }
    void clear() { tags_.clear(); }
    int size() const { return static_cast<int>(tags_.size()); }
    int count() const { return size(); }
    // The tag at i; NULLTAG outside the list (nothing stored).
    tag_t at(int i) const;
    tag_t operator[](int i) const { return at(i); }
    // Count and an SM array of the tags for a caller (freed with SM_free);
    // a null array when the list is empty. NOT_OK (9304 stored) when the
    // array cannot be allocated.
    status_t list(int* n, tag_t** tags) const;
    // Loads every object of the list (Tag::object); stops at the first
    // failure, which is the result.
    status_t loadInstances() const;
    // Deletes every object of the list (Tag::destroy); stops at the first
    // failure, which is the result.
    status_t destroyInstances() const;
    const std::vector<tag_t>& tags() const { return tags_; }

private:
    std::vector<tag_t> tags_;
};
