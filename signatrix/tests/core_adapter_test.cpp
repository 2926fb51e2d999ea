// CQXCryptoDevice over the real devices (Cryptalon.clsPKCS12Device with a
// legacy PKCS#12 file, Tokenfell.clsPKCS11Device with the vendor stand-in)
// and over a fake device for the failure paths: which operations are
// forwarded, what a failing device call gives, lastSignStatus, the
// password, and the lines the adapter logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cryptopp/cryptlib.h>
#include <cryptopp/sha.h>

#include <functional>
#include <memory>
#include <string>

#include "common/logging.h"
#include "common/status_codes.h"
#include "cqxcryptodevice.h"
#include "cryptoqm/helpers.h"
#include "signeddata_verifier.h"
#include "support/attribute_fixtures.h"
#include "support/device_fixtures.h"
#include "support/fake_device.h"
#include "support/log_lines.h"
#include "support/recording_log.h"
#include "support/test_pki.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using signatrix::CQXCryptoDevice;
using Block = CryptoPP::SecByteBlock;
namespace Oid = CryptoQM::AlgorithmOid;

// Exact text that expectNotInDevice compares with GetWhat(); the adapter throws it both when the
// bound device does not offer a function and when no device is set at all.
constexpr char kNotInDevice[] = "This method is implemented in the successors of this class";

using sxtest::blockOf;
using sxtest::bytesOf;

// Reference digest made with Crypto++ alone, so digestData results can be checked without the
// device; an empty block gives the SHA-256 of zero bytes.
Block sha256Of(const Block& data)
{
    Block digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest, data, data.size());
    return digest;
}

// The PKCS#1 RSAPublicKey of a certificate file, as verifyData takes it.
Block publicKeyOf(const sxtest::CertificateFiles& certificate)
{
    const sxtest::Bytes der = certificate.derBytes();
    // Goes through SignedDataVerifier::publicKeyOf, so the key bytes are in the same form the
    // verifier extracts from a certificate.
    return CryptoQM::SignedDataVerifier::publicKeyOf(CryptoQM::toByteQueue(blockOf(der)));
}

// Expects the OTHER_ERROR exception of an operation the device does not offer.
template <class Operation>
void expectNotInDevice(Operation&& operation)
{
    // The operation must throw: if it returns, ADD_FAILURE records a failure and the test
    // continues. An exception that is not a CryptoPP::Exception is not caught here and fails the
    // test as uncaught.
    try {
        operation();
        ADD_FAILURE() << "no exception";
    } catch (const CryptoPP::Exception& e) {
        EXPECT_EQ(e.GetErrorType(), CryptoPP::Exception::OTHER_ERROR);
        EXPECT_EQ(e.GetWhat(), kNotInDevice);
    }
}

// A recording logger on the test program's logging module for one test.
class AdapterTest : public ::testing::Test {
protected:
    // Binds the recording log as the logging object under the "Signatrix" module name, drops any
    // lines written while binding, and puts a marker in lastSignStatus.
    void SetUp() override
    {
        ASSERT_TRUE(LogSetObject(&log, SysAllocString(u"Signatrix")));
        log.lines.clear();
        // Any later value other than 0x7E57 shows that some call wrote the sign status; tests
        // compare against this marker to prove a path left it untouched.
        signatrix::setLastSignStatus(0x7E57);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the scope is popped before the logger object is released,
        // so the next test starts with no logger bound to log.
        LogPop(0);
        LogReleaseObject();
    }

    std::vector<std::string> messagesIn(const std::string& operation) const
    {
        // Each operation logs under a scope tag such as "[CQXCryptoDevice:<instance>](getCert)",
        // so filtering on "](name)" yields only that operation's lines.
        return sxtest::messagesIn(log, "](" + operation + ")");
    }

    // Declared first, so it is destroyed after adapter and temp; the adapter's last log lines
    // still have a logger to go to.
    common::testing::RecordingLog log;
    sxtest::TempFolder temp;
    // Default-constructed, so it starts with no device; the AdapterTest tests themselves run it in
    // that state.
    CQXCryptoDevice adapter;
};

// --- real devices --------------------------------------------------------------

class AdapterOverRealDevice : public AdapterTest, public ::testing::WithParamInterface<sxtest::DeviceKind> {
protected:
    // ASSERT_TRUE in SetUp stops the test before its body when the parameterized device could not
    // be made, so no test runs against an empty adapter.
    void SetUp() override
    {
        AdapterTest::SetUp();
        ASSERT_TRUE(device.object);
        // The adapter gets the device's PKCS#7 interface, and the password is handed over as a
        // BSTR.
        adapter.setDevice(device.object.pkcs7.get());
        adapter.setPassword(sxtest::bstr(device.password).get());
    }

    // The base subobject, and with it temp, is built before this initializer runs, so the device
    // files can be written into temp.
    sxtest::UserDevice device{GetParam(), temp};
};

// Ids from -1 to 8 reach one step past each end of the offered range, so both sides outside it are
// checked, along with 5 to 7 inside it.
TEST_P(AdapterOverRealDevice, AnswersWhatTheDeviceOffers)
{
    // Ids 1 to 4 are offered, 5 to 7 not, anything else is unknown.
    for (LONG id = -1; id <= 8; ++id)
        EXPECT_EQ(adapter.IsSupported(id), id >= ECfn_SIGNDATA && id <= ECfn_GETCERTCHAIN) << "id " << id;
}

// The user key signs through the device; an outside tool checks the signature with the user
// certificate. Both certificate calls return that certificate's DER alone, with no chain beyond
// it.
TEST_P(AdapterOverRealDevice, SignsReadsCertificatesAndDigests)
{
    const sxtest::TestPki& pki = sxtest::testPki();
    const Block data = blockOf(sxtest::bytesOf("message to sign"));

    const Block signature = adapter.signData(data, Oid::kSha256WithRsa);
    // A successful sign stores the device status 0 over the marker that SetUp left.
    EXPECT_EQ(signatrix::lastSignStatus(), 0);
    EXPECT_TRUE(sxtest::signatureVerifies(temp, pki.user, "sha256", bytesOf(data), bytesOf(signature)));
    EXPECT_THAT(messagesIn("signData"), Contains("call SignData OK"));

    EXPECT_EQ(bytesOf(adapter.getCert()), pki.user.derBytes());
    EXPECT_EQ(bytesOf(adapter.getCertChain()), pki.user.derBytes());
    EXPECT_EQ(adapter.digestData(data, Oid::kSha256), sha256Of(data));
}

TEST_P(AdapterOverRealDevice, ChecksSignaturesInSoftware)
{
    const Block data = blockOf(sxtest::bytesOf("message to sign"));
    const Block signature = adapter.signData(data, Oid::kSha256WithRsa);
    const Block key = publicKeyOf(sxtest::testPki().user);
    // Cleared after signing, so messagesIn("verifyData") sees only the lines of the verification
    // below.
    log.lines.clear();

    EXPECT_TRUE(adapter.verifyData(data, key, signature, Oid::kSha256WithRsa));
    // The real devices do not offer VerifyData, so the adapter logs this and checks in software;
    // the changed last byte of data then makes the same signature fail.
    EXPECT_THAT(messagesIn("verifyData"), Contains("verifyData not implemented in Device"));
    const Block changed = blockOf(sxtest::bytesOf("message to sigN"));
    EXPECT_FALSE(adapter.verifyData(changed, key, signature, Oid::kSha256WithRsa));
}

TEST_P(AdapterOverRealDevice, ThrowsForOperationsTheDeviceLacks)
{
    // Twenty-four zero bytes: their contents never matter, because the adapter throws before it
    // calls the device.
    const Block bytes(24);
    expectNotInDevice([&] { adapter.unwrapKey(bytes, Oid::kRsaEncryption); });
    expectNotInDevice([&] { adapter.decryptData(bytes, Block(8), bytes, Oid::kDesEde3Cbc); });
    EXPECT_THAT(messagesIn("unwrapKey"), Contains("unwrapKey not implemented in Device"));
    EXPECT_THAT(messagesIn("decryptData"), Contains("decryptData not implemented in Device"));
}

TEST_P(AdapterOverRealDevice, DoesNotSendEmptyData)
{
    // signData does not send empty data to the device: it returns an empty block, makes no "call
    // SignData" log line, and leaves the marker in lastSignStatus.
    EXPECT_EQ(adapter.signData(Block(), Oid::kSha256WithRsa).size(), 0u);
    EXPECT_EQ(signatrix::lastSignStatus(), 0x7E57);
    EXPECT_THAT(messagesIn("signData"), Not(Contains(HasSubstr("call SignData"))));

    // The digest of nothing is still a digest, made in software.
    EXPECT_EQ(adapter.digestData(Block(), Oid::kSha256), sha256Of(Block()));
    // No device call is logged, so the digest of an empty block comes from the software path.
    EXPECT_THAT(messagesIn("digestData"), Not(Contains(HasSubstr("call DigestData"))));
    EXPECT_EQ(adapter.digestData(Block(), "1.2.3.4").size(), 0u);
}

// The name generator turns each DeviceKind into the instance's test name suffix.
INSTANTIATE_TEST_SUITE_P(Devices, AdapterOverRealDevice, ::testing::ValuesIn(sxtest::kDeviceKinds),
                         [](const auto& info) { return sxtest::nameOf(info.param); });

// Unlike the earlier tests, this one builds a PKCS#12 device itself and gives it a wrong password.
TEST_F(AdapterTest, WrongPkcs12PasswordLeavesTheDeviceStatus)
{
    const sxtest::DeviceObject device = sxtest::makePkcs12Device(sxtest::testPki().userPkcs12);
    ASSERT_TRUE(device);
    adapter.setDevice(device.pkcs7.get());
    adapter.setPassword(sxtest::bstr("wrong").get());

    EXPECT_EQ(adapter.signData(blockOf(sxtest::bytesOf("data")), Oid::kSha256WithRsa).size(), 0u);
    // The failure shows in two places: signData returns an empty block, and the device's
    // ECer_BADPASSWORD status reaches lastSignStatus.
    EXPECT_EQ(signatrix::lastSignStatus(), ECer_BADPASSWORD);
    EXPECT_THAT(messagesIn("signData"), Contains("call SignData Err"));
}

// --- fake device ---------------------------------------------------------------

class AdapterOverFake : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        ASSERT_TRUE(fake);
        // No password is set here; tests that need one set it themselves.
        adapter.setDevice(fake.get());
    }

    winplat::ComPtr<sxtest::FakeCryptoDevice> fake = sxtest::makeFakeDevice();
};

// IsSupported is true only when the device call returns S_OK and its answer is ECis_SUPPORTED.
// S_FALSE counts as a failure like E_FAIL, and an answer of 7 is not taken as support.
TEST_F(AdapterOverFake, SupportNeedsSOkAndTheSupportedAnswer)
{
    struct Case {
        HRESULT hr;
        LONG answer;
        bool supported;
    };
    const Case cases[] = {
        {S_OK, ECis_SUPPORTED, true},    {S_OK, ECis_NOTSUPPORTED, false}, {S_OK, ECis_UNKNOWN, false},
        {S_FALSE, ECis_SUPPORTED, false}, {E_FAIL, ECis_SUPPORTED, false},  {S_OK, 7, false},
    };
    for (const Case& c : cases) {
        fake->isSupportedResult = c.hr;
        fake->supported[ECfn_GETCERT] = c.answer;
        log.lines.clear();
        EXPECT_EQ(adapter.IsSupported(ECfn_GETCERT), c.supported) << std::hex << c.hr << " " << c.answer;
        // The "SupportedFunction = true" line between begin and end is written only when the
        // answer is true; a refusal logs begin and end alone.
        const auto expected = c.supported ? std::vector<std::string>{"begin", "SupportedFunction = true", "end"}
                                          : std::vector<std::string>{"begin", "end"};
        EXPECT_EQ(messagesIn("IsSupported"), expected);
    }
}

// Each answer still carries the bytes "x" and claims an array, so the empty results show that a
// failed HRESULT, S_FALSE or a nonzero status alone makes the adapter discard the output.
TEST_F(AdapterOverFake, FailingDeviceCallsGiveEmptyResults)
{
    struct Case {
        const char* name;
        sxtest::FakeCryptoDevice::Answer answer;
    };
    const Case cases[] = {
        {"failed HRESULT", {E_FAIL, 0, sxtest::bytesOf("x"), true}},
        {"status", {S_OK, ECer_BADPASSWORD, sxtest::bytesOf("x"), true}},
        {"S_FALSE", {S_FALSE, 0, sxtest::bytesOf("x"), true}},
    };
    const Block data = blockOf(sxtest::bytesOf("data"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chained assignment gives all four answers the same case in one pass.
        fake->signAnswer = fake->digestAnswer = fake->certAnswer = fake->chainAnswer = c.answer;
        log.lines.clear();
        EXPECT_EQ(adapter.signData(data, Oid::kSha256WithRsa).size(), 0u);
        EXPECT_EQ(adapter.digestData(data, Oid::kSha256).size(), 0u);
        EXPECT_EQ(adapter.getCert().size(), 0u);
        EXPECT_EQ(adapter.getCertChain().size(), 0u);
        EXPECT_THAT(messagesIn("signData"), Contains("call SignData Err"));
        EXPECT_THAT(messagesIn("digestData"), Contains("call DigestData Err"));
        EXPECT_THAT(messagesIn("getCert"), Contains("call GetCert Err"));
        EXPECT_THAT(messagesIn("getCertChain"), Contains("call GetCertChain Err"));
    }
}

// signData copies the device's status into lastSignStatus even when it fails.
TEST_F(AdapterOverFake, SignDataHandsLastSignStatusToTheDevice)
{
    fake->signAnswer = {S_OK, ECer_BADPASSWORD, {}, false};
    EXPECT_EQ(adapter.signData(blockOf(sxtest::bytesOf("data")), Oid::kSha256WithRsa).size(), 0u);
    EXPECT_EQ(signatrix::lastSignStatus(), ECer_BADPASSWORD);

    // Only signData touches it.
    signatrix::setLastSignStatus(0);
    // A failing digest with a different status leaves the 0 set just before, so digestData does
    // not write the sign status.
    fake->digestAnswer = {S_OK, ECer_UNEXPECTED, {}, false};
    adapter.digestData(blockOf(sxtest::bytesOf("data")), Oid::kSha256);
    EXPECT_EQ(signatrix::lastSignStatus(), 0);
}

TEST_F(AdapterOverFake, ForwardsArgumentsAndThePassword)
{
    // The fake returns these bytes as the operations' output, so the results can be compared with
    // them directly.
    fake->signAnswer = {S_OK, 0, sxtest::bytesOf("signature"), true};
    fake->certAnswer = {S_OK, 0, sxtest::bytesOf("certificate"), true};
    adapter.setPassword(sxtest::bstr("secret").get());

    EXPECT_EQ(bytesOf(adapter.signData(blockOf(sxtest::bytesOf("data")), Oid::kSha256WithRsa)),
              sxtest::bytesOf("signature"));
    EXPECT_EQ(bytesOf(adapter.getCert()), sxtest::bytesOf("certificate"));
    // calls[0] is the signData call and calls[1] the getCert call; each one carries the password
    // set above.
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[0].password, "secret");
    EXPECT_THAT(fake->calls[0].inputs, ElementsAre(sxtest::bytesOf("data")));
    EXPECT_EQ(fake->calls[0].algorithm, Oid::kSha256WithRsa);
    EXPECT_EQ(fake->calls[1].password, "secret");

    // After freePassword the next call carries no password at all, which hasPassword checks rather
    // than looking for an empty string.
    adapter.freePassword();
    adapter.getCert();
    EXPECT_FALSE(fake->calls.back().hasPassword);
}

// With decryption, unwrapping and verification offered by the fake, the adapter forwards them
// instead of throwing or checking in software.
TEST_F(AdapterOverFake, ForwardsOfferedDecryptionAndVerification)
{
    fake->supported[ECfn_DECRYPTDATA] = fake->supported[ECfn_UNWRAPKEY] = fake->supported[ECfn_VERIFYDATA] =
        ECis_SUPPORTED;
    fake->decryptAnswer = {S_OK, 0, sxtest::bytesOf("plain"), true};
    fake->unwrapAnswer = {S_OK, 0, sxtest::bytesOf("key"), true};
    const Block key = blockOf(sxtest::bytesOf("k")), iv = blockOf(sxtest::bytesOf("i")),
                data = blockOf(sxtest::bytesOf("d"));

    EXPECT_EQ(bytesOf(adapter.decryptData(key, iv, data, Oid::kDesEde3Cbc)), sxtest::bytesOf("plain"));
    // decryptData hands key, IV and data to the device as three inputs, in that order.
    EXPECT_THAT(fake->calls.back().inputs,
                ElementsAre(sxtest::bytesOf("k"), sxtest::bytesOf("i"), sxtest::bytesOf("d")));
    EXPECT_EQ(bytesOf(adapter.unwrapKey(data, Oid::kRsaEncryption)), sxtest::bytesOf("key"));

    // The device's verdict, not the software check, decides.
    fake->verifyAnswer = {S_OK, 0, {}, false};
    EXPECT_TRUE(adapter.verifyData(data, key, iv, Oid::kSha256WithRsa));
    EXPECT_THAT(messagesIn("verifyData"), Contains("call VerifyData OK"));
    // A nonzero status turns into false, and the line is logged as Err.
    fake->verifyAnswer = {S_OK, ECer_SIGNATUREMISMATCH, {}, false};
    EXPECT_FALSE(adapter.verifyData(data, key, iv, Oid::kSha256WithRsa));
    EXPECT_THAT(messagesIn("verifyData"), Contains("call VerifyData Err"));
    // A block that cannot become an array: the device is not asked.
    const size_t before = fake->callCount("VerifyData");
    EXPECT_FALSE(adapter.verifyData(data, key, Block(), Oid::kSha256WithRsa));
    EXPECT_EQ(fake->callCount("VerifyData"), before);
}

// S_OK with status 0 but no array: the call is logged as OK, yet the result is an empty block.
TEST_F(AdapterOverFake, DeviceThatHandsOutNoArrayGivesEmptyResult)
{
    fake->certAnswer = {S_OK, 0, {}, false};
    EXPECT_EQ(adapter.getCert().size(), 0u);
    EXPECT_THAT(messagesIn("getCert"), Contains("call GetCert OK"));
}

// With no answer for GETCERT the fake does not offer it, so getCert throws the not-in-device
// exception.
TEST_F(AdapterOverFake, LogsEachOperationInItsOwnScope)
{
    fake->supported.erase(ECfn_GETCERT);
    expectNotInDevice([&] { adapter.getCert(); });
    const std::string id = std::to_string(adapter.instance());
    EXPECT_THAT(sxtest::scopesOpened(log),
                ElementsAre("[CQXCryptoDevice:" + id + "](getCert)", "[CQXCryptoDevice:" + id + "](IsSupported)"));
    EXPECT_THAT(messagesIn("getCert"), ElementsAre("begin", "getCert not implemented in Device", "end"));
}

// --- no device ------------------------------------------------------------------

TEST_F(AdapterTest, WithoutDeviceEveryForwardedOperationThrows)
{
    // With no device every id in the range is unsupported, each forwarded operation throws, and
    // lastSignStatus keeps the marker.
    const Block data = blockOf(sxtest::bytesOf("data"));
    for (LONG id = ECfn_SIGNDATA; id <= ECfn_UNWRAPKEY; ++id)
        EXPECT_FALSE(adapter.IsSupported(id));
    expectNotInDevice([&] { adapter.getCert(); });
    expectNotInDevice([&] { adapter.getCertChain(); });
    expectNotInDevice([&] { adapter.signData(data, Oid::kSha256WithRsa); });
    expectNotInDevice([&] { adapter.digestData(data, Oid::kSha256); });
    EXPECT_EQ(signatrix::lastSignStatus(), 0x7E57);
    EXPECT_THAT(messagesIn("signData"), Contains("signData not implemented in Device"));
    EXPECT_THAT(messagesIn("getCertChain"), Contains("getCertChain not implemented in Device"));
    // verifyData falls back to the software check, which refuses a key that
    // is no RSAPublicKey by the decoder's exception.
    EXPECT_THROW(adapter.verifyData(data, data, data, Oid::kSha256WithRsa), CryptoPP::BERDecodeErr);
}

// Each constructed adapter takes the next instance number; second is built after the fixture's
// adapter, so its number is one higher.
TEST_F(AdapterTest, InstancesCountUp)
{
    const CQXCryptoDevice second;
    EXPECT_EQ(second.instance(), adapter.instance() + 1);
}

// Replacing the device: only the second fake is called, and the first one's reference is released
// at once, not when the holder is destroyed.
TEST_F(AdapterTest, SettingADeviceReleasesThePreviousOne)
{
    auto first = sxtest::makeFakeDevice();
    auto second = sxtest::makeFakeDevice();
    {
        CQXCryptoDevice holder;
        holder.setDevice(first.get());
        holder.setDevice(second.get());
        first->certAnswer = second->certAnswer = {S_OK, 0, sxtest::bytesOf("c"), true};
        holder.getCert();
        EXPECT_EQ(first->callCount("GetCert"), 0u);
        EXPECT_EQ(second->callCount("GetCert"), 1u);
        // AddRef returns the new count, so 2 means only the test's own pointer still held first;
        // Release undoes the extra reference.
        EXPECT_EQ(first->AddRef(), 2u);
        first->Release();
    }
    // Once holder is gone, second is also back to the test's single reference.
    EXPECT_EQ(second->AddRef(), 2u);
    second->Release();
}

}  // namespace
