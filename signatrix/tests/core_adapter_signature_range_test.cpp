// The adapter's software signature check (a device that offers no
// VerifyData) takes a signature only when its number is below the modulus:
// s + n reduces to s and must not pass for it.
#include <gtest/gtest.h>

#include <cryptopp/integer.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "cqxcryptodevice.h"
#include "cryptoqm/helpers.h"
#include "signeddata_verifier.h"
#include "support/attribute_fixtures.h"
#include "support/test_pki.h"

namespace {

using Block = CryptoPP::SecByteBlock;
using CryptoPP::Integer;
using sxtest::blockOf;
using sxtest::bytesOf;
namespace Oid = CryptoQM::AlgorithmOid;

TEST(AdapterSoftwareCheck, RefusesASignaturePlusTheModulus)
{
    sxtest::TempFolder temp;
    // A 2044-bit modulus takes 256 bytes and leaves room for s + n in them.
    const sxtest::CertificateFiles signer = sxtest::makeTestCa(temp, "OddSize", 2044);
    const sxtest::Bytes data = bytesOf("message to sign");
    const Block signature = blockOf(sxtest::rsaSign(temp, signer, "sha256", data));
    const Block publicKey =
        CryptoQM::SignedDataVerifier::publicKeyOf(CryptoQM::toByteQueue(blockOf(signer.derBytes())));
    ASSERT_EQ(signature.size(), 256u);

    CryptoPP::RSA::PublicKey key;
    CryptoPP::ByteQueue queue;
    queue.Put(publicKey, publicKey.size());
    key.BERDecodePublicKey(queue, false, 0);
    Block wrapped(signature.size());
    (Integer(signature, signature.size()) + key.GetModulus()).Encode(wrapped, wrapped.size());

    signatrix::CQXCryptoDevice adapter;  // no device: the software check decides
    EXPECT_TRUE(adapter.verifyData(blockOf(data), publicKey, signature, Oid::kSha256WithRsa));
    EXPECT_FALSE(adapter.verifyData(blockOf(data), publicKey, wrapped, Oid::kSha256WithRsa));
}

}  // namespace
