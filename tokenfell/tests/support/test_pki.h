// Keys and certificates for the tests, made with the `openssl` command into a
// test's folder: RSA keys, a test CA, and certificates it signs (user, CA,
// expired). Files are PEM for keys and DER for certificates unless named
// otherwise. A failing openssl run fails the test (ADD_FAILURE) and gives an
// empty path.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"

namespace tftest {

// `openssl args...`.
ProcessResult runOpenssl(const std::vector<std::string>& args, const std::string& input = {});

// An RSA private key of `bits` in PKCS#8 PEM: folder/<name>.key.
std::filesystem::path makeRsaKey(const TempFolder& folder, const std::string& name, int bits = 1024);

struct CertificateFiles {
    std::filesystem::path key;   // PEM private key
    std::filesystem::path der;   // certificate, DER
    std::filesystem::path pem;   // certificate, PEM
};

struct CertificateRequest {
    std::string name;                 // file stem and common name
    int bits = 1024;
    int days = 365;                   // validity from now
    bool expired = false;             // valid from two years ago to one year ago
    bool ca = false;                  // basicConstraints CA:TRUE, keyCertSign
    std::string keyUsage = "critical,digitalSignature,nonRepudiation";  // for end-entity certificates
};

// A self-signed test CA (folder/<name>.key, .der, .pem).
CertificateFiles makeTestCa(const TempFolder& folder, const std::string& name = "TestCA", int bits = 2048);
// A certificate signed by `issuer`.
CertificateFiles makeCertificate(const TempFolder& folder, const CertificateFiles& issuer,
                                 const CertificateRequest& request);

// DER of a certificate file, as bytes.
std::vector<unsigned char> readBytes(const std::filesystem::path& path);

}  // namespace tftest
