// SQL-login passwords as the catalog keeps them: a random salt and a
// PBKDF2-HMAC-SHA256 hash, never the password itself.
#pragma once

#include <string>
#include <string_view>

namespace winplat::embedded {

struct PasswordHash {
    std::string salt;  // 16 random bytes
    std::string hash;  // 32 bytes
    int iterations = 0;
};

// A new hash of `password` with a fresh salt. Throws SqlError when the
// random source or the hash fails.
PasswordHash hashPassword(std::string_view password, int iterations);

// Whether `password` gives `stored` (compared in constant time). A stored
// record that is malformed never matches.
bool verifyPassword(std::string_view password, const PasswordHash& stored);

}  // namespace winplat::embedded
