// The process manager (PM_*) and the process services of the system layer
// (SS_*): argument lists, starting a program with an exit handler that runs
// from the host's dispatch call, running a batch program to its end, this
// process's id and its text form, and the message queues of other processes.
//
// Programs are always started from an argument vector (never through a
// shell), so spaces, quotes, semicolons, "&" and "|" in an argument reach the
// program unchanged. A program name in the platform's Windows form
// ("%IXAR_BIN%\start_kxraf.bat") is turned into the host form first (see
// SS_host_path in platform/files.h); a name without "/" is looked up on PATH.
//
// PM_* calls that answer an int return 0 or a code that is also stored on the
// error store (severity 3). SS_* calls return 0 or a failure handle that
// EMH_get_err_code and EMH_destroy_error accept; its code is stored too.
#pragma once

#include "platform/types.h"
#include <cstdint>
#include <vector>

// Codes of the process services.
enum {
    SS_E_ARGUMENT = 44001,        // a required argument is null, negative or out of range
    PM_E_START = 44002,           // the program could not be started (text: the program)
    SS_E_WAIT = 44003,            // waiting for the program failed (text: the program)
    SS_E_PROGRAM_FAILED = 44004,  // the program ended with a non-zero status or by a signal (text: the program)
    SS_E_QUEUE = 44005,           // no message queue could be attached for the key
    SS_E_SEND = 44006,            // the record could not be sent on the queue
    SS_E_PID_TEXT = 44007,        // the text is not a process id
    PM_E_NO_ENTRY = 44008         // the argument list holds no (further) entry; answered, not stored
};

// A process id: a 100-byte block whose first four bytes hold the numeric id.
// Callers copy it by value and may allocate it with new; the rest is zero.
struct SS_pid {
    int32_t id;
    unsigned char unused[96];
};
static_assert(sizeof(SS_pid) == 100, "a process id is a 100-byte block");

// Room for the text form of a process id: at most 8 characters and the terminator.
#define SS_PID_TEXT_SIZE 9

// The record of an ended process, 100 bytes: the numeric process id at byte 0,
// the exit status at byte 16 (the program's exit code, or 128 + the signal
// number when a signal ended it) and the raw wait status at byte 20, each a
// 32-bit integer in host byte order; the other bytes are zero.
#define PM_PROCESS_RECORD_SIZE 100
#define PM_RECORD_PID_OFFSET 0
#define PM_RECORD_STATUS_OFFSET 16
#define PM_RECORD_WAIT_STATUS_OFFSET 20

// An argument list of the process manager: an ordered list of byte blocks,
// each a copy of what was put. Used both for a program's arguments (texts with
// their terminating zero) and for the list handed to an exit handler. Made
// with new (or on the stack) and deleted by its owner; its entries go with it.
// Entries are read and changed through the PM_* calls below.
class PLATFORM_API PM_args {
public:
    PM_args();
    ~PM_args();
    PM_args(const PM_args&) = delete;
    PM_args& operator=(const PM_args&) = delete;

    struct Entry {
        bool isNull;                      // put with null data or size 0
        std::vector<unsigned char> bytes;
    };
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The exit handler: called with the handler list, the 100-byte record of the
// ended process appended as its last entry. Its result is recorded and
// otherwise not used.
typedef int (*PM_exit_handler_t)(PM_args* list);

extern "C" {

// Appends a copy of `size` bytes at `data`. Null data or size 0 is accepted
// and kept as a null entry (handed back as null). Returns 0; SS_E_ARGUMENT
// (stored) for a null list or a negative size.
PLATFORM_API int PM_put_args(const void* data, int size, PM_args* list);

// Takes the first remaining entry out of the list, in put order. Returns 0
// with *data a copy from the memory manager that the caller frees with SM_free
// (null for a null entry) and *size its size (size may be null); returns
// PM_E_NO_ENTRY with *data null when the list holds nothing (nothing stored);
// SS_E_ARGUMENT (stored) for a null list or null data.
PLATFORM_API int PM_get_args(PM_args* list, void** data, int* size);

// The entry at `index` (0 = the first remaining) without taking it: its bytes,
// owned by the list and valid until the list changes; null for a null entry
// or an index out of range (nothing stored). *size gets its size (0 then).
PLATFORM_API const void* PM_view_args(int index, const PM_args* list, int* size = nullptr);

// Number of entries still in the list; 0 for a null list.
PLATFORM_API int PM_ask_arg_count(const PM_args* list);

// Replaces the entry at `index` with a copy of `size` bytes (null or 0 gives a
// null entry). Returns 0; SS_E_ARGUMENT (stored) for a null list or an index
// out of range.
PLATFORM_API int PM_modify_args(int index, const void* data, int size, PM_args* list);

// Appends the CAD hookup's entries: none, so the process record stays the last
// entry of a hookup handler list (tests can configure entries). Returns 0;
// SS_E_ARGUMENT (stored) for a null list.
PLATFORM_API int PM_add_hookupargs_to_list(PM_args* list);

// Starts `command` with the texts of `args` as its arguments (argv[0] is the
// command as given; null entries are skipped). The process manager copies
// `args`; the caller keeps and deletes it. On success (0) the process manager
// owns `handlerList` (null gives a new empty list): when the program ends,
// PM_dispatch fills `record` (100 bytes, may be null; it must stay valid until
// then), appends a copy of it to the handler list, calls `exitHandler` (may
// be null) with the list and deletes the list. Returns 0 when the program was
// started; PM_E_START (stored, with the command) when it could not be, and
// SS_E_ARGUMENT for a null or empty command; the caller keeps `handlerList` then.
PLATFORM_API int PM_start_process(const char* command, const PM_args* args, PM_exit_handler_t exitHandler,
                                  PM_args* handlerList, void* record);

// The host's dispatch call: reaps every started program that has ended and
// runs its exit handler, in the order the programs were started. When none
// has ended and timeoutMs > 0, waits up to that many milliseconds for one.
// Returns the number of exit handlers run. Handlers never run from a signal
// handler or another thread.
PLATFORM_API int PM_dispatch(int timeoutMs = 0);

// Number of started programs whose exit handler has not run yet.
PLATFORM_API int PM_ask_pending_count(void);

// Runs `program` with the null-terminated vector `argv` (argv[0] first, as the
// caller built it) and, in mode 2, waits until it has ended. *pid (may be null)
// gets the child's id. Returns 0 when the program ran and ended with status 0;
// a failure handle with SS_E_ARGUMENT (null program or argv, a mode other than
// 2), PM_E_START (it could not be started), SS_E_WAIT or SS_E_PROGRAM_FAILED
// (a non-zero exit status or a signal).
PLATFORM_API int SS_create_process(const char* program, char* const* argv, int mode, SS_pid* pid);

// This process's id. Returns 0; a failure handle (SS_E_ARGUMENT) for null.
PLATFORM_API int SS_getpid(SS_pid* pid);

// The text form of a process id: lower-case hexadecimal in 8 digits ("%08x"),
// blank-free, into `text` (at least SS_PID_TEXT_SIZE bytes). Returns 0; a
// failure handle (SS_E_ARGUMENT) for null arguments.
PLATFORM_API int SS_pid_to_ascii(const SS_pid* pid, char* text);

// The inverse of SS_pid_to_ascii: 1 to 8 hexadecimal digits (either case; the
// shorter forms "%x" and "%04x" are read too). The block is zeroed first.
// Returns 0; a failure handle with SS_E_PID_TEXT for any other text,
// SS_E_ARGUMENT for null arguments.
PLATFORM_API int SS_ascii_to_pid(const char* text, SS_pid* pid);

// The message-queue key of a process: 0x44000000 plus its id's lower 24 bits,
// never 0 (IPC_PRIVATE). 0 for a null pid.
PLATFORM_API int SS_pid_to_key(const SS_pid* pid);

// Attaches to the existing System V message queue of `key` (it is not
// created). Returns 0 with *queue set; a failure handle with SS_E_QUEUE when
// no queue exists or it cannot be reached, SS_E_ARGUMENT for a null output or
// key 0.
PLATFORM_API int SS_msgqatt(int key, int* queue);

// Sends one record of `size` bytes (1 to 8192) with message type 1. Flag 2
// means "do not wait": a full queue fails at once instead of blocking; other
// flags wait. Returns 0; a failure handle with SS_E_SEND, or SS_E_ARGUMENT
// for a null record or a size out of range.
PLATFORM_API int SS_msgsnd(int queue, const void* record, int size, int flag);

}  // extern "C"
