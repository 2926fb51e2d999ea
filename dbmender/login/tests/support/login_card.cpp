#include "support/login_card.h"

namespace dbmender_test {

tftest::VendorConfig cardWith(const TestUser& user, const CardOptions& options)
{
    tftest::VendorSlot slot;
    slot.token = options.present;
    slot.pin = options.pin;
    if (options.pinPad) slot.flags.push_back("PROTECTED_AUTHENTICATION_PATH");
    slot.objects = {tftest::VendorObject::certificate("01", user.der), tftest::VendorObject::privateKey("01", user.key),
                    tftest::VendorObject::publicKey("01", user.key)};
    tftest::VendorConfig config;
    config.slots.push_back(slot);
    return config;
}

}  // namespace dbmender_test
