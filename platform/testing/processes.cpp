#include "platform/testing_processes.h"

#include "internal/processes.h"

namespace pt {

namespace pi = platform_internal;

std::vector<ProcessStart> process_starts() {
    std::vector<ProcessStart> out;
    for (const auto& s : pi::process_state().starts) out.push_back({s.command, s.program, s.argv, s.pid});
    return out;
}

void fake_processes(bool on) { pi::process_state().fakeStarts = on; }

// `index` is the number stored in the process, not its place in the list, so ending one does not
// renumber the others. An index that is not pending gives -1.
int end_process(int index, int exitValue) {
    auto& pending = pi::process_state().pending;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].index != index) continue;
        // Copied first, because the erase invalidates references into the list; the entry is gone
        // before finish_process runs.
        pi::PendingProcess p = pending[i];
        pending.erase(pending.begin() + static_cast<long>(i));
        // The second value has the layout of a POSIX wait status, with the exit value in the
        // second byte: 3 becomes 768.
        return pi::finish_process(p, exitValue, exitValue << 8);
    }
    return -1;
}

int end_last_process(int exitValue) {
    auto& pending = pi::process_state().pending;
    // back() on an empty list is undefined, hence the check.
    if (pending.empty()) return -1;
    return end_process(pending.back().index, exitValue);
}

void set_hookup_args(const std::vector<std::vector<unsigned char>>& entries) {
    pi::process_state().hookupArgs = entries;
}

std::vector<BatchRun> batch_runs() {
    std::vector<BatchRun> out;
    for (const auto& b : pi::process_state().batches) out.push_back({b.program, b.argv, b.mode});
    return out;
}

void fake_create_process(std::function<int(const BatchRun&)> fake) {
    // An empty function must be stored as none: wrapped in the lambda below it would look set and
    // throw when called.
    if (!fake) {
        pi::process_state().batchFake = nullptr;
        return;
    }
    pi::process_state().batchFake = [fake](const pi::BatchRecord& b) { return fake(BatchRun{b.program, b.argv, b.mode}); };
}

void set_pid(int pid) { pi::process_state().fixedPid = pid; }

std::vector<QueueRecord> queue_records() {
    std::vector<QueueRecord> out;
    for (const auto& r : pi::process_state().sent) out.push_back({r.queue, r.flag, r.bytes});
    return out;
}

size_t user_data_count() { return pi::user_data_count(); }

void capture_queues(bool on) { pi::process_state().captureQueues = on; }

// The lines are dropped in both directions, so read written_lines() before switching off.
void record_written_lines(bool on, size_t limit) {
    pi::ProcessState& s = pi::process_state();
    s.recordLines = on;
    s.recordLimit = on ? limit : 0;
    s.lines.clear();
}

std::vector<WrittenLine> written_lines() {
    std::vector<WrittenLine> out;
    for (const auto& l : pi::process_state().lines) out.push_back({l.file, l.piece});
    return out;
}

}  // namespace pt
