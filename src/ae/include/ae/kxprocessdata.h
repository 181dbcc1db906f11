// The CAD processes this process serves, and what it says to them. A running
// CAD application process and the platform process that serves it talk
// through System V message queues in fixed 856-byte records (IPC_message).
// KxProcessData is the process-wide registry of CAD processes: the generic
// shell reuses an idle one's directory and the part merge gives an idle one
// a part file; the API-server lifetime registers and removes this process.
// send_name sends a name to a CAD process; the part merge copies a dataset's
// part file into an idle process's directory and sends it the file's path.
//
// The registry, the flags and the handler pointer are process-wide and
// unguarded: they are used on one thread at a time.
#pragma once

#include "ae/export.h"
#include "platform/foundation.h"
#include "platform/processes.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>

class Dataset;
class OrderedCollection;
struct PM_user_data;

// Message types of the records.
enum {
    IPC_INIT = 1,
    IPC_TERM = 2,
    IPC_NAME = 3,
    IPC_PM = 5,
    IPC_FS1 = 6,
    IPC_FILE = 7,
    IPC_NEWSESSION = 11,
    IPC_FILE_REQUEST = 15
};

// The record on the queues: 856 bytes, integers little-endian (the host's
// order), texts ending with a zero byte; a text must fit its field with its
// terminator, and a length counts the characters without it.
struct IPC_message {
    int16_t type;               // 0
    unsigned char unused1[4];   // 2
    int16_t argument;           // 6
    unsigned char unused2[2];   // 8
    int16_t nameLength;         // 10
    char name[302];             // 12: a name; in an IPC_INIT the CAD process's id text
    int16_t secondLength;       // 314
    char second[134];           // 316
    char senderPid[132];        // 450: the sender's process id in text form
    int16_t fileNameLength;     // 582
    char fileName[132];         // 584
    int16_t mergeNameLength;    // 716
    char mergeName[138];        // 718: the part-merge file name
};
static_assert(sizeof(IPC_message) == 856, "the record is 856 bytes");
static_assert(offsetof(IPC_message, argument) == 6 && offsetof(IPC_message, nameLength) == 10 &&
                  offsetof(IPC_message, name) == 12 && offsetof(IPC_message, secondLength) == 314 &&
                  offsetof(IPC_message, second) == 316 && offsetof(IPC_message, senderPid) == 450 &&
                  offsetof(IPC_message, fileNameLength) == 582 && offsetof(IPC_message, fileName) == 584 &&
                  offsetof(IPC_message, mergeNameLength) == 716 && offsetof(IPC_message, mergeName) == 718,
              "the fields sit at their offsets");

// One CAD process: its status (0: idle, may be given work), its message
// queue, its process id in text form and its working directory.
class AE_API KxProcessData : public EIMObject {
public:
    // Copies dirName (null is kept as ""), keeps the text form of pid and
    // adds the record to the registry, made on first use (ordered, owning its
    // records). A record that cannot be added stays out of the registry.
    KxProcessData(SS_pid* pid, char* dirName, int status, int queue);
    ~KxProcessData() override;
    KxProcessData(const KxProcessData& other);
    KxProcessData& operator=(const KxProcessData& other);

    int status() const { return status_; }
    int queue() const { return queue_; }
    // New[] copies the caller deletes.
    char* dirName() const;
    char* pid() const;

    const char* className() const override;  // "KxProcessData"
    const int* classId() const override;
    char* asString() const override;  // a new 100-byte text holding "KxProcessData"
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;
#if AE_EARLIER_BUILD
    // The earlier build answers the class's own callers with an unsigned
    // character (1 or 0); a call through the platform's root class keeps the
    // root's int answer. Both give the same answer.
    unsigned char areYouA(const int* classIdentifier);
    unsigned char areYouA(const char* classNameText);
#endif
    static const int* kxProcessDataClassId();

    // *dirName := null, *queue := -1 (either may be null), then the first
    // idle record (status 0): *dirName a new[] copy of its directory, *queue
    // its queue, and a new process id made from its text that the caller
    // deletes. Null when there is none or no registry.
    static SS_pid* GetKxProcessData(char** dirName, int* queue);
    // A new process id from the first record of pid's text, whatever its
    // status; null when none.
    static SS_pid* FindIdleKxProcessData(SS_pid* pid);
    // Takes the first record of pid's text out of the registry and deletes
    // it; a process not registered changes nothing. Always OK.
    static status_t RemoveKxProcess(SS_pid* pid);
    // Number of registered records (0 without a registry).
    static int registeredCount();

    static OrderedCollection* registry;

private:
    int status_;
    int queue_;
    char* pid_;
    char* dirName_;
};

// The handler object of the CAD processes' records; no members.
class AE_API KxMsgHandler : public EIMObject {
public:
    const char* className() const override;  // "KxMsgHandler"
    int areYouA(const int* classIdentifier) const override;
    int areYouA(const char* classNameText) const override;

    // The instance made last by KxMsgHandler_init_module; null before.
    static KxMsgHandler* instance;
};

// Sends a name record (type 3) to `queue`: argument at 6, the name (null:
// the empty name) at 12 and at 584, or at 718 while the part-merge flag is
// set; the second text empty. Clears the part-merge and file-save flags.
// OK when the queue took it; NOT_OK when it did not, and NOT_OK with nothing
// sent and the flags kept when the name does not fit the file-name field
// with its terminator (131 characters at 584, 137 at 718).
AE_FLAT status_t send_name(int queue, const char* name, int argument);

// The part-merge flag: set by an IPC_PM record, cleared by every send_name.
AE_FLAT int KX_part_merge(void);

// Part merge of a dataset: its first "KXPART" reference, when that names a
// file object, is copied into the directory of the first idle CAD process
// as USER_new_file_name(dataset name, "KXPART", "prt"), its path is sent to
// that process and the process leaves the registry. OK with nothing sent
// when there is no such reference, it names no file object or no process is
// idle; NOT_OK when the file object cannot be loaded, the name or path
// cannot be made or does not fit the record, or the copy fails.
AE_API status_t KX_execute_part_merge(Dataset* dataset);
// Part merge of the current user's "KXPART" dataset named `name` (its latest
// version) for the process of `userData`; with no such dataset an empty name
// is sent to the user data's queue (a failed send is written to standard
// error) and the result is OK. NOT_OK for a null user data, a failed search
// or a dataset that cannot be loaded; otherwise OK (the dataset's part merge
// runs and its result is not passed on).
AE_API status_t KX_execute_part_merge(PM_user_data* userData, const char* name);

// Makes the handler object (an earlier one is not deleted). 0.
AE_FLAT int KxMsgHandler_init_module(void);
// KxMsgHandler_init_module's result.
AE_FLAT int GS_user_kx_shell_init_module(void);

// Sets the part-merge flag as an incoming IPC_PM record does (1) or clears it (0).
AE_FLAT void KX_set_part_merge_flag(int value);

// Incoming records: what a CAD process sends to the process that serves it.
// The dispatch below is carried for the host; nothing in the library calls
// or registers it.
//
// Handles one record from a CAD process (`size` bytes, which must be the
// 856 of the record). The sender's process id text at byte 450 keys the
// process-manager user data of its open. Every text read must end within its
// field and agree with its length; a record that does not, an unknown type, a
// process id text that is not one, or a sender without user data is refused
// with NOT_OK and nothing done. Failures are written to standard error.
AE_FLAT status_t KX_dispatch_record(const void* record, int size);
// The file-save flag: set by an IPC_FS1 record, cleared by every send_name.
AE_FLAT int KX_file_save(void);
AE_FLAT void KX_set_file_save_flag(int value);
// The hookup flag, read from "IXAR_KX_HOOKUP_SP" when an IPC_INIT arrives.
AE_FLAT int KX_hookup(void);
