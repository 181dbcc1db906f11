// The generic shell's calls for a host that looks into an exit handler's
// argument list before the handler runs: the remove flag's setter, reading
// or taking the entries of an open's handler list, the process-wide
// collection of processed files and handing it to a handler list, and the
// renaming of one element of a collection.
#include "ae/generic_shell.h"

#include "frame/toolkit_frame.h"
#include "generic_shell_internal.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/memory.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The records of processed files; absent until GS_reset_processed_files makes it.
Collection* GS_processed_files = nullptr;

// The entries of an open's handler list: [0] .. [8] from GS_open, [9] the
// process record; the index looked at to choose between viewing and taking.
const int kHandlerEntries = 10;
const int kViewMarkIndex = 10;
const int kRecordsIndex = 3;
const int kFolderMapIndex = 6;
const int kStatusIndex = 9;

// A pointer entry of the list, read by value; null when the entry does not
// hold exactly one pointer.
template <class T>
T* pointerIn(const void* data, int size) {
    T* p = nullptr;
    if (data && size == static_cast<int>(sizeof p)) std::memcpy(&p, data, sizeof p);
    return p;
}

void keepStatus(const void* data, int size) {
    if (data && size == PM_PROCESS_RECORD_SIZE) std::memcpy(ae::gs::GS_handler_status, data, PM_PROCESS_RECORD_SIZE);
}

}  // namespace

void GS_set_exported_remove_flag(bool remove) { ae::gs::GS_exported_remove_flag = remove; }

status_t GS_view_handler_args(PM_args* list, bool* taken) {
    if (taken) *taken = false;
    // A list the handler could not read is left as it is.
    if (!list || !taken || PM_ask_arg_count(list) < kHandlerEntries) return ae::withCode(status_t::NOT_OK);
    int size = 0;
    const void* mark = PM_view_args(kViewMarkIndex, list, &size);
    int word = 0;
    if (mark && size >= static_cast<int>(sizeof word)) std::memcpy(&word, mark, sizeof word);
    if (word != 0) {
        const void* status = PM_view_args(kStatusIndex, list, &size);
        keepStatus(status, size);
        return status_t::OK;
    }
    // Take the handler's ten entries and the eleventh when there is one.
    Collection* records = nullptr;
    KeyedCollection* folderMap = nullptr;
    for (int i = 0; i <= kViewMarkIndex; ++i) {
        void* data = nullptr;
        int n = 0;
        if (PM_get_args(list, &data, &n) != 0) break;
        if (i == kRecordsIndex) records = pointerIn<Collection>(data, n);
        if (i == kFolderMapIndex) folderMap = pointerIn<KeyedCollection>(data, n);
        if (i == kStatusIndex) keepStatus(data, n);
        SM_free(data);
    }
    *taken = true;
    // The list named the only holder of the records and the folder map.
    if (records) ae::gs::handOverMadeWorkDirs(records, nullptr);
    ae::gs::deleteRecords(records);
    ae::gs::deleteFolderMap(folderMap);
    return status_t::OK;
}

status_t GS_reset_processed_files(void) {
    for (int i = 0; GS_processed_files && i < GS_processed_files->count(); ++i) {
        GS_file_data* r = static_cast<GS_file_data*>(GS_processed_files->at(i));
        std::unique_ptr<char[]> ref(r ? r->refName() : nullptr);
        ERROR_lprintf(">>>-->>%s<<--<<<\n", ref ? ref.get() : "");
    }
    ERROR_note(__FILE__, 2847, "losing old collection of processed files");
    ae::gs::deleteRecords(GS_processed_files);
    GS_processed_files = new Collection(32);
    return GS_processed_files ? status_t::OK : ae::withCode(status_t::NOT_OK);
}

status_t GS_take_file_data(PM_args* list) {
    if (!list) return ae::withCode(status_t::NOT_OK);
    int size = 0;
    const void* entry = PM_view_args(kRecordsIndex, list, &size);
    // Only a list whose record entry holds a collection pointer (or null) is changed.
    if (kRecordsIndex >= PM_ask_arg_count(list) || (entry && size != static_cast<int>(sizeof(Collection*))))
        return ae::withCode(status_t::NOT_OK);
    Collection* old = pointerIn<Collection>(entry, size);
    Collection* files = GS_processed_files;
    if (PM_modify_args(kRecordsIndex, &files, sizeof files, list) != 0) return ae::withCode(status_t::NOT_OK);
    GS_processed_files = nullptr;
    // The open's work directory goes with its new records to its handler.
    if (old && files && old != files) ae::gs::handOverMadeWorkDirs(old, files);
    if (old != files) ae::gs::deleteRecords(old);
    return status_t::OK;
}

status_t GS_rename_entry(Collection** collection, const char* name, const char* newName) {
    if (!collection || !*collection || !name || !newName) return ae::withCode(status_t::NOT_OK);
    Collection* c = *collection;
    EIMObject* found = nullptr;
    for (int i = 0; i < c->count() && !found; ++i) {
        EIMObject* e = c->at(i);
        if (e && e->name() && std::strcmp(e->name(), name) == 0) found = e;
    }
    if (!found) return status_t::OK;
    // Taken out without being deleted, whatever the collection owns.
    int mode = c->set_managed(0);
    c->remove(found);
    c->set_managed(mode);
    std::string oldName = name;
    if (found->name(newName) && c->add(found) == status_t::OK) return status_t::OK;
    found->name(oldName.c_str());
    // An element the collection owned and can no longer hold is not left behind.
    if (c->add(found) != status_t::OK && mode != 0) Collection::deleteOwned(found, mode);
    return ae::withCode(status_t::NOT_OK);
}
