// Process-manager user data, by process id text.

#include "platform/process_user_data.h"

#include "internal/core.h"
#include "internal/processes.h"
#include "platform/error_store.h"

#include <cstdio>
#include <map>
#include <memory>

namespace pi = platform_internal;

namespace {

std::map<int, std::unique_ptr<PM_user_data>>& user_data() {
    static std::map<int, std::unique_ptr<PM_user_data>>* m = new std::map<int, std::unique_ptr<PM_user_data>>;  // never destroyed: usable from exit handlers
    return *m;
}
pi::ResetHook userDataReset([]() { user_data().clear(); });

// The numeric id of a text, or 0 when it is none (nothing stored).
int pid_of(const char* text) {
    if (!text) return 0;
    SS_pid pid{};
    ErrorStoreProtectMark mark;
    int rc = SS_ascii_to_pid(text, &pid);
    mark.clear();
    if (rc != 0) EMH_destroy_error(rc);
    return rc == 0 && pid.id > 0 ? pid.id : 0;
}

// The handler list of a pending start of that process, or null.
PM_args* pending_list(int pid) {
    for (const pi::PendingProcess& p : pi::process_state().pending)
        if (p.pid == pid) return p.list;
    return nullptr;
}

PM_user_data* entry(int pid, bool make) {
    PM_args* list = pending_list(pid);
    auto& m = user_data();
    auto it = m.find(pid);
    if (it == m.end()) {
        if (!list && !make) return nullptr;
        std::unique_ptr<PM_user_data> d(new PM_user_data);
        std::snprintf(d->pid, sizeof d->pid, "%08x", static_cast<unsigned>(pid));
        d->queue = -1;
        it = m.emplace(pid, std::move(d)).first;
    } else if (!list && !make) {
        it->second->args = nullptr;
        return nullptr;
    }
    it->second->args = list;
    return it->second.get();
}

}  // namespace

namespace platform_internal {
size_t user_data_count() { return user_data().size(); }
}  // namespace platform_internal

extern "C" {

PM_user_data* PM_find_user_data(const char* pidText) {
    int pid = pid_of(pidText);
    return pid ? entry(pid, false) : nullptr;
}

PM_user_data* PM_get_user_data(const char* pidText) {
    int pid = pid_of(pidText);
    return pid ? entry(pid, true) : nullptr;
}

}  // extern "C"
