// The dispatch of the records that CAD processes send: a process announcing
// itself (IPC_INIT) gets its queue attached and the name of its part file;
// one that ends (IPC_TERM) or starts a new session (IPC_NEWSESSION) has its
// work files deleted; one asking for a part merge (IPC_PM) is registered
// idle; a file save (IPC_FS1, IPC_FILE) takes the work files back into the
// dataset; a file request (15) makes or finds the dataset it names.
//
// A record comes from another process: every field read is bounded (a text
// must end within its field and agree with its length) and a process id text
// must be one. The open a record belongs to is found through the
// process-manager user data of the sender; its handler list is the one the
// open handed to the process manager and is only looked at, never taken, so
// the open's exit handler still finds it.
#include "ae/kxprocessdata.h"

#include "../shell/generic_shell_internal.h"
#include "frame/protect_mark.h"
#include "frame/toolkit_frame.h"
#include "ae/dataset.h"
#include "ae/generic_shell.h"
#include "ae/tool.h"
#include "platform/cad_manager.h"
#include "platform/collections.h"
#include "platform/environment.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/process_user_data.h"
#include "platform/tag.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int hookupFlag = 0;

// The open of a CAD process, as its handler list holds it.
struct OpenArgs {
    tag_t dataset = NULLTAG;
    tag_t tool = NULLTAG;
    std::string workDir;
    Collection* records = nullptr;
    int mode = 0;
};

void report(const char* text) { std::fputs(text, stderr); }

// The text of a field of `size` bytes: it must end within the field and be
// `length` characters long.
bool fieldText(const char* field, size_t size, int16_t length, std::string* out) {
    size_t n = strnlen(field, size);
    if (n >= size || length < 0 || static_cast<size_t>(length) != n) return false;
    out->assign(field, n);
    return true;
}

// A process id from its text; false for a text that is no process id. A
// refused text leaves nothing behind: its failure is discarded from the
// error store and its handle ended.
bool pidOf(const std::string& text, SS_pid* pid) {
    std::memset(pid, 0, sizeof *pid);
    if (text.empty()) return false;
    ae::ProtectMark mark;
    int handle = SS_ascii_to_pid(text.c_str(), pid);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return false;
    }
    return pid->id > 0;
}

bool viewFixed(const PM_args* list, int index, void* out, size_t size) {
    int n = 0;
    const void* data = PM_view_args(index, list, &n);
    if (!data || n < 0 || static_cast<size_t>(n) != size) return false;
    std::memcpy(out, data, size);
    return true;
}

bool viewText(const PM_args* list, int index, std::string* out) {
    int n = 0;
    const char* data = static_cast<const char*>(PM_view_args(index, list, &n));
    if (!data || n <= 0) return false;
    size_t len = strnlen(data, static_cast<size_t>(n));
    if (len >= static_cast<size_t>(n)) return false;
    out->assign(data, len);
    return true;
}

// The dataset, tool, work directory, records and access mode of the open.
bool readOpen(const PM_user_data* userData, OpenArgs* a) {
    if (!userData || !userData->args || PM_ask_arg_count(userData->args) < 9) return false;
    const PM_args* l = userData->args;
    return viewFixed(l, 0, &a->dataset, sizeof a->dataset) && viewFixed(l, 1, &a->tool, sizeof a->tool) &&
           viewText(l, 2, &a->workDir) && !a->workDir.empty() && viewFixed(l, 3, &a->records, sizeof a->records) &&
           viewFixed(l, 8, &a->mode, sizeof a->mode);
}

// Sends the name of the file placed for "KXPART" (empty when none).
status_t sendPartName(int queue, Collection* records) {
    GS_file_data* part = records ? GS_get_file_data(records) : nullptr;
    return send_name(queue, part && part->name() ? part->name() : "", 0);
}

// Registers the process idle with the work directory of its open and its
// queue; an earlier record of the process is replaced, so a process is
// registered once however often it asks.
void registerIdle(SS_pid* pid, const std::string& workDir, int queue) {
    KxProcessData::RemoveKxProcess(pid);
    std::string dir = workDir;
    new KxProcessData(pid, &dir[0], 0, queue);
}

void deleteWorkFiles(const std::string& workDir) {
    OSDir dir(workDir.c_str(), 2);
    GS_delete_dir_files(&dir);
}

bool readHookupFlag() {
    char value[SS_GETENV_MAX + 1] = "";
    int unset = SS_getenv("IXAR_KX_HOOKUP_SP", value);
    if (unset != 0) {
        EMH_destroy_error(unset);
        return false;
    }
    return STR_compare_i(value, "YES") == 0;
}

Dataset* loadDataset(tag_t tag) {
    Dataset* d = nullptr;
    return ae::gs::GS_load_dataset(tag, &d) == status_t::OK ? d : nullptr;
}

// The version a file save goes into: the latest of the open's chain. The
// first save of a session makes a new version; a later one taken into the
// opened version would start again from it and drop what the earlier saves
// took in. A chain always has a latest version: none means it could not be
// read, and the save takes nothing back rather than into another version,
// whose references the open's records do not describe.
Dataset* fileSaveTarget(Dataset* opened) { return opened->last(); }

status_t onInit(const IPC_message& m, PM_user_data* userData, OpenArgs& open) {
    hookupFlag = readHookupFlag() ? 1 : 0;
    std::string cadText;
    SS_pid cad;
    int queue = -1;
    if (!fieldText(m.name, sizeof m.name, m.nameLength, &cadText) || !pidOf(cadText, &cad)) {
        report("\nERROR internal error - IPC_INIT\n");
        return status_t::NOT_OK;
    }
    int handle = SS_msgqatt(SS_pid_to_key(&cad), &queue);
    if (handle != 0) {
        EMH_destroy_error(handle);
        report("\nERROR internal error - IPC_INIT\n");
        return status_t::NOT_OK;
    }
    userData->queue = queue;
    if (sendPartName(queue, open.records) != status_t::OK) {
        report("\nERROR sending ipc message - IPC_INIT\n");
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t onPartMerge(const IPC_message& m, SS_pid* sender, PM_user_data* userData, OpenArgs& open) {
    std::string name;
    if (hookupFlag && !fieldText(m.fileName, sizeof m.fileName, m.fileNameLength, &name)) {
        report("\nERROR internal error - IPC_PM\n");
        return status_t::NOT_OK;
    }
    KX_set_part_merge_flag(1);
    registerIdle(sender, open.workDir, userData->queue);
    if (hookupFlag && KX_execute_part_merge(userData, name.c_str()) != status_t::OK) {
        report("\nERROR internal error - IPC_PM\n");
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

status_t onFileSave(int type, PM_user_data* userData, OpenArgs& open) {
    if (type == IPC_FS1) KX_set_file_save_flag(1);
    status_t taken = status_t::NOT_OK;
    // A read-only open takes nothing back.
    if (open.mode != GS_ACCESS_RESERVED_BY_OTHER && open.mode != GS_ACCESS_NO_WRITE) {
        Tool* tool = nullptr;
        Dataset* dataset = ae::gs::GS_load_tool(open.tool, &tool) == status_t::OK ? loadDataset(open.dataset) : nullptr;
        if (dataset) dataset = fileSaveTarget(dataset);
        if (dataset && tool) {
            OSDir workDir(open.workDir.c_str(), 2);
            taken = ae::gs::takeBackWorkFiles(tool, dataset, open.records, &workDir);
        }
    }
    if (taken != status_t::OK) report("\nERROR internal error - IPC_FILE\n");
    // The CAD process waits for the answer whatever became of the take-back.
    if (sendPartName(userData->queue, open.records) != status_t::OK) {
        report(type == IPC_FS1 ? "\nERROR sending ipc message - IPC_FS1\n" : "\nERROR sending ipc message - IPC_FILE\n");
        return status_t::NOT_OK;
    }
    return taken;
}

status_t onFileRequest(const IPC_message& m, PM_user_data* userData, OpenArgs& open) {
    std::string name;
    if (!fieldText(m.fileName, sizeof m.fileName, m.fileNameLength, &name) || name.empty()) {
        report("\nERROR internal error - IPC_FILE\n");
        return status_t::NOT_OK;
    }
    status_t result = status_t::OK;
    if (!hookupFlag) {
        // A new dataset of the opened dataset's type, saved and released.
        Dataset* opened = loadDataset(open.dataset);
        Dataset* made = nullptr;
        if (!opened || Dataset::createInstance(opened->datasetType().getValue(), name.c_str(), "", &made) !=
                           status_t::OK ||
            !made || made->save() != status_t::OK) {
            result = status_t::NOT_OK;
        } else {
            made->refresh(0, 0);
        }
    } else if (KX_execute_part_merge(userData, name.c_str()) != status_t::OK) {
        result = status_t::NOT_OK;
    }
    if (result != status_t::OK) report("\nERROR internal error - IPC_FILE\n");
    if (sendPartName(userData->queue, open.records) != status_t::OK) {
        report("\nERROR sending ipc message - IPC_FILE\n");
        return status_t::NOT_OK;
    }
    return result;
}

const char* internalText(int type) {
    switch (type) {
        case IPC_INIT: return "\nERROR internal error - IPC_INIT\n";
        case IPC_TERM: return "\nERROR internal error - IPC_TERM\n";
        case IPC_PM: return "\nERROR internal error - IPC_PM\n";
        case IPC_NEWSESSION: return "\nERROR internal error - IPC_NEWSESSION\n";
        default: return "\nERROR internal error - IPC_FILE\n";
    }
}

}  // namespace

int KX_hookup(void) { return hookupFlag; }

namespace {

status_t dispatchRecord(const void* record, int size) {
    if (!record || size != static_cast<int>(sizeof(IPC_message))) return status_t::NOT_OK;
    IPC_message m;
    std::memcpy(&m, record, sizeof m);
    int type = m.type;
    switch (type) {
        case IPC_INIT:
        case IPC_TERM:
        case IPC_PM:
        case IPC_FS1:
        case IPC_FILE:
        case IPC_NEWSESSION:
        case IPC_FILE_REQUEST:
            break;
        default:
            return status_t::NOT_OK;
    }
    // The sender: a process id text that ends within its field.
    size_t n = strnlen(m.senderPid, sizeof m.senderPid);
    std::string senderText(m.senderPid, n < sizeof m.senderPid ? n : 0);
    SS_pid sender;
    if (n >= sizeof m.senderPid || !pidOf(senderText, &sender)) {
        report(internalText(type));
        return status_t::NOT_OK;
    }
    // Every record, a new session's too, is taken only from a process this
    // one started and whose open is still pending: only its user data holds
    // the open's handler list. Asking PM_get_user_data for a new session
    // would make and keep a user data for any sender, which it refuses anyway.
    PM_user_data* userData = PM_find_user_data(senderText.c_str());
    OpenArgs open;
    if (!userData || !readOpen(userData, &open)) {
        // A process that ended leaves the registry all the same.
        if (type == IPC_TERM) KxProcessData::RemoveKxProcess(&sender);
        report(internalText(type));
        return status_t::NOT_OK;
    }
    switch (type) {
        case IPC_INIT:
            return onInit(m, userData, open);
        case IPC_TERM:
            deleteWorkFiles(open.workDir);
            KxProcessData::RemoveKxProcess(&sender);
            return status_t::OK;
        case IPC_PM:
            return onPartMerge(m, &sender, userData, open);
        case IPC_FS1:
        case IPC_FILE:
            return onFileSave(type, userData, open);
        case IPC_NEWSESSION:
            registerIdle(&sender, open.workDir, userData->queue);
            deleteWorkFiles(open.workDir);
            return status_t::OK;
        default:
            return onFileRequest(m, userData, open);
    }
}

}  // namespace

status_t KX_dispatch_record(const void* record, int size) {
    try {
        return dispatchRecord(record, size);
    } catch (...) {
        // A platform failure thrown on the way ends the record's handling.
        ae::ToolkitCall::storeExceptionCode(ae::ToolkitCall::currentExceptionCode());
        return status_t::NOT_OK;
    }
}
