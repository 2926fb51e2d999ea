// A SoftHSM2 token for a test, made with the real tools: a configuration and
// token folder in the test's folder (SOFTHSM2_CONF points there while the
// object lives), `softhsm2-util --init-token --free` with a label and PINs,
// and objects written with `pkcs11-tool --write-object`. SoftHSM2 moves an
// initialised token to a new slot id, so tokens are found by label.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_pki.h"
#include "support/tools.h"

namespace tftest {

class SoftHsm {
public:
    static constexpr const char* kModulePath = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr char16_t kModulePath16[] = u"/usr/lib/softhsm/libsofthsm2.so";  // as the device's parameter 2

    explicit SoftHsm(const TempFolder& folder);
    SoftHsm(const SoftHsm&) = delete;
    SoftHsm& operator=(const SoftHsm&) = delete;

    // Whether the module and tools are installed (tests skip without them).
    static bool available();

    // softhsm2-util --init-token --free --label L --pin P --so-pin S; false
    // (and a test failure) when it fails.
    bool initToken(const std::string& label, const std::string& pin, const std::string& soPin = "5678");
    // pkcs11-tool --module M --token-label L --login --pin P --write-object f
    // --type cert|privkey|pubkey --id ID [--label label].
    bool writeObject(const std::string& tokenLabel, const std::string& pin, const std::filesystem::path& file,
                     const std::string& type, const std::string& idHex, const std::string& label = {});
    // The certificate, its private key and its public key (taken from the
    // key file), all under CKA_ID `idHex`.
    bool writeCertificateWithKeys(const std::string& tokenLabel, const std::string& pin,
                                  const CertificateFiles& certificate, const std::string& idHex);

    const std::filesystem::path& configPath() const { return configPath_; }

private:
    std::filesystem::path configPath_;
    ScopedEnv env_;
};

// A SoftHSM2 token store of its own in a temporary folder, which a test
// suite makes once and keeps for all its tests.
struct SoftHsmSuite {
    TempFolder folder;
    SoftHsm softHsm{folder};
};

}  // namespace tftest
