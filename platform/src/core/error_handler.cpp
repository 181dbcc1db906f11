// Error-handler frames: raised platform errors are caught by the innermost
// frame instead of being thrown.

#include "platform/error_handler.h"

#include "internal/core.h"
#include "platform/error_store.h"

#include <vector>

namespace pi = platform_internal;

namespace {
std::vector<int>& frames() {
    static std::vector<int>* f = new std::vector<int>;  // per open frame: the first code raised in it, 0 none (never destroyed)
    return *f;
}
pi::ResetHook handlerReset([]() { frames().clear(); });
}  // namespace

namespace platform_internal {

bool error_handler_takes(int code) {
    if (frames().empty()) return false;
    if (frames().back() == 0) frames().back() = code;
    log_call("error", "handler caught " + std::to_string(code));
    return true;
}

}  // namespace platform_internal

extern "C" {

int ERROR_set_handler(void) {
    frames().push_back(0);
    return 0;
}

int ERROR_cancel_handler(void) {
    if (frames().empty()) { ERROR_store(3, ERROR_no_handler); return ERROR_no_handler; }
    int code = frames().back();
    frames().pop_back();
    return code;
}

}  // extern "C"
