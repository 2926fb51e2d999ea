#include "embedded/password_hash.h"

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;
// Refuses absurd counts from a tampered catalog instead of spinning for hours.
constexpr int kMaxIterations = 10'000'000;

// Nettle rather than OpenSSL: osql checks a password on every start, and
// Nettle's PBKDF2 needs neither a provider to be fetched nor a large library
// to be loaded; the hash is the same standard PBKDF2-HMAC-SHA256.
void derive(std::string_view password, std::string_view salt, int iterations, std::string& out)
{
    out.assign(kHashSize, '\0');
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()),
                       static_cast<unsigned>(iterations), salt.size(),
                       reinterpret_cast<const std::uint8_t*>(salt.data()), kHashSize,
                       reinterpret_cast<std::uint8_t*>(out.data()));
}

// Bytes from the kernel's random source; false when it gives none.
bool randomBytes(char* out, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

[[noreturn]] void fail(const char* what) { throw SqlError(SqlErrorKind::configuration, {0, 16, 1, 1, what}); }

}  // namespace

PasswordHash hashPassword(std::string_view password, int iterations)
{
    if (iterations < 1 || iterations > kMaxIterations)
        fail("The password iteration count of the instance is out of range.");
    PasswordHash result;
    result.iterations = iterations;
    result.salt.assign(kSaltSize, '\0');
    if (!randomBytes(result.salt.data(), kSaltSize))
        fail("The random source did not give a password salt.");
    derive(password, result.salt, iterations, result.hash);
    return result;
}

bool verifyPassword(std::string_view password, const PasswordHash& stored)
{
    if (stored.iterations < 1 || stored.iterations > kMaxIterations || stored.salt.empty() ||
        stored.hash.size() != kHashSize)
        return false;
    std::string computed;
    derive(password, stored.salt, stored.iterations, computed);
    const bool same = memeql_sec(computed.data(), stored.hash.data(), kHashSize) != 0;
    explicit_bzero(computed.data(), computed.size());
    return same;
}

}  // namespace winplat::embedded
