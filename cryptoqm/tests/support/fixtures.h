// Test support shared by the crypto library's test programs: the shared test
// support (a temporary folder per test, running a program without a shell),
// and RSA keys, certificates and PKCS#12 files made at test time with the
// openssl command.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace cqmtest {

using testsupport::EnvList;
using testsupport::ProcessResult;
using testsupport::runChecked;
using testsupport::runProgram;
using testsupport::TempFolder;
using testsupport::writeFile;

// The file's bytes; throws std::runtime_error when it cannot be read.
std::string readBytes(const std::filesystem::path& file);

// Upper-case hexadecimal text of bytes, and bytes of hexadecimal text
// (white space ignored; throws std::invalid_argument for anything else).
std::string toHex(std::string_view bytes);
std::string fromHex(std::string_view hex);

// An RSA (or EC) key and its X.509 certificate as files in a folder.
struct Credential {
    std::filesystem::path key;      // PKCS#8 PEM, unencrypted
    std::filesystem::path cert;     // PEM
    std::filesystem::path certDer;  // the same certificate as DER
    std::filesystem::path pubKey;   // SubjectPublicKeyInfo PEM
};

// A self-signed certificate with subject CN=<name> over a new RSA key.
Credential makeSelfSigned(const std::filesystem::path& dir, const std::string& name, int bits = 2048);
// A certificate with subject CN=<name> issued by issuer over a new RSA key.
Credential makeIssued(const std::filesystem::path& dir, const std::string& name, const Credential& issuer,
                      int bits = 2048);
// A self-signed certificate over a new EC key on the named curve.
Credential makeSelfSignedEc(const std::filesystem::path& dir, const std::string& name,
                            const std::string& curve = "prime256v1");

// How `openssl pkcs12 -export` writes a file. The password is handed to the
// tool through the environment, byte for byte (no terminator, may be empty,
// may hold any byte but zero).
struct Pkcs12Options {
    std::string password;
    bool legacy = true;        // -legacy: RC2-40 certificate bag, 3DES key bag, SHA-1 MAC
    std::string certPbe;       // -certpbe (e.g. "PBE-SHA1-RC2-40", "AES-256-CBC", "NONE"); empty: default
    std::string keyPbe;        // -keypbe; empty: default
    std::string macAlg;        // -macalg (e.g. "sha1", "sha256"); empty: default
    int iterations = 0;        // -iter; 0: default
    bool noMac = false;        // -nomac
    std::string friendlyName;  // -name; empty: none
    std::vector<std::filesystem::path> extraCerts;  // -certfile, each
};

// Writes a PKCS#12 file holding the credential's key and certificate (or
// only the certificate when the key path is empty) to out.
void makePkcs12(const std::filesystem::path& out, const Credential& credential, const Pkcs12Options& options);

// A legacy PKCS#12 file at out, under password, with the key of a user
// ("<name> User") and its certificate, issued by a CA of its own ("<name> CA");
// the keys and certificates as files in dir.
void makeUserPkcs12(const std::filesystem::path& dir, const std::filesystem::path& out, const std::string& name,
                    const std::string& password, int bits = 2048);

// Joins PKCS#12 files that use the same password and a SHA-1 MAC into one:
// the parts of their authenticated safes in order, with a new SHA-1 MAC over
// the joined safe (the first file's salt and iteration count). The password
// is taken byte by byte as the PKCS#12 key derivation of a legacy tool does
// (each byte b as the UTF-16 unit 00 b).
void joinPkcs12(const std::vector<std::filesystem::path>& inputs, const std::string& password,
                const std::filesystem::path& out);

// The SHA-1 fingerprint of a certificate as upper-case hexadecimal text, the
// local key identifier the openssl command gives a container.
std::string certificateSha1(const Credential& credential);

}  // namespace cqmtest
