// The process services of the system layer: running a batch program to its
// end, process ids and their text form, and System V message queues.
#include "platform/processes.h"

#include "internal/core.h"
#include "internal/error_store.h"
#include "internal/processes.h"
#include "internal/spawn.h"
#include "platform/error_store.h"
#include "platform/exception.h"
#include "platform/files.h"

#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern char** environ;

namespace pi = platform_internal;

namespace platform_internal {

int ss_fault(const char* call) {
    Fault f;
    if (!fault_check(call, NULLTAG, &f)) return 0;
    int code = f.code != 0 ? f.code : 26003;
    if (f.kind == FaultKind::Throw && !error_handler_takes(code)) throw Vorn::Error::Exception(code, "injected failure");
    return make_failure_handle(code, call);
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& argv, int* err) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(), environ)
                 : posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        *err = rc;
        return -1;
    }
    return pid;
}

}  // namespace platform_internal

namespace {

int failure(int code, const char* text) { return pi::make_failure_handle(code, text); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" {

int SS_create_process(const char* program, char* const* argv, int mode, SS_pid* pid) {
    if (int h = pi::ss_fault("SS_create_process")) return h;
    if (!program || !*program || !argv) return failure(SS_E_ARGUMENT, "SS_create_process");
    pi::BatchRecord run;
    run.program = program;
    for (char* const* a = argv; *a; ++a) run.argv.push_back(*a);
    run.mode = mode;
    pi::ProcessState& s = pi::process_state();
    // The batch record (its vector holds what the caller passed, a password
    // among it) is kept only while a test records.
    pi::record_into(s.batches, run);
    pi::log_call("process", "SS_create_process " + run.program);
    if (mode != 2) return failure(SS_E_ARGUMENT, "SS_create_process mode");
    if (pid) std::memset(pid, 0, sizeof *pid);

    if (s.batchFake) {
        int code = s.batchFake(run);
        return code == 0 ? 0 : failure(code, program);
    }

    std::vector<std::string> args = run.argv;
    if (args.empty()) args.push_back(program);
    int err = 0;
    pid_t child = pi::spawn_program(SS_host_path(program), args, &err);
    if (child <= 0) {
        int h = failure(PM_E_START, program);
        ERROR_lprintf("SS_create_process: cannot start %s: %s\n", program, std::strerror(err));
        return h;
    }
    if (pid) pid->id = static_cast<int32_t>(child);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != child) return failure(SS_E_WAIT, program);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(SS_E_PROGRAM_FAILED, program);
    return 0;
}

int SS_getpid(SS_pid* pid) {
    if (int h = pi::ss_fault("SS_getpid")) return h;
    if (!pid) return failure(SS_E_ARGUMENT, "SS_getpid");
    std::memset(pid, 0, sizeof *pid);
    int fixed = pi::process_state().fixedPid;
    pid->id = fixed != 0 ? fixed : static_cast<int32_t>(getpid());
    return 0;
}

int SS_pid_to_ascii(const SS_pid* pid, char* text) {
    if (!pid || !text) return failure(SS_E_ARGUMENT, "SS_pid_to_ascii");
    std::snprintf(text, SS_PID_TEXT_SIZE, "%08x", static_cast<unsigned>(pid->id));
    return 0;
}

int SS_ascii_to_pid(const char* text, SS_pid* pid) {
    if (!text || !pid) return failure(SS_E_ARGUMENT, "SS_ascii_to_pid");
    std::memset(pid, 0, sizeof *pid);
    size_t n = std::strlen(text);
    if (n == 0 || n > 8) return failure(SS_E_PID_TEXT, text);
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (!is_hex(c)) return failure(SS_E_PID_TEXT, text);
        uint32_t d = c <= '9' ? static_cast<uint32_t>(c - '0')
                     : c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                : static_cast<uint32_t>(c - 'a' + 10);
        value = value * 16 + d;
    }
    pid->id = static_cast<int32_t>(value);
    return 0;
}

int SS_pid_to_key(const SS_pid* pid) {
    if (!pid) return 0;
    return 0x44000000 | (static_cast<int>(static_cast<uint32_t>(pid->id) & 0x00FFFFFFu));
}

int SS_msgqatt(int key, int* queue) {
    if (int h = pi::ss_fault("SS_msgqatt")) return h;
    if (!queue || key == 0) return failure(SS_E_ARGUMENT, "SS_msgqatt");
    pi::ProcessState& s = pi::process_state();
    if (s.captureQueues) {
        *queue = 1000 + ++s.capturedQueues;
        return 0;
    }
    int q = msgget(static_cast<key_t>(key), 0);
    if (q < 0) return failure(SS_E_QUEUE, std::strerror(errno));
    *queue = q;
    return 0;
}

int SS_msgsnd(int queue, const void* record, int size, int flag) {
    if (int h = pi::ss_fault("SS_msgsnd")) return h;
    if (!record || size <= 0 || size > 8192) return failure(SS_E_ARGUMENT, "SS_msgsnd");
    pi::ProcessState& s = pi::process_state();
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    // The record is kept only while a test records, and as boundedly as every recorder.
    if (pi::recording()) pi::record_into(s.sent, pi::SentRecord{queue, flag, std::vector<unsigned char>(bytes, bytes + size)});
    pi::log_call("process", "SS_msgsnd " + std::to_string(queue) + " " + std::to_string(size));
    if (s.captureQueues) return 0;

    // A System V message: the message type, then the record.
    std::vector<unsigned char> message(sizeof(long) + static_cast<size_t>(size));
    long type = 1;
    std::memcpy(message.data(), &type, sizeof type);
    std::memcpy(message.data() + sizeof type, record, static_cast<size_t>(size));
    int flags = flag == 2 ? IPC_NOWAIT : 0;
    int r;
    do {
        r = msgsnd(queue, message.data(), static_cast<size_t>(size), flags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return failure(SS_E_SEND, std::strerror(errno));
    return 0;
}

}  // extern "C"
