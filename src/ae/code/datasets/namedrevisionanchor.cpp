#include "ae/namedrevisionanchor.h"

#include "frame/cached_query.h"
#include "frame/class_startup.h"
#include "platform/collections.h"
#include "platform/enquiry.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>

namespace {

const int kSearchNotMade = 9251;

// The cached search of NamedRevisionAnchor::find on object_name.
Enquiry* nameQuery = nullptr;
ae::DatabaseBound nameQueryBound;

}  // namespace

POMClass* NamedRevisionAnchor::pomClassDefinition = nullptr;

// The base constructor has already bound the inherited holders to its own definition; this call
// adds object_name.
NamedRevisionAnchor::NamedRevisionAnchor() { NamedRevisionAnchor::bindPomDefinition(); }

NamedRevisionAnchor::~NamedRevisionAnchor() = default;

POMObject* NamedRevisionAnchor::constructor() { return new NamedRevisionAnchor; }

int NamedRevisionAnchor::initializeClass() {
    return ae::startClass("NamedRevisionAnchor", NamedRevisionAnchor::constructor, &pomClassDefinition);
}

const char* NamedRevisionAnchor::className() const { return "NamedRevisionAnchor"; }

// Asked for "RevisionAnchor", the comparison here fails and the base class answers 1; a null name
// also goes to the base.
int NamedRevisionAnchor::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "NamedRevisionAnchor") == 0) return 1;
    return RevisionAnchor::areYouA(cls);
}

int NamedRevisionAnchor::areYouA(const int* classIdentifier) const { return RevisionAnchor::areYouA(classIdentifier); }

const char* NamedRevisionAnchor::name() const {
    String value;
    if (object_name.getValue(value) != status_t::OK) return nullptr;
    return value.smString();
}

const char* NamedRevisionAnchor::name(const char* newName) {
    if (object_name.assign(newName) != status_t::OK) return nullptr;
    return name();
}

status_t NamedRevisionAnchor::destroy() { return POMObject::destroy(); }

status_t NamedRevisionAnchor::bindPomDefinition() {
    const ae::HolderBinding bindings[] = {{&object_name, "object_name"}};
    return ae::bindHolders(this, pomClassDefinition, bindings, true);
}

// The anchor pointer must not be null, as it is written even on failure.
status_t NamedRevisionAnchor::createInstance(const char* name, NamedRevisionAnchor** anchor) {
    NamedRevisionAnchor* created = static_cast<NamedRevisionAnchor*>(constructor());
    *anchor = created;
    if (!created) {
        ERROR_store(3, 9304);
        return status_t::NOT_OK;
    }
    // As for any anchor, a half-made one leaves the cache with its maker.
    if (created->create() != status_t::OK || created->initialize(name) != status_t::OK) {
        delete created;
        *anchor = nullptr;
        return status_t::NOT_OK;
    }
    CXPOM::registerObject(created);
    return status_t::OK;
}

// The base sets the highest revision to -1, so the first append numbers its version 0. Id and rev
// stay null, since this anchor is found by name.
status_t NamedRevisionAnchor::initialize(const char* name) {
    if (RevisionAnchor::initialize(8, nullptr, nullptr) != status_t::OK) return status_t::NOT_OK;
    return object_name.assign(name);
}

int NamedRevisionAnchor::find(const char* name, int* count, tag_t** anchors) {
    int scratchCount = 0;
    tag_t* scratchTags = nullptr;
    if (!count) count = &scratchCount;
    if (!anchors) anchors = &scratchTags;
    *count = 0;
    *anchors = nullptr;
    if (!nameQueryBound.current()) ae::forgetCachedQuery(nameQuery);
    bool cached = nameQuery != nullptr;
    auto build = [name](Enquiry& query) {
        // The scratch anchor's holder names the searched attribute and class.
        NamedRevisionAnchor scratch;
        return query.create(scratch.object_name, name, POM_enquiry_equal);
    };
    if (ae::prepareCachedQuery(nameQuery, nameQueryBound, name, build) != status_t::OK)
        return cached ? ERROR_store_ask_last_ifail() : kSearchNotMade;
    int found = 0;
    tag_t* tags = nullptr;
    if (nameQuery->execute(&found, &tags) != status_t::OK) {
        SM_free(tags);
        return ERROR_store_ask_last_ifail();
    }
    if (found > 0) {
        *count = found;
        *anchors = tags;
    } else {
        SM_free(tags);
    }
    if (anchors == &scratchTags) SM_free(scratchTags);
    return 0;
}

// Null means a failed search, no match, or no match that could be loaded. With three matches of
// which one fails to load, the collection holds two.
Collection* NamedRevisionAnchor::find(const char* name) {
    int count = 0;
    tag_t* tags = nullptr;
    if (find(name, &count, &tags) != 0 || count == 0) return nullptr;
    TagList list(count, tags);
    SM_free(tags);
    list.loadInstances();
    Collection* found = nullptr;
    for (tag_t t : list.tags()) {
        POMObject* object = nullptr;
        if (Tag(t).object(&object) != status_t::OK) continue;
        if (!found) {
            found = new Collection(32);
            if (!found) return nullptr;
        }
        found->add(object);
    }
    return found;
}
