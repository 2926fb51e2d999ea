// Keys, certificates, PKCS#12 files (the shared test PKI,
// testsupport/test_pki.h) and PKCS#7 messages for the tests, made with the
// `openssl` command. A failing openssl run fails the test (ADD_FAILURE) and
// gives empty results.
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
#include "testsupport/test_pki.h"

namespace sxtest {

using testsupport::CertificateFiles;
using testsupport::CertificateRequest;
using testsupport::makeCertificate;
using testsupport::makeLegacyPkcs12;
using testsupport::makeTestCa;
using testsupport::openssl;
using testsupport::runOpenssl;

// The certificates most tests need, made once per build of the test program
// (a cached folder, shared by its runs; tests only read its files).
struct TestPki {
    std::filesystem::path folder;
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
inline bool signatureVerifies(const TempFolder& folder, const CertificateFiles& certificate, const std::string& digest,
                              const Bytes& data, const Bytes& signature)
{
    return testsupport::signatureVerifies(folder, certificate.pem, digest, data, signature);
}

// An RSA PKCS#1 v1.5 signature of `data` with `digest` by the
// certificate's key (openssl dgst -sign).
inline Bytes rsaSign(const TempFolder& folder, const CertificateFiles& signer, const std::string& digest,
                     const Bytes& data)
{
    return testsupport::rsaSign(folder, signer.key, digest, data);
}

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
