// Taking the work files back when a tool that GS_open started has ended: the
// read-only check, the re-import of changed files into new versions, the
// files the tool made turned into named references of the opened dataset or
// into new datasets (of the tool's other types, else "misc" of the type
// "MISC"), the new datasets put into the caller's folders, the check-in of
// the open's reservation, the removal of the work directory, the busy count,
// the trim of the chain and the open-handler action of the platform.
//
// The import runs under one markpoint: a failure anywhere in it leaves the
// database as it was and the work directory with the tool's files in place,
// so nothing of an edit is lost and nothing is half taken back. A file that
// no declaration takes is no failure: it stays in the work directory, which
// stays with it, while everything else is taken back.
//
// Only the work directory the open made is looked into, through one
// descriptor held from the start; a directory the open reused, or one that
// is no longer the directory made, is never taken back from or emptied.
#include "ae/generic_shell.h"

#include "ae/dataset.h"
#include "ae/datasettype.h"
#include "ae/hookup_dirs.h"
#include "ae/referencedesc.h"
#include "ae/revisionanchor.h"
#include "ae/tool.h"
#include "frame/markpoint_guard.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "generic_shell_internal.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ixar_file.h"
#include "platform/journal.h"
#include "platform/memory.h"
#include "platform/open_handlers.h"
#include "platform/persistence.h"
#include "platform/reservation.h"
#include "platform/tag.h"
#include "platform/user_exits.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ae {
namespace gs {
bool GS_exported_remove_flag = true;
unsigned char GS_handler_status[PM_PROCESS_RECORD_SIZE];
}  // namespace gs
}  // namespace ae

namespace {

using ae::gs::GS_exported_remove_flag;
using ae::gs::GS_handler_status;

// The opened dataset's tag and, once the import locked it, its tag again.
struct LockedPair {
    tag_t dataset = NULLTAG;
    tag_t locked = NULLTAG;
};

// The arguments of one exit handler, taken out of its list.
struct HandlerArgs {
    tag_t dataset = NULLTAG;
    tag_t tool = NULLTAG;
    std::string workDir;
    Collection* records = nullptr;
    std::string text;
    unsigned char context[GS_CONTEXT_SIZE] = {0};
    KeyedCollection* folderMap = nullptr;
    std::string originalDir;
    int mode = GS_ACCESS_NORMAL;
    unsigned char status[PM_PROCESS_RECORD_SIZE] = {0};
};

// Reads entry `index` by value: a fixed-size entry must have exactly `size`
// bytes (else it is left zero); a text entry is read up to its terminator.
// The entries are copied, not taken: the process manager deletes the list
// after the handler, and a copy that needs no allocation cannot fail, so the
// handler always learns which dataset's busy count and reservation it owes.
bool viewEntry(PM_args* list, int index, void* out, size_t size, std::string* text = nullptr) {
    int n = 0;
    const void* data = PM_view_args(index, list, &n);
    if (index >= PM_ask_arg_count(list)) return false;
    if (data && n > 0) {
        if (text) {
            const char* t = static_cast<const char*>(data);
            text->assign(t, strnlen(t, static_cast<size_t>(n)));
        } else if (out && static_cast<size_t>(n) == size) {
            std::memcpy(out, data, size);
        }
    }
    return true;
}

bool readArgs(PM_args* list, HandlerArgs* a) {
    return viewEntry(list, 0, &a->dataset, sizeof a->dataset) && viewEntry(list, 1, &a->tool, sizeof a->tool) &&
           viewEntry(list, 2, nullptr, 0, &a->workDir) && viewEntry(list, 3, &a->records, sizeof a->records) &&
           viewEntry(list, 4, nullptr, 0, &a->text) && viewEntry(list, 5, a->context, sizeof a->context) &&
           viewEntry(list, 6, &a->folderMap, sizeof a->folderMap) &&
           viewEntry(list, 7, nullptr, 0, &a->originalDir) && viewEntry(list, 8, &a->mode, sizeof a->mode) &&
           viewEntry(list, 9, a->status, sizeof a->status);
}

int stampOf(const OSFile* file) {
    OSFileStat st;
    if (file->stat(&st) != status_t::OK) return 0;
    return st.stamp;
}

// The listed file of the name, or null.
OSFile* listed(SortedCollection* listing, const char* name) {
    for (int i = 0; listing && i < listing->count(); ++i) {
        EIMObject* f = listing->at(i);
        if (f && f->name() && std::strcmp(f->name(), name) == 0) return static_cast<OSFile*>(f);
    }
    return nullptr;
}

}  // namespace

// ---- the steps of the take-back ----

namespace ae {
namespace gs {

status_t GS_replace_reference(Tool* tool, const char* refName, tag_t fileTag, const char* format, IxarFile* newFile,
                              const char* siteClassification, Dataset* target) {
    tag_t newTag = newFile->tag();
    bool replaced = false;
    if (fileTag != NULLTAG) {
        for (int i = 0; i < target->size(); ++i) {
            // A reference that cannot be read may be the one to replace: the
            // take-back fails rather than keep the old file beside the new.
            std::unique_ptr<AENamedReference> ref(target->namedReference(i));
            if (!ref) return ae::withCode(status_t::NOT_OK);
            if (ref->referencedObject != fileTag) continue;
            if (target->replaceReference(ref.get(), refName, newTag, AE_PART_OF) != status_t::OK)
                return ae::withCode(status_t::NOT_OK);
            replaced = true;
            break;
        }
    }
    // A file whose old reference is gone (or that had none) is added, so the
    // edit is kept.
    if (!replaced && target->associate(refName, newTag, AE_PART_OF) != status_t::OK)
        return ae::withCode(status_t::NOT_OK);
    if (siteClassification) target->siteClassification().assign(siteClassification);
    target->toolUsed().assign(tool->tag());
    const char* current = target->format().getValue();
    if (format && (!current || std::strcmp(current, format) != 0)) target->format().assign(format);
    return status_t::OK;
}

namespace {

// Gives back the lock a saved dataset still holds, reading it again as
// saved. A versioning save has already given back, and read again, the
// older version it was called on: that one is not read a third time (version
// 0 always is: its refresh also gives back the chain's anchor).
void releaseSaved(Dataset* dataset) {
    bool modified = true;
    if (dataset->realRevision() != 0 && !dataset->isLocked() && dataset->isModified(modified) == status_t::OK &&
        !modified)
        return;
    dataset->refresh(0, 0);
}

}  // namespace

status_t GS_save_new_dataset(Dataset* dataset, Collection* newDatasets) {
    if (dataset->save() != status_t::OK) return ae::withCode(status_t::NOT_OK);
    newDatasets->add(dataset);
    return status_t::OK;
}

status_t GS_create_dataset(tag_t type, const char* name, Dataset** out) {
    return ae::withCode(Dataset::createInstance(type, name, "", out));
}

namespace {

// Whether a declaration takes a file of the file type: a "TEXT" declaration
// takes only a text file (as adding the reference checks).
bool takes(const ReferenceDesc* declaration, int fileType) {
    return declaration->format() != OSFILE_TEXT || fileType == OSFILE_TEXT;
}

}  // namespace

status_t GS_select_files_for_ref(ReferenceDesc* declaration, OSDir* workDir, SortedCollection* listing,
                                 DatasetType* type, std::unique_ptr<SortedCollection>* selected) {
    std::unique_ptr<char[]> templ(declaration->referenceTemplate());
    selected->reset(workDir->list(templ.get(), 1));
    SortedCollection* s = selected->get();
    // An empty match is an empty listing; no listing is a failure to read
    // the directory, which must not leave the tool's files unclaimed.
    if (!s) return ae::withCode(status_t::NOT_OK);
    s->set_managed(1);
    // Only files the tool made and no earlier step claimed.
    for (int i = s->count() - 1; i >= 0; --i) {
        EIMObject* f = s->at(i);
        if (!f || !f->name() || !listed(listing, f->name())) s->remove(f);
    }
    if (s->isEmpty()) return status_t::OK;

    std::unique_ptr<OrderedCollection> declarations(type->referenceTypes());
    if (!declarations) {
        ERROR_store(3, 9100);
        return status_t::NOT_OK;
    }
    declarations->set_managed(1);
    if (declarations->isEmpty()) ERROR_store_initial_error(3, 9168, type->name());
    for (int i = s->count() - 1; i >= 0; --i) {
        OSFile* f = static_cast<OSFile*>(s->at(i));
        int fileType = f->fileType();
        ReferenceDesc* owner = nullptr;
        for (int j = 0; j < declarations->count(); ++j) {
            ReferenceDesc* d = static_cast<ReferenceDesc*>(declarations->at(j));
            std::unique_ptr<char[]> t(d ? d->referenceTemplate() : nullptr);
            if (!t || std::strcmp(t.get(), templ.get()) != 0) continue;
            if (!owner) owner = d;
            if (d->format() == fileType) {
                owner = d;
                break;
            }
        }
        // A file its owner would refuse (a binary file for a "TEXT"
        // declaration) stays for the other types, the "misc" dataset, or the
        // work directory; a file that cannot be read is taken, and its
        // import fails the take-back.
        if (!owner || !owner->name() || !declaration->name() ||
            std::strcmp(owner->name(), declaration->name()) != 0 || (fileType >= 0 && !takes(owner, fileType)))
            s->remove(f);
    }
    return status_t::OK;
}

// A work file the import took in: the record it was re-imported for (null
// for a new file), its name, its reference and the new file object; whether
// it went into the opened dataset; its stamp as read before it was copied;
// for a new file, the record the import added for it.
struct Taken {
    GS_file_data* record;
    std::string name;
    std::string refName;
    tag_t fileTag;
    bool intoOpened;
    int stamp;
    GS_file_data* added;
};

// What one take-back works with: the tool, the opened dataset and its
// records, the work directory and its listing (the files no step claimed
// yet), the datasets saved, the locked pair and the opened dataset once
// locked.
struct TakeBack {
    Tool* tool;
    Dataset* dataset;
    Collection* records;
    OSDir* workDir;
    SortedCollection* listing;
    Collection* newDatasets;
    LockedPair* pair;
    Dataset* locked = nullptr;
    std::vector<Taken>* taken = nullptr;  // when set, what was taken in is noted here

    std::string datasetName() const { return dataset->name() ? dataset->name() : ""; }
    const char* format() const { return dataset->format().getValue(); }
    const char* site() const { return dataset->siteClassification().getValue(); }

    // Notes a file taken in. A new file's record is added to the records at
    // once, within the import, so that a failure to make or add it fails the
    // import: after the commit the records are only set, never grown.
    // A new file taken into the opened dataset gets a record of its own; one
    // that went into another dataset gets a record that is never re-imported,
    // so it does not become a new dataset twice.
    status_t note(GS_file_data* record, const char* name, const char* refName, IxarFile* newFile, bool intoOpened,
                  int stamp) {
        if (!taken) return status_t::OK;
        // 0 and 1 mean "not placed" and "never compared" to the records.
        if (stamp == 0 || stamp == 1) stamp = -1;
        std::string n = name ? name : "", r = refName ? refName : "";
        GS_file_data* added = nullptr;
        if (!record) {
            added = intoOpened ? new GS_file_data(n.c_str(), r.c_str(), "", newFile->tag(), stamp)
                               : new GS_file_data(n.c_str(), r.c_str(), "", NULLTAG, 0);
            if (!added) return ae::withCode(status_t::NOT_OK);
            // A record without its name would never match its work file.
            if (!added->name() || n != added->name() || records->add(added) != status_t::OK) {
                delete added;
                return ae::withCode(status_t::NOT_OK);
            }
        }
        taken->push_back({record, n, r, newFile->tag(), intoOpened, stamp, added});
        return status_t::OK;
    }
    // The stamp of a work file about to be taken in, read before its copy so
    // that a later change is never mistaken for the copied content. Only the
    // take-back that notes what it took needs it: a stamp that cannot be read
    // fails the import, which is rolled back, rather than leaving a record
    // that would take the same content back again at the next save.
    bool stampBeforeCopy(const OSFile* file, int* stamp) {
        *stamp = 0;
        if (!taken) return true;
        *stamp = stampOf(file);
        if (*stamp != 0) return true;
        ae::failureCode();
        return false;
    }

    status_t lockOpened() {
        if (dataset->lock(0) != status_t::OK) return ae::withCode(status_t::NOT_OK);
        locked = dataset;
        pair->locked = dataset->tag();
        return status_t::OK;
    }
};

// Changed work files back into their references. The first failed
// re-import is the result; a failed lock or replacement ends at once.
status_t GS_import_modified_files(TakeBack& tb) {
    status_t result = status_t::OK;
    std::string name = tb.datasetName();
    for (int i = 0; tb.records && i < tb.records->count(); ++i) {
        GS_file_data* r = static_cast<GS_file_data*>(tb.records->at(i));
        if (!r || !isPlainFileName(r->name())) continue;
        // Only a regular file of the work directory is read.
        OSFile* file = listed(tb.listing, r->name());
        if (!file) continue;
        int old = r->mtime();
        int stamp = old != 0 ? stampOf(file) : 0;
        if (old != 0 && stamp != old) {
            if (tb.taken && stamp == 0) return ae::withCode(status_t::NOT_OK);
            std::unique_ptr<char[]> ref(r->refName());
            IxarFile* newFile = nullptr;
            if (GS_import_files(file, &newFile, name.c_str(), ref.get()) != status_t::OK) {
                if (result == status_t::OK) result = status_t::NOT_OK;
            } else {
                if (!tb.locked && tb.lockOpened() != status_t::OK) return status_t::NOT_OK;
                if (GS_replace_reference(tb.tool, ref.get(), r->fileTag(), tb.format(), newFile, tb.site(),
                                         tb.locked) != status_t::OK)
                    return status_t::NOT_OK;
                if (tb.note(r, r->name(), ref.get(), newFile, true, stamp) != status_t::OK) return status_t::NOT_OK;
            }
        }
        tb.listing->remove(file);
    }
    return result;
}

status_t GS_import_files_of_type(TakeBack& tb, Dataset* target, DatasetType* type, bool own) {
    std::unique_ptr<OrderedCollection> declarations(type->referenceTypes());
    if (!declarations) return ae::withCode(status_t::NOT_OK);
    declarations->set_managed(1);
    std::string name = tb.datasetName();
    for (int i = 0; i < declarations->count() && !tb.listing->isEmpty(); ++i) {
        ReferenceDesc* d = static_cast<ReferenceDesc*>(declarations->at(i));
        if (!d || !d->name()) continue;
        std::unique_ptr<SortedCollection> selected;
        if (GS_select_files_for_ref(d, tb.workDir, tb.listing, type, &selected) != status_t::OK)
            return status_t::NOT_OK;
        if (!selected || selected->isEmpty()) continue;
        if (!target && own) {
            if (!tb.locked && tb.lockOpened() != status_t::OK) return status_t::NOT_OK;
            target = tb.locked;
        } else if (!target && GS_create_dataset(type->tag(), name.c_str(), &target) != status_t::OK) {
            return status_t::NOT_OK;
        }
        for (int j = 0; j < selected->count(); ++j) {
            OSFile* f = static_cast<OSFile*>(selected->at(j));
            IxarFile* newFile = nullptr;
            const char* targetName = target->name() ? target->name() : "";
            int stamp = 0;
            if (!tb.stampBeforeCopy(f, &stamp)) return status_t::NOT_OK;
            if (GS_import_files(f, &newFile, targetName, d->name()) != status_t::OK) return status_t::NOT_OK;
            if (GS_replace_reference(tb.tool, d->name(), NULLTAG, tb.format(), newFile, tb.site(), target) !=
                status_t::OK)
                return status_t::NOT_OK;
            if (tb.note(nullptr, f->name(), d->name(), newFile, target == tb.locked, stamp) != status_t::OK)
                return status_t::NOT_OK;
            if (OSFile* l = listed(tb.listing, f->name())) tb.listing->remove(l);
        }
    }
    if (target) {
        if (GS_save_new_dataset(target, tb.newDatasets) != status_t::OK) return status_t::NOT_OK;
        releaseSaved(target);
    }
    return status_t::OK;
}

// What no declaration claimed goes into a new dataset "misc" of the type
// "MISC", as "MISC_TEXT" or "MISC_BINARY" by its file type. A site without
// that type, or whose type does not take a file of its kind, leaves the file
// in the listing (and so in the work directory): that is no failure of the
// import, which takes in what it can.
status_t GS_import_misc_files(TakeBack& tb) {
    if (tb.listing->isEmpty()) return status_t::OK;
    tag_t miscType = NULLTAG;
    if (DatasetType::find("MISC", &miscType) != status_t::OK) return ae::withCode(status_t::NOT_OK);
    if (miscType == NULLTAG) return status_t::OK;
    DatasetType* type = nullptr;
    if (Tag(miscType).object("DatasetType", &type) != status_t::OK || !type) return ae::withCode(status_t::NOT_OK);
    std::unique_ptr<OrderedCollection> declarations(type->referenceTypes());
    if (!declarations) return ae::withCode(status_t::NOT_OK);
    declarations->set_managed(1);
    // The files the type takes, with their reference.
    std::vector<std::pair<OSFile*, const char*>> files;
    for (int i = 0; i < tb.listing->count(); ++i) {
        OSFile* f = static_cast<OSFile*>(tb.listing->at(i));
        int fileType = f->fileType();
        if (fileType < 0) return ae::withCode(status_t::NOT_OK);
        const char* ref = fileType == OSFILE_TEXT ? "MISC_TEXT" : "MISC_BINARY";
        ReferenceDesc* d = nullptr;
        GS_find_reference_desc(declarations.get(), ref, &d);
        if (d && takes(d, fileType)) files.emplace_back(f, ref);
    }
    if (files.empty()) return status_t::OK;
    Dataset* misc = nullptr;
    if (GS_create_dataset(miscType, "misc", &misc) != status_t::OK) return status_t::NOT_OK;
    for (const auto& fr : files) {
        OSFile* f = fr.first;
        IxarFile* newFile = nullptr;
        int stamp = 0;
        if (!tb.stampBeforeCopy(f, &stamp)) return status_t::NOT_OK;
        if (GS_import_files(f, &newFile, "misc", fr.second) != status_t::OK) return status_t::NOT_OK;
        if (GS_replace_reference(tb.tool, fr.second, NULLTAG, tb.format(), newFile, tb.site(), misc) != status_t::OK)
            return status_t::NOT_OK;
        if (tb.note(nullptr, f->name(), fr.second, newFile, false, stamp) != status_t::OK) return status_t::NOT_OK;
        tb.listing->remove(f);
    }
    if (GS_save_new_dataset(misc, tb.newDatasets) != status_t::OK) return status_t::NOT_OK;
    releaseSaved(misc);
    return status_t::OK;
}

status_t GS_import_new_files(TakeBack& tb) {
    if (tb.listing->isEmpty()) {
        if (tb.locked) {
            if (GS_save_new_dataset(tb.locked, tb.newDatasets) != status_t::OK) return status_t::NOT_OK;
            releaseSaved(tb.locked);
        }
        return status_t::OK;
    }
    DatasetType* own = tb.dataset->datasetTypeObject();
    if (!own) return status_t::NOT_OK;
    if (GS_import_files_of_type(tb, tb.locked, own, true) != status_t::OK) return status_t::NOT_OK;
    std::unique_ptr<Collection> types(tb.tool->datasetTypes());
    if (!types) return ae::withCode(status_t::NOT_OK);
    for (int i = 0; i < types->count() && !tb.listing->isEmpty(); ++i) {
        DatasetType* t = static_cast<DatasetType*>(types->at(i));
        if (t && GS_import_files_of_type(tb, nullptr, t, false) != status_t::OK) return status_t::NOT_OK;
    }
    // A file that cannot be kept in a "misc" dataset for a failure of the
    // platform fails the take-back, so the work directory and the file stay
    // instead of being removed.
    return GS_import_misc_files(tb);
}

status_t GS_insert_into_folder(Collection* newDatasets, tag_t lockedTag, Folder* folder) {
    if (newDatasets->isEmpty()) return status_t::OK;
    for (int i = 0; i < newDatasets->count(); ++i) {
        EIMObject* d = newDatasets->at(i);
        tag_t t = d ? d->objectTag() : NULLTAG;
        if (t != NULLTAG && t != lockedTag) folder->insert(t, 0, FL_END_POSITION);
    }
    EIMObject* last = newDatasets->at(newDatasets->count() - 1);
    if (last && last->objectTag() != lockedTag) {
        if (folder->save() != status_t::OK) return status_t::NOT_OK;
        if (folder->unlock() != status_t::OK) return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t GS_put_in_folders(const unsigned char* context, Collection* newDatasets, tag_t datasetTag, tag_t lockedTag,
                           KeyedCollection* map) {
    tag_t contextFolder = NULLTAG;
    std::memcpy(&contextFolder, context + GS_CONTEXT_FOLDER_OFFSET, sizeof contextFolder);
    if (contextFolder != NULLTAG) {
        Folder* folder = nullptr;
        if (Tag(contextFolder).object(Folder::pomClassName(), &folder) != status_t::OK || !folder)
            return status_t::NOT_OK;
        return GS_insert_into_folder(newDatasets, lockedTag, folder);
    }
    if (!map) return status_t::OK;
    char* key = POM_tag_to_string(datasetTag);
    CollectibleChars probe(key ? key : "0", key ? key : "0");
    SM_free(key);
    Collection* entry = static_cast<Collection*>(map->at(&probe));
    if (!entry) return status_t::OK;
    status_t result = status_t::OK;
    for (int i = 0; i < entry->count(); ++i) {
        CollectibleTag* t = static_cast<CollectibleTag*>(entry->at(i));
        Folder* folder = nullptr;
        if (t && Tag(t->tag()).object(Folder::pomClassName(), &folder) == status_t::OK && folder)
            result = GS_insert_into_folder(newDatasets, lockedTag, folder);
    }
    return result;
}

// True when the work directory no longer holds exactly the placed files with
// their stamps. Records without a work file are not compared.
bool GS_files_modified(Collection* records, OSDir* workDir) {
    SortedCollection placed(SortedCollection::sortByName, 32);
    for (int i = 0; records && i < records->count(); ++i) {
        GS_file_data* r = static_cast<GS_file_data*>(records->at(i));
        if (r && r->hasWorkFile()) placed.add(r);
    }
    std::unique_ptr<SortedCollection> listing(workDir->list(nullptr, 1));
    if (!listing) return true;
    listing->set_managed(1);
    if (listing->count() != placed.count()) return true;
    for (int i = 0; i < placed.count(); ++i) {
        GS_file_data* r = static_cast<GS_file_data*>(placed.at(i));
        OSFile* f = static_cast<OSFile*>(listing->at(i));
        if (!r->name() || !f->name() || std::strcmp(r->name(), f->name()) != 0) return true;
        if (stampOf(f) != r->mtime()) return true;
    }
    return false;
}

// Runs the import of a take-back under one markpoint: all of it, or (after
// a failure or a throw) nothing, with the cause stored. Files no declaration
// claims stay in the listing; they do not fail the import.
bool importUnderMarkpoint(TakeBack& tb) {
    try {
        ae::MarkpointGuard markpoint;
        return markpoint.placed() && tb.listing && GS_import_modified_files(tb) == status_t::OK &&
               GS_import_new_files(tb) == status_t::OK && markpoint.release();
    } catch (...) {
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        return false;
    }
}

// Stores 9176 with the dataset's name and the file's for each file left
// unclaimed in the listing; false when there is none.
bool reportUnclaimed(const TakeBack& tb) {
    std::string name = tb.datasetName();
    for (int i = 0; i < tb.listing->count(); ++i) {
        EIMObject* f = tb.listing->at(i);
        ERROR_store(3, GS_E_UNCLAIMED_FILES, name.c_str(), f && f->name() ? f->name() : "");
    }
    return !tb.listing->isEmpty();
}

}  // namespace gs
}  // namespace ae

namespace {

using ae::gs::TakeBack;

// Deletes the files of the work directory that were taken back, keeping
// the ones left in `kept` (through the directory's descriptor).
void deleteTakenFiles(OSDir* workDir, SortedCollection* kept) {
    std::unique_ptr<SortedCollection> files(workDir->list(nullptr, 1));
    if (!files) return;
    files->set_managed(1);
    for (int i = 0; i < files->count(); ++i) {
        OSFile* f = static_cast<OSFile*>(files->at(i));
        if (f && f->name() && !listed(kept, f->name())) f->deleteFile();
    }
}

// What every end of the handler owes, also when the platform throws: the
// check-in of the open's reservation, the busy count lowered once, and the
// way back to the caller's directory once the handler entered the work
// directory. Each is done once, in this order.
struct Finish {
    const HandlerArgs& args;
    Dataset* dataset = nullptr;
    bool busyMark = false;
    bool checkInPending = false;
    OSDir* originalDir = nullptr;  // set while the work directory is the current one

    explicit Finish(const HandlerArgs& a) : args(a), checkInPending(a.mode == GS_ACCESS_RESERVED_HERE) {}
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;

    // False when the change back failed (the process stays where it is).
    bool goBack() {
        bool back = !originalDir || ae::gs::GS_change_dir(originalDir) == status_t::OK;
        originalDir = nullptr;
        return back;
    }
    // The check-in's result; a failure other than here is only dropped.
    int checkIn() {
        if (!checkInPending) return 0;
        checkInPending = false;
        return RES_checkin(args.dataset);
    }
    void lowerBusy() {
        if (busyMark && dataset) dataset->decrementBusy();
        busyMark = false;
    }
    // For a dataset the handler cannot load: the count the open raised is
    // on the object still in the cache, lowered there unless the CAD shell
    // keeps it (an object no longer cached took its count with it). The
    // load's failure stays the last stored code.
    void lowerBusyOfCached() {
        try {
            ae::ProtectMark discarded;
            POMObject* cached = nullptr;
            if (Tag(args.dataset).objectJustLoaded(&cached) != status_t::OK) return;
            Dataset* d = dynamic_cast<Dataset*>(cached);
            if (!d) return;
            Tool* tool = nullptr;
            if (ae::gs::GS_load_tool(args.tool, &tool) == status_t::OK && tool->symbolName() &&
                std::strcmp(tool->symbolName(), ae::gs::kCadShell) == 0)
                return;
            d->decrementBusy();
        } catch (...) {
        }
    }
    ~Finish() {
        try {
            goBack();
            if (checkInPending) {
                // The failure being reported stays the last stored code.
                ae::ProtectMark mark;
                checkIn();
            }
            lowerBusy();
        } catch (...) {
        }
    }
};

// Runs a step after the import, whose failure (also a thrown one) does not
// undo the import: false with the code stored.
template <class Step>
bool afterImport(Step step) {
    try {
        return step();
    } catch (...) {
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        return false;
    }
}

int handlerBody(HandlerArgs& a, OSDir* workDir, Collection* newDatasets) {
    // Declared first, so it outlives the finish that may go back to it.
    std::unique_ptr<OSDir> originalDir;
    Finish finish(a);
    Dataset* dataset = nullptr;
    status_t loaded = status_t::NOT_OK;
    try {
        loaded = ae::gs::GS_load_dataset(a.dataset, &dataset);
    } catch (...) {
        finish.lowerBusyOfCached();
        throw;
    }
    if (loaded != status_t::OK) {
        finish.lowerBusyOfCached();
        return 0;
    }
    finish.dataset = dataset;
    std::string name = dataset->name() ? dataset->name() : "";
    finish.busyMark = true;
    tag_t typeTag = dataset->datasetType().getValue();
    Tool* tool = nullptr;
    std::string symbol;
    bool symbolRead = false;
    auto readSymbol = [&]() {
        symbol = tool->symbolName() ? tool->symbolName() : "";
        symbolRead = tool->symbolName() != nullptr;
        if (symbol == ae::gs::kCadShell) finish.busyMark = false;
    };
    if (ae::gs::GS_load_tool(a.tool, &tool) == status_t::OK) readSymbol();
    status_t status = status_t::OK;

    // Only the directory this open made is looked into, taken back from and
    // removed, through one descriptor held from here on. A directory the open
    // reused (an idle CAD process's) stays as it is, with its files; one that
    // is no longer the directory made (a link put in its place, another
    // directory) is refused, and nothing in it or behind it is touched.
    ae::gs::WorkDirState state = ae::gs::holdMadeWorkDir(a.records, workDir);
    if (state == ae::gs::WorkDirState::Replaced) return 0;
    if (state == ae::gs::WorkDirState::NotMade) {
        if (GS_exported_remove_flag) {
            ae::gs::deleteRecords(a.records);
            a.records = nullptr;
            ae::gs::deleteFolderMap(a.folderMap);
            a.folderMap = nullptr;
        }
        HOOKUP_reset_export_dir();
    } else if (a.mode == GS_ACCESS_RESERVED_BY_OTHER || a.mode == GS_ACCESS_NO_WRITE) {
        // A read-only open takes nothing back; a change is reported.
        if (ae::gs::GS_files_modified(a.records, workDir)) {
            ERROR_store_initial_error(3, a.mode == GS_ACCESS_RESERVED_BY_OTHER ? 51004 : 51003);
            ERROR_store(3, 9139, name.c_str());
            status = status_t::NOT_OK;
        }
        if (GS_exported_remove_flag) {
            GS_delete_dir_files(workDir);
            // A failed removal is a failure too; it never hides a reported change.
            if (workDir->rmdir() != status_t::OK) status = status_t::NOT_OK;
            ae::gs::deleteRecords(a.records);
            a.records = nullptr;
        }
    } else {
        if (!tool) {
            if (ae::gs::GS_load_tool(a.tool, &tool) != status_t::OK) return 0;
            readSymbol();
        }
        originalDir.reset(new OSDir(a.originalDir.c_str(), 2));
        if (!originalDir || a.originalDir.empty() || a.workDir.empty() || !symbolRead) {
            ae::failureCode();
            return 0;
        }
        if (GS_exported_remove_flag && symbol == ae::gs::kCadShell) {
            // The CAD application saved its own files.
            GS_abort_cleanup(workDir, originalDir.get(), 0);
            ae::gs::deleteRecords(a.records);
            a.records = nullptr;
        } else {
            if (ae::gs::GS_change_dir(workDir) != status_t::OK) return 0;
            finish.originalDir = originalDir.get();
            std::unique_ptr<SortedCollection> listing(workDir->list(nullptr, 1));
            if (listing) listing->set_managed(1);
            RevisionAnchor* anchor = dataset->anchor();
            bool wasLocked = anchor && anchor->isLocked();
            LockedPair pair;
            pair.dataset = a.dataset;
            TakeBack tb{tool, dataset, a.records, workDir, listing.get(), newDatasets, &pair};

            // All or nothing: a failure (or a throw) rolls the import back.
            if (!ae::gs::importUnderMarkpoint(tb)) {
                // The work directory and its files stay for the user.
                ae::failureCode();
                return 0;
            }
            // What no declaration claimed is still listed: it stays in the
            // work directory, which stays too; what was taken in goes from it.
            bool unclaimed = !listing->isEmpty();
            afterImport([&] {
                return ae::gs::GS_put_in_folders(a.context, newDatasets, a.dataset, pair.locked, a.folderMap).ok();
            });
            if (finish.checkIn() != 0) {
                status = status_t::NOT_OK;
                finish.goBack();
            }
            if (status == status_t::OK) {
                afterImport([&] {
                    ae::gs::reloadChain(dataset);
                    return true;
                });
                if (GS_exported_remove_flag && unclaimed) {
                    deleteTakenFiles(workDir, listing.get());
                    finish.goBack();
                    ae::gs::deleteRecords(a.records);
                    a.records = nullptr;
                } else if (GS_exported_remove_flag) {
                    GS_delete_dir_files(workDir);
                    // A directory the process could not leave is not removed under it.
                    status = finish.goBack() ? workDir->rmdir() : status_t::NOT_OK;
                    ae::gs::deleteRecords(a.records);
                    a.records = nullptr;
                } else {
                    finish.goBack();
                }
            }
            if (unclaimed) {
                ae::gs::reportUnclaimed(tb);
                status = status_t::NOT_OK;
            }
            if (GS_exported_remove_flag) {
                ae::gs::deleteFolderMap(a.folderMap);
                a.folderMap = nullptr;
            }
            finish.lowerBusy();
            if (anchor) {
                afterImport([&] {
                    // The chain's keep limit read from the anchor in hand; the
                    // trim counts a limit below 1 as 1.
                    anchor->makeRoom(anchor->keepLimit().getValue());
                    if (!wasLocked) anchor->refresh(0, 0);
                    return true;
                });
            }
        }
    }

    // The platform's action for the type and tool.
    if (status == status_t::OK) {
        DmiOpenHandler* handler = nullptr;
        if (DmiOpenHandler::find(typeTag, a.tool, &handler) == status_t::OK && handler && handler->action()) {
            int r = handler->action()(a.dataset, typeTag, a.tool, handler->userData());
            if (r != 0) {
                ERROR_store(3, r, name.c_str());
                status = status_t::NOT_OK;
            }
        }
    }
    return status == status_t::OK ? 1 : 0;
}

}  // namespace

int GS_open_handler(PM_args* list) {
    HandlerArgs a;
    int result = 0;
    const void* owner = nullptr;
    try {
        // An argument list that cannot be read leaves everything as it is.
        if (!readArgs(list, &a)) return 0;
        std::memcpy(GS_handler_status, a.status, sizeof GS_handler_status);
        int exitStatus = 0;
        std::memcpy(&exitStatus, a.status + PM_RECORD_STATUS_OFFSET, sizeof exitStatus);
        Journal journal("GS_open_handler");
        journal.in(static_cast<unsigned>(a.dataset));
        journal.in(static_cast<unsigned>(a.tool));
        journal.in(a.workDir.c_str());
        journal.in(static_cast<const void*>(a.records));
        journal.in(a.text.c_str());
        journal.in(static_cast<const void*>(a.context));
        journal.in(static_cast<const void*>(a.folderMap));
        journal.in(a.originalDir.c_str());
        journal.in(exitStatus);
        journal.call();
        // On the stack: nothing here can fail before the handler knows what it owes.
        Collection newDatasets(32);
        OSDir workDir(a.workDir.c_str(), 2);
        owner = a.records;
        result = handlerBody(a, &workDir, &newDatasets);
    } catch (...) {
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        result = 0;
    }
    // The open is over: its directory is no longer one this process takes back from.
    if (owner) ae::gs::forgetMadeWorkDir(owner, a.workDir.c_str());
    // What stays after a failure stays on disk; the records and the folder
    // map live only in this process and go with the handler.
    ae::gs::deleteRecords(a.records);
    ae::gs::deleteFolderMap(a.folderMap);
    return result;
}

status_t GS_import_files(OSFile* file, IxarFile** out, const char* datasetName, const char* refName) {
    if (!out) return status_t::NOT_OK;
    *out = nullptr;
    if (!file) return ae::withCode(status_t::NOT_OK);
    char* name = USER_new_file_name(datasetName, refName, file->extension(), -1);
    if (!name) return ae::withCode(status_t::NOT_OK);
    int type = file->fileType();
    IxarFile* made = nullptr;
    status_t s = type < 0 ? status_t::NOT_OK : IxarFile::createInstance(type, name, &made);
    SM_free(name);
    if (s != status_t::OK || !made) return ae::withCode(status_t::NOT_OK);
    if (made->copyIn(file) != status_t::OK) {
        Tag(made->tag()).unload();
        return ae::withCode(status_t::NOT_OK);
    }
    if (made->save() != status_t::OK) return ae::withCode(status_t::NOT_OK);
    // Saved as it is in hand: only the lock goes.
    if (made->unlock() != status_t::OK) return ae::withCode(status_t::NOT_OK);
    *out = made;
    return status_t::OK;
}

#if AE_EARLIER_BUILD
unsigned char GS_get_exported_remove_flag(void) { return GS_exported_remove_flag ? 1 : 0; }
#else
bool GS_get_exported_remove_flag(void) { return GS_exported_remove_flag; }
#endif

namespace ae {
namespace gs {

status_t takeBackWorkFiles(Tool* tool, Dataset* dataset, Collection* records, OSDir* workDir) {
    if (!tool || !dataset || !records || !workDir) return ae::withCode(status_t::NOT_OK);
    // Only from the directory the open made, through one descriptor.
    WorkDirState state = holdMadeWorkDir(records, workDir);
    if (state == WorkDirState::NotMade) ERROR_store(3, GS_E_NOT_THE_WORK_DIR, workDir->pathName());
    if (state != WorkDirState::Made) return status_t::NOT_OK;
    std::unique_ptr<SortedCollection> listing(workDir->list(nullptr, 1));
    if (!listing) return ae::withCode(status_t::NOT_OK);
    listing->set_managed(1);
    Collection newDatasets(32);
    LockedPair pair;
    pair.dataset = dataset->tag();
    std::vector<Taken> taken;
    TakeBack tb{tool, dataset, records, workDir, listing.get(), &newDatasets, &pair};
    tb.taken = &taken;
    if (!importUnderMarkpoint(tb)) {
        // Rolled back: the records the import added go again.
        for (const Taken& t : taken) {
            if (!t.added) continue;
            records->remove(t.added);
            delete t.added;
        }
        return ae::withCode(status_t::NOT_OK);
    }
    // The import is committed and the records now describe what the dataset
    // holds: a re-imported file carries its new file object and the stamp it
    // had when it was copied, so it is taken back again only when it changes
    // again. Nothing here asks the platform, so the records cannot fall
    // behind the dataset.
    for (const Taken& t : taken) {
        if (!t.record) continue;
        t.record->setFileTag(t.fileTag);
        t.record->setMtime(t.stamp);
    }
    reloadChain(dataset);
    // Files no declaration claims have no record: the next take-back tries them again.
    if (reportUnclaimed(tb)) return status_t::NOT_OK;
    return status_t::OK;
}

}  // namespace gs
}  // namespace ae
