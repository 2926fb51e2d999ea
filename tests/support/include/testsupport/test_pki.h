// A test PKI made with the `openssl` command: RSA keys, self-signed test CAs,
// certificates they sign, legacy PKCS#12 files, and signatures checked the
// way a peer would check them. Keys are PEM (PKCS#8); every certificate is
// there as DER and as PEM. A failing openssl run fails the test (ADD_FAILURE)
// and gives empty results.
//
// Keys take long to make, so a module makes the PKI its tests share once,
// into a cachedFolder (fixture_cache.h), and finds the files again by name:
//
//   const std::filesystem::path folder = testsupport::cachedFolder("pki", [](const auto& into) {
//       const testsupport::CertificateFiles ca = testsupport::makeTestCa(into, "TestCA");
//       return !testsupport::makeCertificate(into, ca, {.name = "User"}).der.empty();
//   });
//   const testsupport::CertificateFiles user = testsupport::certificateFiles(folder, "User");
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/temp_folder.h"

namespace testsupport {

// `openssl args...`.
ProcessResult runOpenssl(const std::vector<std::string>& args, std::string_view input = {});
// runOpenssl; a failing run fails the test (with its output) and gives false.
bool openssl(const std::vector<std::string>& args);

struct CertificateFiles {
    std::filesystem::path key;  // PEM private key (PKCS#8)
    std::filesystem::path der;  // certificate, DER
    std::filesystem::path pem;  // certificate, PEM

    std::vector<unsigned char> derBytes() const;
};

struct CertificateRequest {
    std::string name;          // file stem and common name
    int bits = 2048;
    long serial = 0;           // 0: the next of this program's serials, from 0x1000
    bool version1 = false;     // no extensions and no version field
    int days = 365;            // validity from now
    bool expired = false;      // valid from 2020-01-01 to 2021-01-01 instead
    bool ca = false;           // basicConstraints CA:TRUE, keyCertSign (else CA:FALSE and keyUsage)
    std::string keyUsage = "critical,digitalSignature,nonRepudiation";
    bool subjectKeyId = false; // a subjectKeyIdentifier extension
};

// An RSA private key of `bits`: folder/<name>.key.
std::filesystem::path makeRsaKey(const std::filesystem::path& folder, const std::string& name, int bits);
// A self-signed CA certificate, version 3 (folder/<name>.key, .der, .pem).
CertificateFiles makeTestCa(const std::filesystem::path& folder, const std::string& name = "TestCA", int bits = 2048);
// A certificate signed by `issuer` (folder/<request.name>.key, .der, .pem).
CertificateFiles makeCertificate(const std::filesystem::path& folder, const CertificateFiles& issuer,
                                 const CertificateRequest& request);
// The files makeTestCa or makeCertificate made in `folder` for `name`.
CertificateFiles certificateFiles(const std::filesystem::path& folder, const std::string& name);

// A PKCS#12 file of the certificate and its key in the legacy form (RC2-40
// certificate bag, 3DES key bag, SHA-1 MAC): folder/<stem>.p12.
std::filesystem::path makeLegacyPkcs12(const std::filesystem::path& folder, const CertificateFiles& certificate,
                                       const std::string& password, const std::string& stem = "user");

// Whether `signature` is the RSASSA-PKCS1-v1_5 signature of `data` with
// `digest` ("sha1", "sha256") under the key of the certificate file (DER or
// PEM), as `openssl dgst -verify` sees it. Scratch files go into `folder`.
bool signatureVerifies(const std::filesystem::path& folder, const std::filesystem::path& certificate,
                       std::string_view digest, std::span<const unsigned char> data,
                       std::span<const unsigned char> signature);
// The RSASSA-PKCS1-v1_5 signature of `data` with `digest` by the key
// (openssl dgst -sign); empty when openssl fails.
std::vector<unsigned char> rsaSign(const std::filesystem::path& folder, const std::filesystem::path& key,
                                   std::string_view digest, std::span<const unsigned char> data);

// The same, into a test's own folder.
inline std::filesystem::path makeRsaKey(const TempFolder& folder, const std::string& name, int bits)
{
    return makeRsaKey(folder.path(), name, bits);
}
inline CertificateFiles makeTestCa(const TempFolder& folder, const std::string& name = "TestCA", int bits = 2048)
{
    return makeTestCa(folder.path(), name, bits);
}
inline CertificateFiles makeCertificate(const TempFolder& folder, const CertificateFiles& issuer,
                                        const CertificateRequest& request)
{
    return makeCertificate(folder.path(), issuer, request);
}
inline std::filesystem::path makeLegacyPkcs12(const TempFolder& folder, const CertificateFiles& certificate,
                                              const std::string& password, const std::string& stem = "user")
{
    return makeLegacyPkcs12(folder.path(), certificate, password, stem);
}
inline bool signatureVerifies(const TempFolder& folder, const std::filesystem::path& certificate,
                              std::string_view digest, std::span<const unsigned char> data,
                              std::span<const unsigned char> signature)
{
    return signatureVerifies(folder.path(), certificate, digest, data, signature);
}
inline std::vector<unsigned char> rsaSign(const TempFolder& folder, const std::filesystem::path& key,
                                          std::string_view digest, std::span<const unsigned char> data)
{
    return rsaSign(folder.path(), key, digest, data);
}

}  // namespace testsupport
