/*
 * Builds vendor-module configurations for a test user's card. cardWith fills one slot with the
 * user's certificate and keys and sets presence, PIN pad and PIN from the options. CardInReader
 * rebuilds that configuration whenever the reader changes and pushes it into its own module.
 */
#include "support/login_card.h"

#include <utility>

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

CardInReader::CardInReader(const TestUser& user, std::string pin)
    : user_(user), pin_(std::move(pin)), module_(folder_, config(false))
{
}

void CardInReader::useReader(bool pinPad)
{
    module_.update(config(pinPad));
    module_.clearTrace();
}

tftest::VendorConfig CardInReader::config(bool pinPad) const
{
    return cardWith(user_, {.present = true, .pinPad = pinPad, .pin = pin_});
}

}  // namespace dbmender_test
