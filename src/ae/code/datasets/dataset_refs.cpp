// Named references of a dataset: the three parallel lists ref_list,
// ref_names and ref_types (entry i of each describes reference i), the
// snapshots handed to callers, lookups, removals, the locality walk and the
// file queries.
#include "ae/dataset.h"

#include "datasets/pending_references.h"
#include "frame/database_bound.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"

#include <cstdio>
#include <cstring>

namespace ae {

// The tags on it name objects of the open database: a reopen empties it.
TagList& pendingReferenceDatasets() {
    static TagList pending;
    static DatabaseBound bound;
    if (!bound.current()) pending.clear();
    return pending;
}

// Adds a tag once however many references are removed before the next save, so the single remove
// in saveMeInternal is enough.
void notePendingReferenceDataset(tag_t dataset) {
    TagList& pending = pendingReferenceDatasets();
    if (pending.index(dataset) < 0) pending.add(dataset);
}

}  // namespace ae

namespace {

// The name at i, read with whatever the read stores discarded.
bool nameAt(const POMStringList& names, int i, String& out) {
    ae::ProtectMark mark;
    return names.at(i, out) == status_t::OK;
}

// A removed reference's target: a workspace object puts the dataset on the
// pending list; either kind is traced.
void noteRemovedTarget(tag_t dataset, POMObject* object) {
    const char* name = object->name() ? object->name() : "";
    if (dynamic_cast<WorkspaceObject*>(object)) {
        ae::notePendingReferenceDataset(dataset);
        AE_REFERENCE_TRACE("Removed WSO namedref %u [%s] of class [%s]\n", object->tag(), name, object->className());
    } else {
        AE_REFERENCE_TRACE("Removed non-WSO namedref %u [%s] of class [%s]\n", object->tag(), name,
                           object->className());
    }
}

}  // namespace

// The caller owns the result. Null has two meanings: a bad index, with 9037 stored, or an entry
// whose name or type cannot be read or whose type is negative (hidden). copyFrom reads ref_types
// again to tell a hidden entry from an unreadable one.
AENamedReference* Dataset::reference(int index) const {
    if (index < 0 || index >= size()) {
        char text[32];
        std::snprintf(text, sizeof text, "index[%d]", index);
        ERROR_store_initial_error(3, 9037, text);
        return nullptr;
    }
    String name;
    if (!nameAt(ref_names, index, name)) return nullptr;
    int type = 0;
    if (ref_types.at(index, &type) != status_t::OK || type < 0) return nullptr;
    AENamedReference* ref = new AENamedReference;
    if (!ref) return nullptr;
    // The snapshot needs its own copy, since the local String ends with this call.
    ref->referenceName = SM_string_copy_persistent(name.chars());
    ref->referenceType = type;
    ref->referencedObject = ref_list.at(index);
    return ref;
}

AENamedReference* Dataset::reference(const char* refName) const {
    int i = ref_names.index(refName);
    if (i < 0) {
        ERROR_store_initial_error(3, 9037, refName);
        return nullptr;
    }
    return reference(i);
}

AENamedReference* Dataset::namedReference(int index) const { return reference(index); }

// A missing name reaches reference(int) as a negative index, so the stored text reads like
// "index[-1]" and not the name.
AENamedReference* Dataset::namedReference(const char* refName) { return reference(ref_names.index(refName)); }

// An entry matches on target and name together; the type is not compared, and the first match
// wins. A null name in the snapshot counts as empty.
int Dataset::indexOf(AENamedReference* ref) const {
    if (!ref) return -1;
    int n = ref_names.length();
    for (int i = 0; i < n; ++i) {
        if (ref_list.at(i) != ref->referencedObject) continue;
        String name;
        if (!nameAt(ref_names, i, name)) continue;
        if (name == (ref->referenceName ? ref->referenceName : "")) return i;
    }
    return -1;
}

status_t Dataset::removeReference(int index) {
    tag_t target = ref_list.at(index);
    String name;
    int type = 0;
    bool haveName = ref_names.at(index, name) == status_t::OK;
    bool haveType = ref_types.at(index, &type) == status_t::OK;
    if (ref_list.removeAt(index) != status_t::OK) return status_t::NOT_OK;
    // The three lists stay of one length: a later removal that fails puts
    // back what was removed before it.
    if (!haveName || ref_names.removeAt(index) != status_t::OK) {
        ref_list.putAt(target, index);
        return status_t::NOT_OK;
    }
    if (!haveType || ref_types.removeAt(index) != status_t::OK) {
        ref_names.putAt(name.chars(), index);
        ref_list.putAt(target, index);
        return status_t::NOT_OK;
    }
    if (target == NULLTAG) return status_t::OK;
#if AE_EARLIER_BUILD
    POMObject* object = nullptr;
    if (Tag(target).object(&object) != status_t::OK || !object) return status_t::NOT_OK;
    noteRemovedTarget(tag(), object);
#else
    ae::ProtectMark mark;
    POMObject* object = nullptr;
    if (Tag(target).object(&object) == status_t::OK && object) noteRemovedTarget(tag(), object);
    mark.clear();
#endif
    return status_t::OK;
}

status_t Dataset::removeReference(const char* refName) {
    int i = ref_names.index(refName);
    if (i < 0) {
#if AE_EARLIER_BUILD
        ERROR_store(3, 7006);
        return status_t::NOT_OK;
#else
        // A name that is not there counts as already removed.
        return status_t::OK;
#endif
    }
    return removeReference(i);
}

status_t Dataset::removeReference(AENamedReference* ref) {
    // The position is looked up afresh, so a snapshot taken before other removals still finds its
    // entry. The snapshot itself stays with the caller.
    int i = indexOf(ref);
    if (i < 0) {
        ERROR_store_initial_error(3, 9037, ref && ref->referenceName ? ref->referenceName : "");
        return status_t::NOT_OK;
    }
    return removeReference(i);
}

// Stops at the first target that does not load. Error 515177 is an answer, not a failure: the
// store is cleared and the result is false with OK. Other failures return NOT_OK with the flag
// still true, so check the status first.
status_t Dataset::localReferences(bool* allLocal) {
    *allLocal = true;
    int n = size();
    for (int i = 0; i < n; ++i) {
        AENamedReference* ref = reference(i);
        if (!ref) continue;
        // With the tag copied out, the snapshot can go before the load, and the early returns have
        // nothing to free.
        tag_t target = ref->referencedObject;
        delete ref;
        POMObject* object = nullptr;
        if (Tag(target).object(&object) != status_t::OK || !object) {
            if (ERROR_store_ask_had_error(515177)) {
                ERROR_store_clear();
                *allLocal = false;
                return status_t::OK;
            }
            return status_t::NOT_OK;
        }
    }
    return status_t::OK;
}

namespace {

enum class FileQuery { Files, FileNames, OriginalFileNames };

// A new 133-byte text (132 characters and the terminator) of `text`, cut to fit.
char* fileText(const char* text) {
    char* out = new char[133];
    // Null becomes an empty text; a name of 200 characters keeps its first 132.
    std::snprintf(out, 133, "%s", text ? text : "");
    return out;
}

}  // namespace

// Targets that do not pass as the file class are skipped without error. A file that fails to load
// ends the walk, and whatever was added before it stays in the collection.
static status_t collectFiles(Dataset* dataset, Collection& out, FileQuery what) {
    int n = dataset->size();
    for (int i = 0; i < n; ++i) {
        AENamedReference* ref = dataset->namedReference(i);
        if (!ref) continue;
        tag_t target = ref->referencedObject;
        if (Tag::isValid(target, IxarFile::pomClassName()) == 0) {
            IxarFile* file = nullptr;
            if (Tag(target).object(IxarFile::pomClassName(), &file) != status_t::OK || !file) {
                delete ref;
                return status_t::NOT_OK;
            }
            if (what == FileQuery::Files) {
                out.add(file);
            } else if (what == FileQuery::FileNames) {
                // This buffer is freed here after copying, while the one from originalFileName()
                // is left alone.
                char* name = file->fileName();
                out.add(static_cast<void*>(fileText(name)));
                delete[] name;
            } else {
                out.add(static_cast<void*>(fileText(file->originalFileName())));
            }
        }
        delete ref;
    }
    return status_t::OK;
}

status_t Dataset::getFiles(Collection& files) { return collectFiles(this, files, FileQuery::Files); }
status_t Dataset::getFileNames(Collection& names) { return collectFiles(this, names, FileQuery::FileNames); }
status_t Dataset::getOriginalFileNames(Collection& names) {
    return collectFiles(this, names, FileQuery::OriginalFileNames);
}

status_t Dataset::associate(const char* refName, tag_t object, AE_reference_type_e type) {
    return addReference(refName, object, type);
}

// The part-of type matters later: unload() takes such targets out of the cache along with the
// dataset.
status_t Dataset::makePartOf(const char* refName, tag_t object) { return addReference(refName, object, AE_PART_OF); }
