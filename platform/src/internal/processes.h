// Process-wide state of the process and file services, read and switched by
// the test controls.
#pragma once

#include "platform/processes.h"

#include <functional>
#include <string>
#include <vector>

namespace platform_internal {

struct StartRecord {
    std::string command;
    std::string program;
    std::vector<std::string> argv;
    int pid;
};

// A started program whose exit handler has not run yet.
struct PendingProcess {
    int index;  // number of its start since the reset
    int pid;    // 0 for a faked start
    PM_exit_handler_t handler;
    PM_args* list;  // owned
    void* record;   // the caller's 100-byte block, may be null
};

struct BatchRecord {
    std::string program;
    std::vector<std::string> argv;
    int mode;
};

struct SentRecord {
    int queue;
    int flag;
    std::vector<unsigned char> bytes;
};

struct LineRecord {
    std::string file;
    std::string piece;
};

struct ProcessState {
    std::vector<StartRecord> starts;
    std::vector<PendingProcess> pending;
    bool fakeStarts = false;
    std::vector<std::vector<unsigned char>> hookupArgs;
    std::vector<BatchRecord> batches;
    std::function<int(const BatchRecord&)> batchFake;
    int fixedPid = 0;
    bool captureQueues = false;
    int capturedQueues = 0;
    std::vector<SentRecord> sent;
    // What OSFile::fwriteLine writes is kept only while a test records it,
    // and at most recordLimit lines (the first ones).
    bool recordLines = false;
    size_t recordLimit = 0;
    std::vector<LineRecord> lines;
};

PLATFORM_API ProcessState& process_state();

// Runs the exit handler of a pending process (already taken out of the
// pending list) with its record filled from `exitStatus` and `waitStatus`,
// then deletes its list. Returns the handler's result (-1 without handler).
PLATFORM_API int finish_process(PendingProcess p, int exitStatus, int waitStatus);

// The number of process-manager user data held (platform/process_user_data.h).
PLATFORM_API size_t user_data_count();

// 0, or a failure handle for an injected failure of an SS_* call (a thrown
// fault throws).
int ss_fault(const char* call);

}  // namespace platform_internal
