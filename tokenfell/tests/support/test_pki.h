// Keys and certificates for Tokenfell's tests: the shared test PKI
// (testsupport/test_pki.h) under the names these tests use, and the set of
// certificates the session tests put on cards. Tokenfell's cards mostly hold
// 1024-bit keys, which keep the stand-in's signing quick; requests say so.
#pragma once

#include <filesystem>

#include "support/tools.h"
#include "testsupport/test_pki.h"

namespace tftest {

using testsupport::CertificateFiles;
using testsupport::CertificateRequest;
using testsupport::makeCertificate;
using testsupport::makeRsaKey;
using testsupport::makeTestCa;
using testsupport::readBytes;
using testsupport::runOpenssl;

// Certificates and keys for the session tests, made once per build of the
// test program (1024 bits unless said): a test CA (self-signed), a user
// certificate it signs (fit for signing), one with a 2048-bit key, an expired
// one, another user (for signatures by another key), and two files of
// certificate bytes of exactly 4096 and 4097 bytes (any bytes: the module
// takes them as they are).
struct SessionPki {
    std::filesystem::path folder;
    CertificateFiles ca;
    CertificateFiles user;
    CertificateFiles expired;
    CertificateFiles otherUser;
    CertificateFiles user2048Files;
    std::filesystem::path certificate4096;
    std::filesystem::path certificate4097;

    const CertificateFiles& user2048() const { return user2048Files; }
};
const SessionPki& sessionPki();

}  // namespace tftest
