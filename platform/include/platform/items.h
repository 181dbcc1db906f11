// Items and item revisions: an "Item" carries its id ("item_id"); each
// "ItemRevision" carries its revision id ("item_revision_id") and the link to
// its item ("items_tag"). Datasets hang off an item revision through
// relations (platform/relations.h) whose type names how the dataset belongs
// to the revision ("has shape", "has manifestation", ...).
#pragma once

#include "platform/pom_object.h"

// Room for an item id or a revision id with its terminator.
#define ITEM_id_size_c 32
#define ITEM_not_a_revision 515480  // the tag is not an item revision (text: its uid)
#define ITEM_not_an_item 515481     // the tag is not an item (text: its uid)

class PLATFORM_API Item : public WorkspaceObject {
public:
    Item();
    ~Item() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using WorkspaceObject::areYouA;
    static const char* pomClassName() { return "Item"; }

    // The item id (null when unset).
    const char* id() const;
    status_t id(const char* newId) { return itemId_.assign(newId); }

private:
    POMString itemId_;
};

class PLATFORM_API ItemRevision : public WorkspaceObject {
public:
    ItemRevision();
    ~ItemRevision() override;
    const char* className() const override;
    int areYouA(const char* cls) const override;
    using WorkspaceObject::areYouA;
    static const char* pomClassName() { return "ItemRevision"; }

    // The revision id (null when unset).
    const char* revId() const;
    status_t revId(const char* newId) { return revisionId_.assign(newId); }
    // The item this revision belongs to (NULLTAG when unset).
    tag_t item() const;
    status_t item(tag_t newItem) { return item_.assign(newItem); }

private:
    POMString revisionId_;
    POMTag item_;
};

extern "C" {

// The revision id into `id` (at least ITEM_id_size_c + 1 bytes; "" when
// unset). 0; ITEM_not_a_revision, or the load's code (stored).
PLATFORM_API int ITEM_ask_rev_id(tag_t revision, char* id);
// The item of a revision (NULLTAG when the link is unset). 0 or the code.
PLATFORM_API int ITEM_ask_item_of_rev(tag_t revision, tag_t* item);
// The item id into `id` (at least ITEM_id_size_c + 1 bytes). 0;
// ITEM_not_an_item, or the load's code (stored).
PLATFORM_API int ITEM_ask_id(tag_t item, char* id);

}  // extern "C"
