/*
 * Builds a CryptoQMException from a printf-style format; a longer message is cut to 1023 bytes
 * plus its terminating NUL.
 */
#include "cryptoqm/exception.h"

#include <cstdarg>
#include <cstdio>

namespace CryptoQM {

CryptoQMException CryptoQMException::formatted(std::int32_t code, const char* format, ...)
{
    char buffer[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return CryptoQMException(code, buffer);
}

}  // namespace CryptoQM
