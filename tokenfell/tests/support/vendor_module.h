// The stand-in vendor PKCS#11 module (libvendorpkcs11.so) as the tests drive
// it: a VendorConfig describes the library and its slots and is written as
// the module's configuration file (format: tests/vendormodule/README.md);
// a VendorModule writes it into a test's folder, points the module at it
// through VENDORPKCS11_CONFIG for as long as it lives, rewrites it on
// update() (the module picks changes up at its next call) and reads the
// module's call trace back.
//
//   tftest::TempFolder temp;
//   tftest::VendorConfig config;
//   config.slots.push_back(tftest::VendorSlot{});          // one recognised card
//   config.slots.back().objects.push_back(tftest::VendorObject::certificate("01", certDer));
//   tftest::VendorModule vendor(temp, config);
//   clsPKCS11 library;
//   library.Init(bstr(vendor.libraryPath()));
//   ... EXPECT_EQ(vendor.callCount("C_Initialize"), 1);
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"

namespace tftest {

// One object on a card: `file` holds the certificate's DER, or an RSA key
// (PEM or DER; a public key object also takes a certificate or a private key
// file). `id` is CKA_ID in hexadecimal.
struct VendorObject {
    std::string kind;  // "certificate", "private_key" or "public_key"
    std::string id;
    std::string label;
    std::filesystem::path file;
    bool modulusHidden = false;  // a key whose CKA_MODULUS the card keeps to itself

    static VendorObject certificate(std::string id, std::filesystem::path file, std::string label = "Cert");
    static VendorObject privateKey(std::string id, std::filesystem::path file, std::string label = "Key");
    static VendorObject publicKey(std::string id, std::filesystem::path file, std::string label = "Key");
    // This key, its modulus kept from the caller.
    VendorObject withModulusHidden() const;
};

// One slot (reader) and its card. The defaults are a recognised card that
// needs a login with PIN "1234", with a PIN pad and the vendor dialog
// answering ok. Return values are CKR_ names without the prefix or numbers.
struct VendorSlot {
    unsigned long id = 1;
    bool token = true;       // a card is in the reader
    bool recognised = true;  // issuer "ours" (false: C_GetTokenInfo gives CKR_TOKEN_NOT_RECOGNIZED)
    std::string label = "Tokenfell Card";
    std::string serial = "0001";
    // CKF_ names without the prefix.
    std::vector<std::string> flags{"LOGIN_REQUIRED", "USER_PIN_INITIALIZED", "TOKEN_INITIALIZED"};
    std::string pin = "1234";
    std::string pinpad = "ok";
    std::string pinChange = "ok";
    std::vector<std::string> mechanisms;  // empty: the module's default (all it knows)
    std::vector<VendorObject> objects;
    std::vector<std::string> failures;  // "FUNCTION[:DETAIL] RESULT [after N]"
    // Careless answers, in decimal (empty: the real ones): the length a C_Sign
    // length query reports, and how many digest bytes C_Digest hands out.
    std::string signLength;
    std::string digestLength;
    std::string signedLength;
};

struct VendorConfig {
    std::string version = "2.20";
    std::string manufacturer = "Tokenfell Test";
    std::string description = "Vendor stand-in";
    std::vector<std::string> failures;  // rules for every slot
    std::vector<VendorSlot> slots;
    bool trace = true;  // the module writes its call trace (VendorModule chooses the file)

    // The configuration file's text; `traceFile` is written as `trace =`.
    std::string text(const std::filesystem::path& traceFile = {}) const;
};

class VendorModule {
public:
    // Writes the configuration into `folder` and sets VENDORPKCS11_CONFIG.
    VendorModule(const TempFolder& folder, const VendorConfig& config);
    ~VendorModule() = default;
    VendorModule(const VendorModule&) = delete;
    VendorModule& operator=(const VendorModule&) = delete;

    // Rewrites the configuration (the module rereads it at its next call).
    void update(const VendorConfig& config);
    const VendorConfig& config() const { return config_; }
    const std::filesystem::path& configPath() const { return configPath_; }

    // $WINPLAT_BUILD_DIR/lib/libvendorpkcs11.so
    static std::string libraryPath();
    // As UTF-16, for the classes' BSTR arguments.
    static std::u16string libraryPath16();

    // The trace lines so far ("C_Login session=1 user=0x80000002 value=31 -> 0x0").
    std::vector<std::string> trace() const;
    // The trace lines that start with `function` followed by a blank.
    std::vector<std::string> calls(const std::string& function) const;
    size_t callCount(const std::string& function) const { return calls(function).size(); }
    void clearTrace() const;

private:
    std::filesystem::path configPath_;
    std::filesystem::path tracePath_;
    VendorConfig config_;
    ScopedEnv env_;
};

}  // namespace tftest
