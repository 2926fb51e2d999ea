// RSA signature checks against signatures made by `openssl dgst -sign`.
#include <gtest/gtest.h>

#include "certkit/crypto_provider.h"
#include "certkit/error_codes.h"
#include "certkit/kit.h"
#include "certkit/oids.h"
#include "certkit/x509_certificate.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {

using namespace certkit;

class SignatureCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Kit::start()); }

    // A new verifier is made on every call, so each check runs the full createVerifier,
    // initVerify, update, verify order with whatever key_ holds at that moment.
    bool check(const std::string& oid, ByteView data, ByteView signature)
    {
        auto verifier = Kit::provider()->createVerifier(oid);
        verifier->initVerify(key_);
        verifier->update(data);
        return verifier->verify(signature);
    }

    kittest::TempFolder temp_;
    kittest::TestPki pki_{temp_.path()};
    kittest::CertificateFiles signer_ = pki_.issue("signer");
    // Members initialise in declaration order, so signer_ exists before its DER is parsed here;
    // reassigning key_ later changes the key that check() uses.
    PublicKey key_ = X509Certificate::fromDer(signer_.der).publicKey();
    const std::string data_ = "data signed by the user";
};

TEST_F(SignatureCheck, AcceptsOpensslSignaturesByAlgorithmOid)
{
    const struct {
        const char* digest;
        const char* oid;
    } cases[] = {{"sha1", ""},  // the default
                 {"sha1", oid::kSha1WithRsa},
                 {"md5", oid::kMd5WithRsa},
                 {"sha224", oid::kSha224WithRsa},
                 {"sha256", oid::kSha256WithRsa},
                 {"sha384", oid::kSha384WithRsa},
                 {"sha512", oid::kSha512WithRsa}};
    for (const auto& c : cases) {
        // Each case has openssl sign the same data with its digest, and the check must accept it
        // under the matching signature OID.
        const Bytes signature = pki_.sign(signer_, c.digest, asBytes(data_));
        EXPECT_TRUE(check(c.oid, asBytes(data_), signature)) << c.digest;
    }
}

TEST_F(SignatureCheck, RejectsEverythingThatIsNotTheSignature)
{
    const Bytes signature = pki_.sign(signer_, "sha1", asBytes(data_));
    Bytes flipped = signature;
    // One bit flipped in the middle byte keeps the length but breaks the RSA value.
    flipped[flipped.size() / 2] ^= 0x01;
    const Bytes truncated(signature.begin(), signature.end() - 1);
    Bytes longer = signature;
    longer.push_back(0);

    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_ + "."), signature));  // other data
    // The digest named by the OID must match the one the signature was made with, or verification
    // fails.
    EXPECT_FALSE(check(oid::kSha256WithRsa, asBytes(data_), signature));      // other digest
    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_), flipped));
    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_), truncated));
    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_), longer));
    // An empty signature yields false instead of throwing.
    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_), Bytes{}));

    // Another key than the signer's.
    key_ = X509Certificate::fromDer(pki_.ca().der).publicKey();
    EXPECT_FALSE(check(oid::kSha1WithRsa, asBytes(data_), signature));
}

TEST_F(SignatureCheck, MisuseIsAKitError)
{
    // md2WithRSAEncryption: MD2 is gone from OpenSSL 3.
    for (const char* unknown : {"1.2.840.113549.1.1.2", oid::kSha1, "sha1WithRSAEncryption"}) {
        // Besides an unsupported signature OID, a bare digest OID and an algorithm name given in
        // place of a dotted OID are refused at creation with kUnsupported.
        EXPECT_EQ(kittest::expectKitError([&] { Kit::provider()->createVerifier(unknown); }).firstCode(),
                  error::kUnsupported)
            << unknown;
    }

    auto verifier = Kit::provider()->createVerifier(oid::kSha1WithRsa);
    // Before initVerify, both update and verify throw kNotReady; the 256 zero bytes only give
    // verify something to reject.
    EXPECT_EQ(kittest::expectKitError([&] { verifier->update(asBytes(data_)); }).firstCode(), error::kNotReady);
    EXPECT_EQ(kittest::expectKitError([&] { verifier->verify(Bytes(256)); }).firstCode(), error::kNotReady);

    kittest::CertificateOptions ec;
    ec.keyAlgorithm = "EC";
    const auto ecKey = X509Certificate::fromDer(pki_.issue("ec", ec).der).publicKey();
    // The verifier accepts only RSA keys: an EC key is a bad argument, and the error description
    // must name the key type.
    const auto error = kittest::expectKitError([&] { verifier->initVerify(ecKey); });
    EXPECT_EQ(error.firstCode(), error::kBadArgument);
    EXPECT_NE(error.description().find("EC"), std::string::npos) << error.description();

    // A finished check needs a new initVerify.
    verifier->initVerify(key_);
    verifier->update(asBytes(data_));
    verifier->verify(pki_.sign(signer_, "sha1", asBytes(data_)));
    // Whatever verify returned, the verifier is out of the ready state afterwards, so update
    // throws kNotReady again.
    EXPECT_EQ(kittest::expectKitError([&] { verifier->update(asBytes(data_)); }).firstCode(), error::kNotReady);
}

}  // namespace
