/*
 * Registers class factories and message handlers so that repeating a registration counts as
 * success, and restores a class's persistent definition when it is missing. The caller's
 * definition pointer is the only record of that: while it is null, the next start-up call tries
 * the restore again.
 */
#include "frame/class_startup.h"

#include "platform/error_store.h"

namespace ae {

namespace {
const int kAlreadyRegistered = 26006;
const int kMethodAlreadyRegistered = 36003;
const int kUnexpected = 26003;

int restoreOnce(const char* cls, POMClass** definition) {
    if (*definition == nullptr && POMObject::restorePomDefinition(cls, definition) != status_t::OK) return kUnexpected;
    return 0;
}
}  // namespace

int startClass(const char* cls, CXPOM::Factory factory, POMClass** definition) {
    int code = CXPOM::registerConstructor(cls, factory);
    if (code == kAlreadyRegistered) {
        if (*definition != nullptr) return 0;
        // The factory is known but the definition is still missing, so the duplicate code is
        // dropped and control goes on to the restore.
        code = 0;
    }
    if (code != 0) return code;
    return restoreOnce(cls, definition);
}

int registerClassClearingDuplicate(const char* cls, CXPOM::Factory factory, POMClass** definition) {
    int code = CXPOM::registerConstructor(cls, factory);
    if (code == kAlreadyRegistered) {
        ERROR_store_clear();
        code = 0;
    }
    if (code != 0) return code;
    return restoreOnce(cls, definition);
}

int registerMethodOnce(const char* type, const char* message, METHOD_function_t handler) {
    METHOD_id_t id{0};
    int code = METHOD_register_method(type, message, handler, nullptr, &id);
    if (code == kMethodAlreadyRegistered) {
        ERROR_store_clear();
        code = 0;
    }
    return code;
}

}  // namespace ae

