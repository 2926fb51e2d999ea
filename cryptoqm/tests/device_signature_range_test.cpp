// verifyData takes a signature only when its number is below the modulus:
// s + n and s + 2n reduce to s modulo n, so a check that reduces first would
// take them for the real signature.
#include <cryptopp/integer.h>
#include <cryptopp/rsa.h>
#include <cryptopp/queue.h>
#include <gtest/gtest.h>

#include <functional>

#include "device_testing.h"

namespace cqmtest {
namespace {

using Bytes = CryptoPP::SecByteBlock;
using CryptoPP::Integer;
namespace Oid = CryptoQM::AlgorithmOid;

// A 2044-bit modulus still takes 256 bytes, and with n < 2^2044 every
// s + k*n for small k fits those bytes too: the case needs no luck.
constexpr int kModulusBits = 2044;
constexpr size_t kSignatureBytes = 256;

class SignatureRangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempFolder;
        const auto key = dir_->path() / "key.pem";
        runChecked({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    "rsa_keygen_bits:" + std::to_string(kModulusBits), "-out", key.string()});
        publicKey_ = new Bytes(block(runChecked({"openssl", "rsa", "-in", key.string(), "-RSAPublicKey_out",
                                                 "-outform", "DER"})));
        writeFile(dir_->path() / "data", kData);
        signature_ = new Bytes(block(runChecked(
            {"openssl", "dgst", "-sha256", "-sign", key.string(), (dir_->path() / "data").string()})));
    }
    static void TearDownTestSuite()
    {
        delete signature_;
        delete publicKey_;
        delete dir_;
    }

    static Integer modulus()
    {
        CryptoPP::RSA::PublicKey key;
        CryptoPP::ByteQueue queue;
        queue.Put(*publicKey_, publicKey_->size());
        key.BERDecodePublicKey(queue, false, 0);
        return key.GetModulus();
    }

    static Bytes encoded(const Integer& value)
    {
        Bytes out(kSignatureBytes);
        value.Encode(out, out.size());
        return out;
    }

    static inline const std::string kData = "signed text";
    static TempFolder* dir_;
    static Bytes* publicKey_;
    static Bytes* signature_;
};

TempFolder* SignatureRangeTest::dir_ = nullptr;
Bytes* SignatureRangeTest::publicKey_ = nullptr;
Bytes* SignatureRangeTest::signature_ = nullptr;

TEST_F(SignatureRangeTest, RefusesRepresentativesNotBelowTheModulus)
{
    BaseOnlyDevice device;
    ASSERT_EQ(signature_->size(), kSignatureBytes);
    ASSERT_TRUE(device.verifyData(block(kData), *publicKey_, *signature_, Oid::kSha256WithRsa));

    const Integer n = modulus();
    const Integer s(*signature_, signature_->size());
    struct Case {
        const char* label;
        Integer representative;
    };
    const Case cases[] = {
        {"s + n", s + n},
        {"s + 2n", s + n + n},
        {"n", n},
        {"largest 256-byte number", Integer::Power2(8 * kSignatureBytes) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(device.verifyData(block(kData), *publicKey_, encoded(c.representative), Oid::kSha256WithRsa));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a refused signature is no error";
    }
}

}  // namespace
}  // namespace cqmtest
