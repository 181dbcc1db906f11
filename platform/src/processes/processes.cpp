// The process manager: argument lists, program starts with exit handlers and
// the dispatch that reaps ended programs and runs their handlers.
#include "platform/processes.h"

#include "internal/core.h"
#include "internal/processes.h"
#include "internal/spawn.h"
#include "platform/error_store.h"
#include "platform/files.h"
#include "platform/memory.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace pi = platform_internal;

PM_args::PM_args() = default;
PM_args::~PM_args() = default;

namespace {

int stored(int code, const char* text = nullptr) {
    ERROR_store(3, code, text);
    return code;
}

PM_args::Entry make_entry(const void* data, int size) {
    PM_args::Entry e;
    e.isNull = data == nullptr || size <= 0;
    if (!e.isNull) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        e.bytes.assign(p, p + size);
    }
    return e;
}

void put_int32(unsigned char* record, int offset, int32_t value) { std::memcpy(record + offset, &value, sizeof value); }

void sleep_ms(int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

// Waits until one of the pending started programs has ended or `ms` have
// passed, without polling: each is watched through a process descriptor,
// which poll reports readable when the program ends (a zombie at once).
// Every pid watched is a child of this process not reaped yet, so it names
// that child still. Without process descriptors (an old kernel, no
// descriptor left) a short sleep stands in.
void wait_for_an_end(const std::vector<pi::PendingProcess>& pending, long ms) {
    if (ms <= 0) return;
    const int kMaxWatched = 64;
    std::vector<pollfd> fds;
    bool watched = true;
#ifdef SYS_pidfd_open
    for (const pi::PendingProcess& p : pending) {
        if (p.pid <= 0) continue;
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (fd < 0 || static_cast<int>(fds.size()) == kMaxWatched) {
            if (fd >= 0) ::close(fd);
            watched = false;
            break;
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
#else
    watched = false;
#endif
    if (watched && !fds.empty()) {
        ::poll(fds.data(), fds.size(), ms > 60000 ? 60000 : static_cast<int>(ms));
    } else {
        sleep_ms(ms < 2 ? static_cast<int>(ms) : 2);
    }
    for (const pollfd& f : fds) ::close(f.fd);
}

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}

// The exit status at byte 16: the exit code, or 128 + the signal number.
int exit_status_of(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

void reset_processes() {
    pi::ProcessState& s = pi::process_state();
    for (pi::PendingProcess& p : s.pending) delete p.list;
    s = pi::ProcessState();
}
pi::ResetHook reset_hook(reset_processes);

}  // namespace

namespace platform_internal {

ProcessState& process_state() {
    static ProcessState* s = new ProcessState;  // never destroyed: usable from exit handlers
    return *s;
}

int finish_process(PendingProcess p, int exitStatus, int waitStatus) {
    unsigned char record[PM_PROCESS_RECORD_SIZE];
    std::memset(record, 0, sizeof record);
    put_int32(record, PM_RECORD_PID_OFFSET, p.pid);
    put_int32(record, PM_RECORD_STATUS_OFFSET, exitStatus);
    put_int32(record, PM_RECORD_WAIT_STATUS_OFFSET, waitStatus);
    if (p.record) std::memcpy(p.record, record, sizeof record);
    p.list->entries().push_back(make_entry(record, sizeof record));
    std::unique_ptr<PM_args> owned(p.list);  // also when the handler throws
    int result = -1;
    log_call("process", "ended " + std::to_string(p.index) + " status " + std::to_string(exitStatus));
    if (p.handler) {
        result = p.handler(p.list);
        log_call("process", "handler " + std::to_string(p.index) + " result " + std::to_string(result));
    }
    return result;
}

}  // namespace platform_internal

extern "C" {

int PM_put_args(const void* data, int size, PM_args* list) {
    if (int rc = pi::fault_rc("PM_put_args")) return rc;
    if (!list || size < 0) return stored(SS_E_ARGUMENT, "PM_put_args");
    list->entries().push_back(make_entry(data, size));
    return 0;
}

int PM_get_args(PM_args* list, void** data, int* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (int rc = pi::fault_rc("PM_get_args")) return rc;
    if (!list || !data) return stored(SS_E_ARGUMENT, "PM_get_args");
    if (list->entries().empty()) return PM_E_NO_ENTRY;
    const PM_args::Entry& e = list->entries().front();
    if (!e.isNull) {
        // Copy first, so a failed allocation leaves the entry in the list.
        void* copy = SM_alloc(e.bytes.size());
        if (!copy) return ERROR_store_ask_last_ifail();
        std::memcpy(copy, e.bytes.data(), e.bytes.size());
        *data = copy;
        if (size) *size = static_cast<int>(e.bytes.size());
    }
    list->entries().erase(list->entries().begin());
    return 0;
}

const void* PM_view_args(int index, const PM_args* list, int* size) {
    if (size) *size = 0;
    if (!list || index < 0 || static_cast<size_t>(index) >= list->entries().size()) return nullptr;
    const PM_args::Entry& e = list->entries()[static_cast<size_t>(index)];
    if (e.isNull) return nullptr;
    if (size) *size = static_cast<int>(e.bytes.size());
    return e.bytes.data();
}

int PM_ask_arg_count(const PM_args* list) { return list ? static_cast<int>(list->entries().size()) : 0; }

int PM_modify_args(int index, const void* data, int size, PM_args* list) {
    if (int rc = pi::fault_rc("PM_modify_args")) return rc;
    if (!list || index < 0 || static_cast<size_t>(index) >= list->entries().size())
        return stored(SS_E_ARGUMENT, "PM_modify_args");
    list->entries()[static_cast<size_t>(index)] = make_entry(data, size);
    return 0;
}

int PM_add_hookupargs_to_list(PM_args* list) {
    if (int rc = pi::fault_rc("PM_add_hookupargs_to_list")) return rc;
    if (!list) return stored(SS_E_ARGUMENT, "PM_add_hookupargs_to_list");
    for (const auto& bytes : pi::process_state().hookupArgs)
        list->entries().push_back(make_entry(bytes.data(), static_cast<int>(bytes.size())));
    return 0;
}

int PM_start_process(const char* command, const PM_args* args, PM_exit_handler_t exitHandler, PM_args* handlerList,
                     void* record) {
    if (int rc = pi::fault_rc("PM_start_process")) return rc;
    if (!command || !*command) return stored(SS_E_ARGUMENT, "PM_start_process");
    pi::ProcessState& s = pi::process_state();

    pi::StartRecord start;
    start.command = command;
    start.program = SS_host_path(command);
    start.argv.push_back(command);
    if (args)
        for (const PM_args::Entry& e : args->entries()) {
            if (e.isNull) continue;
            // A text entry carries its terminating zero; the argument ends at the first one.
            const char* p = reinterpret_cast<const char*>(e.bytes.data());
            start.argv.push_back(std::string(p, strnlen(p, e.bytes.size())));
        }
    start.pid = 0;

    if (!s.fakeStarts) {
        int err = 0;
        pid_t pid = pi::spawn_program(start.program, start.argv, &err);
        if (pid <= 0) {
            ERROR_store(3, PM_E_START, command, std::strerror(err));
            return PM_E_START;
        }
        start.pid = static_cast<int>(pid);
    }

    pi::PendingProcess p;
    p.index = static_cast<int>(s.starts.size());
    p.pid = start.pid;
    p.handler = exitHandler;
    p.list = handlerList ? handlerList : new PM_args();
    p.record = record;
    pi::log_call("process", "PM_start_process " + start.command);
    s.starts.push_back(start);
    s.pending.push_back(p);
    return 0;
}

int PM_dispatch(int timeoutMs) {
    pi::ProcessState& s = pi::process_state();
    long deadline = now_ms() + (timeoutMs > 0 ? timeoutMs : 0);
    int run = 0;
    for (;;) {
        // One ended program at a time, taken out of the pending list before
        // its handler runs: a handler may start further programs, and one
        // that throws leaves the others pending.
        bool found = false;
        for (size_t i = 0; i < s.pending.size(); ++i) {
            if (s.pending[i].pid <= 0) continue;
            int status = 0;
            pid_t r = waitpid(s.pending[i].pid, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) continue;
            pi::PendingProcess p = s.pending[i];
            s.pending.erase(s.pending.begin() + static_cast<long>(i));
            // r < 0: the child was reaped elsewhere; its status is unknown.
            if (r > 0)
                pi::finish_process(p, exit_status_of(status), status);
            else
                pi::finish_process(p, -1, -1);
            ++run;
            found = true;
            break;
        }
        if (found) continue;
        if (run > 0) return run;
        bool anyReal = false;
        for (const pi::PendingProcess& p : s.pending) anyReal = anyReal || p.pid > 0;
        long left = deadline - now_ms();
        if (!anyReal || left <= 0) return 0;
        wait_for_an_end(s.pending, left);
    }
}

int PM_ask_pending_count(void) { return static_cast<int>(pi::process_state().pending.size()); }

}  // extern "C"
