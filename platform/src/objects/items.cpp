// Items, item revisions and the ITEM_* queries.

#include "platform/items.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "persistence/internal.h"
#include "platform/error_store.h"

#include <cstdio>
#include <cstring>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {
// Gives items and item revisions their attribute holders and answers id questions about them by
// tag. Each ITEM_* query runs the fault check, checks its output pointer, clears the output, and
// then loads the object through load_as. The factories registered here build the C++ objects for
// the two classes.
const char* kItem = "Item";
const char* kRevision = "ItemRevision";
POMObject* make_item() { return new Item; }
POMObject* make_revision() { return new ItemRevision; }

// Loads the tag as a T, or returns a nonzero code with out left null. The caller's wrongCode is
// used only for a live object of another class, so a revision passed to ITEM_ask_id gives
// ITEM_not_an_item.
template <class T>
int load_as(tag_t t, const char* cls, int wrongCode, T** out) {
    *out = nullptr;
    if (!pi::is_instance_of(t, cls) && pom::entry_of(t)) {
        // A live object of another class: say so; an unknown or deleted tag
        // gets the load's own code below.
        int code = 0;
        // The code set here is dropped on purpose: when the entry is not live, the load below
        // reports the reason.
        if (pom::live_entry(t, &code, false)) {
            ERROR_store(3, wrongCode, pi::uid_text(t).c_str());
            return wrongCode;
        }
    }
    if (!Tag(t).object<T>(cls, out).ok()) return pi::last_code_or_internal();
    return 0;
}

// The buffer must hold ITEM_id_size_c + 1 bytes. A longer value is cut to ITEM_id_size_c bytes and
// still terminated, and null becomes an empty id.
void copy_id(const char* value, char* out) {
    std::snprintf(out, ITEM_id_size_c + 1, "%s", value ? value : "");
}
}  // namespace

namespace platform_internal {
void register_item_factories() {
    auto& f = pom::state().factories;
    // An existing entry is left alone, so this can run again.
    if (!f.count(kItem)) f[kItem] = make_item;
    if (!f.count(kRevision)) f[kRevision] = make_revision;
}
}  // namespace platform_internal

Item::Item() { pi::bind_holder(itemId_, kItem, "item_id", this); }
Item::~Item() = default;
const char* Item::className() const { return "Item"; }
int Item::areYouA(const char* cls) const { return (cls && std::strcmp(cls, "Item") == 0) || WorkspaceObject::areYouA(cls); }
const char* Item::id() const { return itemId_.getValue(); }

// Both holders are bound by class and attribute name, so these strings must match the class
// definition for revId() and item() to read the right values.
ItemRevision::ItemRevision() {
    pi::bind_holder(revisionId_, kRevision, "item_revision_id", this);
    pi::bind_holder(item_, kRevision, "items_tag", this);
}
ItemRevision::~ItemRevision() = default;
const char* ItemRevision::className() const { return "ItemRevision"; }
int ItemRevision::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, "ItemRevision") == 0) || WorkspaceObject::areYouA(cls);
}
const char* ItemRevision::revId() const { return revisionId_.getValue(); }
tag_t ItemRevision::item() const { return item_.getValue(); }

extern "C" {

int ITEM_ask_rev_id(tag_t revision, char* id) {
    // A fault is reported before the pointer check, and in that case the buffer is left untouched.
    if (int rc = pi::fault_rc("ITEM_ask_rev_id", revision)) return rc;
    if (!id) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    // Emptied before the load, so a tag that is not a revision leaves an empty string rather than
    // old text.
    id[0] = '\0';
    ItemRevision* r = nullptr;
    if (int rc = load_as(revision, kRevision, ITEM_not_a_revision, &r)) return rc;
    copy_id(r->revId(), id);
    return 0;
}

int ITEM_ask_item_of_rev(tag_t revision, tag_t* item) {
    if (int rc = pi::fault_rc("ITEM_ask_item_of_rev", revision)) return rc;
    if (!item) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    *item = NULLTAG;
    ItemRevision* r = nullptr;
    if (int rc = load_as(revision, kRevision, ITEM_not_a_revision, &r)) return rc;
    *item = r->item();
    return 0;
}

int ITEM_ask_id(tag_t item, char* id) {
    if (int rc = pi::fault_rc("ITEM_ask_id", item)) return rc;
    if (!id) { ERROR_store(3, POM_invalid_argument); return POM_invalid_argument; }
    id[0] = '\0';
    Item* i = nullptr;
    if (int rc = load_as(item, kItem, ITEM_not_an_item, &i)) return rc;
    copy_id(i->id(), id);
    return 0;
}

}  // extern "C"
