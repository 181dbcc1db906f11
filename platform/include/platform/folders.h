// Folders: workspace objects that hold references to other objects in the
// persistent list "contents", in the order the user sees them.
#pragma once

#include "platform/pom_object.h"

// The position that appends at the end of a folder.
#define FL_END_POSITION (-999)

class PLATFORM_API Folder : public WorkspaceObject {
public:
    Folder();
    ~Folder() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using WorkspaceObject::areYouA;
    static const char* pomClassName() { return "Folder"; }

    // Puts `object` into the folder's contents, in the cache (the caller
    // saves). `position` 0.. inserts before that entry (beyond the end
    // appends); FL_END_POSITION or any other negative position appends.
    // `allowDuplicate` 0 keeps an object that is already in the folder where
    // it is (OK, nothing added); non-zero adds a second entry. NOT_OK with
    // the code stored: a null or unknown object (515401/515402), or
    // AM_no_write_access / RES_reserved_by_other when the user may not change
    // the folder.
    virtual status_t insert(tag_t object, int allowDuplicate, int position);
    // Takes every entry of `object` out of the contents (cache only); OK also
    // when it was not there.
    virtual status_t remove(tag_t object);
    // The contents in order (SM array the caller frees; null when empty).
    status_t askContents(int* count, tag_t** objects) const;

private:
    POMTagList contents_;
};
