// Fixtures for tests that open token sessions.
//
// SoftHsmWithoutFreeSlot: SoftHSM2 always lists one free, uninitialised
// token beside the initialised ones, which no card library does; the issuer
// check answers CKR_OK for it too, so every session would see two cards
// (ECer_MORETOKENS). While an object of this class lives, SoftHSM's
// C_GetSlotList leaves out slots whose token is not initialised; every
// other call is SoftHSM's own. It holds the module loaded so that the change
// stays in place while the code under test loads and unloads it.
//
// The fixture of the session tests, which use tokenfell_core's classes, is
// in session_fixtures_core.h.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/servers.h"
#include "support/tools.h"
#include "testsupport/test_pki.h"

namespace tftest {

class SoftHsmWithoutFreeSlot {
public:
    SoftHsmWithoutFreeSlot();
    ~SoftHsmWithoutFreeSlot();
    SoftHsmWithoutFreeSlot(const SoftHsmWithoutFreeSlot&) = delete;
    SoftHsmWithoutFreeSlot& operator=(const SoftHsmWithoutFreeSlot&) = delete;

    bool active() const { return module_ != nullptr; }

private:
    void* module_ = nullptr;
};

// Whether `signature` is the RSASSA-PKCS1-v1_5 signature of `data` with the
// digest `digest` ("sha1", "sha256") under the key of the certificate file
// (DER), as `openssl dgst -verify` sees it.
inline bool opensslVerifies(const TempFolder& folder, const std::filesystem::path& certificateDer,
                            std::string_view digest, std::span<const unsigned char> data,
                            std::span<const unsigned char> signature)
{
    return testsupport::signatureVerifies(folder, certificateDer, digest, data, signature);
}

// Cryptalon keeps the logger that the certificate filter hands it, for all
// its objects. A test whose logger goes away with the test takes it back
// from Cryptalon first (nothing happens when Cryptalon is not registered).
void releaseCryptalonLogger();

// The servers registered (for the certificate filter, which creates
// Cryptalon's certificate object) for as long as this lives; the logger is
// taken back from Cryptalon before the registration goes.
class CryptalonForFilter {
public:
    CryptalonForFilter() = default;
    ~CryptalonForFilter() { releaseCryptalonLogger(); }
    CryptalonForFilter(const CryptalonForFilter&) = delete;
    CryptalonForFilter& operator=(const CryptalonForFilter&) = delete;

private:
    RegisteredServers servers_{RegisteredServers::Registration::Shared};
};

// Checks on lists of text lines (log messages, trace lines), with messages
// that show the whole list:
//  - linesAre: exactly these lines, in order;
//  - linesContain: each line's text at the same place contains the part;
//  - hasLines: every one of these lines is among them (any order);
//  - hasLineWith: some line contains the part.
::testing::AssertionResult linesAre(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
::testing::AssertionResult linesContain(const std::vector<std::string>& lines, const std::vector<std::string>& parts);
::testing::AssertionResult hasLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
::testing::AssertionResult hasLineWith(const std::vector<std::string>& lines, std::string_view part);

}  // namespace tftest
