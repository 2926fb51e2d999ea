// Tokenfell as a COM server: what regsvr writes and removes, the ProgIDs, the
// interfaces the device answers, and the slots that need no card.
#include <gtest/gtest.h>

#include "keyvance/enums.h"
#include "keyvance/keyvance.h"
#include "support/device_fixtures.h"
#include "support/servers.h"
#include "winplat/combase.h"

namespace {

using tftest::CardDevice;

// The class ID in the braced upper-case form that both the reg export text and
// winplat::guidToString produce, so the tests can compare it as plain text.
constexpr char kClsid[] = "{7C08D4B6-C586-43F4-961C-B1CB350B3B03}";
// The default dispinterface's IID, written out here; the device must answer it, and it is the one
// IID for which ISupportErrorInfo reports S_OK.
constexpr IID kDefaultDispinterface = {
    0x9DFB22F6, 0x2882, 0x4377, {0xBC, 0x79, 0x6D, 0xE4, 0xE1, 0x00, 0xC4, 0x66}};

// `reg export` of a key as text; empty (and a failure) when reg fails.
std::string exported(const tftest::RegisteredServers& servers, const std::string& key)
{
    // Every call writes to the same file under the servers' root, and /y lets reg overwrite it
    // without asking.
    const std::string file = (servers.root() / "export.reg").string();
    const tftest::ProcessResult result =
        tftest::runProgram({tftest::toolPath("reg"), "export", key, file, "/y"});
    // On a failed export the test records the failure and returns an empty string instead of
    // reading the file, so a stale export from an earlier call cannot pass the comparison.
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.out << result.err;
    return result.exitCode == 0 ? tftest::readFile(file) : std::string();
}

// The whole export is compared: the REGEDIT4 header, CRLF line ends, and the subkeys in the order
// reg writes them. Any extra key or value under the class fails the test.
TEST(DeviceRegistration, RegsvrWritesTheClassKeys)
{
    const tftest::RegisteredServers servers;
    const std::string classKey = std::string("HKEY_CLASSES_ROOT\\CLSID\\") + kClsid;
    EXPECT_EQ(exported(servers, classKey),
              "REGEDIT4\r\n\r\n"
              "[" + classKey + "]\r\n@=\"clsPKCS11Device Class\"\r\n\r\n"
              "[" + classKey + "\\InprocServer32]\r\n@=\"" + tftest::libraryPath("libtokenfell.so") +
                  "\"\r\n\"ThreadingModel\"=\"Apartment\"\r\n\r\n"
              "[" + classKey + "\\ProgID]\r\n@=\"Tokenfell.clsPKCS11Device.1\"\r\n\r\n"
              "[" + classKey + "\\Programmable]\r\n\r\n"
              "[" + classKey + "\\TypeLib]\r\n@=\"{39FFC6D9-C7BD-40C4-84F2-374455599E72}\"\r\n\r\n"
              "[" + classKey + "\\VersionIndependentProgID]\r\n@=\"Tokenfell.clsPKCS11Device\"\r\n\r\n");
    // The version-independent ProgID names the class and points to the versioned ProgID through
    // CurVer; the versioned ProgID below has only its CLSID.
    EXPECT_EQ(exported(servers, "HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device"),
              "REGEDIT4\r\n\r\n"
              "[HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device]\r\n@=\"clsPKCS11Device Class\"\r\n\r\n"
              "[HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device\\CLSID]\r\n@=\"" + std::string(kClsid) + "\"\r\n\r\n"
              "[HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device\\CurVer]\r\n@=\"Tokenfell.clsPKCS11Device.1\"\r\n\r\n");
    EXPECT_EQ(exported(servers, "HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device.1"),
              "REGEDIT4\r\n\r\n"
              "[HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device.1]\r\n@=\"clsPKCS11Device Class\"\r\n\r\n"
              "[HKEY_CLASSES_ROOT\\Tokenfell.clsPKCS11Device.1\\CLSID]\r\n@=\"" + std::string(kClsid) +
                  "\"\r\n\r\n");
}

TEST(DeviceRegistration, RegisteringTwiceChangesNothingAndUnregisteringRemovesTheClass)
{
    const tftest::RegisteredServers servers;
    const std::string library = tftest::libraryPath("libtokenfell.so");
    // This snapshot is taken with the servers already registered, so registering the library a
    // second time must leave the entire HKEY_CLASSES_ROOT export unchanged.
    const std::string first = exported(servers, "HKEY_CLASSES_ROOT");
    ASSERT_EQ(servers.regsvr(library).exitCode, 0);
    EXPECT_EQ(exported(servers, "HKEY_CLASSES_ROOT"), first);

    // Passing -u to regsvr unregisters the library that was registered above.
    const tftest::ProcessResult removed = servers.regsvr(library, {"-u"});
    ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    const std::string after = exported(servers, "HKEY_CLASSES_ROOT");
    // After unregistering, the export contains no key or value that mentions either ProgID or the
    // class ID.
    EXPECT_EQ(after.find("Tokenfell."), std::string::npos);
    EXPECT_EQ(after.find(kClsid), std::string::npos);
    // Cryptalon's classes and the CLSID key itself stay.
    EXPECT_NE(after.find("[HKEY_CLASSES_ROOT\\CLSID]"), std::string::npos);
    EXPECT_NE(after.find("Cryptalon.clsCertificateX509"), std::string::npos);
}

TEST(DeviceRegistration, BothProgIdsNameTheClass)
{
    // Each ProgID, with or without the version suffix, must resolve to the same CLSID and must
    // create an object that answers _ICDeviceCfg.
    for (const std::u16string_view progId : {u"Tokenfell.clsPKCS11Device", u"Tokenfell.clsPKCS11Device.1"}) {
        const std::u16string name(progId);
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(name.c_str(), &clsid), S_OK);
        EXPECT_EQ(winplat::guidToString(clsid), kClsid);
        // The value starts as E_FAIL, so the S_OK check below passes only if createObject wrote
        // the result.
        HRESULT hr = E_FAIL;
        EXPECT_TRUE(tftest::createObject<_ICDeviceCfg>(progId, &hr));
        EXPECT_EQ(hr, S_OK);
    }
}

// One row of the interface table; when answered is false, QueryInterface must return E_NOINTERFACE
// and leave the out pointer null.
struct InterfaceCase {
    const char* name;
    IID iid;
    bool answered;
};

TEST(DeviceInterfaces, AnswersItsOwnInterfacesOnOneIdentityAndNoOthers)
{
    // A device with an empty module path; it loads no library, and none of these checks touch a
    // card.
    const CardDevice card(u"");
    winplat::ComPtr<IUnknown> identity;
    // The identity is taken through config(), while the loop below queries through device(). Every
    // answered interface must lead back to this same IUnknown pointer.
    ASSERT_EQ(card.config()->QueryInterface(IID_IUnknown, identity.putVoid()), S_OK);
    const InterfaceCase cases[] = {
        {"IUnknown", IID_IUnknown, true},
        {"IDispatch", IID_IDispatch, true},
        {"_clsPKCS11Device", kDefaultDispinterface, true},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, true},
        {"_ICDevice", _ICDevice::iid, true},
        {"_ICPKCS7Device", _ICPKCS7Device::iid, true},
        {"_ICDeviceCfg", _ICDeviceCfg::iid, true},
        {"IClassFactory", IID_IClassFactory, false},
        {"_ICCertificate", _ICCertificate::iid, false},
        {"_ICCryptoHelper", _ICCryptoHelper::iid, false},
        {"_ICSymmetricCryptor", _ICSymmetricCryptor::iid, false},
        {"_ICPKCS7", _ICPKCS7::iid, false},
        {"_ICLog", _ICLog::iid, false},
        {"_clsPKCS12Device", {0x088A35E8, 0x2832, 0x4F8B, {0xA4, 0xF3, 0x62, 0xFE, 0x08, 0x05, 0x15, 0xA6}}, false},
    };
    for (const InterfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        winplat::ComPtr<IUnknown> answer;
        const HRESULT hr = card.device()->QueryInterface(c.iid, answer.putVoid());
        if (!c.answered) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_FALSE(answer);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        winplat::ComPtr<IUnknown> same;
        // This is the COM identity rule: querying any answered interface for IUnknown must return
        // the object's single identity pointer.
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, same.putVoid()), S_OK);
        EXPECT_EQ(same.get(), identity.get());
    }
}

TEST(DeviceInterfaces, OnlyTheDefaultDispinterfaceReportsErrorInfo)
{
    const CardDevice card(u"");
    winplat::ComPtr<ISupportErrorInfo> errorInfo;
    ASSERT_EQ(card.device()->QueryInterface(IID_ISupportErrorInfo, errorInfo.putVoid()), S_OK);
    // Only the default dispinterface reports error info. The device's own interfaces and IUnknown
    // answer S_FALSE, not an error code.
    EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kDefaultDispinterface), S_OK);
    for (const IID& other : {_ICDevice::iid, _ICPKCS7Device::iid, _ICDeviceCfg::iid, IID_IUnknown})
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(other), S_FALSE);
}

TEST(DeviceIdentity, AnswersItsProgIdAndKindWithoutACard)
{
    const CardDevice card(u"");
    BSTR progId = nullptr;
    ASSERT_EQ(card.config()->get_ProgID(&progId), S_OK);
    // Adopting the BSTR frees it when the test ends; progId remains readable as long as owned is
    // alive.
    const winplat::BStr owned = winplat::BStr::adopt(progId);
    EXPECT_EQ(tftest::utf8Of(progId), "Tokenfell.clsPKCS11Device");

    LONG kind = 0;
    EXPECT_EQ(card.config()->get_DeviceType(&kind), S_OK);
    EXPECT_EQ(kind, ECdt_PKCS11);
}

TEST(DeviceIdentity, CapabilitiesAreTheFourSigningOperations)
{
    // Function codes outside the known set give ECis_UNKNOWN; here these are -5, 0 and 8. Four
    // functions are supported and three are not.
    const CardDevice card(u"");
    const struct {
        LONG function;
        LONG answer;
    } cases[] = {{-5, ECis_UNKNOWN},
                 {0, ECis_UNKNOWN},
                 {ECfn_SIGNDATA, ECis_SUPPORTED},
                 {ECfn_DIGESTDATA, ECis_SUPPORTED},
                 {ECfn_GETCERT, ECis_SUPPORTED},
                 {ECfn_GETCERTCHAIN, ECis_SUPPORTED},
                 {ECfn_DECRYPTDATA, ECis_NOTSUPPORTED},
                 {ECfn_VERIFYDATA, ECis_NOTSUPPORTED},
                 {ECfn_UNWRAPKEY, ECis_NOTSUPPORTED},
                 {8, ECis_UNKNOWN}};
    for (const auto& c : cases) {
        // The answer is preset to 99, so a call that leaves the out value unset fails the
        // comparison.
        LONG answer = 99;
        EXPECT_EQ(card.pkcs7()->get_IsSupported(c.function, &answer), S_OK) << c.function;
        EXPECT_EQ(answer, c.answer) << c.function;
    }
}

}  // namespace
