// Moving a file between the host and a dataset: the import makes a new file
// object in the current volume from a host file and attaches it as a named
// reference; the export writes the file of a named reference to a host path.
// Each is raised as a message ("AE_import_file", "AE_export_file") whose
// handler does the work.
//
// The host paths come from outside. An import reads only a regular file that
// lies outside every volume directory, so it never takes another file
// object's file as its source; an export writes into the directory it is
// given (under the file's validated original name) or to the full path it is
// given, never into a volume directory.
//
// An import is all or nothing: the new file object, its file in the volume
// and the reference are made under one markpoint, and any failure (the
// copy, the save of the file object, the refusal of the reference) rolls
// them all back, so nothing is attached and no file object or volume file
// is left behind.
#include "ae/dataset.h"

#include "frame/markpoint_guard.h"
#include "frame/trace.h"
#include "frame/database_bound.h"
#include "platform/error_store.h"
#include "platform/file_exchange.h"
#include "platform/ixar_file.h"

#include <memory>

namespace {

// The message identifiers of "AE_import_file" and "AE_export_file", asked
// once per open database.
int importMessageId = 0;
int exportMessageId = 0;
ae::DatabaseBound importMessageBound, exportMessageBound;

const char* text(const char* s) { return s ? s : ""; }


// A handler's answer to a failure: the last stored code, never 0, so that
// the raising side cannot take a failure for success (26003 is stored when
// the failing step stored nothing).
int failureCode() {
    int code = ERROR_store_ask_last_ifail();
    if (code != 0) return code;
    ERROR_store(3, 26003);
    return 26003;
}

int handlerResult(status_t s) { return s == status_t::OK ? 0 : failureCode(); }

Dataset* loadDataset(tag_t t) {
    Dataset* d = nullptr;
    if (t == NULLTAG || Tag(t).object(Dataset::pomClassName(), &d) != status_t::OK) return nullptr;
    return d;
}

}  // namespace

status_t Dataset::importNamedRef(char* refName, char* osPath, char* fileName, int fileType) {
    return importNamedRef(refName, AE_PART_OF, osPath, fileName, fileType);
}

status_t Dataset::importNamedRef(char* refName, AE_reference_type_e type, char* osPath, char* fileName,
                                 int fileType) {
    if (!ae::cachedMessageId("AE_import_file", importMessageId, importMessageBound)) return status_t::NOT_OK;
    int rc = METHOD_execute(tag(), importMessageId, tag(), refName, type, osPath, fileName, fileType);
    return rc == 0 ? status_t::OK : status_t::NOT_OK;
}

status_t Dataset::exportNamedRef(char* refName, char* osPath) {
    if (!ae::cachedMessageId("AE_export_file", exportMessageId, exportMessageBound)) return status_t::NOT_OK;
    int rc = METHOD_execute(tag(), exportMessageId, tag(), refName, osPath);
    return rc == 0 ? status_t::OK : status_t::NOT_OK;
}

int Dataset::c_importNamedRefMethod(METHOD_message_t*, METHOD_args_t args) {
    tag_t t = args.tag();
    char* refName = const_cast<char*>(args.text());
    AE_reference_type_e type = args.integer();
    char* osPath = const_cast<char*>(args.text());
    char* fileName = const_cast<char*>(args.text());
    int fileType = args.integer();
    Dataset* d = loadDataset(t);
    if (!d) return failureCode();
    return handlerResult(d->importNamedRefP(refName, type, osPath, fileName, fileType));
}

int Dataset::c_exportNamedRefMethod(METHOD_message_t*, METHOD_args_t args) {
    tag_t t = args.tag();
    char* refName = const_cast<char*>(args.text());
    char* osPath = const_cast<char*>(args.text());
    Dataset* d = loadDataset(t);
    if (!d) return failureCode();
    return handlerResult(d->exportNamedRefP(refName, osPath));
}

status_t Dataset::importNamedRefP(char* refName, AE_reference_type_e type, char* osPath, char* fileName,
                                  int fileType) {
    AE_TRACE("Dataset::importNamedRefP() %u [%s] ref [%s] from [%s]\n", tag(), text(name()), text(refName),
             text(osPath));
    ae::MarkpointGuard unit;
    if (!unit.placed()) return status_t::NOT_OK;
    IxarFile* file = nullptr;
    if (IxarFile::createInstance(fileType, fileName, &file) != status_t::OK || !file) return status_t::NOT_OK;
    {
        ImportSource source;
        if (source.open(osPath) != status_t::OK || file->copyIn(source.path()) != status_t::OK)
            return status_t::NOT_OK;
    }
    // The reference is attached only to a file object that is saved with its
    // content; the lock the save leaves goes before the attachment.
    if (file->save() != status_t::OK) return status_t::NOT_OK;
    if (file->isLocked() && file->unlock() != status_t::OK) return status_t::NOT_OK;
    if (associate(refName, file->tag(), type) != status_t::OK) return status_t::NOT_OK;
    return unit.release() ? status_t::OK : status_t::NOT_OK;
}

status_t Dataset::exportNamedRefP(char* refName, char* osPath) {
    int before = ERROR_store_count();
    std::unique_ptr<AENamedReference> ref(reference(refName));
    if (!ref) {
        // A hidden reference answers no snapshot and stores nothing: to the
        // caller it is as absent as a name never held.
        if (ERROR_store_count() == before) ERROR_store_initial_error(3, 9037, text(refName));
        return status_t::NOT_OK;
    }
    IxarFile* file = nullptr;
    if (Tag(ref->referencedObject).object(IxarFile::pomClassName(), &file) != status_t::OK || !file)
        return status_t::NOT_OK;
    if (IMF_check_export_target(osPath) != 0) return status_t::NOT_OK;
#if AE_EARLIER_BUILD
    return file->copyOut(osPath, 0);
#else
    return IMF_export_file(file->tag(), osPath) == 0 ? status_t::OK : status_t::NOT_OK;
#endif
}
