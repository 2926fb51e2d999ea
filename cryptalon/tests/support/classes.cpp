/*
 * Builds the tables that the tests check the server's classes against: each class's name, CLSID
 * text, default dispinterface and custom interfaces, and the full list of contract interfaces.
 * Both tables are function-local statics, built on the first call and returned by reference after
 * that, so guidOf parses each literal once per program.
 */
#include "support/classes.h"

#include <gtest/gtest.h>

#include "keyvance/keyvance.h"
#include "winplat/combase.h"

namespace cryptalon_test {

// Widens each char of name into one char16_t, which converts ASCII names correctly: "clsBaltimore"
// gives u"Cryptalon.clsBaltimore".
std::u16string ServerClass::progId() const { return u"Cryptalon." + std::u16string(name.begin(), name.end()); }

std::u16string ServerClass::versionedProgId() const { return progId() + u".1"; }

GUID guidOf(const char* text)
{
    // A text that does not parse fails the running test with the text in its message, and a
    // value-initialized GUID is returned so that the table can still be built.
    const auto guid = winplat::guidFromString(text);
    EXPECT_TRUE(guid.has_value()) << text;
    return guid.value_or(GUID{});
}

const std::vector<ServerClass>& serverClasses()
{
    // Interfaces that several classes answer are named once here and copied into each entry;
    // clsSymmetricCryptor and clsCryptProtectData both get cryptor.
    static const NamedInterface device{"_ICDevice", IID__ICDevice};
    static const NamedInterface pkcs7Device{"_ICPKCS7Device", IID__ICPKCS7Device};
    static const NamedInterface deviceCfg{"_ICDeviceCfg", IID__ICDeviceCfg};
    static const NamedInterface cryptor{"_ICSymmetricCryptor", IID__ICSymmetricCryptor};
    // A bad dispinterface literal below fails whichever test first calls serverClasses, because
    // that call builds the table.
    static const std::vector<ServerClass> classes{
        {"clsBaltimore",
         "{C55E3D08-4311-4d1e-99A6-E3FD47A1B970}",
         {"_clsBaltimore", guidOf("{C9255DEB-3D49-4EF4-BDD6-4124B334E686}")},
         {{"_ICCryptoHelper", IID__ICCryptoHelper}}},
        {"clsCertificateX509",
         "{193CDDD1-8314-4754-A803-A93929FC4BFC}",
         {"_clsCertificateX509", guidOf("{FD92D2B8-5963-4273-9B22-0B1F7EF06CB0}")},
         {{"_ICCertificate", IID__ICCertificate}}},
        {"clsPKCS12Device",
         "{D519AD7F-5936-4E7C-B7E4-4858A38C9A73}",
         {"_clsPKCS12Device", guidOf("{088A35E8-2832-4F8B-A4F3-62FE080515A6}")},
         {device, pkcs7Device, deviceCfg}},
        {"clsSymmetricCryptor",
         "{8A48E9E2-0FCC-4486-9B07-7E5F720B3BC1}",
         {"_clsSymmetricCryptor", guidOf("{2BA0FEB5-A203-4CB0-A7B0-795EEC9EDEA2}")},
         {cryptor}},
        {"clsCryptProtectData",
         "{0498FC9D-7D12-4448-B3D8-7EC98C666B92}",
         {"_clsCryptProtectData", guidOf("{8BEB645D-F461-4B8B-AD73-3878A660B544}")},
         {cryptor}},
    };
    return classes;
}

const std::vector<NamedInterface>& contractInterfaces()
{
    // Twelve custom interfaces plus IClassFactory.
    static const std::vector<NamedInterface> interfaces{
        {"_ICDevice", IID__ICDevice},
        {"_ICPKCS7Device", IID__ICPKCS7Device},
        {"_ICDeviceCfg", IID__ICDeviceCfg},
        {"_ICCertificate", IID__ICCertificate},
        {"_ICCryptoHelper", IID__ICCryptoHelper},
        {"_ICSymmetricCryptor", IID__ICSymmetricCryptor},
        {"_ICPKCS7", IID__ICPKCS7},
        {"_ICAttribute", IID__ICAttribute},
        {"_ICAttributes", IID__ICAttributes},
        {"_ICLog", IID__ICLog},
        {"_ICCryptoUtil", IID__ICCryptoUtil},
        {"_ICArchive", IID__ICArchive},
        {"IClassFactory", IID_IClassFactory},
    };
    return interfaces;
}

}  // namespace cryptalon_test
