// A card for the vendor stand-in module holding a test user's key and
// certificate (certificate, private and public key under CKA_ID 01).
#pragma once

#include <string>

#include "support/login_pki.h"
#include "support/vendor_module.h"
#include "testsupport/temp_folder.h"

namespace dbmender_test {

struct CardOptions {
    bool present = true;     // the card is in the reader
    bool pinPad = false;     // the reader has a PIN pad
    std::string pin = "1234";
};

tftest::VendorConfig cardWith(const TestUser& user, const CardOptions& options = {});

// The vendor stand-in module in a folder of its own, with `user`'s card
// (PIN `pin`) in its one reader, which starts without a PIN pad.
class CardInReader {
public:
    CardInReader(const TestUser& user, std::string pin);

    // Puts the card into a reader with or without a PIN pad and clears the
    // module's trace.
    void useReader(bool pinPad);
    tftest::VendorModule& module() { return module_; }

private:
    tftest::VendorConfig config(bool pinPad) const;

    const TestUser& user_;
    std::string pin_;
    testsupport::TempFolder folder_;
    tftest::VendorModule module_;
};

}  // namespace dbmender_test
