// Keys, certificates, PKCS#12 files and PKCS#7 messages for the tests, made
// with the `openssl` command into a test's folder. A failing openssl run
// fails the test (ADD_FAILURE) and gives empty results.
//
//   const sxtest::TestPki& pki = sxtest::testPki();      // made once per program
//   sxtest::TempFolder temp;
//   const sxtest::Bytes der = sxtest::cmsSign(temp, pki.user, sxtest::bytesOf("abc"), "sha256");
//   EXPECT_EQ(sxtest::cmsVerify(temp, der).exitCode, 0);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"

namespace sxtest {

// `openssl args...`.
ProcessResult runOpenssl(const std::vector<std::string>& args, const std::string& input = {});
// runOpenssl; a failing run fails the test (with its output) and gives false.
bool openssl(const std::vector<std::string>& args);

struct CertificateFiles {
    std::filesystem::path key;  // PEM private key (PKCS#8)
    std::filesystem::path der;  // certificate, DER
    std::filesystem::path pem;  // certificate, PEM

    Bytes derBytes() const { return readBytes(der); }
};

struct CertificateRequest {
    std::string name;       // file stem and common name
    int bits = 2048;
    long serial = 0x1001;   // the certificate's serial number
    bool version1 = false;  // no extensions and no version field
};

// A self-signed CA certificate (folder/<name>.key, .der, .pem), version 3.
CertificateFiles makeTestCa(const TempFolder& folder, const std::string& name = "TestCA", int bits = 2048);
// A certificate signed by `issuer` (version 3 with end-entity extensions
// unless request.version1).
CertificateFiles makeCertificate(const TempFolder& folder, const CertificateFiles& issuer,
                                 const CertificateRequest& request);
// A PKCS#12 file of the certificate and its key in the legacy form
// (RC2-40 certificate bag, 3DES key bag, SHA-1 MAC): folder/<stem>.p12.
std::filesystem::path makeLegacyPkcs12(const TempFolder& folder, const CertificateFiles& certificate,
                                       const std::string& password, const std::string& stem = "user");

// The certificates most tests need, made once per test program.
struct TestPki {
    TempFolder folder;
    CertificateFiles ca;         // self-signed, "CN=TestCA"
    CertificateFiles user;       // by ca, serial 0x1001
    CertificateFiles other;      // by ca, serial 0x1002, a key of its own
    CertificateFiles otherCa;    // another self-signed CA, "CN=OtherCA"
    CertificateFiles sameSerial; // by otherCa, serial 0x1001 like user
    CertificateFiles version1;   // by ca, serial 0x1003, version 1
    std::filesystem::path userPkcs12;  // user's legacy PKCS#12 file, password kPkcs12Password
};
inline constexpr char kPkcs12Password[] = "Heslo-123";
const TestPki& testPki();

// Whether `signature` is an RSA PKCS#1 v1.5 signature of `data` with
// `digest` ("sha1", "sha256") under the certificate's key (openssl dgst).
bool signatureVerifies(const TempFolder& folder, const CertificateFiles& certificate, const std::string& digest,
                       const Bytes& data, const Bytes& signature);

// An RSA PKCS#1 v1.5 signature of `data` with `digest` by the
// certificate's key (openssl dgst -sign).
Bytes rsaSign(const TempFolder& folder, const CertificateFiles& signer, const std::string& digest, const Bytes& data);

// --- PKCS#7 with openssl cms ----------------------------------------------

// `openssl cms -sign -outform DER -nodetach -md <digest>` of `content` by
// `signer` (with -noattr when !attributes; extra options appended): the DER.
Bytes cmsSign(const TempFolder& folder, const CertificateFiles& signer, const Bytes& content,
              const std::string& digest, bool attributes = true, const std::vector<std::string>& extra = {});
// `openssl cms -verify -inform DER` of `der`: -noverify, or with
// -CAfile caPem when caPem is given. The content is in the result's out.
ProcessResult cmsVerify(const TempFolder& folder, const Bytes& der, const std::filesystem::path& caPem = {});
// `openssl asn1parse -inform DER` of `der`, for failure messages.
std::string asn1Dump(const TempFolder& folder, const Bytes& der);

}  // namespace sxtest
