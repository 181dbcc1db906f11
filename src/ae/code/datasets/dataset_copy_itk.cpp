// The dataset toolkit's copy, deletion and file exchange: Save As into a new
// chain (with an identifier and revision for it), the deletion of every
// version of a dataset, and the import and export of the file of a named
// reference. Each runs in the toolkit call frame with the dataset family's
// journal condition, as the rest of the dataset toolkit.
#include "ae/dataset_itk.h"

#include "ae/dataset.h"
#include "frame/toolkit_frame.h"
#include "platform/error_store.h"
#include "platform/log_manager.h"
#include "platform/memory.h"
#include "platform/user_exits.h"

#include <string>

namespace {

const char* const kDataset = "Dataset";
const int kNoCopyName = 9164;
const ae::JournalWhen kWhen = ae::JournalWhen::DatasetModule;

// A file exchange: its journal output tells whether the operation answered OK.
template <class Op>
int exchange(const char* journalName, const char* label, tag_t dataset, const char* refName, Op op) {
    ae::ToolkitCall frame(journalName, kWhen);
    logical succeeded = 0;
    frame.tagIn(dataset).stringIn(refName).logicalOut(label, &succeeded);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) {
        status_t s = op(d);
        succeeded = s == status_t::OK;
        frame.check(s);
    });
}

}  // namespace

extern "C" {

int AE_copy_dataset(tag_t dataset, const char* newName, tag_t* newDataset) {
    ae::ToolkitCall frame("AE_copy_dataset", kWhen);
    frame.tagIn(dataset).stringIn(newName).tagOut("new_dataset", newDataset);
    frame.call();
    IXAR_obsolete_message("V7.0", "V9.0", "AE_copy_dataset", "AE_copy_dataset_with_id");
    if (AE_copy_dataset_with_id(dataset, newName, nullptr, nullptr, newDataset) != 0)
        frame.fail(ae::failureCode());
    return frame.finish();
}

int AE_copy_dataset_with_id(tag_t dataset, const char* newName, const char* id, const char* rev,
                            tag_t* newDataset) {
    ae::ToolkitCall frame("AE_copy_dataset", kWhen);
    frame.tagIn(dataset).stringIn(newName).stringIn(id).stringIn(rev).tagOut("new_dataset", newDataset);
    frame.call();
    frame.guarded([&]() {
        std::string chosen = newName ? newName : "";
        if (chosen.empty()) {
            char* proposed = nullptr;
            logical modifiable = 0;
            int answer = USER_copied_dataset_name(NULLTAG, dataset, NULLTAG, nullptr, &proposed, &modifiable);
            if (answer == 0 && proposed) chosen = proposed;
            SM_free(proposed);
            if (answer != 0 || chosen.empty()) {
                ERROR_store(3, kNoCopyName);
                frame.fail(kNoCopyName);
                return;
            }
        }
        Dataset* source = nullptr;
        if (!frame.load(dataset, kDataset, &source)) return;
        Dataset* made = dynamic_cast<Dataset*>(source->copy(chosen.c_str()));
        if (!made) {
            frame.failFromStore();
            return;
        }
        if (newDataset) *newDataset = made->tag();
        // The identifier belongs to the new chain: set on the copy, so that
        // the source's chain keeps its own.
        frame.check(made->setIdRev(made->tag(), id, rev));
    });
    return frame.finish();
}

int AE_delete_all_dataset_revs(tag_t dataset) {
    ae::ToolkitCall frame("AE_delete_all_dataset_revs", kWhen);
    frame.tagIn(dataset);
    return frame.onObject<Dataset>(dataset, kDataset, [&](Dataset* d) { frame.check(d->destroyAll()); });
}

int AE_import_named_ref(tag_t dataset, const char* refName, const char* osPath, const char* fileName,
                        int fileType) {
    return exchange("AE_import_named_ref", "import successful:", dataset, refName,
                    [&](Dataset* d) {
                        // The texts are passed on unchanged; the import only reads them.
                        return d->importNamedRef(const_cast<char*>(refName), const_cast<char*>(osPath),
                                                 const_cast<char*>(fileName), fileType);
                    });
}

int AE_export_named_ref(tag_t dataset, const char* refName, const char* osPath) {
    return exchange("AE_export_named_ref", "export successful:", dataset, refName,
                    [&](Dataset* d) {
                        return d->exportNamedRef(const_cast<char*>(refName), const_cast<char*>(osPath));
                    });
}

}  // extern "C"
