// How the data-protection code reports a failure internally: one exception
// carrying the Win32 error code, thrown where the fault is found and turned
// into FALSE plus the thread's last error at the C entry points.
#pragma once

#include <exception>

#include "winplat/wintypes.h"

namespace winplat::dpapi {

// ERROR_INTERNAL_ERROR: the crypto library refused an operation that cannot
// fail on valid arguments (no memory inside OpenSSL, no random source).
inline constexpr DWORD kErrorInternal = 1359;

class DpapiError : public std::exception {
public:
    explicit DpapiError(DWORD code) : code_(code) {}
    DWORD code() const { return code_; }
    const char* what() const noexcept override { return "data protection failed"; }

private:
    DWORD code_;
};

[[noreturn]] inline void fail(DWORD code) { throw DpapiError(code); }

}  // namespace winplat::dpapi
