// PKCS9Attribute and PKCS9Attributes: decoding the values of one attribute by
// their tag, the SET OF Attribute form in both directions, and malformed input.
#include <cryptopp/cryptlib.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptoqm/exception.h"
#include "pkcs9attributes.h"
#include "support/attribute_fixtures.h"
#include "support/der.h"

namespace {

namespace der = sxtest::der;
using CryptoQM::PKCS9Attribute;
using CryptoQM::PKCS9Attributes;
using sxtest::blockOf;
using sxtest::Bytes;
using sxtest::bytesOf;
using sxtest::queueOf;

using sxtest::der::kContentType;
using sxtest::der::kMessageDigest;
// Type of the attribute in the copy test, which gets a kind-8 value.
const char* const kSigningTime = "1.2.840.113549.1.9.5";

// DER of OID 1.2.840.113549.1.9.<n> (contentType n=3, messageDigest 4 ...).
Bytes pkcs9Oid(unsigned char n) { return {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, n}; }

// Attribute ::= SEQUENCE { OID, SET OF values }.
Bytes attribute(const Bytes& oid, const Bytes& values)
{
    // values must already be DER encoded: only the SET (0x31) around them and the SEQUENCE (0x30)
    // around the OID and that SET are added here.
    return der::tlv(0x30, der::cat({oid, der::tlv(0x31, values)}));
}

// Decodes the content of one value SET; the OID is given by the caller, not read from the input.
PKCS9Attribute decodeValues(const Bytes& values, const char* oid)
{
    CryptoPP::ByteQueue source = queueOf(values);
    return PKCS9Attribute(source, oid);
}

// Defaults fit a signer's signed attributes: an outer SET tag of 0x31 and the authenticated flag
// set.
PKCS9Attributes decodeList(const Bytes& der, int outerTag = 0x31, bool authenticated = true)
{
    CryptoPP::ByteQueue source = queueOf(der);
    return PKCS9Attributes(source, outerTag, authenticated);
}

// ------------------------------------------------------ one attribute's values

struct ValueCase {
    const char* name;
    Bytes values;  // content of the SET of values
    // Kinds as the cases below show: 1 Boolean, 2 Integer, 3 OCTET STRING, 4 Real, 5 UTF8String, 6
    // NumericString, 7 PrintableString, 8 UTCTime, and 0 for raw bytes kept with their tags.
    int kind;
    Bytes value;  // what getValue holds
};

class AttributeValueDecoding : public testing::TestWithParam<ValueCase> {};

TEST_P(AttributeValueDecoding, KeepsKindAndValue)
{
    const ValueCase& c = GetParam();
    // The OID given to the decoder comes back unchanged from getOid.
    const PKCS9Attribute decoded = decodeValues(c.values, "1.2.3.4");
    EXPECT_EQ(decoded.getKind(), c.kind);
    EXPECT_EQ(sxtest::hexOf(bytesOf(decoded.getValue())), sxtest::hexOf(c.value));
    EXPECT_STREQ(decoded.getOid(), "1.2.3.4");
}

// Thirty-two bytes, the size of a SHA-256 digest, serving as the messageDigest value throughout.
const Bytes kDigest32(32, 0xAB);

// Typed kinds keep only the content after tag and length; kind 0 keeps the whole SET content. In
// HugeLengthKeepsRest, 0x84 gives four length octets, 0x7FFFFFFF, far past the one byte 'A'
// present, which is still kept.
INSTANTIATE_TEST_SUITE_P(
    ByTag, AttributeValueDecoding,
    testing::Values(
        ValueCase{"Boolean", {0x01, 0x01, 0xFF}, 1, {0xFF}},
        ValueCase{"Integer", {0x02, 0x02, 0x01, 0x00}, 2, {0x01, 0x00}},
        ValueCase{"OctetString", der::tlv(0x04, kDigest32), 3, kDigest32},
        ValueCase{"Real", {0x09, 0x01, 0x40}, 4, {0x40}},
        ValueCase{"Utf8String", {0x0C, 0x02, 0xC3, 0xBC}, 5, {0xC3, 0xBC}},
        ValueCase{"NumericString", {0x12, 0x03, '1', '2', '3'}, 6, {'1', '2', '3'}},
        ValueCase{"PrintableString", {0x13, 0x02, 'A', 'B'}, 7, {'A', 'B'}},
        ValueCase{"UtcTime", der::tlv(0x17, sxtest::bytesOf("260106111204Z")), 8, sxtest::bytesOf("260106111204Z")},
        // Only the first of several typed values is kept.
        ValueCase{"TwoPrintableStringsKeepFirst", {0x13, 0x01, 'A', 0x13, 0x01, 'B'}, 7, {'A'}},
        ValueCase{"TwoOctetStringsKeepFirst", {0x04, 0x01, 0x11, 0x04, 0x01, 0x22}, 3, {0x11}},
        // Other tags keep every byte of the SET, several elements included.
        ValueCase{"ObjectIdentifierIsRaw", pkcs9Oid(3), 0, pkcs9Oid(3)},
        ValueCase{"TwoOidsRaw", der::cat({pkcs9Oid(3), pkcs9Oid(4)}), 0, der::cat({pkcs9Oid(3), pkcs9Oid(4)})},
        ValueCase{"SequenceIsRaw", {0x30, 0x03, 0x02, 0x01, 0x05}, 0, {0x30, 0x03, 0x02, 0x01, 0x05}},
        ValueCase{"ConstructedOctetStringIsRaw", {0x24, 0x03, 0x04, 0x01, 0x61}, 0, {0x24, 0x03, 0x04, 0x01, 0x61}},
        ValueCase{"GeneralizedTimeIsRaw", {0x18, 0x01, 'Z'}, 0, {0x18, 0x01, 'Z'}},
        ValueCase{"EmptySetIsEmptyRaw", {}, 0, {}}, ValueCase{"EmptyPrintableString", {0x13, 0x00}, 7, {}},
        // A typed value that ends before its length keeps what is there.
        ValueCase{"ShortPrintableStringKeepsRest", {0x13, 0x05, 'A', 'B'}, 7, {'A', 'B'}},
        ValueCase{"HugeLengthKeepsRest", {0x13, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 'A'}, 7, {'A'}}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Unlike the short PrintableString cases above, a short OCTET STRING throws, as do indefinite
// lengths, a missing length and a length of nine octets.
TEST(PKCS9Attribute, MalformedTypedValueThrowsBerDecodeError)
{
    const std::vector<Bytes> cases = {
        {0x04, 0x05, 0x01},                       // OCTET STRING shorter than its length
        {0x04, 0x80, 0x01, 0x00, 0x00},           // OCTET STRING with an indefinite length
        {0x13, 0x80, 'A', 0x00, 0x00},            // primitive with an indefinite length
        {0x13},                                   // tag without length
        {0x13, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9},  // length of more octets than a size holds
    };
    for (const Bytes& values : cases)
        EXPECT_THROW(decodeValues(values, kMessageDigest), CryptoPP::BERDecodeErr) << sxtest::hexOf(values);
}

// The kind picks the tag, and kind 0 writes the value as it is; kinds 9 and -1 lie outside 0 to 8
// and write nothing. The Integer value 00 80 goes out unchanged, with no reworking of its leading
// zero.
TEST(PKCS9Attribute, EncodeValueWritesByKind)
{
    struct Case {
        int kind;
        Bytes value;
        Bytes der;
    };
    const std::vector<Case> cases = {
        {0, {0x06, 0x01, 0x2A, 0x05, 0x00}, {0x06, 0x01, 0x2A, 0x05, 0x00}},
        {1, {0xFF}, {0x01, 0x01, 0xFF}},
        {2, {0x00, 0x80}, {0x02, 0x02, 0x00, 0x80}},
        {3, {0x01, 0x02}, {0x04, 0x02, 0x01, 0x02}},
        {4, {0x40}, {0x09, 0x01, 0x40}},
        {5, {'x'}, {0x0C, 0x01, 'x'}},
        {6, {'7'}, {0x12, 0x01, '7'}},
        {7, {}, {0x13, 0x00}},
        {8, {'Z'}, {0x17, 0x01, 'Z'}},
        {9, {0x01}, {}},
        {-1, {0x01}, {}},
    };
    for (const Case& c : cases) {
        const PKCS9Attribute attribute("1.2.3", blockOf(c.value), c.kind);
        EXPECT_EQ(sxtest::hexOf(bytesOf(attribute.encodeValue())), sxtest::hexOf(c.der)) << "kind " << c.kind;
    }
    // A long value gets a long-form length.
    const Bytes longValue(300, 'a');
    // 300 is 0x012C, so the header is 0C, then 82 for two length octets, then 01 2C: four bytes,
    // and 304 in all with the value.
    const Bytes der = bytesOf(PKCS9Attribute("1.2.3", blockOf(longValue), 5).encodeValue());
    EXPECT_EQ(sxtest::hexOf(Bytes(der.begin(), der.begin() + 4)), "0C82012C");
    EXPECT_EQ(der.size(), 304u);
}

TEST(PKCS9Attribute, MessageDigestIsRecognisedByExactOid)
{
    // Only the exact messageDigest OID string counts; a longer arc, an extra arc, a leading space
    // and the empty string are all refused.
    EXPECT_TRUE(PKCS9Attribute(kMessageDigest, blockOf(kDigest32), 3).isMessageDigest());
    for (const char* other :
         {kContentType, "1.2.840.113549.1.9.4.1", "1.2.840.113549.1.9.40", "", " 1.2.840.113549.1.9.4"})
        EXPECT_FALSE(PKCS9Attribute(other, blockOf(kDigest32), 3).isMessageDigest()) << other;
    // A null OID reads back as an empty string, not as a null pointer.
    EXPECT_STREQ(PKCS9Attribute(nullptr, CryptoPP::SecByteBlock(), 0).getOid(), "");
}

TEST(PKCS9Attribute, CopiesAreIndependent)
{
    PKCS9Attribute original(kSigningTime, blockOf(sxtest::bytesOf("991231235959Z")), 8);
    // After the original is overwritten, the copy still has its own OID, kind and value, so
    // copying does not share storage that reassignment changes.
    PKCS9Attribute copy(original);
    original = PKCS9Attribute(kContentType, blockOf(pkcs9Oid(3)), 0);
    EXPECT_STREQ(copy.getOid(), kSigningTime);
    EXPECT_EQ(copy.getKind(), 8);
    EXPECT_EQ(sxtest::textOf(bytesOf(copy.getValue())), "991231235959Z");
}

// ------------------------------------------------------------ the list form

TEST(PKCS9Attributes, DecodesTheSignedAttributesOfASigner)
{
    // The contentType value is an OBJECT IDENTIFIER, which is no typed kind, so it decodes as kind
    // 0 with its tag kept.
    const Bytes contentType =
        attribute(pkcs9Oid(3), {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
    const Bytes signingTime = attribute(pkcs9Oid(5), der::tlv(0x17, sxtest::bytesOf("160106111204Z")));
    const Bytes messageDigest = attribute(pkcs9Oid(4), der::tlv(0x04, kDigest32));
    const Bytes der = der::tlv(0x31, der::cat({contentType, signingTime, messageDigest}));

    const PKCS9Attributes list = decodeList(der);
    ASSERT_EQ(list.count(), 3);
    EXPECT_STREQ(list.get(0).getOid(), kContentType);
    EXPECT_EQ(list.get(0).getKind(), 0);
    EXPECT_EQ(sxtest::hexOf(bytesOf(list.get(0).getValue())), "06092A864886F70D010701");
    EXPECT_EQ(list.get(1).getKind(), 8);
    EXPECT_EQ(sxtest::textOf(bytesOf(list.get(1).getValue())), "160106111204Z");
    EXPECT_EQ(list.get(2).getKind(), 3);
    EXPECT_EQ(bytesOf(list.get(2).getValue()), kDigest32);
    EXPECT_TRUE(list.get(2).isMessageDigest());
    EXPECT_FALSE(list.get(0).isMessageDigest());

    // Written back in the SET OF form, the bytes are those received.
    EXPECT_EQ(sxtest::hexOf(bytesOf(list.encode(false))), sxtest::hexOf(der));
}

// encode(true) writes 0xA0 for an authenticated list and 0xA1 for one that is not, whatever tag
// the input had; encode(false) always writes 0x31. All bytes after the first match the input.
TEST(PKCS9Attributes, ImplicitTagsFollowTheAuthenticatedFlag)
{
    const Bytes der = der::tlv(0x31, attribute(pkcs9Oid(4), der::tlv(0x04, kDigest32)));
    struct Case {
        int outerTag;
        bool authenticated;
        bool implicitTag;
        unsigned char first;
    };
    for (const Case& c :
         {Case{0x31, true, true, 0xA0}, Case{0x31, false, true, 0xA1}, Case{0x31, true, false, 0x31},
          Case{0x31, false, false, 0x31}, Case{0xA0, true, true, 0xA0}, Case{0xA1, false, true, 0xA1}}) {
        Bytes input = der;
        // Only the tag byte changes; length and content stay, so each decode reads the same
        // attribute under the tag it is told to expect.
        input[0] = static_cast<unsigned char>(c.outerTag);
        const PKCS9Attributes list = decodeList(input, c.outerTag, c.authenticated);
        EXPECT_EQ(list.isAuthenticated(), c.authenticated);
        const Bytes encoded = bytesOf(list.encode(c.implicitTag));
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(encoded[0], c.first) << "outer " << c.outerTag << " implicit " << c.implicitTag;
        EXPECT_EQ(Bytes(encoded.begin() + 1, encoded.end()), Bytes(der.begin() + 1, der.end()));
    }
    // setAuthenticated after the add still decides the tag written.
    PKCS9Attributes list(true);
    list.add(PKCS9Attribute(kMessageDigest, blockOf(kDigest32), 3));
    list.setAuthenticated(false);
    EXPECT_EQ(bytesOf(list.encode(true))[0], 0xA1);
}

// An empty list encodes to an empty queue in both forms, not to an empty SET, although an empty
// SET decodes to an empty list.
TEST(PKCS9Attributes, EmptyListWritesNothing)
{
    for (const bool authenticated : {true, false}) {
        const PKCS9Attributes list(authenticated);
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.encode(true).MaxRetrievable(), 0u);
        EXPECT_EQ(list.encode(false).MaxRetrievable(), 0u);
    }
    // An empty SET decodes to an empty list.
    EXPECT_EQ(decodeList({0x31, 0x00}).count(), 0);
}

// count() counts values, three here, while encode groups them by type into two Attributes, so a
// decode and encode round trip can hold fewer values than were added.
TEST(PKCS9Attributes, ValuesOfOneTypeShareAnAttributeInFirstSeenOrder)
{
    // Types added in the order B, A, B: the Attribute of B comes first and
    // holds both of its values.
    const char* const typeA = "1.2.3.1";
    const char* const typeB = "1.2.3.2";
    PKCS9Attributes list;
    list.add(PKCS9Attribute(typeB, blockOf({'b', '1'}), 7));
    list.add(PKCS9Attribute(typeA, blockOf({'a'}), 7));
    list.add(PKCS9Attribute(typeB, blockOf({'b', '2'}), 7));
    EXPECT_EQ(list.count(), 3);

    // DER OIDs of typeA and typeB, built by hand to match the encoder's output.
    const Bytes oidA{0x06, 0x03, 0x2A, 0x03, 0x01};
    const Bytes oidB{0x06, 0x03, 0x2A, 0x03, 0x02};
    const Bytes attributeB = attribute(oidB, {0x13, 0x02, 'b', '1', 0x13, 0x02, 'b', '2'});
    const Bytes attributeA = attribute(oidA, {0x13, 0x01, 'a'});
    EXPECT_EQ(sxtest::hexOf(bytesOf(list.encodeAttribute(typeB))), sxtest::hexOf(attributeB));
    EXPECT_EQ(sxtest::hexOf(bytesOf(list.encodeAttribute(typeA))), sxtest::hexOf(attributeA));
    EXPECT_EQ(sxtest::hexOf(bytesOf(list.encode(false))),
              sxtest::hexOf(der::tlv(0x31, der::cat({attributeB, attributeA}))));

    // Decoding gives one value per Attribute: the first of B's two values.
    const PKCS9Attributes decoded = decodeList(bytesOf(list.encode(false)));
    ASSERT_EQ(decoded.count(), 2);
    EXPECT_STREQ(decoded.get(0).getOid(), typeB);
    EXPECT_EQ(bytesOf(decoded.get(0).getValue()), (Bytes{'b', '1'}));
    EXPECT_STREQ(decoded.get(1).getOid(), typeA);
}

TEST(PKCS9Attributes, GetOutsideTheListThrows)
{
    PKCS9Attributes list;
    list.add(PKCS9Attribute(kContentType, blockOf(pkcs9Oid(3)), 0));
    EXPECT_NO_THROW(list.get(0));
    // An index outside 0 to count()-1, negative or past the end, throws CryptoQMException rather
    // than a decoding error.
    for (const int index : {-1, 1, 1000}) EXPECT_THROW(list.get(index), CryptoQM::CryptoQMException) << index;
}

TEST(PKCS9Attributes, CopiesAreIndependent)
{
    PKCS9Attributes original(false);
    original.add(PKCS9Attribute(kContentType, blockOf(pkcs9Oid(3)), 0));
    // The copy keeps the count and flag of the moment it was taken; encode(true) writing 0xA1
    // shows the later setAuthenticated on the original did not reach it.
    const PKCS9Attributes copy(original);
    original.add(PKCS9Attribute(kMessageDigest, blockOf(kDigest32), 3));
    original.setAuthenticated(true);
    EXPECT_EQ(copy.count(), 1);
    EXPECT_FALSE(copy.isAuthenticated());
    EXPECT_EQ(bytesOf(copy.encode(true))[0], 0xA1);
}

TEST(PKCS9Attributes, TypeThatIsNoEncodableOidThrowsWhenEncoded)
{
    // None of these are OIDs that DER can write: empty, a single arc, a first arc above 2, and a
    // second arc of 40 or more under first arc 1. Adding them is accepted; only encode throws.
    for (const char* type : {"", "7", "3.1", "1.200"}) {
        PKCS9Attributes list;
        list.add(PKCS9Attribute(type, blockOf({0x01}), 3));
        EXPECT_THROW(list.encode(false), CryptoQM::CryptoQMException) << '"' << type << '"';
    }
}

// Three levels are opened with length 0x80, and the six zero bytes are their three end-of-contents
// pairs.
TEST(PKCS9Attributes, IndefiniteLengthsOfBerAreFollowed)
{
    // SET OF (indefinite) { SEQUENCE (indefinite) { OID, SET (indefinite) { OCTET STRING } } }
    const Bytes der = der::cat({{0x31, 0x80, 0x30, 0x80},
                                pkcs9Oid(4),
                                {0x31, 0x80},
                                der::tlv(0x04, kDigest32),
                                {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
    const PKCS9Attributes list = decodeList(der);
    ASSERT_EQ(list.count(), 1);
    EXPECT_TRUE(list.get(0).isMessageDigest());
    EXPECT_EQ(bytesOf(list.get(0).getValue()), kDigest32);
}

// Each case breaks one rule of the list form. The overflowing arc has six base-128 digits, 42
// bits. The 0x7F outer length claims 127 bytes while the attribute after it is shorter.
TEST(PKCS9Attributes, MalformedListsThrowBerDecodeErrors)
{
    const Bytes good = attribute(pkcs9Oid(4), der::tlv(0x04, kDigest32));
    struct Case {
        const char* name;
        Bytes der;
        int outerTag = 0x31;
    };
    const std::vector<Case> cases = {
        {"empty input", {}},
        {"wrong outer tag", der::tlv(0x30, good)},
        {"outer longer than the input", der::cat({{0x31, 0x7F}, good})},
        {"element in the list that is no SEQUENCE", der::tlv(0x31, der::tlv(0x04, {0x01}))},
        {"attribute without type", der::tlv(0x31, der::tlv(0x30, der::tlv(0x31, {})))},
        {"attribute without SET", der::tlv(0x31, der::tlv(0x30, pkcs9Oid(4)))},
        {"values in a SEQUENCE instead of a SET",
         der::tlv(0x31, der::tlv(0x30, der::cat({pkcs9Oid(4), der::tlv(0x30, {})})))},
        {"extra element after the SET",
         der::tlv(0x31, der::tlv(0x30, der::cat({pkcs9Oid(4), der::tlv(0x31, {}), {0x05, 0x00}})))},
        {"empty OID", der::tlv(0x31, der::tlv(0x30, der::cat({{0x06, 0x00}, der::tlv(0x31, {})})))},
        {"OID arc overflowing",
         der::tlv(0x31, der::tlv(0x30, der::cat({{0x06, 0x07, 0x2A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
                                                 der::tlv(0x31, {})})))},
        {"SET longer than the attribute",
         der::tlv(0x31, der::tlv(0x30, der::cat({pkcs9Oid(4), {0x31, 0x20, 0x04, 0x00}})))},
        {"truncated digest",
         der::tlv(0x31, der::tlv(0x30, der::cat({pkcs9Oid(4), der::tlv(0x31, {0x04, 0x20, 0x01})})))},
        {"indefinite list without end", {0x31, 0x80, 0x30, 0x00}},
        {"primitive list of indefinite length", {0x11, 0x80, 0x00, 0x00}, 0x11},
    };
    // Every case except the last is read with tag 0x31; the last passes 0x11 so the tag matches
    // and only the indefinite length on a primitive tag is at fault.
    for (const Case& c : cases) EXPECT_THROW(decodeList(c.der, c.outerTag), CryptoPP::BERDecodeErr) << c.name;
}

TEST(PKCS9Attributes, EveryTruncationOfAListFailsCleanly)
{
    const Bytes der = der::tlv(0x31, der::cat({attribute(pkcs9Oid(3), pkcs9Oid(3)),
                                               attribute(pkcs9Oid(5), der::tlv(0x17, sxtest::bytesOf("160106111204Z"))),
                                               attribute(pkcs9Oid(4), der::tlv(0x04, kDigest32))}));
    ASSERT_EQ(decodeList(der).count(), 3);
    // Lengths run from 0 up to one less than the whole list, and each prefix must throw some
    // CryptoPP::Exception, not necessarily BERDecodeErr.
    for (size_t length = 0; length < der.size(); ++length) {
        const Bytes cut(der.begin(), der.begin() + static_cast<long>(length));
        EXPECT_THROW(decodeList(cut), CryptoPP::Exception) << "length " << length;
    }
}

TEST(PKCS9Attributes, ManyDistinctTypesDecodeAndEncodeInLinearTime)
{
    // 20000 attributes of different types: the list keeps them all and
    // writes them back unchanged (a quadratic search would take minutes).
    Bytes content;
    for (unsigned i = 0; i < 20000; ++i) {
        // 0x4000 is 16384, which needs fifteen bits and so three base-128 digits starting with 1;
        // the last arc, 36383, is below 2 to the 21, so every OID content is five bytes.
        const unsigned arc = 0x4000 + i;  // three base-128 digits, the first not zero
        const Bytes oid{0x06,
                        0x05,
                        0x2A,
                        0x03,
                        static_cast<unsigned char>(0x80 | (arc >> 14)),
                        static_cast<unsigned char>(0x80 | ((arc >> 7) & 0x7F)),
                        static_cast<unsigned char>(arc & 0x7F)};
        const Bytes one = attribute(oid, {0x02, 0x01, 0x01});
        content.insert(content.end(), one.begin(), one.end());
    }
    // Each attribute is 14 bytes (a 7-byte OID and a 5-byte SET inside a SEQUENCE), so the content
    // is 280000 bytes, 0x0445C0, which needs three length octets after 0x83.
    Bytes der{0x31, 0x83, static_cast<unsigned char>(content.size() >> 16),
              static_cast<unsigned char>(content.size() >> 8), static_cast<unsigned char>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    const PKCS9Attributes list = decodeList(der);
    EXPECT_EQ(list.count(), 20000);
    // Comparing the exact bytes also shows the encoder picks the same three-octet length form and
    // keeps the input order.
    EXPECT_EQ(bytesOf(list.encode(false)), der);
}

}  // namespace
