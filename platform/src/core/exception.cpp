#include "platform/exception.h"

#include "platform/error_store.h"

namespace Vorn { namespace Error {

Exception::Exception(int code, const char* text) : code_(code), text_(text ? text : "platform error") {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return text_.c_str(); }

void Exception::report(const char* file, int line, int severity) const {
    ERROR_note(file, line, "exception %d: %s", code_, text_.c_str());
    ERROR_store(severity > 0 ? severity : 3, code_, text_.c_str());
}

}}  // namespace Vorn::Error
