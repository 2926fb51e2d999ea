// VerifyMessage of a SignedData with two signers judges the first signer
// alone: a good first signer verifies whatever the second one is (here one
// that could not be checked at all: a wrong signature, an unsupported
// digest and a certificate the message does not carry), and a bad first
// signer fails even beside a good second one. The messages are built byte
// by byte, so the order of the signers is the one written.
#include <gtest/gtest.h>

#include <string>

#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "support/der.h"
#include "support/pkcs7_fixtures.h"
#include "support/test_pki.h"

namespace sxtest {
namespace {

constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";
constexpr char kSha384[] = "2.16.840.1.101.3.4.2.2";
constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";

// A SignerInfo without attributes: version 1, the certificate's issuer and
// serial number, the digest algorithm, rsaEncryption and the signature.
Bytes signerInfo(const CertificateFiles& signer, const std::string& digest, const Bytes& signature)
{
    using namespace der;
    const Bytes certificate = signer.derBytes();
    return seq({integer(1), seq({issuerOf(certificate), serialOf(certificate)}), algorithm(digest),
                algorithm(kRsaEncryption), octets(signature)});
}

// A ContentInfo of a SignedData over `content` carrying the user's
// certificate and the two SignerInfos in this order.
Bytes signedDataWith(const Bytes& content, const Bytes& firstSigner, const Bytes& secondSigner)
{
    using namespace der;
    const Bytes signedData =
        seq({integer(1), set({algorithm(kSha256)}), seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(content))}),
             tlv(0xA0, testPki().user.derBytes()), set({firstSigner, secondSigner})});
    return seq({oid("1.2.840.113549.1.7.2"), tlv(0xA0, signedData)});
}

class FirstSigner : public ::testing::Test {
protected:
    LONG verify(const Bytes& message)
    {
        LONG status = 0x7777;
        EXPECT_EQ(pkcs7->VerifyMessage(byteBstr(message).get(), ECdf_BINARY, &status), S_OK);
        return status;
    }

    TempFolder temp;
    const Bytes content = bytesOf("two signers");
    const Bytes good = signerInfo(testPki().user, kSha256, rsaSign(temp, testPki().user, "sha256", content));
    // Signed by a key whose certificate is not in the message, over other
    // bytes, with a digest the verifier does not support.
    const Bytes bad =
        signerInfo(testPki().other, kSha384, rsaSign(temp, testPki().other, "sha384", bytesOf("other bytes")));
    winplat::ComPtr<_ICPKCS7> pkcs7 = makePkcs7();
};

TEST_F(FirstSigner, AGoodFirstSignerVerifiesWhateverTheSecondIs)
{
    EXPECT_EQ(verify(signedDataWith(content, good, bad)), 0);
    BSTR message = nullptr;
    ASSERT_EQ(pkcs7->get_Message(ECdf_BINARY, &message), S_OK);
    const winplat::BStr kept = winplat::BStr::adopt(message);
    // The content comes back with each pair of bytes swapped.
    EXPECT_EQ(bstrBytesOf(kept.get()), bytesOf("wt oisngres"));
}

TEST_F(FirstSigner, ABadFirstSignerFailsBesideAGoodSecond)
{
    const Bytes wrongSignature =
        signerInfo(testPki().user, kSha256, rsaSign(temp, testPki().user, "sha256", bytesOf("other bytes")));
    EXPECT_EQ(verify(signedDataWith(content, wrongSignature, good)), ECer_VERIFYMESSAGE);
    // One the verifier cannot check at all fails as an unexpected error.
    EXPECT_EQ(verify(signedDataWith(content, bad, good)), ECer_UNEXPECTED);
}

}  // namespace
}  // namespace sxtest
