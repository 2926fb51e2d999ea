// PKCS#12 safe contents and bags: password encoding, the iteration guard, bag
// attributes, certificate and key bags, and the authenticated safe.
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/pfxbags.h"
#include "pfx_testkit.h"

using CryptoQM::AuthenticatedSafe;
using CryptoQM::CertBag;
using CryptoQM::PKCS8ShroudedKeyBag;
using CryptoQM::SafeBag;
using pfxtest::attribute;
using pfxtest::explicit0;
using pfxtest::Failure;
using pfxtest::octetString;
using pfxtest::bytesOf;
using pfxtest::oid;
using pfxtest::safeBag;
using pfxtest::sequence;
using pfxtest::tlv;

namespace {

// The attribute type that the decoder reads as a friendly name; the cases below give its values as
// BMPString (tag 0x1E) or UTF8String (tag 0x0C).
const std::string kFriendlyName = "1.2.840.113549.1.9.20";
const std::string kTripleDesPbe = "1.2.840.113549.1.12.1.3";
// The same text is expected both from pkcs12Iterations and from decryption, so every out-of-range
// count is checked against one message.
const std::string kIterationText = "PKCS#12 iteration count out of range.";

// Decodes one SafeBag and also expects the whole input to be consumed, so a decoder that leaves
// trailing bytes fails the calling test even when decode itself succeeded.
SafeBag decodeBag(const std::string& der)
{
    CryptoPP::StringStore source(der);
    SafeBag bag;
    bag.decode(source);
    EXPECT_EQ(0u, source.MaxRetrievable());
    return bag;
}

// Serialises a bag into a string so that its encoding can be compared as hex with the DER built by
// the pfxtest helpers.
std::string encodeBag(const SafeBag& bag)
{
    std::string out;
    CryptoPP::StringSink sink(out);
    bag.encode(sink);
    return out;
}

// An EncryptedPrivateKeyInfo with the given PKCS#12 scheme.
std::string shroudedKey(const std::string& scheme, long iterations, const std::string& ciphertext = "01234567")
{
    // Builds SEQUENCE { SEQUENCE { scheme, SEQUENCE { salt, count } }, OCTET STRING ciphertext }.
    // The salt is always "saltsalt", and the default eight-byte ciphertext passes the
    // block-multiple check unless a case passes its own.
    return sequence({sequence({oid(scheme), sequence({octetString("saltsalt"), pfxtest::integer(iterations)})}),
                     octetString(ciphertext)});
}

// ------------------------------------------------ password and iterations

TEST(PfxPassword, EachByteBecomesOneBigEndianUnitWithATerminator)
{
    // Each byte becomes a 16-bit unit with a zero high byte, then 0000 is appended: "ab" gives
    // 0061 0062 0000, E9 stays 00E9, and even the empty password yields the two-byte terminator.
    const std::pair<std::string, std::string> cases[] = {
        {"", "0000"}, {"ab", "006100620000"}, {"\xE9\x9A", "00E9009A0000"},  // no code-page conversion
    };
    for (const auto& [password, expected] : cases)
        EXPECT_EQ(expected, cqmtest::toHex(pfxtest::str(CryptoQM::toBmpPassword(pfxtest::block(password)))));
}

TEST(PfxPassword, Utf16CodeUnitsStayAsTheyAreWithATerminator)
{
    // With kUtf16 the input is already read as big-endian 16-bit units, so only 0000 is appended:
    // 01 7E gives 017E 0000, and the surrogate pair passes through without being joined or
    // checked.
    const std::pair<std::string, std::string> cases[] = {
        {"", "0000"},
        {std::string("\0a", 2), "00610000"},
        {"\x01\x7E", "017E0000"},              // U+017E, the ž that byte-wise would be 00 9E
        {std::string("\xD8\x3D\xDE\x00", 4), "D83DDE000000"},  // a surrogate pair, unit by unit
    };
    for (const auto& [password, expected] : cases)
        EXPECT_EQ(expected, cqmtest::toHex(pfxtest::str(CryptoQM::toBmpPassword(pfxtest::block(password),
                                                                                CryptoQM::PasswordSpelling::kUtf16))));
}

TEST(PfxIterations, ZeroCountsAsOneAndHostileCountsAreRefused)
{
    // A zero count is taken as one iteration, not as zero.
    EXPECT_EQ(1u, CryptoQM::pkcs12Iterations(CryptoPP::Integer::Zero()));
    EXPECT_EQ(2048u, CryptoQM::pkcs12Iterations(CryptoPP::Integer(2048L)));
    // The limit itself is accepted and equals 1000000, so the guard is inclusive.
    EXPECT_EQ(1000000u, CryptoQM::pkcs12Iterations(CryptoPP::Integer(CryptoQM::kMaxPkcs12Iterations)));
    // Refused counts: a negative one, one above the limit, and 2^40 and 2^31, which would wrap if
    // narrowed to a 32-bit int and must still be refused.
    for (const CryptoPP::Integer& count :
         {CryptoPP::Integer(-1L), CryptoPP::Integer(CryptoQM::kMaxPkcs12Iterations + 1), CryptoPP::Integer::Power2(40),
          CryptoPP::Integer::Power2(31)}) {
        // Each refusal must be a library failure with kIterationText.
        pfxtest::expectFailure([&] { CryptoQM::pkcs12Iterations(count); }, {Failure::kLibrary, kIterationText});
    }
}

// ---------------------------------------------------------------- SafeBag

struct AttributeCase {
    // Label shown by SCOPED_TRACE.
    const char* name;
    // DER attributes, placed into the bag's SET in this order.
    std::vector<std::string> attributes;
    // Expected friendly names after decoding, in file order.
    std::vector<std::string> friendlyNames;
    // Expected local key ids, as uppercase hex of their octets.
    std::vector<std::string> localKeyIds;
};

TEST(SafeBagDecode, Attributes)
{
    // An attribute type the decoder does not know, here with two values; it must be skipped
    // without error.
    const std::string unknown = attribute("1.2.840.113549.1.9.3", {oid("1.2.3"), oid("1.2.4")});
    // BMPString "\0A\0b" decodes to UTF-8 "Ab", a UTF8String name is returned byte for byte,
    // "Time" comes back as hex 54696D65, and an empty SET gives no names and no ids.
    const AttributeCase cases[] = {
        {"BMPString name", {attribute(kFriendlyName, {tlv(0x1E, std::string("\0A\0b", 4))})}, {"Ab"}, {}},
        {"UTF8String name kept as it is",
         {attribute(kFriendlyName, {tlv(0x0C, "\xC5\xBDlu\xC5\xA5")})},
         {"\xC5\xBDlu\xC5\xA5"},
         {}},
        {"local key id", {pfxtest::localKeyId("Time")}, {}, {"54696D65"}},
        {"unknown attribute skipped, order kept",
         {pfxtest::localKeyId("\x01\x02"), unknown, attribute(kFriendlyName, {tlv(0x1E, std::string("\0x", 2))}),
          pfxtest::localKeyId("\xAB")},
         {"x"},
         {"0102", "AB"}},
        {"empty SET", {}, {}, {}},
    };
    // The bag value must come back byte-identical through getBagValue.
    const std::string value = sequence({oid("1.2.3.4")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SafeBag bag = decodeBag(safeBag("1.2.3.4", value, c.attributes));
        EXPECT_EQ("1.2.3.4", bag.getBagId());
        EXPECT_EQ(cqmtest::toHex(value), cqmtest::toHex(bytesOf(bag.getBagValue())));
        EXPECT_EQ(c.friendlyNames, bag.getFriendlyNames());
        EXPECT_EQ(c.localKeyIds, bag.getLocalKeyIds());
        // Every decoded id is found by hasLocalKeyId in its hex form, while "0" matches none of
        // them.
        for (const auto& id : c.localKeyIds) EXPECT_TRUE(bag.hasLocalKeyId(id));
        EXPECT_FALSE(bag.hasLocalKeyId("0"));
    }
}

TEST(SafeBagDecode, WithoutAttributes)
{
    // The final false asks safeBag to leave out the attribute SET; the decoder must accept the
    // missing SET and return empty lists.
    const SafeBag bag = decodeBag(safeBag("1.2.3.4", octetString("v"), {}, false));
    EXPECT_TRUE(bag.getFriendlyNames().empty());
    EXPECT_TRUE(bag.getLocalKeyIds().empty());
}

TEST(SafeBagDecode, IndefiniteWrapperTakesExactlyItsElement)
{
    // An OCTET STRING whose content is two zero bytes, which look like an end-of-contents marker
    // inside the wrapper.
    const std::string value = tlv(0x04, std::string("\0\0", 2));
    // "\xA0\x80" opens an indefinite [0] that the two zero bytes after the value close. The SET
    // that follows shows that the decoder resumes at the right place.
    const std::string der = sequence(
        {oid("1.2.3.4"), "\xA0\x80" + value + std::string(2, '\0'), pfxtest::set({pfxtest::localKeyId("\x01")})});
    // decodeBag also asserts that nothing is left over, so the [0] must have ended at the real
    // marker.
    const SafeBag bag = decodeBag(der);
    EXPECT_EQ(cqmtest::toHex(value), cqmtest::toHex(bytesOf(bag.getBagValue())));
    EXPECT_EQ(std::vector<std::string>{"01"}, bag.getLocalKeyIds());
}

TEST(SafeBagDecode, MalformedInputFailsCleanly)
{
    struct Case {
        const char* name;
        std::string der;
        pfxtest::ExpectedFailure failure;
    };
    const std::string value = octetString("v");
    // Refused cases: a friendly name with two values, a local key id that is not an OCTET STRING,
    // an empty value set, and a lone high surrogate that cannot be converted to UTF-8 (a format
    // error, not a BER one). Also refused: a value without its [0], attributes in a SEQUENCE,
    // trailing data, and input cut to eight bytes.
    const Case cases[] = {
        {"friendly name with two values",
         safeBag("1.2.3.4", value, {attribute(kFriendlyName, {tlv(0x0C, "a"), tlv(0x0C, "b")})}),
         {Failure::kBerDecode}},
        {"local key id that is no OCTET STRING",
         safeBag("1.2.3.4", value, {attribute("1.2.840.113549.1.9.21", {pfxtest::integer(1)})}),
         {Failure::kBerDecode}},
        {"attribute without values", safeBag("1.2.3.4", value, {attribute(kFriendlyName, {})}), {Failure::kBerDecode}},
        {"BMPString with a surrogate",
         safeBag("1.2.3.4", value, {attribute(kFriendlyName, {tlv(0x1E, "\xD8\x01")})}),
         {Failure::kInvalidDataFormat, "Failed to convert UTF16 character to UTF8."}},
        {"no [0] wrapper", sequence({oid("1.2.3.4"), value}), {Failure::kBerDecode}},
        {"attributes in a SEQUENCE", sequence({oid("1.2.3.4"), explicit0(value), sequence({})}), {Failure::kBerDecode}},
        {"something after the attributes",
         sequence({oid("1.2.3.4"), explicit0(value), pfxtest::set({}), octetString("x")}),
         {Failure::kBerDecode}},
        {"truncated", safeBag("1.2.3.4", value, {}).substr(0, 8), {Failure::kBerDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pfxtest::expectFailure(
            [&] {
                // Decoding happens inside the lambda so that expectFailure sees any exception
                // thrown by decode.
                CryptoPP::StringStore source(c.der);
                SafeBag bag;
                bag.decode(source);
            },
            c.failure);
    }
}

TEST(SafeBagEncode, AttributesAsIdentifiersThenNamesAndRoundTrip)
{
    // A BMPString holding "Ab".
    const std::string bmpAb = tlv(0x1E, std::string("\0A\0b", 4));
    const std::string der =
        safeBag("1.2.3.4", octetString("v"), {pfxtest::localKeyId("\x01\x02"), attribute(kFriendlyName, {bmpAb})});
    const SafeBag bag = decodeBag(der);
    // With local key ids before names, decoding and encoding again reproduce der exactly.
    EXPECT_EQ(cqmtest::toHex(der), cqmtest::toHex(encodeBag(bag)));

    // Names written first in the file come back after the identifiers.
    const SafeBag reordered = decodeBag(
        safeBag("1.2.3.4", octetString("v"), {attribute(kFriendlyName, {bmpAb}), pfxtest::localKeyId("\x01\x02")}));
    // Encoding writes local key ids before friendly names whatever the input order, so both
    // decodes produce the same der.
    EXPECT_EQ(cqmtest::toHex(der), cqmtest::toHex(encodeBag(reordered)));
}

TEST(SafeBagEncode, EmptyValuesAreLeftOutButTheSetIsWritten)
{
    // An empty local key id survives decoding and is reported as "".
    const SafeBag bag = decodeBag(safeBag("1.2.3.4", octetString("v"), {pfxtest::localKeyId("")}));
    EXPECT_EQ(std::vector<std::string>{""}, bag.getLocalKeyIds());
    // On encode, empty values and the attribute left without values are dropped, but an empty SET
    // is still written.
    EXPECT_EQ(cqmtest::toHex(safeBag("1.2.3.4", octetString("v"), {})), cqmtest::toHex(encodeBag(bag)));
    // A bag decoded with no SET at all also gets an empty SET on encode, so both input forms give
    // the same output.
    EXPECT_EQ(cqmtest::toHex(safeBag("1.2.3.4", octetString("v"), {})),
              cqmtest::toHex(encodeBag(decodeBag(safeBag("1.2.3.4", octetString("v"), {}, false)))));
}

TEST(SafeBagEncode, SetBagValueCopiesTheSource)
{
    SafeBag bag = decodeBag(safeBag("1.2.3.4", octetString("v"), {}));
    CryptoPP::ByteQueue source;
    const std::string value = octetString("new value");
    source.Put(reinterpret_cast<const CryptoPP::byte*>(value.data()), value.size());
    // setBagValue reads the source without draining it: all the bytes are still retrievable
    // afterwards.
    bag.setBagValue(source);
    EXPECT_EQ(value.size(), source.MaxRetrievable());
    EXPECT_EQ(cqmtest::toHex(value), cqmtest::toHex(bytesOf(bag.getBagValue())));
}

// ---------------------------------------------------------------- CertBag

TEST(CertBagDecode, X509CertificateAndOtherTypes)
{
    // Any SEQUENCE is accepted as the certificate, and getCertificate returns it unchanged.
    const std::string certificate = sequence({pfxtest::integer(42)});
    const CertBag x509(decodeBag(safeBag(pfxtest::kCertBagOid, pfxtest::x509CertBagValue(certificate), {})));
    EXPECT_EQ("1.2.840.113549.1.9.22.1", x509.getCertId());
    EXPECT_EQ(cqmtest::toHex(certificate), cqmtest::toHex(bytesOf(x509.getCertificate())));

    // A certificate type other than X.509, whose [0] holds an IA5String; the id is kept but
    // getCertificate stays empty.
    const std::string sdsi = sequence({oid("1.2.840.113549.1.9.22.2"), explicit0(tlv(0x16, "sdsi"))});
    const CertBag other(decodeBag(safeBag(pfxtest::kCertBagOid, sdsi, {})));
    EXPECT_EQ("1.2.840.113549.1.9.22.2", other.getCertId());
    EXPECT_TRUE(other.getCertificate().IsEmpty());

    // A bag with the X.509 type but no [0] certificate fails while the CertBag is being built.
    pfxtest::expectFailure(
        [] { CertBag bag(decodeBag(safeBag(pfxtest::kCertBagOid, sequence({oid("1.2.840.113549.1.9.22.1")}), {}))); },
        {Failure::kBerDecode});
}

TEST(CertBagEncode, RoundTrip)
{
    // An X.509 value and a bare type SEQUENCE both re-encode to the exact input; only the
    // non-X.509 type may omit the [0].
    for (const std::string& value :
         {pfxtest::x509CertBagValue(sequence({pfxtest::integer(7)})), sequence({oid("1.2.840.113549.1.9.22.2")})}) {
        const std::string der = safeBag(pfxtest::kCertBagOid, value, {pfxtest::localKeyId("\x0A")});
        EXPECT_EQ(cqmtest::toHex(der), cqmtest::toHex(encodeBag(CertBag(decodeBag(der)))));
    }
}

// ---------------------------------------------------- PKCS8ShroudedKeyBag

TEST(ShroudedKeyBag, DecodesAnySchemeAndRefusesAllButTripleDesOnDecryption)
{
    // An RC2 scheme still decodes, exposes its algorithm, salt and count, and re-encodes byte for
    // byte; only decrypt rejects it.
    const std::string der = safeBag(pfxtest::kKeyBagOid, shroudedKey(pfxtest::kRc2PbeOid, 2048), {pfxtest::localKeyId("\x01")});
    const PKCS8ShroudedKeyBag bag(decodeBag(der));
    EXPECT_EQ(pfxtest::kRc2PbeOid, bag.getEncryptionAlgorithm());
    EXPECT_EQ("saltsalt", pfxtest::str(bag.getSalt()));
    EXPECT_EQ(CryptoPP::Integer(2048L), bag.getIterations());
    EXPECT_EQ(cqmtest::toHex(der), cqmtest::toHex(encodeBag(bag)));
    pfxtest::expectFailure([&] { bag.decrypt(pfxtest::block("pw")); },
                           {Failure::kLibrary, "Unsupported encryption algorithm in PKCS8ShroudedKeyBag."});
}

TEST(ShroudedKeyBag, DecryptionFailures)
{
    struct Case {
        const char* name;
        long iterations;
        std::string ciphertext;
        pfxtest::ExpectedFailure failure;
    };
    // The count cases are stopped by the guard before any cipher runs. A count of 1 passes the
    // guard, so the last two cases reach the cipher: a 4-byte ciphertext is not a block multiple,
    // and an empty one is also invalid ciphertext.
    const Case cases[] = {
        {"iteration count above the guard",
         CryptoQM::kMaxPkcs12Iterations + 1,
         "01234567",
         {Failure::kLibrary, kIterationText}},
        {"negative iteration count", -5, "01234567", {Failure::kLibrary, kIterationText}},
        {"ciphertext not a block multiple",
         1,
         "0123",
         {Failure::kInvalidCiphertext,
          "StreamTransformationFilter: ciphertext length is not a multiple of block size"}},
        {"empty ciphertext", 1, "", {Failure::kInvalidCiphertext}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PKCS8ShroudedKeyBag bag(
            decodeBag(safeBag(pfxtest::kKeyBagOid, shroudedKey(kTripleDesPbe, c.iterations, c.ciphertext), {})));
        pfxtest::expectFailure([&] { bag.decrypt(pfxtest::block("pw")); }, c.failure);
    }
}

TEST(ShroudedKeyBag, MalformedValueFailsWhenDecoded)
{
    // Parameters without the count, an empty SEQUENCE and a bare OCTET STRING all fail in the
    // constructor, before decrypt could be called.
    const std::string noIterations =
        sequence({sequence({oid(kTripleDesPbe), sequence({octetString("salt")})}), octetString("01234567")});
    for (const std::string& value : {noIterations, sequence({}), octetString("x")}) {
        pfxtest::expectFailure([&] { PKCS8ShroudedKeyBag bag(decodeBag(safeBag(pfxtest::kKeyBagOid, value, {}))); },
                               {Failure::kBerDecode});
    }
}

// ------------------------------------------------------ AuthenticatedSafe

std::vector<std::string> partsOfLegacyFile(const std::string& password)
{
    // Builds a PKCS#12 file protected by password and splits out the ContentInfo parts of its
    // authenticated safe.
    cqmtest::Pkcs12Options options;
    options.password = password;
    return pfxtest::authSafeParts(pfxtest::pkcs12Bytes(pfxtest::credential("bags"), options));
}

void decodeSafe(AuthenticatedSafe& safe, const std::vector<std::string>& parts, const std::string& password)
{
    // The password must be set before decode, because encrypted parts are decrypted while
    // decoding.
    safe.setPassword(pfxtest::block(password));
    // The parts are wrapped in one SEQUENCE in the given order, so callers can reorder or drop
    // them.
    const std::string der = sequence(parts);
    CryptoPP::StringStore source(der);
    safe.decode(source);
}

TEST(AuthenticatedSafeDecode, PlainPartThenRc2PartInFileOrder)
{
    // openssl writes the RC2-encrypted certificates first and the key part
    // second; put them the other way round.
    const std::vector<std::string> parts = partsOfLegacyFile("safe-pass");
    ASSERT_EQ(2u, parts.size());
    AuthenticatedSafe safe;
    // With the parts swapped, the contents must follow the input order: the plain key part first,
    // then the decrypted certificate part.
    decodeSafe(safe, {parts[1], parts[0]}, "safe-pass");
    ASSERT_EQ(2u, safe.getContents().size());
    const auto& first = safe.getContents()[0]->getBags();
    const auto& second = safe.getContents()[1]->getBags();
    ASSERT_EQ(1u, first.size());
    ASSERT_EQ(1u, second.size());
    // The first part holds the shrouded key; the second holds the certificate bag, whose bytes
    // must equal the credential's certificate DER.
    EXPECT_NE(nullptr, dynamic_cast<const PKCS8ShroudedKeyBag*>(first[0].get()));
    const auto* cert = dynamic_cast<const CertBag*>(second[0].get());
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(pfxtest::fileBytes(pfxtest::credential("bags").certDer), bytesOf(cert->getCertificate()));

    // Decoding again replaces the parts.
    decodeSafe(safe, {parts[1]}, "safe-pass");
    // A second decode replaces the earlier contents instead of appending to them.
    EXPECT_EQ(1u, safe.getContents().size());
}

TEST(AuthenticatedSafeDecode, WrongPasswordFailsInTheEncryptedPart)
{
    const std::vector<std::string> parts = partsOfLegacyFile("safe-pass");
    AuthenticatedSafe safe;
    // A wrong password usually fails on the padding check with InvalidCiphertext; the BERDecodeErr
    // branch accepts the rarer case.
    try {
        decodeSafe(safe, parts, "wrong-pass");
        FAIL() << "a wrong password decoded";
    } catch (const CryptoPP::InvalidCiphertext& e) {
        EXPECT_STREQ("StreamTransformationFilter: invalid PKCS #7 block padding found", e.what());
    } catch (const CryptoPP::BERDecodeErr&) {
        // the wrong plaintext happened to end in a valid padding
    }
}

TEST(AuthenticatedSafeDecode, RefusedParts)
{
    struct Case {
        const char* name;
        std::string part;
        pfxtest::ExpectedFailure failure;
    };
    // A signedData part, which is refused as a content type of the safe.
    const std::string signedData = sequence({oid("1.2.840.113549.1.7.2"), explicit0(sequence({}))});
    // EncryptedContentInfo with the triple-DES PBE scheme and a primitive [0] ciphertext; only RC2
    // is accepted for EncryptedData.
    const std::string eci3des = sequence(
        {oid("1.2.840.113549.1.7.1"), sequence({oid(kTripleDesPbe), sequence({octetString("s"), pfxtest::integer(1)})}),
         tlv(0x80, "01234567")});
    const std::string encrypted3des =
        sequence({oid("1.2.840.113549.1.7.6"), explicit0(sequence({pfxtest::integer(0), eci3des}))});
    // RC2 parameters with a count of 2^40, which the guard must refuse before any key derivation.
    const std::string eciHuge = sequence(
        {oid("1.2.840.113549.1.7.1"),
         sequence({oid(pfxtest::kRc2PbeOid), sequence({octetString("s"), pfxtest::integer(1L << 40)})}), tlv(0x80, "01234567")});
    const std::string encryptedHuge =
        sequence({oid("1.2.840.113549.1.7.6"), explicit0(sequence({pfxtest::integer(0), eciHuge}))});
    const Case cases[] = {
        {"signedData part",
         signedData,
         {Failure::kInvalidDataFormat,
          "currently no other content in AuthenticatedSafe apart from DATA and ENCRYPTED_DATA is supported!!"}},
        {"3DES-encrypted part",
         encrypted3des,
         {Failure::kLibrary, "Unsupported encryption algorithm in EncryptedData."}},
        {"iteration count above the guard", encryptedHuge, {Failure::kLibrary, kIterationText}},
        {"data part that is no OCTET STRING",
         sequence({oid("1.2.840.113549.1.7.1"), explicit0(sequence({}))}),
         {Failure::kBerDecode}},
        {"data part that is no SafeContents",
         sequence({oid("1.2.840.113549.1.7.1"), explicit0(octetString("garbage"))}),
         {Failure::kBerDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh safe for each case, so no contents carry over between cases.
        AuthenticatedSafe safe;
        pfxtest::expectFailure([&] { decodeSafe(safe, {c.part}, "pw"); }, c.failure);
    }
}

}  // namespace
