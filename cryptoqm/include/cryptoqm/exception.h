// CryptoQMException: the one exception type of the crypto library's own
// checks. It derives from std::exception only, so a handler for Crypto++
// exceptions does not catch it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace CryptoQM {

class CryptoQMException : public std::exception {
public:
    // Every failure of the library carries -1, except a failed PKCS#12 MAC check.
    static constexpr std::int32_t kGenericCode = -1;
    static constexpr std::int32_t kMacCheckFailed = static_cast<std::int32_t>(0x80000007u);

    CryptoQMException(std::int32_t code, std::string message) : code_(code), message_(std::move(message)) {}

    // A message with a variable part, formatted with printf rules into at most
    // 1023 characters (longer texts are cut there).
    [[gnu::format(printf, 2, 3)]] static CryptoQMException formatted(std::int32_t code, const char* format, ...);

    const char* what() const noexcept override { return message_.c_str(); }
    std::int32_t code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::int32_t code_;
    std::string message_;
};

}  // namespace CryptoQM
