// The PKCS#12 device's slots on the certificate kit: the login check
// VerifyCertificate, the certificate object of get_Certificate, and the
// certificate's DER from GetCert and GetCertChain, over key files that the
// openssl command wrote.
#include <gmock/gmock.h>

#include "common/status_codes.h"
#include "device_fixture.h"
#include "keyvance/enums.h"
#include "winplat/registry.h"

namespace device_test {
namespace {

using cryptalon_test::textBstr;
using cryptalon_test::utf8Of;

// The DER a certificate object hands out.
Bytes derOf(_ICCertificate& certificate)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void. The BSTR carries the binary DER, and bstrBytesOf turns it into Bytes.
    winplat::BStr der;
    EXPECT_EQ(certificate.get_Certificate(ECdf_BINARY, der.put()), S_OK);
    return cryptalon_test::bstrBytesOf(der.get());
}

struct LoginCase {
    const char* what;
    KeyFile file;
    HRESULT status;

    // Lets gtest print a case by its label instead of dumping raw bytes.
    friend void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.what; }
};

class VerifyCertificateTest : public DeviceTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(VerifyCertificateTest, ReportsWhetherTheFileHoldsAUsableSigningCertificate)
{
    const Device device = makeDevice(keyFilePath(GetParam().file));
    // Starts non-zero, so a call that never writes the status fails every case that expects 0.
    LONG status = 0x7EEEEEEE;
    winplat::ComPtr<_ICCertificate> certificate;
    BSTR serialText = SysAllocString(u"kept");
    ASSERT_EQ(device.device->VerifyCertificate(password.get(), 0, certificate.put(), &serialText, &status), S_OK);
    const winplat::BStr serial = winplat::BStr::adopt(serialText);
    EXPECT_EQ(status, GetParam().status);
    // A passing check must hand out both a certificate object and a non-empty serial text.
    if (GetParam().status == 0) {
        EXPECT_TRUE(certificate);
        EXPECT_FALSE(utf8Of(serial.get()).empty());
    } else {
        // A failing check hands out neither the serial text nor an object.
        EXPECT_FALSE(certificate);
        EXPECT_EQ(utf8Of(serial.get()), "kept");
    }
}

// Key size draws the line between 1024 bits, which passes, and 512 bits, which gives
// ECer_SHORTKEY. A file with two containers still passes.
INSTANTIATE_TEST_SUITE_P(
    KeyFiles, VerifyCertificateTest,
    ::testing::Values(LoginCase{"legacy", KeyFile::legacy, 0}, LoginCase{"modern", KeyFile::modern, 0},
                      LoginCase{"key of 1024 bits", KeyFile::legacy1024, 0},
                      LoginCase{"key of 512 bits", KeyFile::legacyShortKey, ECer_SHORTKEY},
                      LoginCase{"self-signed", KeyFile::legacySelfSigned, ECer_SELFSIGNED},
                      LoginCase{"self-signed modern", KeyFile::modernSelfSigned, ECer_SELFSIGNED},
                      LoginCase{"keyEncipherment only", KeyFile::legacyNoSignUse, ECer_NOCERTIFICATE},
                      LoginCase{"no signature", KeyFile::legacyNoSignature, ECer_CERTNOTSIGNED},
                      LoginCase{"no private key", KeyFile::legacyNoKey, ECer_NOPRIVATEKEY},
                      LoginCase{"no certificate", KeyFile::legacyKeyOnly, ECer_NOCERTIFICATE},
                      LoginCase{"two containers", KeyFile::twoContainers, 0}),
    [](const ::testing::TestParamInfo<LoginCase>& info) {
        // gtest takes parameter names made only of letters, digits and underscores, so every other
        // character becomes '_'. For example, "key of 512 bits" becomes "key_of_512_bits". The
        // labels must also stay unique.
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(DeviceTest, VerifiedLoginHandsOutTheSerialAndTheCertificateObject)
{
    for (KeyFile file : {KeyFile::legacy, KeyFile::modern}) {
        const Device device = makeDevice(keyFilePath(file));
        // What the caller passes in is given up: the old object released, the old text freed.
        _ICCertificate* passedIn =
            cryptalon_test::createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509").detach();
        ASSERT_TRUE(passedIn);
        _ICCertificate* const old = passedIn;
        old->AddRef();  // the test's own, to see the device give up the caller's
        BSTR serialText = SysAllocString(u"old text");
        LONG status = -1;
        // A non-zero index with an object and text already in the out-parameters. Both must be
        // replaced on success.
        ASSERT_EQ(device.device->VerifyCertificate(password.get(), 77, &passedIn, &serialText, &status), S_OK);
        winplat::ComPtr<_ICCertificate> certificate;
        // attach() takes over the reference the device handed out without adding another.
        certificate.attach(passedIn);
        const winplat::BStr serial = winplat::BStr::adopt(serialText);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(utf8Of(serial.get()), kUserSerial);
        ASSERT_TRUE(certificate);
        EXPECT_NE(certificate.get(), old);
        // Returns 0 only if the device released the caller's reference once and did not keep or
        // release another.
        EXPECT_EQ(old->Release(), 0u);
        EXPECT_EQ(derOf(*certificate.get()), certificateDerOf(Identity::user));
    }
}

TEST_F(DeviceTest, VerifyCertificateWritesOnlyTheStatusWithoutOptionalPointers)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    cryptalon_test::ModuleLog log(device.config);
    LONG status = -1;
    // Both optional outputs are null. The call must still succeed, write the status, and log that
    // each optional parameter is absent.
    ASSERT_EQ(device.device->VerifyCertificate(password.get(), 0, nullptr, nullptr, &status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.contains("optional parametr IDCertificate neni"));
    EXPECT_TRUE(log.contains("optional parametr Certificate neni"));
    EXPECT_TRUE(log.contains("VerifyCertificate OK"));
}

TEST_F(DeviceTest, VerifyCertificateRefusesMissingArguments)
{
    // The path names a missing file. Since the NULL-password call yields ECer_BADARGUMENT and not
    // ECer_FILENOTFOUND, the argument check comes before the file is read.
    const Device device = makeDevice(temp.file("missing.p12"));
    LONG status = 5;
    // A null status pointer leaves nowhere to report to, so it comes back as the HRESULT
    // E_POINTER.
    EXPECT_EQ(device.device->VerifyCertificate(password.get(), 0, nullptr, nullptr, nullptr), E_POINTER);
    ASSERT_EQ(device.device->VerifyCertificate(nullptr, 0, nullptr, nullptr, &status), S_OK);
    EXPECT_EQ(status, ECer_BADARGUMENT);
}

TEST_F(DeviceTest, CertificateObjectHoldsTheSigningCertificateWhateverTheIndex)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    // 0, 5 and -1 all yield the same signing certificate, so the index does not choose among
    // certificates.
    for (LONG index : {0, 5, -1}) {
        winplat::ComPtr<_ICCertificate> certificate;
        ASSERT_EQ(device.device->get_Certificate(password.get(), index, certificate.put()), S_OK) << index;
        ASSERT_TRUE(certificate);
        EXPECT_EQ(derOf(*certificate.get()), certificateDerOf(Identity::user)) << index;
    }
    const Device modern = makeDevice(keyFilePath(KeyFile::modern));
    winplat::ComPtr<_ICCertificate> certificate;
    ASSERT_EQ(modern.device->get_Certificate(password.get(), 0, certificate.put()), S_OK);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(derOf(*certificate.get()), certificateDerOf(Identity::user));
}

TEST_F(DeviceTest, CertificateObjectFailures)
{
    const struct {
        const char* what;
        std::string path;
        BSTR password;
        HRESULT expected;
    } cases[] = {
        {"keyEncipherment only", keyFilePath(KeyFile::legacyNoSignUse), password.get(), ECer_NOCERTIFICATE},
        {"missing file", temp.file("missing.p12"), password.get(), ECer_FILENOTFOUND},
        {"wrong password", keyFilePath(KeyFile::legacy), wrongPassword.get(), ECer_BADPASSWORD},
        // A NULL password is not refused: it is the empty password, which does not open the file.
        {"NULL password", keyFilePath(KeyFile::legacy), nullptr, ECer_BADPASSWORD},
        {"no PKCS#12 data", garbageFile(temp, 3000), password.get(), ECer_KITERROR},
    };
    // Unlike VerifyCertificate, get_Certificate returns its failure as the HRESULT itself, and the
    // out-pointer must stay empty.
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        winplat::ComPtr<_ICCertificate> certificate;
        EXPECT_EQ(device.device->get_Certificate(c.password, 0, certificate.put()), c.expected) << c.what;
        EXPECT_FALSE(certificate) << c.what;
    }
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    // A null out-pointer gives E_POINTER even though the file and password are good.
    EXPECT_EQ(device.device->get_Certificate(password.get(), 0, nullptr), E_POINTER);
}

TEST_F(DeviceTest, WithoutTheCertificateClassNoObjectIsHandedOut)
{
    // Removing the class key under HKEY_CLASSES_ROOT makes the device unable to create the
    // certificate object by its name. The RegisteredServer object provides the registry that this
    // test changes.
    const cryptalon_test::RegisteredServer server;
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Cryptalon.clsCertificateX509"), ERROR_SUCCESS);
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    winplat::ComPtr<_ICCertificate> certificate;
    EXPECT_EQ(device.device->get_Certificate(password.get(), 0, certificate.put()), ECer_NOCERTOBJECT);
    LONG status = 0;
    winplat::BStr serial;
    // Through VerifyCertificate the same failure arrives as the status, with the HRESULT still
    // S_OK.
    ASSERT_EQ(device.device->VerifyCertificate(password.get(), 0, certificate.put(), serial.put(), &status), S_OK);
    EXPECT_EQ(status, ECer_NOCERTOBJECT);
    EXPECT_FALSE(certificate);
    // The serial text comes before the object, and stays.
    EXPECT_EQ(utf8Of(serial.get()), kUserSerial);
}

TEST_F(DeviceTest, FailureBeforeTheNewObjectLeavesTheCallersObjectAlone)
{
    // The caller's object is given up only once the device goes to make the
    // new one; a failure before that hands it back untouched.
    const struct {
        const char* what;
        std::string path;
        BSTR password;
        bool verify;  // VerifyCertificate, else get_Certificate
        HRESULT outcome;
    } cases[] = {
        {"get_Certificate, missing file", temp.file("missing.p12"), password.get(), false, ECer_FILENOTFOUND},
        {"get_Certificate, wrong password", keyFilePath(KeyFile::legacy), wrongPassword.get(), false,
         ECer_BADPASSWORD},
        {"get_Certificate, no signing certificate", keyFilePath(KeyFile::legacyNoSignUse), password.get(), false,
         ECer_NOCERTIFICATE},
        {"VerifyCertificate, missing file", temp.file("missing.p12"), password.get(), true, ECer_FILENOTFOUND},
        {"VerifyCertificate, wrong password", keyFilePath(KeyFile::legacy), wrongPassword.get(), true,
         ECer_BADPASSWORD},
        {"VerifyCertificate, self-signed", keyFilePath(KeyFile::legacySelfSigned), password.get(), true,
         ECer_SELFSIGNED},
    };
    // One caller's object shared by all cases. It holds the test's own reference throughout.
    const auto callers = cryptalon_test::createObject<_ICCertificate>(u"Cryptalon.clsCertificateX509");
    ASSERT_TRUE(callers);
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        _ICCertificate* held = callers.get();
        // Two references from here on: the test's, and the one handed to the device.
        held->AddRef();  // the reference the caller hands in
        HRESULT outcome = E_FAIL;
        if (c.verify) {
            LONG status = -1;
            // VerifyCertificate reports through status and gets a null serial pointer. Its outcome
            // is compared like get_Certificate's HRESULT.
            EXPECT_EQ(device.device->VerifyCertificate(c.password, 0, &held, nullptr, &status), S_OK) << c.what;
            outcome = status;
        } else {
            outcome = device.device->get_Certificate(c.password, 0, &held);
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // ASSERT, since the Release below would act on the wrong object if the device had swapped
        // it.
        ASSERT_EQ(held, callers.get()) << c.what;
        // Still two references: the caller's and the test's own.
        EXPECT_EQ(held->Release(), 1u) << c.what;
    }
}

// ---------------------------------------------------------------- GetCert, GetCertChain

TEST_F(DeviceTest, GetCertAndGetCertChainHandOutTheCertificatesDer)
{
    for (KeyFile file : {KeyFile::legacy, KeyFile::modern}) {
        const Device device = makeDevice(keyFilePath(file));
        // An array the caller passes in is destroyed, not leaked.
        SAFEARRAY* array = cryptalon_test::byteArray("old array").release();
        LONG status = -1;
        ASSERT_EQ(device.pkcs7->GetCert(password.get(), &array, &status), S_OK);
        const winplat::SafeArrayPtr certificate(array);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(cryptalon_test::arrayBytes(certificate.get()), certificateDerOf(Identity::user));

        array = cryptalon_test::byteArray("old array").release();
        status = -1;
        ASSERT_EQ(device.pkcs7->GetCertChain(password.get(), &array, &status), S_OK);
        const winplat::SafeArrayPtr chain(array);
        EXPECT_EQ(status, 0);
        // For these files the chain holds exactly the bytes of the single certificate GetCert
        // gave.
        EXPECT_EQ(cryptalon_test::arrayBytes(chain.get()), cryptalon_test::arrayBytes(certificate.get()));
    }
}

// Failures come back in the status with the HRESULT S_OK, and no array is handed out. A NULL
// certificate pointer is a bad argument here, not E_POINTER.
TEST_F(DeviceTest, GetCertAndGetCertChainFailures)
{
    const struct {
        const char* what;
        std::string path;
        BSTR password;
        bool certificateGiven;
        HRESULT status;
    } cases[] = {
        {"NULL password", keyFilePath(KeyFile::legacy), nullptr, true, ECer_BADARGUMENT},
        {"NULL certificate", keyFilePath(KeyFile::legacy), password.get(), false, ECer_BADARGUMENT},
        {"missing file", temp.file("missing.p12"), password.get(), true, ECer_FILENOTFOUND},
        {"wrong password", keyFilePath(KeyFile::legacy), wrongPassword.get(), true, ECer_BADPASSWORD},
        {"wrong password modern", keyFilePath(KeyFile::modern), wrongPassword.get(), true, ECer_BADPASSWORD},
        {"keyEncipherment only", keyFilePath(KeyFile::legacyNoSignUse), password.get(), true, ECer_NOCERTIFICATE},
        {"no PKCS#12 data", garbageFile(temp, 3000), password.get(), true, ECer_KITERROR},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        cryptalon_test::ModuleLog log(device.config);
        // GetCert and GetCertChain run on the same case and must give the same status.
        for (const bool chain : {false, true}) {
            winplat::SafeArrayPtr certificate;
            LONG status = -1;
            SAFEARRAY** out = c.certificateGiven ? certificate.put() : nullptr;
            const HRESULT hr = chain ? device.pkcs7->GetCertChain(c.password, out, &status)
                                     : device.pkcs7->GetCert(c.password, out, &status);
            EXPECT_EQ(hr, S_OK) << c.what;
            EXPECT_EQ(status, c.status) << c.what << (chain ? " (chain)" : "");
            EXPECT_FALSE(certificate) << c.what;
        }
        // The log line is checked only where both arguments were given, since the two NULL cases
        // do not produce it.
        if (c.certificateGiven && c.password) {
            EXPECT_TRUE(log.contains("Nepodarilo se ziskat certifikat")) << c.what;
        }
    }
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    winplat::SafeArrayPtr certificate;
    // Only a null status pointer makes the HRESULT E_POINTER; the two methods agree on this.
    EXPECT_EQ(device.pkcs7->GetCert(password.get(), certificate.put(), nullptr), E_POINTER);
    EXPECT_EQ(device.pkcs7->GetCertChain(password.get(), certificate.put(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace device_test
