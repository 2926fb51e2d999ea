// A card for the vendor stand-in module holding a test user's key and
// certificate (certificate, private and public key under CKA_ID 01).
#pragma once

#include <string>

#include "support/login_pki.h"
#include "support/vendor_module.h"

namespace dbmender_test {

struct CardOptions {
    bool present = true;     // the card is in the reader
    bool pinPad = false;     // the reader has a PIN pad
    std::string pin = "1234";
};

tftest::VendorConfig cardWith(const TestUser& user, const CardOptions& options = {});

}  // namespace dbmender_test
