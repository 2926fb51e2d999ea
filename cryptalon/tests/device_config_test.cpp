// The PKCS#12 device's slots that need no key: its identity and interfaces,
// configuration, state, capabilities, the slots it leaves empty, and the
// digest it forwards to the helper object.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "common/status_codes.h"
#include "device_fixture.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/enums.h"
#include "winplat/registry.h"

namespace device_test {
namespace {

using cryptalon_test::byteArray;
using cryptalon_test::textBstr;
using cryptalon_test::utf8Of;
using ::testing::HasSubstr;

// _clsPKCS12Device, the device's default dispinterface, and the helper's _clsBaltimore.
constexpr IID kDefaultDispinterface = {0x088A35E8, 0x2832, 0x4F8B, {0xA4, 0xF3, 0x62, 0xFE, 0x08, 0x05, 0x15, 0xA6}};
// Both identifiers are only handed to QueryInterface below.
constexpr IID kHelperDispinterface = {0xC9255DEB, 0x3D49, 0x4EF4, {0xBD, 0xD6, 0x41, 0x24, 0xB3, 0x34, 0xE6, 0x86}};

// Both ProgIDs must give an object that answers the same seven interfaces and refuses the three
// that belong to certificates and the helper.
TEST_F(DeviceTest, BothProgIdsCreateTheDeviceWithItsInterfacesAndNoOthers)
{
    for (const char16_t* progId : {u"Cryptalon.clsPKCS12Device", u"Cryptalon.clsPKCS12Device.1"}) {
        HRESULT hr = E_FAIL;
        // createObject reports the creation result through hr, so a failure is seen as an HRESULT
        // rather than only as a null object.
        const auto object = cryptalon_test::createObject<IUnknown>(progId, &hr);
        ASSERT_EQ(hr, S_OK);
        for (const IID& iid : {IID_IUnknown, IID_IDispatch, kDefaultDispinterface, IID_ISupportErrorInfo,
                               _ICDevice::iid, _ICPKCS7Device::iid, _ICDeviceCfg::iid}) {
            winplat::ComPtr<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(iid, answer.putVoid()), S_OK) << winplat::guidToString(iid);
        }
        for (const IID& iid : {_ICCertificate::iid, _ICCryptoHelper::iid, kHelperDispinterface}) {
            winplat::ComPtr<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(iid, answer.putVoid()), E_NOINTERFACE) << winplat::guidToString(iid);
        }
        winplat::ComPtr<ISupportErrorInfo> errorInfo;
        ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, errorInfo.putVoid()), S_OK);
        // Rich error information is claimed for the default dispinterface but not for _ICDevice,
        // which answers S_FALSE.
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(kDefaultDispinterface), S_OK);
        EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(_ICDevice::iid), S_FALSE);
    }
}

TEST_F(DeviceTest, FileNameParameterIsEmptyUntilSetAndKeepsWhatWasPut)
{
    const Device device = makeDevice();
    winplat::BStr value;
    // Before any put, the file name is a real BSTR of length zero, not a null pointer.
    ASSERT_EQ(device.config->get_Param(ECdp_FILENAME, value.put()), S_OK);
    ASSERT_TRUE(value);
    EXPECT_EQ(value.length(), 0u);

    // The non-ASCII name checks that the path survives the trip into and out of a BSTR unchanged.
    const std::string path = temp.file("klíč.p12");
    device.setPath(path);
    // The signing settings of a card device are taken and change nothing.
    for (LONG ignored : {ECdp_PKCS11HASHMECHANISM, ECdp_PKCS11SIGNPOLICYSWITCH, ECdp_PKCS11SIGNPOLICYDATA})
        EXPECT_EQ(device.config->put_Param(ignored, textBstr("1").get()), S_OK) << ignored;
    ASSERT_EQ(device.config->get_Param(ECdp_FILENAME, value.put()), S_OK);
    EXPECT_EQ(utf8Of(value.get()), path);
}

TEST_F(DeviceTest, ParametersTheDeviceDoesNotKnowAreRefused)
{
    const Device device = makeDevice();
    // Unknown identifiers, negatives and INT_MAX included, come back as ECer_BADARGUMENT in the
    // HRESULT itself. On a refused get the value stays null.
    for (LONG id : {LONG{0}, LONG{2}, LONG{5}, LONG{6}, LONG{10}, LONG{14}, LONG{16}, LONG{-1}, LONG{INT_MAX}}) {
        EXPECT_EQ(device.config->put_Param(id, textBstr("1").get()), ECer_BADARGUMENT) << id;
        winplat::BStr value;
        EXPECT_EQ(device.config->get_Param(id, value.put()), ECer_BADARGUMENT) << id;
        EXPECT_FALSE(value) << id;
    }
    // For 11 to 13 only reading is checked to be refused.
    for (LONG id : {LONG{11}, LONG{12}, LONG{13}}) {
        winplat::BStr value;
        EXPECT_EQ(device.config->get_Param(id, value.put()), ECer_BADARGUMENT) << id;
    }
}

TEST_F(DeviceTest, ConfigurationSlotsRefuseMissingPointers)
{
    const Device device = makeDevice();
    EXPECT_EQ(device.config->get_Param(ECdp_FILENAME, nullptr), E_POINTER);
    EXPECT_EQ(device.config->put_Param(ECdp_FILENAME, nullptr), E_POINTER);
    // Identifier 6 is refused as unknown when a value is given, so the E_POINTER here shows the
    // pointer is checked before the identifier.
    EXPECT_EQ(device.config->put_Param(6, nullptr), E_POINTER);
    EXPECT_EQ(device.config->get_ProgID(nullptr), E_POINTER);
    EXPECT_EQ(device.config->get_State(nullptr), E_POINTER);
    EXPECT_EQ(device.config->get_DeviceType(nullptr), E_POINTER);
    EXPECT_EQ(device.pkcs7->get_IsSupported(1, nullptr), E_POINTER);
}

TEST_F(DeviceTest, AnswersItsProgIdAndKind)
{
    const Device device = makeDevice();
    winplat::BStr progId;
    ASSERT_EQ(device.config->get_ProgID(progId.put()), S_OK);
    EXPECT_EQ(utf8Of(progId.get()), "Cryptalon.clsPKCS12Device");
    LONG kind = 0;
    ASSERT_EQ(device.config->get_DeviceType(&kind), S_OK);
    EXPECT_EQ(kind, ECdt_PKCS12);
}

// Only a regular file at the path counts as READY, whatever its content or size. An empty path, a
// missing file, a directory and a FIFO all count as NOT READY.
TEST_F(DeviceTest, StateTellsWhetherARegularFileCanBeOpenedAtThePath)
{
    const std::string fifo = temp.file("fifo.p12");
    // The FIFO has no writer, so a state check that opened it for reading would block on POSIX.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = temp.file("big.p12");
    cryptalon_test::writeFile(big, "not a key file");
    // Extending the file to 100 MB checks that a large file still gives READY.
    std::filesystem::resize_file(big, 100u * 1024 * 1024);
    const struct {
        const char* what;
        std::string path;
        LONG state;
    } cases[] = {
        {"no path", "", ECds_NOTREADY},
        {"missing file", temp.file("missing.p12"), ECds_NOTREADY},
        {"folder", temp.path().string(), ECds_NOTREADY},
        {"FIFO", fifo, ECds_NOTREADY},
        {"key file", keyFilePath(KeyFile::legacy), ECds_READY},
        {"no PKCS#12 data", garbageFile(temp, 100), ECds_READY},
        {"100 MB", big, ECds_READY},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        // -7 matches no state, so an unwritten answer would fail the comparison.
        LONG state = -7;
        EXPECT_EQ(device.config->get_State(&state), S_OK) << c.what;
        EXPECT_EQ(state, c.state) << c.what;
    }
}

TEST_F(DeviceTest, IsSupportedAnswersSigningDigestAndCertificatesOnly)
{
    const Device device = makeDevice();
    const struct {
        LONG function;
        LONG answer;
    } cases[] = {{INT_MIN, ECis_UNKNOWN},
                 {-5, ECis_UNKNOWN},
                 {0, ECis_UNKNOWN},
                 {ECfn_SIGNDATA, ECis_SUPPORTED},
                 {ECfn_DIGESTDATA, ECis_SUPPORTED},
                 {ECfn_GETCERT, ECis_SUPPORTED},
                 {ECfn_GETCERTCHAIN, ECis_SUPPORTED},
                 {ECfn_DECRYPTDATA, ECis_NOTSUPPORTED},
                 {ECfn_VERIFYDATA, ECis_NOTSUPPORTED},
                 {ECfn_UNWRAPKEY, ECis_NOTSUPPORTED},
                 {8, ECis_UNKNOWN},
                 {INT_MAX, ECis_UNKNOWN}};
    for (const auto& c : cases) {
        LONG answer = 99;
        EXPECT_EQ(device.pkcs7->get_IsSupported(c.function, &answer), S_OK) << c.function;
        EXPECT_EQ(answer, c.answer) << c.function;
    }
}

// Every call is made while the table is being built, in the order listed. Missing pointers give
// E_POINTER and otherwise the slot answers E_NOTIMPL. A missing WrappedKey is the one exception
// and still gives E_NOTIMPL.
TEST_F(DeviceTest, EmptySlotsAnswerNotImplementedOrAMissingPointer)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    LONG status = 1234;
    SAFEARRAY* array = nullptr;
    SAFEARRAY** in = &array;
    SAFEARRAY* outArray = nullptr;
    SAFEARRAY** out = &outArray;
    const BSTR algorithm = nullptr;
    const struct {
        const char* what;
        HRESULT expected;
        HRESULT actual;
    } cases[] = {
        {"Open", E_NOTIMPL, device.device->Open(password.get(), &status)},
        {"Open without pVal", E_POINTER, device.device->Open(password.get(), nullptr)},
        {"Close", E_NOTIMPL, device.device->Close(&status)},
        {"Close without pVal", E_POINTER, device.device->Close(nullptr)},
        {"unwrapKey", E_NOTIMPL, device.pkcs7->unwrapKey(in, algorithm, out, &status)},
        {"unwrapKey without WrappedKey", E_NOTIMPL, device.pkcs7->unwrapKey(nullptr, algorithm, out, &status)},
        {"unwrapKey without Key", E_POINTER, device.pkcs7->unwrapKey(in, algorithm, nullptr, &status)},
        {"unwrapKey without pVal", E_POINTER, device.pkcs7->unwrapKey(in, algorithm, out, nullptr)},
        {"DecryptData", E_NOTIMPL, device.pkcs7->DecryptData(in, in, in, algorithm, out, &status)},
        {"DecryptData without Key", E_POINTER, device.pkcs7->DecryptData(nullptr, in, in, algorithm, out, &status)},
        {"DecryptData without IV", E_POINTER, device.pkcs7->DecryptData(in, nullptr, in, algorithm, out, &status)},
        {"DecryptData without Data", E_POINTER, device.pkcs7->DecryptData(in, in, nullptr, algorithm, out, &status)},
        {"DecryptData without DataOut", E_POINTER, device.pkcs7->DecryptData(in, in, in, algorithm, nullptr, &status)},
        {"DecryptData without pVal", E_POINTER, device.pkcs7->DecryptData(in, in, in, algorithm, out, nullptr)},
        {"VerifyData", E_NOTIMPL, device.pkcs7->VerifyData(in, in, in, algorithm, &status)},
        {"VerifyData without Data", E_POINTER, device.pkcs7->VerifyData(nullptr, in, in, algorithm, &status)},
        {"VerifyData without PublicKey", E_POINTER, device.pkcs7->VerifyData(in, nullptr, in, algorithm, &status)},
        {"VerifyData without Signature", E_POINTER, device.pkcs7->VerifyData(in, in, nullptr, algorithm, &status)},
        {"VerifyData without pVal", E_POINTER, device.pkcs7->VerifyData(in, in, in, algorithm, nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
    // No slot writes pVal or the output array, whether it was refused or not.
    EXPECT_EQ(status, 1234);
    EXPECT_EQ(outArray, nullptr);
}

// ---------------------------------------------------------------- DigestData

struct DigestCall {
    HRESULT hr;
    LONG status;
    Bytes digest;
};

// The method takes the input by address, so a local copy of the pointer is passed. The status
// starts at a value no call returns, so an unwritten pVal stays visible. A null algorithm becomes
// a null BSTR, which is different from the empty one in the cases below.
DigestCall digestOf(const Device& device, SAFEARRAY* input, const char* algorithm)
{
    DigestCall call{E_FAIL, 0x7EEEEEEE, {}};
    winplat::SafeArrayPtr digest;
    const winplat::BStr oid = algorithm ? textBstr(algorithm) : winplat::BStr();
    call.hr = device.pkcs7->DigestData(&input, oid.get(), digest.put(), &call.status);
    call.digest = cryptalon_test::arrayBytes(digest.get());
    return call;
}

TEST_F(DeviceTest, DigestComesFromTheHelperObject)
{
    const Device device = makeDevice();
    const winplat::SafeArrayPtr abc = byteArray("abc");
    const struct {
        const char* algorithm;
        // A null or empty algorithm gives the same 20-byte digest as "1.3.14.3.2.26", so that
        // algorithm is the one used by default. The other identifier gives 16 bytes.
        const char* digest;
    } cases[] = {
        {nullptr, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"1.3.14.3.2.26", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"1.2.840.113549.2.5", "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& c : cases) {
        const DigestCall call = digestOf(device, abc.get(), c.algorithm);
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.status, 0) << (c.algorithm ? c.algorithm : "NULL");
        EXPECT_EQ(cryptalon_test::hexOf(call.digest), c.digest) << (c.algorithm ? c.algorithm : "NULL");
    }
}

TEST_F(DeviceTest, DigestRefusesBadInputBeforeMakingTheHelper)
{
    const Device device = makeDevice();
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr twoDimensional = cryptalon_test::twoDimensionalByteArray();
    const winplat::SafeArrayPtr wideElements = cryptalon_test::twoByteElementArray();
    // The null entry is a null array behind a valid DataIn pointer, unlike the null DataIn in
    // DigestRefusesMissingPointersInOrder. Each case is refused with S_OK and ECer_BADDATAFORMAT.
    for (SAFEARRAY* input : {twoDimensional.get(), wideElements.get(), static_cast<SAFEARRAY*>(nullptr)}) {
        const DigestCall call = digestOf(device, input, nullptr);
        EXPECT_EQ(call.hr, S_OK);
        EXPECT_EQ(call.status, ECer_BADDATAFORMAT);
    }
    EXPECT_TRUE(log.contains("parametr DataIn neni jednorozmerne pole bytes !"));
    // Neither a clsBaltimore scope nor an attempt to create one appears in the log, so the input
    // is checked before the helper is made.
    EXPECT_FALSE(log.contains("[clsBaltimore"));
    EXPECT_FALSE(log.contains("pokus o vytvoreni instance clsBaltimore"));
}

TEST_F(DeviceTest, DigestPassesTheHelpersFailureOn)
{
    const Device device = makeDevice();
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr empty = byteArray("");
    // An empty array and an unknown algorithm identifier fail inside the helper. Each failure
    // comes back as the helper's own status under S_OK.
    EXPECT_EQ(digestOf(device, empty.get(), nullptr).status, ECer_SAFEARRAYLOCK);
    const winplat::SafeArrayPtr abc = byteArray("abc");
    EXPECT_EQ(digestOf(device, abc.get(), "1.2.3.4").status, ECer_KITERROR);
    EXPECT_TRUE(log.contains("Nepodarilo se provest vypocet DigestData"));
}

TEST_F(DeviceTest, DigestRefusesMissingPointersInOrder)
{
    const Device device = makeDevice();
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr abc = byteArray("abc");
    SAFEARRAY* input = abc.get();
    SAFEARRAY* digest = nullptr;
    LONG status = 55;
    // Checks stop at the first missing pointer, in the order DataIn, Digest, pVal. The first call,
    // with everything null, logs only the DataIn message.
    EXPECT_EQ(device.pkcs7->DigestData(nullptr, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(device.pkcs7->DigestData(&input, nullptr, nullptr, &status), E_POINTER);
    EXPECT_EQ(device.pkcs7->DigestData(&input, nullptr, &digest, nullptr), E_POINTER);
    EXPECT_EQ(status, 55);
    // Exactly nine lines: each call opens its own scope, logs one message and closes, and nothing
    // else is written.
    EXPECT_THAT(log.texts(),
                ::testing::ElementsAre(HasSubstr("begin"), HasSubstr("parametr DataIn je NULL"), HasSubstr("end"),
                                       HasSubstr("begin"), HasSubstr("parametr Digest je NULL"), HasSubstr("end"),
                                       HasSubstr("begin"), HasSubstr("parametr pVal je NULL"), HasSubstr("end")));
}

TEST_F(DeviceTest, WithoutTheHelperClassTheDigestReportsItsAbsence)
{
    const cryptalon_test::RegisteredServer server;
    // Removing the helper's ProgID from the registered server makes its creation fail. The digest
    // then reports ECer_NOHELPER under S_OK.
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Cryptalon.clsBaltimore"), ERROR_SUCCESS);
    const Device device = makeDevice();
    const winplat::SafeArrayPtr abc = byteArray("abc");
    const DigestCall call = digestOf(device, abc.get(), nullptr);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.status, ECer_NOHELPER);
}

// ---------------------------------------------------------------- logging

TEST_F(DeviceTest, LogsInItsOwnScopeAndSharesTheModuleLogger)
{
    const Device device = makeDevice(temp.file("missing.p12"));
    cryptalon_test::ModuleLog log(device.config);
    winplat::ComPtr<_ICLog> logger;
    ASSERT_EQ(device.config->get_LogObject(logger.put()), S_OK);
    // The device hands out the same logger object that the module log wraps.
    EXPECT_EQ(logger.get(), static_cast<_ICLog*>(&log.log()));
    // A null out pointer is accepted here with S_OK, unlike the other configuration getters.
    EXPECT_EQ(device.config->get_LogObject(nullptr), S_OK);

    LONG status = 0;
    // With the path naming a missing file, VerifyCertificate fails with ECer_FILENOTFOUND while
    // still logging its whole scope.
    ASSERT_EQ(device.device->VerifyCertificate(password.get(), 0, nullptr, nullptr, &status), S_OK);
    EXPECT_EQ(status, ECer_FILENOTFOUND);
    const auto texts = log.texts();
    ASSERT_FALSE(texts.empty());
    // The first line opens the method's scope: the class and instance number, the method, a tab,
    // "begin", and the source line suffix.
    EXPECT_THAT(texts.front(), ::testing::MatchesRegex("Cryptalon\\[clsPKCS12Device:[0-9]+\\]\\(VerifyCertificate\\)"
                                                       "\tbegin\t\\(line:[0-9]+\\)"));
    // The path follows the message text directly, with no separator.
    EXPECT_THAT(texts, ::testing::Contains(HasSubstr("Neexistuje soubor s certifikatem" + temp.file("missing.p12"))));
    EXPECT_THAT(texts.back(), HasSubstr("(VerifyCertificate)\tend"));
}

}  // namespace
}  // namespace device_test
