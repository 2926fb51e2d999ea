// RSA private key conversion between PKCS#1 and PKCS#8, checked against the
// forms the openssl command writes for the same key.
#include <gtest/gtest.h>

#include <cryptopp/asn.h>
#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "support/fixtures.h"

using namespace CryptoQM;
using cqmtest::fromHex;
using cqmtest::runChecked;

namespace {

// The rsaEncryption identifier, passed as the algorithm for the PKCS#8 form.
const char* const kRsaOid = "1.2.840.113549.1.1.1";

// One RSA key in both forms, made once for the suite by the openssl command
// and read into secure blocks.
class RsaKeyForms : public testing::Test {
protected:
    // Runs once before the suite's first test, and every test only reads the files. key1.der is
    // the PKCS#1 RSAPrivateKey and key8.der the PKCS#8 PrivateKeyInfo of the same key; ec8.der is
    // an EC key in PKCS#8, whose algorithm parameters name a curve rather than NULL.
    static void SetUpTestSuite()
    {
        dir_ = new cqmtest::TempFolder;
        const auto pem = (*dir_ / "key.pem").string();
        runChecked({"openssl", "genrsa", "-out", pem, "1024"});
        runChecked({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out",
                    (*dir_ / "key8.der").string()});
        runChecked({"openssl", "rsa", "-in", pem, "-traditional", "-outform", "DER", "-out",
                    (*dir_ / "key1.der").string()});
        const auto ecPem = (*dir_ / "ec.pem").string();
        runChecked({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecPem});
        runChecked({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", ecPem, "-outform", "DER", "-out",
                    (*dir_ / "ec8.der").string()});
    }
    static void TearDownTestSuite()
    {
        // Deleting the folder object ends its life after the last test, and the pointer is reset
        // so nothing uses it afterwards.
        delete dir_;
        dir_ = nullptr;
    }

    static CryptoPP::SecByteBlock load(const char* name)
    {
        CryptoPP::SecByteBlock bytes;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value; a failed read returns whatever the block then holds.
        EXPECT_TRUE(readFile((*dir_ / name).string(), bytes));
        return bytes;
    }

    static CryptoPP::SecByteBlock convert(const CryptoPP::SecByteBlock& key, const char* format)
    {
        CryptoPP::ByteQueue in = toByteQueue(key);
        CryptoPP::ByteQueue out;
        convertRsaPrivateKey(in, out, kRsaOid, format);
        // Conversion must not drain its input queue.
        EXPECT_EQ(toSecByteBlock(in), key) << "the input keeps its bytes";
        return toSecByteBlock(out);
    }

    // Returns the CryptoQMException message, or "no exception"; any other exception type escapes
    // and fails the test.
    static std::string unsupportedMessage(const CryptoPP::SecByteBlock& key, const char* format)
    {
        try {
            convert(key, format);
        } catch (const CryptoQMException& e) {
            return e.what();
        }
        return "no exception";
    }

    static cqmtest::TempFolder* dir_;
};

cqmtest::TempFolder* RsaKeyForms::dir_ = nullptr;

}  // namespace

TEST_F(RsaKeyForms, EachFormConvertsToWhatOpensslWrites)
{
    const CryptoPP::SecByteBlock pkcs1 = load("key1.der");
    const CryptoPP::SecByteBlock pkcs8 = load("key8.der");
    ASSERT_FALSE(pkcs1.empty());
    ASSERT_FALSE(pkcs8.empty());

    // The format name "X509" gives the PKCS#8 form, and converting a key to the form it already
    // has returns the same bytes.
    EXPECT_EQ(convert(pkcs8, "PKCS1"), pkcs1);
    EXPECT_EQ(convert(pkcs1, "X509"), pkcs8);
    EXPECT_EQ(convert(pkcs1, "PKCS1"), pkcs1);
    EXPECT_EQ(convert(pkcs8, "X509"), pkcs8);
}

TEST_F(RsaKeyForms, PrivateKeyInfoCarriesTheGivenAlgorithm)
{
    CryptoPP::ByteQueue in = toByteQueue(load("key1.der"));
    CryptoPP::ByteQueue out;
    convertRsaPrivateKey(in, out, "1.2.3.4", "X509");

    CryptoPP::BERSequenceDecoder info(out);
    // Preset to 99 so a decoded 0 shows the version was read from the output.
    CryptoPP::word32 version = 99;
    CryptoPP::BERDecodeUnsigned<CryptoPP::word32>(info, version);
    EXPECT_EQ(version, 0u);
    CryptoPP::BERSequenceDecoder algorithm(info);
    // The algorithm OID is the text the caller passed, not checked against RSA; the parameters
    // must be NULL, and MessageEnd requires nothing else inside the AlgorithmIdentifier.
    EXPECT_EQ(oidToText(CryptoPP::OID(algorithm)), "1.2.3.4");
    CryptoPP::BERDecodeNull(algorithm);
    algorithm.MessageEnd();
}

TEST_F(RsaKeyForms, FormatIsComparedWithCase)
{
    const CryptoPP::SecByteBlock pkcs1 = load("key1.der");
    // Format names are exact and case-sensitive: "PKCS8" is refused even though "X509" produces
    // PKCS#8 output, and a null format gets the same message.
    for (const char* format : {"pkcs1", "x509", "PKCS8", ""})
        EXPECT_EQ(unsupportedMessage(pkcs1, format), "Unsupported format.") << format;
    EXPECT_EQ(unsupportedMessage(pkcs1, nullptr), "Unsupported format.");
}

TEST_F(RsaKeyForms, NonNullAlgorithmParametersAreABerError)
{
    CryptoPP::ByteQueue in = toByteQueue(load("ec8.der"));
    CryptoPP::ByteQueue out;
    // The EC key's curve parameters are not NULL, so decoding throws BERDecodeErr rather than the
    // CryptoQM format message.
    EXPECT_THROW(convertRsaPrivateKey(in, out, kRsaOid, "PKCS1"), CryptoPP::BERDecodeErr);
}

TEST(RsaKeyInput, MalformedInputIsRefused)
{
    const struct {
        const char* name;
        const char* der;
        bool unknownForm;  // else a BER decode error
    } cases[] = {
        {"OctetStringAfterVersion", "3005 020100 0400", true},
        {"NotASequence", "0403010203", false},
        {"Empty", "", false},
        {"VersionOnly", "3003 020100", false},
        {"Truncated", "308201 020100", false},
        {"Pkcs8AbsentParameters", "3012 020100 300B 06092A864886F70D010101 0400", false},
        {"Pkcs8WithoutKey", "3012 020100 300D 06092A864886F70D0101010500", false},
        {"Pkcs8KeyNotOctetString", "3014 020100 300D 06092A864886F70D0101010500 0200", false},
    };
    for (const auto& c : cases) {
        CryptoPP::ByteQueue in;
        const std::string bytes = fromHex(c.der);
        in.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
        CryptoPP::ByteQueue out;
        // Only the first case, a well-formed sequence whose content after the version fits neither
        // form, gets the CryptoQM message; the others fail inside Crypto++ decoding.
        if (c.unknownForm) {
            try {
                convertRsaPrivateKey(in, out, kRsaOid, "PKCS1");
                ADD_FAILURE() << c.name << ": no exception";
            } catch (const CryptoQMException& e) {
                EXPECT_STREQ(e.what(), "Unknown format of RSA key.") << c.name;
            }
        } else {
            EXPECT_THROW(convertRsaPrivateKey(in, out, kRsaOid, "PKCS1"), CryptoPP::BERDecodeErr) << c.name;
        }
        // Every failure leaves out empty.
        EXPECT_EQ(out.MaxRetrievable(), 0u) << c.name;
    }
}
