// The PKCS#12 device's slots on the CryptoQM library: the certificate count
// and SignData, whose signatures the openssl command verifies with the
// certificate.
#include <gmock/gmock.h>

#include "common/status_codes.h"
#include "device_fixture.h"

namespace device_test {
namespace {

using cryptalon_test::byteArray;
using cryptalon_test::textBstr;

constexpr char kSha1WithRsa[] = "1.2.840.113549.1.1.5";
constexpr char kSha256WithRsa[] = "1.2.840.113549.1.1.11";
constexpr char kSha512WithRsa[] = "1.2.840.113549.1.1.13";

// Starts as E_FAIL with a non-zero status, so a call that writes neither cannot pass a success
// check.
struct Signing {
    HRESULT hr = E_FAIL;
    LONG status = 0x7EEEEEEE;
    Bytes signature;
};

// Calls SignData on either the device or the pkcs7 interface with the same arguments. A NULL
// algorithm becomes a default-constructed BStr rather than text.
Signing sign(const Device& device, BSTR password, SAFEARRAY* input, const char* algorithm, bool throughPkcs7 = false)
{
    Signing result;
    const winplat::BStr oid = algorithm ? textBstr(algorithm) : winplat::BStr();
    winplat::SafeArrayPtr signature;
    // The call gets the address of the local copy of input, so any change it makes to that pointer
    // stays inside this helper.
    result.hr = throughPkcs7 ? device.pkcs7->SignData(password, &input, oid.get(), signature.put(), &result.status)
                             : device.device->SignData(password, &input, oid.get(), signature.put(), &result.status);
    result.signature = cryptalon_test::arrayBytes(signature.get());
    return result;
}

struct CountCall {
    HRESULT hr;
    LONG count;
};

CountCall countOf(const Device& device, BSTR password)
{
    // The count starts at -1 so that a call that never writes it shows.
    CountCall call{E_FAIL, -1};
    call.hr = device.device->get_CertificateCount(password, &call.count);
    return call;
}

// keyWithoutCertificateFirst counts as 2, so a container is counted even when it has no
// certificate.
TEST_F(DeviceTest, CountsTheContainersOfTheFile)
{
    const struct {
        const char* what;
        KeyFile file;
        LONG count;
    } cases[] = {
        {"one container", KeyFile::legacy, 1},
        {"two containers", KeyFile::twoContainers, 2},
        {"a key without certificate, then a whole container", KeyFile::keyWithoutCertificateFirst, 2},
        // openssl gives a lone certificate no local key identifier: no container.
        {"no private key", KeyFile::legacyNoKey, 0},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(keyFilePath(c.file));
        const CountCall call = countOf(device, password.get());
        EXPECT_EQ(call.hr, S_OK) << c.what;
        EXPECT_EQ(call.count, c.count) << c.what;
    }
}

TEST_F(DeviceTest, CountReportsWhyItCannotCount)
{
    const struct {
        const char* what;
        std::string path;
        BSTR password;
        HRESULT expected;
    } cases[] = {
        {"NULL password", temp.file("missing.p12"), nullptr, ECer_BADARGUMENT},
        {"no path", "", password.get(), ECer_FILENOTFOUND},
        {"missing file", temp.file("missing.p12"), password.get(), ECer_FILENOTFOUND},
        {"wrong password", keyFilePath(KeyFile::legacy), wrongPassword.get(), ECer_BADPASSWORD},
        {"wrong password, two containers", keyFilePath(KeyFile::twoContainers), wrongPassword.get(), ECer_BADPASSWORD},
        {"wrong password, modern file", keyFilePath(KeyFile::modern), wrongPassword.get(), ECer_BADPASSWORD},
        // The library reads only the legacy algorithms: to it, a modern file does not decode.
        {"modern file", keyFilePath(KeyFile::modern), password.get(), ECer_KITERROR},
        {"no PKCS#12 data", garbageFile(temp, 3000), password.get(), ECer_KITERROR},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        const CountCall call = countOf(device, c.password);
        EXPECT_EQ(call.hr, c.expected) << c.what;
        // On every failure except a bad argument, the count is written as 0. With a bad argument
        // it is not checked.
        if (c.expected != ECer_BADARGUMENT) {
            EXPECT_EQ(call.count, 0) << c.what;
        }
    }
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    // A null count pointer gives E_POINTER even with a good file and password.
    EXPECT_EQ(device.device->get_CertificateCount(password.get(), nullptr), E_POINTER);
}

TEST_F(DeviceTest, SignaturesVerifyWithTheCertificate)
{
    const struct {
        const char* what;
        KeyFile file;
        const char* algorithm;
        const char* digest;
        Identity signer;
        std::size_t size;
    } cases[] = {
        {"SHA-1", KeyFile::legacy, kSha1WithRsa, "sha1", Identity::user, 256},
        {"SHA-256", KeyFile::legacy, kSha256WithRsa, "sha256", Identity::user, 256},
        {"SHA-512", KeyFile::legacy, kSha512WithRsa, "sha512", Identity::user, 256},
        {"1024 bits", KeyFile::legacy1024, kSha512WithRsa, "sha512", Identity::user1024, 128},
        {"first of two containers", KeyFile::twoContainers, kSha256WithRsa, "sha256", Identity::user, 256},
        // Unlike the login check, signing does not look at the key usage.
        {"keyEncipherment only", KeyFile::legacyNoSignUse, kSha256WithRsa, "sha256", Identity::encipherOnly, 256},
    };
    const Bytes data = cryptalon_test::bytesOf("Podepisovana data \x01\x02\xff");
    const winplat::SafeArrayPtr input = byteArray(data);
    for (const auto& c : cases) {
        const Device device = makeDevice(keyFilePath(c.file));
        // Both interfaces must give a signature that verifies.
        for (const bool throughPkcs7 : {false, true}) {
            const Signing signing = sign(device, password.get(), input.get(), c.algorithm, throughPkcs7);
            EXPECT_EQ(signing.hr, S_OK) << c.what;
            ASSERT_EQ(signing.status, 0) << c.what;
            EXPECT_EQ(signing.signature.size(), c.size) << c.what;
            EXPECT_TRUE(opensslVerifies(c.signer, c.digest, data, signing.signature)) << c.what;
        }
    }
    // The second container's key did not sign.
    const Device device = makeDevice(keyFilePath(KeyFile::twoContainers));
    // With two containers, signing uses the first one. Its signature must not verify with the
    // second identity's certificate.
    const Signing signing = sign(device, password.get(), input.get(), kSha256WithRsa);
    EXPECT_FALSE(opensslVerifies(Identity::secondUser, "sha256", data, signing.signature));
}

TEST_F(DeviceTest, SigningFailures)
{
    const winplat::SafeArrayPtr data = byteArray("data");
    const winplat::SafeArrayPtr empty = byteArray("");
    const winplat::SafeArrayPtr twoDimensional = cryptalon_test::twoDimensionalByteArray();
    const winplat::SafeArrayPtr wideElements = cryptalon_test::twoByteElementArray();
    const std::string missing = temp.file("missing.p12");
    const std::string legacy = keyFilePath(KeyFile::legacy);
    const struct {
        const char* what;
        std::string path;
        BSTR password;
        SAFEARRAY* input;
        const char* algorithm;
        HRESULT status;
    } cases[] = {
        // Arguments are checked before the file is looked at.
        {"NULL password", missing, nullptr, data.get(), kSha256WithRsa, ECer_BADARGUMENT},
        {"two dimensions", missing, password.get(), twoDimensional.get(), kSha256WithRsa, ECer_BADDATAFORMAT},
        {"two-byte elements", missing, password.get(), wideElements.get(), kSha256WithRsa, ECer_BADDATAFORMAT},
        {"NULL array", missing, password.get(), nullptr, kSha256WithRsa, ECer_BADDATAFORMAT},
        {"no path", "", password.get(), data.get(), kSha256WithRsa, ECer_FILENOTFOUND},
        {"missing file", missing, password.get(), data.get(), kSha256WithRsa, ECer_FILENOTFOUND},
        {"wrong password", legacy, wrongPassword.get(), data.get(), kSha256WithRsa, ECer_BADPASSWORD},
        {"wrong password, modern file", keyFilePath(KeyFile::modern), wrongPassword.get(), data.get(), kSha256WithRsa,
         ECer_BADPASSWORD},
        {"modern file", keyFilePath(KeyFile::modern), password.get(), data.get(), kSha256WithRsa, ECer_KITERROR},
        {"no container", keyFilePath(KeyFile::legacyNoKey), password.get(), data.get(), kSha256WithRsa,
         ECer_CERTNOTLOADED},
        {"first container without certificate", keyFilePath(KeyFile::keyWithoutCertificateFirst), password.get(),
         data.get(), kSha256WithRsa, ECer_NOCERTIFICATE},
        // The key is not the certificate's: the new signature fails its own check.
        {"key of another certificate", keyFilePath(KeyFile::mismatchedKey), password.get(), data.get(), kSha256WithRsa,
         ECer_SIGNCHECK},
        {"self-signed", keyFilePath(KeyFile::legacySelfSigned), password.get(), data.get(), kSha256WithRsa,
         ECer_SELFSIGNED},
        {"key of 512 bits", keyFilePath(KeyFile::legacyShortKey), password.get(), data.get(), kSha256WithRsa,
         ECer_SHORTKEY},
        {"no PKCS#12 data", garbageFile(temp, 3000), password.get(), data.get(), kSha256WithRsa, ECer_KITERROR},
        // An empty array has no data to convert.
        {"empty data", legacy, password.get(), empty.get(), kSha256WithRsa, ECer_BADDATAFORMAT},
        // A digest OID is no signature algorithm; checked only when signing.
        {"digest OID", legacy, password.get(), data.get(), "1.3.14.3.2.26", ECer_UNEXPECTED},
        {"NULL algorithm", legacy, password.get(), data.get(), nullptr, ECer_UNEXPECTED},
        {"empty algorithm", legacy, password.get(), data.get(), "", ECer_UNEXPECTED},
    };
    for (const auto& c : cases) {
        const Device device = makeDevice(c.path);
        const Signing signing = sign(device, c.password, c.input, c.algorithm);
        EXPECT_EQ(signing.hr, S_OK) << c.what;
        EXPECT_EQ(signing.status, c.status) << c.what;
        // No signature bytes are handed out on any failure, whichever check stopped the call.
        EXPECT_TRUE(signing.signature.empty()) << c.what;
    }
}

TEST_F(DeviceTest, SignDataRefusesMissingPointersInOrder)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr data = byteArray("data");
    SAFEARRAY* input = data.get();
    SAFEARRAY* signature = nullptr;
    // Preset to 31 so the test can show that no call that fails on a pointer writes the status.
    LONG status = 31;
    const winplat::BStr algorithm = textBstr(kSha256WithRsa);
    // With all three pointers null, E_POINTER comes back. The log shows each missing pointer being
    // named, while status and signature stay untouched.
    EXPECT_EQ(device.device->SignData(password.get(), nullptr, algorithm.get(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(device.device->SignData(password.get(), &input, algorithm.get(), nullptr, &status), E_POINTER);
    EXPECT_EQ(device.pkcs7->SignData(password.get(), &input, algorithm.get(), &signature, nullptr), E_POINTER);
    EXPECT_EQ(status, 31);
    EXPECT_EQ(signature, nullptr);
    const auto texts = log.texts();
    EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr("parametr DataIn je NULL")));
    EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr("parametr DataOut je NULL")));
    // Each message names the parameter that was NULL, so a missing pointer is identified in the
    // log.
    EXPECT_THAT(texts, ::testing::Contains(::testing::HasSubstr("parametr pVal je NULL")));
}

// openssl's default files open for the login but not for signing, whose
// reader reads the legacy algorithms only: the log says which algorithm.
TEST_F(DeviceTest, AFileTheSigningReaderCannotReadNamesTheAlgorithm)
{
    const Device device = makeDevice(keyFilePath(KeyFile::modern));
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr data = byteArray("data");
    // The same modern file fails alike for signing, which gives ECer_KITERROR in the status, and
    // for counting, which returns it as the HRESULT.
    EXPECT_EQ(sign(device, password.get(), data.get(), kSha256WithRsa).status, ECer_KITERROR);
    EXPECT_EQ(countOf(device, password.get()).hr, ECer_KITERROR);
    // Each log line starts with the method's name in brackets and a tab, and names the algorithm
    // the reader stopped at.
    for (const char* method : {"](SignData)\t", "](get_CertificateCount)\t"}) {
        EXPECT_TRUE(log.contains(std::string(method) +
                                 "catch error - BER decode error: an encrypted part of the PKCS#12 file uses the "
                                 "algorithm 1.2.840.113549.1.5.13, which this reader does not read"))
            << method;
    }
}

TEST_F(DeviceTest, SigningLogsEveryStepInItsScope)
{
    const Device device = makeDevice(keyFilePath(KeyFile::legacy));
    cryptalon_test::ModuleLog log(device.config);
    const winplat::SafeArrayPtr data = byteArray("data");
    ASSERT_EQ(sign(device, password.get(), data.get(), kSha256WithRsa).status, 0);
    // Each step is matched only within SignData's scope prefix. Presence is checked, not order.
    for (const char* step :
         {"soubor nacten OK", "nastaven container, pokus o ziskani certifikatu", "certifikat OK, pokus o ziskani VK",
          "PublicKey OK, overuji self-signed", "self-signed OK, overuji MIN_KEY_SIZE",
          "MIN_KEY_SIZE OK, prevadim vstupni data", "prevedeno, pokus o signData", "podepsano, pokus o verifyData",
          "verify signature OK", "zaviram device"})
        EXPECT_TRUE(log.contains(std::string("](SignData)\t") + step)) << step;
}

}  // namespace
}  // namespace device_test
