// Printing a dataset with a tool: the files of the listed references are
// placed in a work directory as for an open (without access modes,
// reservation or take-back), the print command is started from an argument
// vector, and when it ends the files and the directory are removed. A tool
// of the CAD shell hands the print to the CAD hookup.
#include "ae/generic_shell.h"

#include "ae/dataset.h"
#include "ae/datasettype.h"
#include "ae/hookup.h"
#include "cad/hookup_internal.h"
#include "ae/operation_table.h"
#include "shell/operation_names.h"
#include "ae/parameterdesc.h"
#include "ae/referencedesc.h"
#include "ae/tool.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "generic_shell_internal.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/preferences.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

char GS_print_dir_path[264] = "";
unsigned char GS_print_status[PM_PROCESS_RECORD_SIZE];
// The owner under which prints note the work directories they made.
const char kPrintOwner = 0;

// The files of the listed references; a failure leaves the caller to undo
// the directory.
status_t placeFiles(Dataset* dataset, OrderedCollection* declarations, OrderedCollection* references,
                    Collection* records) {
    std::string datasetName = dataset->name() ? dataset->name() : "";
    std::unique_ptr<Collection> used(new Collection(32));
    if (!used) return ae::withCode(status_t::NOT_OK);
    used->set_managed(1);
    for (int i = 0; i < references->count(); ++i) {
        CollectibleInt* element = static_cast<CollectibleInt*>(references->at(i));
        const char* refName = element ? element->name() : nullptr;
        if (!refName) continue;
        ReferenceDesc* declaration = nullptr;
        ae::gs::GS_find_reference_desc(declarations, refName, &declaration);
        if (!declaration || declaration->format() == AE_REF_FORMAT_OBJECT) continue;
        char* last = nullptr;
        if (ae::gs::GS_export_named_refs(dataset, declaration, refName, element->value(), datasetName.c_str(), used.get(),
                                    &last, records) != status_t::OK) {
            delete[] last;
            return status_t::NOT_OK;
        }
        std::unique_ptr<char[]> lastFile(last);
        if (!lastFile) {
            // A reference without a file still gets its (empty) file; a
            // failure to make it leaves the reference out.
            char* made = nullptr;
            ae::ProtectMark mark;
            ae::gs::GS_create_empty_file(datasetName.c_str(), dataset, used.get(), declaration, refName, &made, records,
                                    element->value());
            mark.clear();
            lastFile.reset(made);
        }
        if (element->value() == 1 && lastFile) {
            OSFileStat st;
            if (IMF_stat(lastFile.get(), &st) != 0) return status_t::NOT_OK;
        }
    }
    return status_t::OK;
}

status_t printBody(tag_t datasetTag, Tool* tool, int operation) {
    Dataset* dataset = nullptr;
    if (ae::gs::GS_load_dataset(datasetTag, &dataset) != status_t::OK) return status_t::NOT_OK;
    DatasetType* type = dataset->datasetTypeObject();
    const char* symbol = tool ? tool->symbolName() : nullptr;
    if (!symbol) return ae::withCode(status_t::NOT_OK);
    if (std::strcmp(symbol, ae::gs::kCadShell) == 0)
        return HOOKUP_start_kxraf(tool, symbol, dataset, type, operation, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 0);

    std::unique_ptr<OSDir> originalDir(new OSDir());
    if (!originalDir) return ae::withCode(status_t::NOT_OK);
    OSDir* made = nullptr;
    int reused = 0;
    if (ae::gs::GS_make_work_dir(symbol, &made, &reused) != status_t::OK) {
        delete made;
        return status_t::NOT_OK;
    }
    std::unique_ptr<OSDir> workDir(made);
    if (ae::gs::GS_change_dir(workDir.get()) != status_t::OK) {
        if (!reused) workDir->rmdir();
        return status_t::NOT_OK;
    }
    std::unique_ptr<Collection> records(new Collection(32));
    if (records) records->set_managed(1);
    auto abort = [&]() {
        if (!reused) ae::gs::forgetMadeWorkDir(&kPrintOwner, workDir->pathName());
        GS_abort_cleanup(workDir.get(), originalDir.get(), reused);
        return status_t::NOT_OK;
    };
    // The print handler removes only a directory made here.
    if (!reused && ae::gs::noteMadeWorkDir(&kPrintOwner, workDir.get()) != status_t::OK) return abort();
    if (!records || !ae::gs::copyBounded(GS_print_dir_path, sizeof GS_print_dir_path, workDir->pathName())) {
        ae::failureCode();
        return abort();
    }

    // A description that cannot be had removes the directory as every other
    // failure after it was made does.
    std::unique_ptr<OrderedCollection> declarations(type ? type->referenceTypes() : nullptr);
    if (declarations) declarations->set_managed(1);
    std::unique_ptr<char[]> opName(ae::GS_operation_name(operation));
    const char* toolName = tool->name();
    std::unique_ptr<ParameterDesc> description(declarations && opName && toolName
                                                   ? type->toolParameters(opName.get(), toolName)
                                                   : nullptr);
    if (!description) return abort();

    std::unique_ptr<OrderedCollection> references(description->references());
    if (references) {
        references->set_managed(1);
        if (placeFiles(dataset, declarations.get(), references.get(), records.get()) != status_t::OK) return abort();
    }
    if (ae::gs::GS_launch_print(tool, symbol, dataset, type, operation, records.get(), GS_print_dir_path,
                    originalDir->pathName()) != status_t::OK)
        return abort();
    ae::gs::GS_change_dir(originalDir.get());
    return status_t::OK;
}

}  // namespace

status_t GS_print(tag_t dataset, Tool* tool, int operation) {
    try {
        // Callers get just a status; the code of an exception is left in the error store.
        return printBody(dataset, tool, operation);
    } catch (...) {
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        return status_t::NOT_OK;
    }
}

namespace ae {
namespace gs {

status_t GS_launch_print(Tool* tool, const char* symbol, Dataset* dataset, DatasetType* type, int operation,
                         Collection* records, const char* workDir, const char* originalDir) {
    std::string command = symbol;
    if (tool->name() && std::strcmp(tool->name(), "TextEditor") == 0) {
        char* value = nullptr;
        PREF_ask_char_value("IXAR_PRINTER", 0, &value);
        command = value && *value ? value : "print";
        SM_free(value);
    }
    PM_args args;
    if (GS_build_tool_args(dataset, type, tool, operation, &args, records) != status_t::OK) {
        ERROR_store(3, ae::failureCode(), command.c_str());
        return status_t::NOT_OK;
    }
    PM_args* handlers = new (std::nothrow) PM_args();
    if (!handlers) return ae::withCode(status_t::NOT_OK);
    if (!putText(handlers, workDir) || !putText(handlers, originalDir)) {
        delete handlers;
        return ae::withCode(status_t::NOT_OK);
    }
    return startProgram(command, args, GS_print_handler, handlers, GS_print_status);
}

}  // namespace gs
}  // namespace ae

int GS_print_handler(PM_args* list) {
    void* data = nullptr;
    int size = 0;
    std::string workPath, originalPath;
    if (PM_get_args(list, &data, &size) == 0 && data && size > 0)
        workPath.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    SM_free(data);
    data = nullptr;
    if (PM_get_args(list, &data, &size) == 0 && data && size > 0)
        originalPath.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
    SM_free(data);
    if (workPath.empty()) return 0;
    OSDir workDir(workPath.c_str(), 2);
    // A reused directory (an idle CAD process's) and one that is no longer
    // the directory made are left as they are.
    ae::gs::WorkDirState state = ae::gs::holdMadeWorkDir(&kPrintOwner, &workDir);
    ae::gs::forgetMadeWorkDir(&kPrintOwner, workPath.c_str());
    if (state != ae::gs::WorkDirState::Made) return 0;
    if (ae::gs::GS_change_dir(&workDir) != status_t::OK) return 0;
    GS_delete_dir_files(&workDir);
    OSDir originalDir(originalPath.c_str(), 2);
    ae::gs::GS_change_dir(&originalDir);
    return workDir.rmdir() == status_t::OK ? 1 : 0;
}

namespace ae {
// Returns the static buffer itself, so the text changes with the next print.
const char* GS_print_dir(void) { return GS_print_dir_path; }
}  // namespace ae
