// Work that must wait until what is written has committed: removing the file
// of a destroyed file object, dropping the old content kept for a rollback.

#include "persistence/internal.h"

#include "internal/core.h"

#include <algorithm>

namespace pom_internal {

namespace {
struct Pending {
    long id;
    std::function<void()> fn;
};
std::vector<Pending>& pending() {
    static std::vector<Pending>* p = new std::vector<Pending>;  // never destroyed: usable from exit handlers
    return *p;
}
long nextId = 1;
platform_internal::ResetHook resetPending([]() { pending().clear(); });
}  // namespace

void after_commit(std::function<void()> fn) {
    State& s = state();
    if (s.marks.empty()) {
        fn();
        return;
    }
    long id = nextId++;
    pending().push_back({id, std::move(fn)});
    undo_action([id]() {
        auto& p = pending();
        p.erase(std::remove_if(p.begin(), p.end(), [id](const Pending& x) { return x.id == id; }), p.end());
    });
}

void run_after_commit() {
    std::vector<Pending> now;
    now.swap(pending());
    for (Pending& p : now) p.fn();
}

void drop_after_commit() { pending().clear(); }

}  // namespace pom_internal
