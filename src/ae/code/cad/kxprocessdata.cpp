// The registry of CAD processes, the name record sent to them, the part
// merge and the handler object.
#include "ae/kxprocessdata.h"

#include "ae/dataset.h"
#include "frame/protect_mark.h"
#include "platform/collections.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/ixar_file.h"
#include "platform/memory.h"
#include "platform/persistence.h"
#include "platform/pom_schema.h"
#include "platform/process_user_data.h"
#include "platform/session.h"
#include "platform/tag.h"
#include "platform/user_exits.h"
#include "platform/wsom.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Null until the first record is constructed, so code that reads it tests for null first or runs
// after such a test. Records are enrolled by the main constructor and leave through
// RemoveKxProcess.
OrderedCollection* KxProcessData::registry = nullptr;
KxMsgHandler* KxMsgHandler::instance = nullptr;

namespace {

// One text with three uses: the reference name looked for in a dataset, the object type searched
// for, and the type argument of the new file name.
const char* const kPartRef = "KXPART";

// Process-wide switches that hold 0 or 1. The merge flag picks which field of the record send_name
// fills beside the plain name. Both are cleared there just before the send, so a setting lasts for
// one record.
int partMergeFlag = 0;
int fileSaveFlag = 0;

// Null text is copied as "", so a null result means only that the allocation failed. The caller
// releases the copy with delete[].
char* copyText(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text) + 1;
    char* out = new (std::nothrow) char[n];
    if (out) std::memcpy(out, text, n);
    return out;
}

// A null id and an id that cannot be converted both give "". The error handle is destroyed here,
// so the caller learns of the failure only through the empty text.
std::string pidText(const SS_pid* pid) {
    char text[SS_PID_TEXT_SIZE] = "";
    if (!pid) return "";
    int handle = SS_pid_to_ascii(pid, text);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return "";
    }
    return text;
}

// Needs a registry that exists; the callers test that before their loops.
KxProcessData* recordAt(int i) { return static_cast<KxProcessData*>(KxProcessData::registry->at(i)); }

// The first record of the process id's text, or null.
KxProcessData* findRecord(const SS_pid* pid) {
    if (!KxProcessData::registry || !pid) return nullptr;
    std::string text = pidText(pid);
    for (int i = 0; i < KxProcessData::registry->count(); ++i) {
        KxProcessData* record = recordAt(i);
        if (!record) continue;
        // pid() hands out a fresh copy, so each round must free it before the loop goes on or
        // returns.
        char* own = record->pid();
        bool same = own && text == own;
        delete[] own;
        if (same) return record;
    }
    return nullptr;
}

// Records keep the id as text, so this turns it back into an SS_pid. The caller deletes the
// result, which is null when the allocation or the conversion fails.
SS_pid* newPid(const KxProcessData* record) {
    char* text = record->pid();
    SS_pid* pid = new (std::nothrow) SS_pid();
    if (pid) {
        std::memset(pid, 0, sizeof *pid);
        int handle = SS_ascii_to_pid(text ? text : "", pid);
        if (handle != 0) {
            EMH_destroy_error(handle);
            delete pid;
            pid = nullptr;
        }
    }
    delete[] text;
    return pid;
}

// Copies text with its length into a field of `size` bytes; false when it does not fit.
bool putText(char* field, size_t size, int16_t* length, const char* text) {
    size_t n = std::strlen(text);
    // The terminator needs a byte of its own: a field of 8 bytes takes 7 characters and refuses 8.
    // On refusal neither the field nor the length is changed.
    if (n >= size) return false;
    std::memcpy(field, text, n + 1);
    *length = static_cast<int16_t>(n);
    return true;
}

bool isFileObject(tag_t tag) {
    if (tag == NULLTAG) return false;
    // A target that no longer exists is no file either: the question's
    // failures are dropped with the protect mark.
    ae::ProtectMark failures;
    int cls = 0, fileClass = 0;
    logical answer = false;
    bool file = POM_class_of_instance(tag, &cls) == 0 &&
                POM_class_id_of_class(IxarFile::pomClassName(), &fileClass) == 0 &&
                POM_is_descendant(fileClass, cls, &answer) == 0 && answer;
    failures.clear();
    return file;
}

}  // namespace

// ---- KxProcessData ----

KxProcessData::KxProcessData(SS_pid* pid, char* dirName, int status, int queue)
    : status_(status), queue_(queue), pid_(copyText(pidText(pid).c_str())), dirName_(copyText(dirName)) {
    // The first record creates the registry, so no separate set-up call is needed before one is
    // constructed.
    if (!registry) {
        registry = new OrderedCollection(32);
        if (registry) registry->set_managed(1);
    }
    if (registry) registry->add(this);
}

// Frees the two owned texts and does not touch the registry. A record that is still listed there
// must not be destroyed behind its back.
KxProcessData::~KxProcessData() {
    delete[] pid_;
    delete[] dirName_;
}

// Takes its own copies of both texts, so the two records can be destroyed independently. Unlike
// the main constructor it does not enrol the new object, and lookups will not find the copy.
KxProcessData::KxProcessData(const KxProcessData& other)
    : EIMObject(other.name()),
      status_(other.status_),
      queue_(other.queue_),
      pid_(copyText(other.pid_)),
      dirName_(copyText(other.dirName_)) {}

KxProcessData& KxProcessData::operator=(const KxProcessData& other) {
    if (this == &other) return *this;
    EIMObject::name(other.name());
    // Both copies are made before the old texts are released, and the old pointers are replaced
    // only afterwards.
    char* pid = copyText(other.pid_);
    char* dir = copyText(other.dirName_);
    delete[] pid_;
    delete[] dirName_;
    pid_ = pid;
    dirName_ = dir;
    status_ = other.status_;
    queue_ = other.queue_;
    return *this;
}

// Both getters return new copies that the caller frees with delete[]; the record's own texts are
// never handed out.
char* KxProcessData::dirName() const { return copyText(dirName_); }
char* KxProcessData::pid() const { return copyText(pid_); }

const char* KxProcessData::className() const { return "KxProcessData"; }

const int* KxProcessData::kxProcessDataClassId() {
    // The address of this static is the class's identity; its value plays no part. areYouA
    // compares pointers, so an equal number stored elsewhere does not match.
    static const int identity = 0;
    return &identity;
}

const int* KxProcessData::classId() const { return kxProcessDataClassId(); }

char* KxProcessData::asString() const {
    char* text = new (std::nothrow) char[100];
    if (text) std::snprintf(text, 100, "%s", "KxProcessData");
    return text;
}

int KxProcessData::areYouA(const int* id) const { return id == kxProcessDataClassId(); }

int KxProcessData::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "KxProcessData") == 0) return 1;
    return EIMObject::areYouA(cls);
}

#if AE_EARLIER_BUILD
unsigned char KxProcessData::areYouA(const int* id) {
    return static_cast<const KxProcessData*>(this)->areYouA(id) ? 1 : 0;
}

unsigned char KxProcessData::areYouA(const char* cls) {
    return static_cast<const KxProcessData*>(this)->areYouA(cls) ? 1 : 0;
}
#endif

// Picks the first record whose status is 0, in registry order, and returns its id as a new object
// for the caller to delete. The record stays in the registry; a caller that uses it up has to call
// RemoveKxProcess.
SS_pid* KxProcessData::GetKxProcessData(char** dirName, int* queue) {
    // The outputs get their "nothing found" values first, so they are defined on every return: a
    // null directory and queue -1.
    if (dirName) *dirName = nullptr;
    if (queue) *queue = -1;
    if (!registry) return nullptr;
    for (int i = 0; i < registry->count(); ++i) {
        KxProcessData* record = recordAt(i);
        if (!record || record->status_ != 0) continue;
        // The directory is set before the id is converted. When newPid then fails, the caller gets
        // null together with a directory text that it still has to free.
        if (dirName) *dirName = record->dirName();
        if (queue) *queue = record->queue_;
        return newPid(record);
    }
    return nullptr;
}

// Looks the process up by the text of its id and does not read the status, so a record with a
// nonzero status is returned as well. The result is a new object owned by the caller.
SS_pid* KxProcessData::FindIdleKxProcessData(SS_pid* pid) {
    KxProcessData* record = findRecord(pid);
    return record ? newPid(record) : nullptr;
}

status_t KxProcessData::RemoveKxProcess(SS_pid* pid) {
    KxProcessData* record = findRecord(pid);
    // A match implies that the registry exists, since findRecord returns null without one. An
    // unknown process is no error: the result is OK either way.
    if (record) registry->remove(record);
    return status_t::OK;
}

int KxProcessData::registeredCount() { return registry ? registry->count() : 0; }

// ---- KxMsgHandler ----

const char* KxMsgHandler::className() const { return "KxMsgHandler"; }

int KxMsgHandler::areYouA(const int* id) const { return EIMObject::areYouA(id); }

int KxMsgHandler::areYouA(const char* cls) const {
    if (cls && std::strcmp(cls, "KxMsgHandler") == 0) return 1;
    return EIMObject::areYouA(cls);
}

// Sets the handler pointer, which is null until this has run.
int KxMsgHandler_init_module(void) {
    KxMsgHandler::instance = new KxMsgHandler();
    return 0;
}

int GS_user_kx_shell_init_module(void) { return KxMsgHandler_init_module(); }

// ---- Records ----

status_t send_name(int queue, const char* name, int argument) {
    if (!name) name = "";
    IPC_message record;
    // Zeroing the whole record also clears the text and length of whichever second field stays
    // unused, so the receiver does not get stray stack bytes.
    std::memset(&record, 0, sizeof record);
    record.type = IPC_NAME;
    record.argument = static_cast<int16_t>(argument);
    // The name goes in twice: into the plain name field, and then into the merge or the file field
    // as the flag says. Both must fit, or nothing is sent.
    bool fits = putText(record.name, sizeof record.name, &record.nameLength, name);
    if (fits) {
        fits = partMergeFlag ? putText(record.mergeName, sizeof record.mergeName, &record.mergeNameLength, name)
                             : putText(record.fileName, sizeof record.fileName, &record.fileNameLength, name);
    }
    // This return comes before the flags are cleared, so a name that is too long leaves them set
    // for the next call.
    if (!fits) return status_t::NOT_OK;
    record.secondLength = 0;
    partMergeFlag = 0;
    fileSaveFlag = 0;
    int handle = SS_msgsnd(queue, &record, static_cast<int>(sizeof record), 2);
    if (handle != 0) {
        EMH_destroy_error(handle);
        return status_t::NOT_OK;
    }
    return status_t::OK;
}

int KX_part_merge(void) { return partMergeFlag; }

// Any nonzero value is stored as 1, so the getter answers 0 or 1.
void KX_set_part_merge_flag(int value) { partMergeFlag = value ? 1 : 0; }

int KX_file_save(void) { return fileSaveFlag; }

void KX_set_file_save_flag(int value) { fileSaveFlag = value ? 1 : 0; }

// Copies the dataset's part file into the directory of a process with status 0 and sends that
// process the path. A dataset without a part file, or no such process, counts as OK with nothing
// sent.
status_t KX_execute_part_merge(Dataset* dataset) {
    if (!dataset) return status_t::NOT_OK;
    // The first part file of the dataset.
    tag_t fileTag = NULLTAG;
    bool found = false;
    int n = dataset->size();
    for (int i = 0; i < n && !found; ++i) {
        AENamedReference* ref = dataset->namedReference(i);
        if (!ref) continue;  // a hidden reference
        if (ref->referenceName && std::strcmp(ref->referenceName, kPartRef) == 0) {
            found = true;
            fileTag = ref->referencedObject;
        }
        // The loop owns each reference it gets. Only the tag is kept, which stays usable after the
        // reference is deleted.
        delete ref;
    }
    // A reference that names no file object has nothing to give.
    if (!found || !isFileObject(fileTag)) return status_t::OK;
    IxarFile* file = nullptr;
    if (Tag(fileTag).object(IxarFile::pomClassName(), &file) != status_t::OK || !file) return status_t::NOT_OK;

    char* fileName = USER_new_file_name(dataset->name(), kPartRef, "prt", 1);
    if (!fileName) return status_t::NOT_OK;

    char* dirName = nullptr;
    int queue = -1;
    SS_pid* pid = KxProcessData::GetKxProcessData(&dirName, &queue);
    if (!pid) {
        SM_free(fileName);
        // The directory may have been filled in although no id came back, so it is freed here too.
        delete[] dirName;
        return status_t::OK;
    }
    char* path = SS_merge_path(2, nullptr, nullptr, dirName, fileName);
    SM_free(fileName);
    delete[] dirName;
    // The path must fit the record's file-name field before anything is copied.
    size_t room = KX_part_merge() ? sizeof(IPC_message::mergeName) : sizeof(IPC_message::fileName);
    // Uses the same flag and the same limit as send_name: a path as long as the field is refused,
    // because the terminator would not fit. Testing it now avoids leaving a copied file that
    // nobody can be told about.
    if (!path || std::strlen(path) >= room) {
        SM_free(path);
        delete pid;
        return status_t::NOT_OK;
    }
    OSFile target(path, 2, OSFILE_TEXT);
    status_t copied = file->copyOut(&target, 0);
    if (copied != status_t::OK) {
        SM_free(path);
        delete pid;
        return status_t::NOT_OK;
    }
    send_name(queue, path, 0);
    // The removal goes by the id's text, so the first record with that text leaves the registry.
    KxProcessData::RemoveKxProcess(pid);
    SM_free(path);
    delete pid;
    return status_t::OK;
}

// Searches the current user's objects of the part type by name and merges the latest version of
// the first hit. When the search finds nothing, an empty name is sent to the user data's queue
// instead.
status_t KX_execute_part_merge(PM_user_data* userData, const char* name) {
    if (!userData) return status_t::NOT_OK;
    WSO_search_criteria_t criteria;
    WSOM_clear_search_criteria(&criteria);
    std::snprintf(criteria.object_type, sizeof criteria.object_type, "%s", kPartRef);
    std::snprintf(criteria.name, sizeof criteria.name, "%s", name ? name : "");
    criteria.owner = loginUser::currentUserTag();
    int count = 0;
    tag_t* found = nullptr;
    if (WSOM_search(&criteria, &count, &found) != 0) {
        SM_free(found);
        return status_t::NOT_OK;
    }
    // The tag is taken out before the array is freed. An empty result becomes NULLTAG, which the
    // tests below use to tell "nothing found" from "found but not loadable".
    tag_t first = count > 0 && found ? found[0] : NULLTAG;
    SM_free(found);
    Dataset* dataset = nullptr;
    if (first != NULLTAG && Tag(first).object("Dataset", &dataset) == status_t::OK && dataset) {
        // The latest version of its chain.
        Dataset* latest = dataset->last();
        if (!latest) latest = dataset;
        KX_execute_part_merge(latest);
        return status_t::OK;
    }
    // An object was found but could not be had as a dataset. That is a failure, and the empty name
    // is kept for a search without hits.
    if (first != NULLTAG) return status_t::NOT_OK;
    if (send_name(userData->queue, "", 0) != status_t::OK) std::fputs("\nERROR sending ipc message - IPC_FILE\n", stderr);
    return status_t::OK;
}
