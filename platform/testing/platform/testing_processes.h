// Test controls of the process and file services: recorders of program
// starts, batch runs, queue records and written lines; a fake process manager
// whose programs end when a test says so; a fake batch runner; a fixed
// process id; queue capture; the CAD hookup's extra list entries. Everything
// here is reset by pt::reset().
//
// Failures are injected with pt::inject by call name: "PM_start_process",
// "PM_put_args", "SS_create_process", "SS_getpid", "SS_msgqatt", "SS_msgsnd",
// "SS_exists", "SS_dexists", "SS_copy", "SS_chmod", "SS_delete",
// "SS_CFI_dpath", "OSFile::exists", "OSFile::parse", "OSFile::create",
// "OSFile::fwriteLine" (the N-th call with nth), "OSFile::close",
// "OSFile::deleteFile", "OSFile::open", "OSFile::freadLine", "OSFile::chmod",
// "OSFile::stat", "OSDir::chdir", "OSDir::mkdir", "OSDir::rmdir",
// "OSDir::list".
#pragma once

#include "platform/processes.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pt {

// One PM_start_process call that started (or, faked, pretended to start) a program.
struct ProcessStart {
    std::string command;            // as the caller passed it
    std::string program;            // the host form that was (or would be) run
    std::vector<std::string> argv;  // argv[0] is the command, then the list's texts
    int pid;                        // the child's id; 0 for a faked start
};
std::vector<ProcessStart> process_starts();

// With the fake on, PM_start_process records the start, answers 0 and runs
// nothing; the program "ends" when end_process is called.
void fake_processes(bool on);
// Ends the pending start number `index` (0 = the first start since the
// reset): its record gets `exitValue` at byte 16, the record is appended to
// the handler list and the exit handler runs now. Returns the handler's
// result; -1 when no such start is pending (or it had no handler).
int end_process(int index, int exitValue);
// Ends the latest pending start likewise.
int end_last_process(int exitValue);

// Entries that PM_add_hookupargs_to_list appends (none after reset).
void set_hookup_args(const std::vector<std::vector<unsigned char>>& entries);

// One SS_create_process call.
struct BatchRun {
    std::string program;            // as the caller passed it
    std::vector<std::string> argv;
    int mode;
};
std::vector<BatchRun> batch_runs();
// With a fake set, SS_create_process records the call and calls it instead
// of running the program: 0 is success, any other answer fails with that code
// (a failure handle). An empty function restores real runs.
void fake_create_process(std::function<int(const BatchRun&)> fake);

// SS_getpid answers `pid` (0 restores the real id).
void set_pid(int pid);

// One SS_msgsnd record (captured or really sent), kept while the recorders
// are on (pt::set_recording), at most recorder_cap() of them.
struct QueueRecord {
    int queue;
    int flag;
    std::vector<unsigned char> bytes;
};
std::vector<QueueRecord> queue_records();
// The number of process-manager user data the platform holds (made by
// PM_find_user_data or PM_get_user_data, kept until a reset).
size_t user_data_count();

// With capture on, SS_msgqatt answers queue number 1000 + n for the n-th key
// attached (no System V queue is touched) and SS_msgsnd only records.
void capture_queues(bool on);

// Records every OSFile::fwriteLine piece from now on (at most `limit`
// pieces, the first ones), or stops recording and forgets what was recorded.
// Off at start and after pt::reset.
void record_written_lines(bool on, size_t limit = 100000);
// The OSFile::fwriteLine pieces recorded, in order, with the name of the file
// object.
struct WrittenLine {
    std::string file;
    std::string piece;
};
std::vector<WrittenLine> written_lines();

}  // namespace pt
