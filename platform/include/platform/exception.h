// The platform's exception. Platform calls throw it for unexpected errors (and
// on demand in tests); the library catches it by const reference.
#pragma once

#include "platform/types.h"
#include <exception>
#include <string>

namespace Vorn { namespace Error {

class PLATFORM_API Exception : public std::exception {
public:
    explicit Exception(int code = 26003, const char* text = nullptr);
    Exception(const Exception&) = default;
    ~Exception() override;  // out of line: the type's identity lives in libplatform
    const char* what() const noexcept override;
    int code() const { return code_; }
    // Reports the exception onto the error store as a note with the place of
    // the catch and the code as an entry; `severity` is recorded, 0 = default.
    void report(const char* file, int line, int severity) const;
    // Releases what the exception holds; kept for callers written against the
    // platform, nothing is held here.
    void release(int) const {}
private:
    int code_;
    std::string text_;
};

}}  // namespace Vorn::Error
