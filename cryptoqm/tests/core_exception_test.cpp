// The library's exception: caught as std::exception but never as a Crypto++
// exception, copyable, with printf-formatted texts bounded in length.
#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <string>

#include "cryptoqm/exception.h"

using CryptoQM::CryptoQMException;

namespace {

// Which of two handlers, Crypto++'s first, catches what call throws.
template <class Call>
std::string handlerOf(Call call)
{
    // The Crypto++ handler comes first because CryptoPP::Exception is itself a std::exception and
    // would otherwise land in the second handler.
    try {
        call();
    } catch (const CryptoPP::Exception&) {
        return "Crypto++";
    } catch (const std::exception&) {
        return "std";
    }
    return "none";
}

}  // namespace

TEST(CryptoQMException, PassesACryptoppHandlerToTheStandardOne)
{
    // Reaching "std" shows the library's exception does not derive from CryptoPP::Exception.
    EXPECT_EQ(handlerOf([] { throw CryptoQMException(-1, "library"); }), "std");
    EXPECT_EQ(handlerOf([] { throw CryptoPP::InvalidArgument("dependency"); }), "Crypto++");
}

TEST(CryptoQMException, CarriesCodeAndText)
{
    const CryptoQMException mac(CryptoQMException::kMacCheckFailed, "MAC");
    const CryptoQMException copy(mac);
    // The code is compared as the signed 32-bit view of 0x80000007.
    EXPECT_EQ(copy.code(), static_cast<std::int32_t>(0x80000007u));
    EXPECT_STREQ(copy.what(), "MAC");
    EXPECT_STREQ(CryptoQMException(-1, "").what(), "");
}

TEST(CryptoQMException, FormattedTextsStopAt1023Characters)
{
    const CryptoQMException shortText =
        CryptoQMException::formatted(-1, "%s - unsupported algorithm OID: %s.", "wrapKey", "1.2.3");
    EXPECT_EQ(shortText.code(), -1);
    EXPECT_STREQ(shortText.what(), "wrapKey - unsupported algorithm OID: 1.2.3.");

    const std::string longOid(5000, '7');
    const CryptoQMException longText = CryptoQMException::formatted(-1, "OID: %s.", longOid.c_str());
    // The result is 1023 characters: five for "OID: " plus 1018 sevens, so the closing "." is cut
    // off.
    EXPECT_EQ(std::string(longText.what()), "OID: " + longOid.substr(0, 1018));
}
