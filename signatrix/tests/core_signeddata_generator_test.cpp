// SignedDataGenerator: the exact DER it writes, what it asks the device, its
// failures, and SignedData made through the real devices as openssl and the
// verifier read it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cryptopp/cryptlib.h>

#include <functional>
#include <memory>
#include <string>

#include "cqxcryptodevice.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "signeddata_generator.h"
#include "signeddata_verifier.h"
#include "support/attribute_fixtures.h"
#include "support/der.h"
#include "support/device_fixtures.h"
#include "support/fake_device.h"
#include "support/test_pki.h"

namespace {

using Block = CryptoPP::SecByteBlock;
using sxtest::Bytes;
namespace Oid = CryptoQM::AlgorithmOid;
namespace der = sxtest::der;

using der::kData;
using der::kSignedData;

using sxtest::blockOf;
using sxtest::bytesOf;

// The SignedData the generator writes for one signer without attributes.
Bytes expectedSignedData(const std::string& digest, const Bytes& message, const Bytes& chain, const Bytes& certificate,
                         const Bytes& signature)
{
    // A version 1 SignerInfo naming the signer by the issuer and serial of `certificate`, with no
    // [0] signed attributes between the digest algorithm and rsaEncryption, so the signature
    // stands directly over the message.
    const Bytes signerInfo =
        der::seq({der::integer(1), der::seq({der::issuerOf(certificate), der::serialOf(certificate)}),
                  der::algorithm(digest), der::algorithm(Oid::kRsaEncryption), der::octets(signature)});
    // The message becomes the OCTET STRING inside [0] of a data ContentInfo, and `chain` is placed
    // inside [0] certificates byte for byte, without being parsed or re-encoded.
    const Bytes signedData =
        der::seq({der::integer(1), der::set({der::algorithm(digest)}),
                  der::seq({der::oid(kData), der::tlv(0xA0, der::octets(message))}), der::tlv(0xA0, chain),
                  der::set({signerInfo})});
    return der::seq({der::oid(kSignedData), der::tlv(0xA0, signedData)});
}

// Each test gets a fresh fake behind the adapter that answers the certificate and the chain with
// the same user certificate, so the [0] certificates in the expected output is that one
// certificate, and signing answers with the bytes "device signature".
class GeneratorOverFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake);
        // The adapter only forwards to the fake, so the fake must exist before this, which is why
        // its absence stops SetUp.
        adapter.setDevice(fake.get());
        fake->certAnswer = {S_OK, 0, certificate, true};
        fake->chainAnswer = {S_OK, 0, certificate, true};
        fake->signAnswer = {S_OK, 0, sxtest::bytesOf("device signature"), true};
    }

    // Runs the generator over `message` through the adapter and also checks that generate leaves
    // the input queue holding the same bytes afterwards.
    Bytes generate(const Bytes& message) const
    {
        const CryptoPP::ByteQueue data = CryptoQM::toByteQueue(blockOf(message));
        // generate takes a non-const device pointer while this helper is const, hence the cast on
        // the fixture's own adapter.
        const CryptoPP::ByteQueue result = generator.generate(const_cast<signatrix::CQXCryptoDevice*>(&adapter), data);
        EXPECT_EQ(bytesOf(data), message) << "the data is read, not consumed";
        return bytesOf(result);
    }

    const Bytes certificate = sxtest::testPki().user.derBytes();
    winplat::ComPtr<sxtest::FakeCryptoDevice> fake = sxtest::makeFakeDevice();
    signatrix::CQXCryptoDevice adapter;
    CryptoQM::SignedDataGenerator generator;
};

// With a signature set beforehand the generator must not ask the device to sign; it asks only for
// the chain and then the certificate, in that order.
TEST_F(GeneratorOverFake, WritesTheSignatureThatWasSet)
{
    generator.setSignatureAlgorithm(Oid::kSha256WithRsa);
    generator.setDigestAlgorithm(Oid::kSha256);
    generator.setSignature(blockOf(sxtest::bytesOf("set signature")));

    EXPECT_EQ(generate(sxtest::bytesOf("abc")), expectedSignedData(Oid::kSha256, sxtest::bytesOf("abc"), certificate,
                                                                    certificate, sxtest::bytesOf("set signature")));
    EXPECT_EQ(fake->callCount("SignData"), 0u);
    std::vector<std::string> order;
    for (const auto& call : fake->calls)
        order.push_back(call.method);
    // `calls` records every device call in order, so this pins both the set of calls and their
    // sequence.
    EXPECT_THAT(order, ::testing::ElementsAre("GetCertChain", "GetCert"));
}

// Without a set signature the device's signature is written, and the digest algorithm written is
// the SHA-1 default.
TEST_F(GeneratorOverFake, AsksTheDeviceToSignWithoutASetSignature)
{
    // The defaults: sha1WithRSAEncryption asked of the device, SHA-1 written.
    EXPECT_EQ(generate(sxtest::bytesOf("abc")), expectedSignedData(Oid::kSha1, sxtest::bytesOf("abc"), certificate,
                                                                    certificate, sxtest::bytesOf("device signature")));
    ASSERT_EQ(fake->callCount("SignData"), 1u);
    // SignData is the first recorded call, made before the chain and certificate are fetched, and
    // it receives the message bytes as they stand.
    EXPECT_EQ(fake->calls.front().method, "SignData");
    EXPECT_EQ(fake->calls.front().algorithm, Oid::kSha1WithRsa);
    EXPECT_EQ(fake->calls.front().inputs.front(), sxtest::bytesOf("abc"));
}

// Whatever the device gives as the chain, even nothing or bytes that are not a certificate,
// appears unchanged inside [0] certificates.
TEST_F(GeneratorOverFake, KeepsTheChainBytesAsTheDeviceGaveThem)
{
    struct Case {
        const char* name;
        Bytes chain;
    };
    const Bytes other = sxtest::testPki().ca.derBytes();
    const Case cases[] = {
        {"two certificates", der::cat({certificate, other})},
        {"empty chain", {}},
        {"not a certificate", sxtest::bytesOf("opaque chain bytes")},
    };
    generator.setSignature(blockOf(sxtest::bytesOf("sig")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case answers with no bytes and a false last field; the other cases answer with
        // their bytes and true.
        fake->chainAnswer = {S_OK, 0, c.chain, !c.chain.empty()};
        EXPECT_EQ(generate(sxtest::bytesOf("m")),
                  expectedSignedData(Oid::kSha1, sxtest::bytesOf("m"), c.chain, certificate, sxtest::bytesOf("sig")));
    }
}

// An empty message is still written as a content element, an OCTET STRING of length zero, rather
// than left out.
TEST_F(GeneratorOverFake, WritesAnEmptyMessageAsAnEmptyOctetString)
{
    generator.setSignature(blockOf(sxtest::bytesOf("sig")));
    const Bytes written = generate({});
    EXPECT_EQ(written, expectedSignedData(Oid::kSha1, {}, certificate, certificate, sxtest::bytesOf("sig")));
    // The data ContentInfo whose [0] holds just 04 00, the encoding of an empty OCTET STRING.
    const Bytes emptyContent = der::seq({der::oid(kData), der::tlv(0xA0, {0x04, 0x00})});
    EXPECT_NE(std::search(written.begin(), written.end(), emptyContent.begin(), emptyContent.end()), written.end());
}

// Each case names the device answer it breaks and a piece of the exception text generate must
// throw.
TEST_F(GeneratorOverFake, Failures)
{
    struct Case {
        const char* name;
        std::function<void(sxtest::FakeCryptoDevice&)> script;
        const char* what;
    };
    const Case cases[] = {
        {"no certificate", [](auto& f) { f.certAnswer = {S_OK, 0, {}, false}; }, "Certificate is null"},
        {"certificate call fails", [](auto& f) { f.certAnswer.hr = E_FAIL; }, "Certificate is null"},
        {"version 1 certificate",
         [](auto& f) { f.certAnswer.bytes = sxtest::testPki().version1.derBytes(); }, "Invalid certificate data"},
        {"not a SEQUENCE", [](auto& f) { f.certAnswer.bytes = {0x04, 0x01, 0x00}; }, "Invalid certificate data"},
        {"truncated certificate", [](auto& f) { f.certAnswer.bytes.resize(40); }, "BER decode error"},
        {"no signature", [](auto& f) { f.signAnswer = {S_OK, 0, {}, false}; }, "No signature specified"},
        {"signing refused", [](auto& f) { f.signAnswer = {S_OK, static_cast<LONG>(0x80041022), {}, false}; },
         "No signature specified"},
        {"no certificate chain offered", [](auto& f) { f.supported.erase(ECfn_GETCERTCHAIN); },
         "This method is implemented in the successors of this class"},
        {"no signing offered", [](auto& f) { f.supported.erase(ECfn_SIGNDATA); },
         "This method is implemented in the successors of this class"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case so that one case's script does not carry over into the next;
        // rerunning SetUp points the adapter at it and restores the default answers.
        fake = sxtest::makeFakeDevice();
        SetUp();
        c.script(*fake.get());
        try {
            generate(sxtest::bytesOf("abc"));
            // Reached only when generate returns normally, which counts as a failure of the case.
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.what));
        }
    }
}

// A null device is refused with Crypto++'s InvalidArgument before anything is written.
TEST(Generator, RefusesANullDevice)
{
    const CryptoQM::SignedDataGenerator generator;
    EXPECT_THROW(generator.generate(nullptr, CryptoPP::ByteQueue()), CryptoPP::InvalidArgument);
}

TEST(Generator, KeepsItsSettings)
{
    CryptoQM::SignedDataGenerator generator;
    // The defaults: sha1WithRSAEncryption for signing, SHA-1 for the digest, rsaEncryption as the
    // digest encryption algorithm.
    EXPECT_EQ(generator.signatureAlgorithm(), Oid::kSha1WithRsa);
    EXPECT_EQ(generator.digestAlgorithm(), Oid::kSha1);
    EXPECT_EQ(generator.digestEncryptionAlgorithm(), Oid::kRsaEncryption);
    // Both setters take a null pointer or an empty string, and either reads back as an empty
    // string.
    generator.setSignatureAlgorithm(nullptr);
    generator.setDigestAlgorithm("");
    EXPECT_EQ(generator.signatureAlgorithm(), "");
    EXPECT_EQ(generator.digestAlgorithm(), "");
}

// --- through the real devices ------------------------------------------------

class GeneratorOverRealDevice : public ::testing::TestWithParam<sxtest::DeviceKind> {
protected:
    // Binds the adapter to the device's PKCS#7 object with its password and selects SHA-256
    // throughout, so openssl and the verifier both check a sha256WithRSA signature.
    void SetUp() override
    {
        ASSERT_TRUE(device.object);
        adapter.setDevice(device.object.pkcs7.get());
        adapter.setPassword(sxtest::bstr(device.password).get());
        generator.setSignatureAlgorithm(Oid::kSha256WithRsa);
        generator.setDigestAlgorithm(Oid::kSha256);
    }

    // The SignedData over `message`, signed beforehand (as the PKCS#7
    // object does) or by the generator itself.
    Bytes signedDataOver(const Bytes& message, bool signBeforehand)
    {
        // A card logs in for each signature: Close ends the login of the
        // previous one (the PKCS#12 device has no session to close).
        LONG closed = -1;
        // The value written to `closed` is not checked; only the ending of the session matters
        // here.
        device.object.device->Close(&closed);
        if (signBeforehand)
            generator.setSignature(adapter.signData(blockOf(message), Oid::kSha256WithRsa));
        // Without a set signature the generator calls the device itself during generate.
        return bytesOf(generator.generate(&adapter, CryptoQM::toByteQueue(blockOf(message))));
    }

    sxtest::TempFolder temp;
    sxtest::UserDevice device{GetParam(), temp};
    signatrix::CQXCryptoDevice adapter;
    CryptoQM::SignedDataGenerator generator;
};

TEST_P(GeneratorOverRealDevice, OpensslAndTheVerifierAcceptIt)
{
    using namespace std::string_view_literals;
    // A string_view literal keeps the embedded NUL and the bytes after it; building from a plain
    // char pointer would stop at the NUL.
    const Bytes message = sxtest::bytesOf("\x04\x01 Zpráva k podpisu\r\nbinary \x00\xff tail"sv);
    for (const bool signBeforehand : {true, false}) {
        SCOPED_TRACE(signBeforehand ? "signed beforehand" : "signed by the generator");
        const Bytes signedData = signedDataOver(message, signBeforehand);

        // openssl checks the message once as it is and once with the test CA given; each run must
        // exit with 0, and the first must print the original content.
        const sxtest::ProcessResult plain = sxtest::cmsVerify(temp, signedData);
        EXPECT_EQ(plain.exitCode, 0) << plain.err << sxtest::asn1Dump(temp, signedData);
        EXPECT_EQ(sxtest::bytesOf(plain.out), message);
        const sxtest::ProcessResult chained = sxtest::cmsVerify(temp, signedData, sxtest::testPki().ca.pem);
        EXPECT_EQ(chained.exitCode, 0) << chained.err;

        CryptoQM::SignedDataVerifier verifier;
        // The verifier reads the message through the same adapter that produced it and must hand
        // back the original content.
        EXPECT_TRUE(verifier.verify(&adapter, blockOf(signedData)));
        EXPECT_EQ(bytesOf(verifier.getContent()), message);
    }
}

// The signer's chain ends at the test CA, so a check that trusts only the other CA must give a
// nonzero exit code.
TEST_P(GeneratorOverRealDevice, ItsSignerIsNotTrustedUnderAnotherCa)
{
    const Bytes signedData = signedDataOver(sxtest::bytesOf("abc"), true);
    EXPECT_NE(sxtest::cmsVerify(temp, signedData, sxtest::testPki().otherCa.pem).exitCode, 0);
}

// One instance per device kind, each named after its kind.
INSTANTIATE_TEST_SUITE_P(Devices, GeneratorOverRealDevice, ::testing::ValuesIn(sxtest::kDeviceKinds),
                         [](const auto& info) { return sxtest::nameOf(info.param); });

}  // namespace
