#include "embedded/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;
// Refuses absurd counts from a tampered catalog instead of spinning for hours.
constexpr int kMaxIterations = 10'000'000;

bool derive(std::string_view password, std::string_view salt, int iterations, std::string& out)
{
    out.assign(kHashSize, '\0');
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             iterations, EVP_sha256(), kHashSize, reinterpret_cast<unsigned char*>(out.data())) == 1;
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
    if (RAND_bytes(reinterpret_cast<unsigned char*>(result.salt.data()), kSaltSize) != 1)
        fail("The random source did not give a password salt.");
    if (!derive(password, result.salt, iterations, result.hash))
        fail("The password hash could not be computed.");
    return result;
}

bool verifyPassword(std::string_view password, const PasswordHash& stored)
{
    if (stored.iterations < 1 || stored.iterations > kMaxIterations || stored.salt.empty() ||
        stored.hash.size() != kHashSize)
        return false;
    std::string computed;
    if (!derive(password, stored.salt, stored.iterations, computed))
        return false;
    const bool same = CRYPTO_memcmp(computed.data(), stored.hash.data(), kHashSize) == 0;
    OPENSSL_cleanse(computed.data(), computed.size());
    return same;
}

}  // namespace winplat::embedded
