// The stand-in module's configuration: the parsed form of the file that
// VENDORPKCS11_CONFIG names (format: README.md). Parsing checks names and
// numbers only; the files that objects name are read when the module loads
// the configuration (module.cpp).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vendor_pkcs11.h"

namespace vendormodule {

// A configuration that cannot be used; what() names the line.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "fail = FUNCTION[:DETAIL] RESULT [after N]".
struct FailureRule {
    std::string function;
    std::optional<CK_ULONG> detail;
    CK_RV result = CKR_OK;
    unsigned long after = 0;
    unsigned long calls = 0;  // matching calls so far
};

struct ObjectConfig {
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    std::vector<unsigned char> id;
    std::string label;
    std::string file;
    bool modulusHidden = false;  // a key's CKA_MODULUS answers CKR_ATTRIBUTE_SENSITIVE
};

struct SlotConfig {
    CK_SLOT_ID id = 0;
    std::string description = "Stand-in reader";
    bool token = true;
    bool recognised = true;
    std::string label = "Tokenfell Card";
    std::string serial = "0001";
    std::string model = "Stand-in";
    CK_FLAGS flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    std::optional<std::string> pin;
    CK_RV pinpad = CKR_ARGUMENTS_BAD;
    CK_RV pinChange = CKR_OK;
    std::vector<CK_MECHANISM_TYPE> mechanisms;  // all the module knows when the file names none
    std::vector<ObjectConfig> objects;
    std::vector<FailureRule> failures;
    // Answers of a careless library: the length a C_Sign length query
    // reports instead of the signature's, and how many digest bytes C_Digest
    // hands out (the digest cut short or padded with zeros).
    std::optional<CK_ULONG> signLength;
    std::optional<CK_ULONG> digestLength;
    // The length a finished C_Sign reports, beyond the bytes it wrote.
    std::optional<CK_ULONG> signedLength;
};

struct Config {
    CK_VERSION version{2, 20};
    std::string manufacturer = "Tokenfell Test";
    std::string description = "Vendor stand-in";
    std::string trace;
    std::vector<FailureRule> failures;
    std::vector<SlotConfig> slots;
};

// Throws ConfigError.
Config parseConfig(std::string_view text);

}  // namespace vendormodule
