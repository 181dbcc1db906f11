// Adding, inserting and replacing named references. A new reference is
// first checked against the reference declarations of the dataset's type:
// the name must be declared, a "TEXT" declaration takes only a text file,
// and a file's original file name is made unique among the dataset's files.
// A part-of reference to a file of another site points to a private copy
// made here. A saved dataset whose references to workspace objects change
// goes on the pending list that the next in-place save works off.
#include "ae/dataset.h"

#include "ae/datasettype.h"
#include "ae/referencedesc.h"
#include "datasets/pending_references.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "frame/trace.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/user_exits.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Turns null into an empty string, so the result can go to a %s or a comparison without a further
// check.
const char* text(const char* s) { return s ? s : ""; }

const char* formatName(int format) {
    if (format == 4096) return "TEXT";
    if (format == 8192) return "BINARY";
    return "UNKNOWN";
}

// True when the pair (name, object) is held already; false with *failed set
// when a name cannot be read.
bool holdsPair(const POMStringList& names, const POMTagList& objects, const char* name, tag_t object, bool* failed) {
    *failed = false;
    // The lists are parallel, so one index serves both. Name and object must both match: the same
    // object under a second name does not count as held. The caller has to look at *failed after a
    // false, since false alone may also mean that the search broke off.
    int n = objects.length();
    for (int i = 0; i < n; ++i) {
        String held;
        if (names.at(i, held) != status_t::OK) {
            *failed = true;
            return false;
        }
        if (held == text(name) && objects.at(i) == object) return true;
    }
    return false;
}

// The target of a new reference of a saved dataset, loaded before the lists
// change so that a target that cannot be loaded fails the operation with
// nothing done. Null with the code stored.
POMObject* pendingTarget(tag_t target) {
    // Addresses any class of object, not only files, because notePending() has to tell workspace
    // objects from the rest.
    POMObject* object = nullptr;
    if (Tag(target).object(&object) != status_t::OK) return nullptr;
    return object;
}

// Puts the saved dataset on the pending list when the new reference targets
// a workspace object.
void notePending(tag_t dataset, POMObject* object, bool inserted) {
    const char* what = inserted ? "Inserted" : "Added";
    // The dynamic_cast decides by the real class of the loaded object. Only a workspace object
    // puts the dataset on the list; for anything else just a trace is written.
    if (dynamic_cast<WorkspaceObject*>(object)) {
        ae::notePendingReferenceDataset(dataset);
        AE_REFERENCE_TRACE("%s WSO namedref %u [%s] of class [%s]\n", what, object->tag(), text(object->name()),
                           object->className());
    } else {
        AE_REFERENCE_TRACE("%s non-WSO namedref %u [%s] of class [%s]\n", what, object->tag(), text(object->name()),
                           object->className());
    }
}

}  // namespace

// Checks in order that the type resolves, the target loads, the name is declared, the format fits
// and the file name is unique. The caller passes its own error code, 9090 for adding and 9160 for
// inserting, so that the stored error tells which operation failed. Despite being const it may
// rename and save the file being added, through validateOriginalFileName().
status_t Dataset::validateNewFile(tag_t object, const char* refName, int code) const {
    Dataset* self = const_cast<Dataset*>(this);
    String id(self->idName());
    DatasetType* type = datasetTypeObject();
    if (!type) {
        ERROR_store_initial_error(3, code, id.chars());
        return status_t::NOT_OK;
    }
    POMObject* target = nullptr;
    if (Tag(object).object(&target) != status_t::OK) {
        ERROR_store(3, code, id.chars());
        return status_t::NOT_OK;
    }
    if (!target) {
        ERROR_store(3, 515024);
        return status_t::NOT_OK;
    }
    // A target that is no file keeps a null file and type 0, and the format check below relies on
    // that null.
    IxarFile* file = target->areYouA("IxarFile") ? static_cast<IxarFile*>(target) : nullptr;
    int fileType = file ? file->fileType() : 0;

    // Looks for a declaration matching name and file type first, then by name alone. The second
    // search lets a known name with the wrong kind of file reach the format check: a file of type
    // 8192 under a name declared as 4096 then ends with 9155 instead of being reported as
    // undeclared.
    std::unique_ptr<ReferenceDesc> decl(type->findReference(refName, fileType));
    if (!decl) {
        // The failed first search is no error yet, so its code is forgotten before the second one.
        ERROR_store_forget_last_error(9083);
        decl.reset(type->findReference(refName));
    }
    if (!decl) {
        ERROR_store_initial_error(3, code, id.chars(), text(type->name()), text(refName));
        int count = 0;
        char** names = nullptr;
        if (type->listReferences(&count, &names) == status_t::OK) {
            if (count == 0) {
                ERROR_lprintf("***Failed to add a reference type '%s' to a dataset '%s' of type '%s' which has no "
                              "reference types defined\n",
                              text(refName), id.chars(), text(type->name()));
            } else {
                ERROR_lprintf("***Failed to add a reference type '%s' to a dataset '%s' of type '%s' which has %d "
                              "reference types defined\n",
                              text(refName), id.chars(), text(type->name()), count);
                // Adds one 9156 entry per declared name, so the user sees which names the type
                // would have accepted.
                for (int i = 0; i < count; ++i) ERROR_store_before_latest(1, 9156, names[i]);
            }
            // The names and the array holding them are separate allocations, and both belong to
            // this method once the listing has succeeded.
            for (int i = 0; i < count; ++i) SM_free(names[i]);
            SM_free(names);
        }
        return status_t::NOT_OK;
    }
    if (decl->format() == 4096) {
        if (!file) {
            ERROR_store_initial_error(3, 9154);
            return status_t::NOT_OK;
        }
        if (fileType != 4096) {
            ERROR_store_initial_error(3, 9155);
            char* templ = decl->referenceTemplate();
            char* fileName = file->fileName();
            ERROR_lprintf("***ref type %s (%s): file %s is of type %d (%s),  expected %s\n", text(refName), text(templ),
                          text(fileName), fileType, formatName(fileType), formatName(decl->format()));
            // These two strings are released with delete[], unlike the SM memory above; the two
            // kinds must not be mixed.
            delete[] templ;
            delete[] fileName;
            return status_t::NOT_OK;
        }
    }
    decl.reset();
    // The name check is skipped for targets that are no files, for a dataset without references,
    // where nothing can clash, and for files without an original name. It runs last because it may
    // change the file, which should not happen for a reference that is refused anyway.
    if (file && size() > 0 && file->originalFileName() && validateOriginalFileName(object) != status_t::OK) {
        ERROR_store(3, code, id.chars());
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t Dataset::validateOriginalFileName(tag_t fileTag) const {
    // Collects the original names of the files already held, asks the file for a name that differs
    // from them, and writes it back only if it changed.
    IxarFile* file = nullptr;
    if (Tag(fileTag).object(IxarFile::pomClassName(), &file) != status_t::OK || !file) return status_t::NOT_OK;
    std::string original = text(file->originalFileName());
    // The base name: the original name without its extension. The dot goes
    // only when there is an extension, so a name without one stays whole.
    std::string extension = OSFile(original.c_str()).extension();
    size_t keep = original.size();
    // One more character goes for the dot: "plan.txt" has 8 characters and the extension "txt" 3,
    // so 8 - 3 - 1 = 4 are kept, giving "plan". The size comparison keeps the unsigned subtraction
    // from wrapping round.
    if (!extension.empty()) keep = original.size() > extension.size() ? original.size() - extension.size() - 1 : 0;
    std::string base = original.substr(0, keep);

    Collection used(32);
    used.set_managed(1);
    int n = ref_list.length();
    for (int i = 0; i < n; ++i) {
        tag_t t = ref_list.at(i);
        ae::ProtectMark mark;
        // References may point to things other than files. The mark is cleared straight after the
        // test, so that its errors do not stay behind for those entries.
        int valid = Tag::isValid(t, IxarFile::pomClassName());
        mark.clear();
        if (valid != 0) continue;
        IxarFile* held = nullptr;
        // An entry that passed the test but cannot be loaded fails the whole check, since its name
        // could be the one that clashes.
        if (Tag(t).object(IxarFile::pomClassName(), &held) != status_t::OK || !held) return status_t::NOT_OK;
        if (!held->originalFileName()) continue;
        // Owned by the unique_ptr until the collection has accepted it, so a failed add() still
        // frees it.
        std::unique_ptr<OSFile> name(new OSFile(held->originalFileName()));
        if (!name || used.add(name.get()) != status_t::OK) return status_t::NOT_OK;
        name.release();  // the managed collection owns it now
    }
    String unique;
    if (file->makeOriginalFileNameUnique(base.c_str(), used, unique) != status_t::OK) return status_t::NOT_OK;
    // An unchanged name needs neither the lock nor the save.
    if (unique == original.c_str()) return status_t::OK;
    if (file->refresh(1, 0) != status_t::OK) return status_t::NOT_OK;
    status_t s = file->originalFileName(unique.chars());
    if (s.ok()) s = file->save();
    // The lock taken here goes whatever happened; a failed save's change
    // goes with it.
    status_t unlocked = file->refresh(0, 0);
    // When the refresh that should give up the lock fails, the lock is removed directly.
    if (!unlocked.ok() && file->isLocked()) file->unlock();
    // The first failure wins: an error from the rename or save hides one from the unlocking, but a
    // failed unlocking is still reported after a good save.
    return s.ok() ? unlocked : s;
}

status_t Dataset::replicaCopy(tag_t* object, int code) {
#if AE_EARLIER_BUILD
    (void)object;
    (void)code;
    // In this build the reference keeps pointing to the file it was given, whatever its site.
    return status_t::OK;
#else
    // Changes *object only at the very end, once the copy is filled, saved and unlocked. On any
    // earlier return the caller's tag still names the original target.
    POMObject* target = nullptr;
    if (Tag(*object).object(&target) != status_t::OK || !target) return status_t::NOT_OK;
    // Only files are copied. Other targets, and files of this site, are referenced as they are and
    // count as success.
    if (!target->areYouA("IxarFile")) return status_t::OK;
    IxarFile* replica = static_cast<IxarFile*>(target);
    bool local = true;
    if (POMObject::isLocal(*object, &local) != status_t::OK) {
        ERROR_note(__FILE__, __LINE__, "Error %d: failed to add named reference", ERROR_store_ask_last_ifail());
        return status_t::NOT_OK;
    }
    if (local) return status_t::OK;
    char* oldName = replica->fileName();
    char* newName = USER_rev_file_name(oldName);
    AE_TRACE("Making a copy of replica IxarFile [%s], new file name [%s]\n", text(oldName), text(newName));
    IxarFile* copy = nullptr;
    status_t s = IxarFile::createInstance(replica->fileType(), newName, &copy);
    // The two names come from different allocators, hence the two ways of freeing. Both are needed
    // up to createInstance() and are released before its result is checked, so the failure path
    // leaks neither.
    delete[] oldName;
    SM_free(newName);
    if (s != status_t::OK || !copy) {
        ERROR_note(__FILE__, __LINE__, "Error %d: failed to create a file", ERROR_store_ask_last_ifail());
        ERROR_store(3, code, text(idName()));
        return status_t::NOT_OK;
    }
    s = copy->copyIn(replica);
    // Each step runs only if the one before succeeded: the contents must be in before the save,
    // and the save done before the lock goes.
    if (s.ok()) s = copy->save();
    if (s.ok()) s = copy->unlock();
    if (!s.ok()) {
        ERROR_note(__FILE__, __LINE__, "Error %d: failed to create a copy of a replica file",
                   ERROR_store_ask_last_ifail());
        return status_t::NOT_OK;
    }
    AE_TRACE("Created/saved a copy of replica IxarFile\n");
    *object = copy->tag();
    return status_t::OK;
#endif
}

status_t Dataset::addReference(const char* refName, tag_t object, AE_reference_type_e type) {
    // Does all its checks and loading before it touches the lists, so a refusal up to that point
    // leaves them as they were. A dataset may not refer to itself.
    if (object == tag()) {
        ERROR_store(3, 9173);
        return status_t::NOT_OK;
    }
    const bool isNewDataset = isNew();
    bool failed = false;
    // Adding a pair that is already held is a success without a change, so repeating the call does
    // no harm.
    if (holdsPair(ref_names, ref_list, refName, object, &failed)) return status_t::OK;
    if (failed) return status_t::NOT_OK;
    if (validateNewFile(object, refName, 9090) != status_t::OK) return status_t::NOT_OK;
    // Comes after the validation, so no copy is made for a refused file. From here on object may
    // be the tag of the copy, and that tag is what gets loaded and stored below.
    if (type == AE_PART_OF && replicaCopy(&object, 9090) != status_t::OK) return status_t::NOT_OK;
    POMObject* target = nullptr;
    // For a new dataset the target is not loaded and stays null, which is also what keeps
    // notePending() from being called at the end.
    if (!isNewDataset && !(target = pendingTarget(object))) return status_t::NOT_OK;

    // The length before the append is the index of the new entry: with 3 references held it is 3,
    // and removing entry 3 restores the old state.
    int at = ref_list.length();
    if (ref_list.append(object) != status_t::OK) return status_t::NOT_OK;
    if (ref_names.append(refName) != status_t::OK) {
        ref_list.removeAt(at);
        return status_t::NOT_OK;
    }
    // When the third append fails, the other two entries are taken back. Leaving them would put
    // the lists out of step and pair later names with the wrong objects.
    if (ref_types.append(type) != status_t::OK) {
        ref_names.removeAt(at);
        ref_list.removeAt(at);
        return status_t::NOT_OK;
    }
    if (target) notePending(tag(), target, false);
    return status_t::OK;
}

status_t Dataset::insertReference(int index, const char* refName, tag_t object, AE_reference_type_e type) {
    if (index < 0) {
        ERROR_store_initial_error(3, 9160, text(idName()));
        return status_t::NOT_OK;
    }
    const bool isNewDataset = isNew();
    // Guards all that follows. The failure paths below have no undo of their own, unlike those in
    // addReference(), so a new early return must not call release().
    ae::MarkpointGuard mark;
    if (!mark.placed()) return status_t::NOT_OK;
    bool failed = false;
    if (holdsPair(ref_names, ref_list, refName, object, &failed)) {
        // Nothing was changed, so the mark is given up explicitly and the call succeeds.
        mark.rollBack();
        return status_t::OK;
    }
    if (failed) return status_t::NOT_OK;
    if (validateNewFile(object, refName, 9160) != status_t::OK) return status_t::NOT_OK;
    if (type == AE_PART_OF && replicaCopy(&object, 9160) != status_t::OK) return status_t::NOT_OK;
    POMObject* target = nullptr;
    if (!isNewDataset && !(target = pendingTarget(object))) return status_t::NOT_OK;
    if (ref_list.putAt(object, index) != status_t::OK) return status_t::NOT_OK;
    if (ref_names.putAt(refName, index) != status_t::OK || ref_types.putAt(type, index) != status_t::OK) {
        ERROR_store(3, 9160, text(idName()));
        return status_t::NOT_OK;
    }
    if (!mark.release()) return status_t::NOT_OK;
    // Waits until release() has succeeded, so a dataset whose insertion did not go through is not
    // put on the pending list.
    if (target) notePending(tag(), target, true);
    return status_t::OK;
}

status_t Dataset::replaceReference(AENamedReference* old, const char* refName, tag_t object,
                                   AE_reference_type_e type) {
    // A reference that is not among the dataset's own is refused with 9037 before anything is
    // removed; a null old gives an empty name in the message.
    int i = indexOf(old);
    if (i < 0) {
        ERROR_store_initial_error(3, 9037, old && old->referenceName ? old->referenceName : "");
        return status_t::NOT_OK;
    }
    ae::MarkpointGuard mark;
    if (!mark.placed()) return status_t::NOT_OK;
    // Removing first and inserting at the same index keeps the order of the others: with three
    // references and i = 1, the removal leaves two and the new one goes between them. The outer
    // mark spans both steps, because a failed insertion must not leave the old reference removed.
    if (removeReference(i) != status_t::OK || insertReference(i, refName, object, type) != status_t::OK) {
        ERROR_store(3, 9161, text(idName()));
        return status_t::NOT_OK;
    }
    if (!mark.release()) return status_t::NOT_OK;
    return status_t::OK;
}
