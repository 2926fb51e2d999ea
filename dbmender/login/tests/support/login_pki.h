// Key files and certificates for the login tests, made with the `openssl`
// command once per build of a test program (a cached folder, read only): a test CA and users it certifies, each as a
// PKCS#12 file with a password, with or without the client identifier
// extension. Cards on the vendor stand-in module take the same keys.
#pragma once

#include <filesystem>
#include <string>


namespace dbmender_test {

struct TestUser {
    std::filesystem::path key;  // PEM private key
    std::filesystem::path der;  // certificate, DER
    std::filesystem::path p12;  // key and certificate, PKCS#12 with kP12Password
    std::string identifier;     // the client identifier, empty when the certificate has none
    std::string serialHex;      // the serial number as upper-case hexadecimal
    std::string serialDecimal;  // the same in decimal
};

struct LoginPki {
    std::filesystem::path folder;  // shared by the program's runs: copy a file before changing it
    TestUser withIdentifier;     // identifier "12345678"
    TestUser withoutIdentifier;  // no identifier extension
};

inline constexpr char kP12Password[] = "Heslo-123";
inline constexpr char kClientIdentifier[] = "12345678";

// Made on first use; a failing openssl run throws std::runtime_error.
const LoginPki& loginPki();

}  // namespace dbmender_test
