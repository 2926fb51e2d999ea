// ContentInfo and EncryptedContentInfo: decoding, encoding and malformed input.
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"
#include "pfx_testkit.h"
#include "support/fixtures.h"

using CryptoQM::ContentInfo;
using CryptoQM::EncryptedContentInfo;
using pfxtest::explicit0;
using pfxtest::Failure;
using pfxtest::octetString;
using pfxtest::bytesOf;
using pfxtest::oid;
using pfxtest::sequence;
using pfxtest::tlv;

namespace {

// The data content type, which the tests expect to come back as kind 1.
const std::string kData = "1.2.840.113549.1.7.1";

// Copies the bytes into a ByteQueue that ContentInfo reads from; tests inspect what remains in the
// queue after decoding.
CryptoPP::ByteQueue queueOf(std::string_view bytes)
{
    CryptoPP::ByteQueue queue;
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return queue;
}

// ------------------------------------------------------------------ decoding

TEST(ContentInfoDecode, DefiniteEmptyWrapperGivesEmptyContent)
{
    CryptoPP::ByteQueue source = queueOf(cqmtest::fromHex("300D06092A864886F70D010701A000"));
    const ContentInfo info(source);
    EXPECT_EQ(1, info.getKind());
    EXPECT_TRUE(info.getContent().IsEmpty());
    // The empty wrapper is read too, so nothing is left in the source.
    EXPECT_TRUE(source.IsEmpty());
}

TEST(ContentInfoDecode, EveryKindRoundTrips)
{
    const std::string content = octetString("payload");
    // Kinds 1 to 6 map to the last arc of 1.2.840.113549.1.7; each must decode to its number and
    // encode back to the same bytes.
    for (int kind = 1; kind <= 6; ++kind) {
        SCOPED_TRACE(kind);
        const std::string der = sequence({oid("1.2.840.113549.1.7." + std::to_string(kind)), explicit0(content)});
        CryptoPP::ByteQueue source = queueOf(der);
        const ContentInfo info(source);
        EXPECT_EQ(kind, info.getKind());
        EXPECT_EQ(cqmtest::toHex(content), cqmtest::toHex(bytesOf(info.getContent())));
        EXPECT_EQ(cqmtest::toHex(der), cqmtest::toHex(bytesOf(info.encode())));
    }
}

// A content of indefinite length is exactly the element inside the wrapper,
// even when its bytes hold zero pairs and something follows the ContentInfo.
struct IndefiniteCase {
    const char* name;
    std::string der;      // the ContentInfo
    std::string content;  // its expected content
};

TEST(ContentInfoDecode, IndefiniteLengthsTakeExactlyTheInnerElement)
{
    // An OCTET STRING whose content begins with two zero bytes, which must not be read as the end
    // of the indefinite wrapper.
    const std::string zeros = octetString(std::string("\0\0A", 3));
    const std::string nested = cqmtest::fromHex("2480040200000000");  // constructed OCTET STRING holding 00 00
    const std::string type = oid(kData);
    // End-of-contents marker; the second case needs two of them, one for the wrapper and one for
    // the outer SEQUENCE.
    const std::string eoc(2, '\0');
    const IndefiniteCase cases[] = {
        {"definite outer, indefinite wrapper", sequence({type, "\xA0\x80" + zeros + eoc}), zeros},
        {"indefinite outer and wrapper", "\x30\x80" + type + "\xA0\x80" + nested + eoc + eoc, nested},
        {"indefinite outer, definite wrapper", "\x30\x80" + type + explicit0(zeros) + eoc, zeros},
    };
    // Trailing data after the ContentInfo must stay in the source untouched, which proves the
    // decoder read exactly its own bytes.
    const std::string trailer = sequence({pfxtest::integer(1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CryptoPP::ByteQueue source = queueOf(c.der + trailer);
        const ContentInfo info(source);
        EXPECT_EQ(1, info.getKind());
        EXPECT_EQ(cqmtest::toHex(c.content), cqmtest::toHex(bytesOf(info.getContent())));
        EXPECT_EQ(cqmtest::toHex(trailer), cqmtest::toHex(bytesOf(source)));
    }
}

struct MalformedCase {
    const char* name;
    std::string der;
    pfxtest::ExpectedFailure failure;
};

TEST(ContentInfoDecode, MalformedInputFailsCleanly)
{
    const std::string type = oid(kData);
    const std::string good = sequence({type, explicit0(octetString("abc"))});
    // Inside the wrapper, 100 nested indefinite SEQUENCEs follow. The 102 markers close those, the
    // wrapper and the outer SEQUENCE, so the input is well formed and only its depth can cause the
    // refusal.
    std::string deep = "\x30\x80" + type + "\xA0\x80";
    for (int i = 0; i < 100; ++i) deep += "\x30\x80";
    deep += std::string(2 * 102, '\0');

    // Structural faults at the ContentInfo level (a wrong outer tag, an unknown type, a missing or
    // wrong wrapper) give kInvalidDataFormat with their own text. Length, truncation, trailing
    // data and inner encoding errors give kBerDecode.
    const MalformedCase cases[] = {
        {"empty source", "", {Failure::kInvalidDataFormat, "Not a valid content info"}},
        {"a SET", pfxtest::set({type}), {Failure::kInvalidDataFormat, "Not a valid content info"}},
        {"type outside the table",
         sequence({oid("1.2.840.113549.1.9.16.1.4"), explicit0(octetString("x"))}),
         {Failure::kInvalidDataFormat, "Not supported content type"}},
        {"no content", sequence({type}), {Failure::kInvalidDataFormat, "Not a valid content"}},
        {"[1] instead of [0]",
         sequence({type, tlv(0xA1, octetString("x"))}),
         {Failure::kInvalidDataFormat, "Not a valid content"}},
        {"primitive [0]", sequence({type, tlv(0x80, "x")}), {Failure::kInvalidDataFormat, "Not a valid content"}},
        {"no type", sequence({}), {Failure::kBerDecode}},
        {"truncated", good.substr(0, good.size() - 1), {Failure::kBerDecode}},
        {"only the tag", "\x30", {Failure::kBerDecode}},
        {"huge outer length", "\x30\x84\x7F\xFF\xFF\xFF" + good.substr(2), {Failure::kBerDecode}},
        {"huge wrapper length",
         sequence({type, "\xA0\x84\x7F\xFF\xFF\xF0" + octetString("abc")}),
         {Failure::kBerDecode}},
        {"nine length octets", cqmtest::fromHex("3089010000000000000010") + good.substr(2), {Failure::kBerDecode}},
        {"data after the content",
         sequence({type, explicit0(octetString("abc")), octetString("d")}),
         {Failure::kBerDecode}},
        {"indefinite wrapper without its end",
         "\x30\x80" + type + "\xA0\x80" + octetString("abc"),
         {Failure::kBerDecode}},
        {"indefinite primitive inside",
         "\x30\x80" + type + cqmtest::fromHex("A080 0480 41 0000 0000 0000"),
         {Failure::kBerDecode}},
        {"inner length beyond the input",
         "\x30\x80" + type + "\xA0\x80\x04\x84\x7F\xFF\xFF\xFF\x41",
         {Failure::kBerDecode}},
        {"high tag number inside",
         "\x30\x80" + type + cqmtest::fromHex("A080 1F8100 00 0000 0000"),
         {Failure::kBerDecode}},
        {"nesting too deep", deep, {Failure::kBerDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pfxtest::expectFailure(
            [&] {
                // Building the ContentInfo inside the lambda lets expectFailure catch what the
                // constructor throws.
                CryptoPP::ByteQueue source = queueOf(c.der);
                ContentInfo info(source);
            },
            c.failure);
    }
}

// ------------------------------------------------------------------ encoding

TEST(ContentInfoEncode, EmptyContentLeavesOutTheWrapper)
{
    // With empty content, encode leaves out the [0] wrapper entirely, so an input with an empty
    // wrapper does not round-trip byte for byte.
    const ContentInfo info(1, CryptoPP::ByteQueue());
    EXPECT_EQ("300B06092A864886F70D010701", cqmtest::toHex(bytesOf(info.encode())));
}

TEST(ContentInfoEncode, SourceKeepsItsBytesAndContentIsWrapped)
{
    const CryptoPP::ByteQueue source = queueOf(octetString("A"));
    const ContentInfo info(1, source);
    // The constructor copies from the source without draining it: the three bytes of the OCTET
    // STRING remain.
    EXPECT_EQ(3u, source.MaxRetrievable());
    EXPECT_EQ("301006092A864886F70D010701A003040141", cqmtest::toHex(bytesOf(info.encode())));
}

TEST(ContentInfoEncode, OidTextTakesThePlaceOfTheKind)
{
    const std::string other = "1.2.840.113549.1.9.16.1.4";
    // A dotted OID text can take the place of the kind number, even for a type outside the kinds
    // table; it is written as given.
    const ContentInfo info(other.c_str(), queueOf(octetString("A")));
    EXPECT_EQ(cqmtest::toHex(sequence({oid(other), explicit0(octetString("A"))})), cqmtest::toHex(bytesOf(info.encode())));
}

TEST(ContentInfoEncode, OidTextThatIsNoIdentifierIsRefused)
{
    // Fewer than two arcs would have the encoder read past the arcs; 2.999
    // does not fit the first octet and would be written as another OID.
    const std::pair<const char*, const char*> cases[] = {{"", "0"}, {"7", "7"}, {"2.999", "2.999"}};
    // The error text repeats the OID text, except that an empty text is shown as 0.
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        const ContentInfo info(text, queueOf(octetString("A")));
        pfxtest::expectFailure([&] { info.encode(); },
                               {Failure::kLibrary, std::string("Invalid object identifier ") + shown + "."});
    }
}

TEST(ContentInfoEncode, InvalidKindsAreRefused)
{
    // A library failure with code -1, used for every invalid kind below.
    const pfxtest::ExpectedFailure invalid{Failure::kLibrary, "Invalid content type", -1};
    // Kind 0 is refused by the constructor and kindToOid refuses 7 and -1, yet kind 7 passes the
    // constructor and fails only when encode looks up its OID.
    pfxtest::expectFailure([] { ContentInfo info(0, CryptoPP::ByteQueue()); }, invalid);
    pfxtest::expectFailure([] { ContentInfo::kindToOid(7); }, invalid);
    pfxtest::expectFailure([] { ContentInfo::kindToOid(-1); }, invalid);
    const ContentInfo seven(7, queueOf("x"));
    pfxtest::expectFailure([&] { seven.encode(); }, invalid);
}

// ---------------------------------------------------- EncryptedContentInfo

std::string encryptedInfo(const std::string& parameters, const std::string& content,
                          const std::string& contentType = kData)
{
    // Builds SEQUENCE { content type, SEQUENCE { RC2 PBE OID, parameters }, content }, with the
    // content bytes placed as given, so cases can leave the content out or malform it.
    return sequence({oid(contentType), sequence({oid(pfxtest::kRc2PbeOid), parameters}), content});
}

EncryptedContentInfo decodeEncrypted(const std::string& der)
{
    CryptoPP::ByteQueue source = queueOf(der);
    EncryptedContentInfo info(source);
    // The whole input must be consumed, as with decodeBag in the bag tests.
    EXPECT_TRUE(source.IsEmpty());
    return info;
}

TEST(EncryptedContentInfoDecode, ParametersInEitherOrder)
{
    const std::string salt = octetString("12345678");
    const std::string count = pfxtest::integer(2048);
    const std::string content = tlv(0x80, "ciphertext");
    // The salt and the count are accepted in either order inside the parameter SEQUENCE.
    for (const auto& parameters : {sequence({salt, count}), sequence({count, salt})}) {
        const EncryptedContentInfo info = decodeEncrypted(encryptedInfo(parameters, content));
        EXPECT_EQ(1, info.getKind());
        EXPECT_EQ(pfxtest::kRc2PbeOid, info.getContentEncryptionAlgorithm());
        EXPECT_EQ("12345678", pfxtest::str(info.getSalt()));
        EXPECT_EQ(CryptoPP::Integer(2048L), info.getIterations());
        EXPECT_EQ("ciphertext", bytesOf(info.getContent()));
    }
}

TEST(EncryptedContentInfoDecode, ContentForms)
{
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    // A primitive [0] is taken as is, the OCTET STRINGs of a constructed [0] are joined, an
    // indefinite [0] ends at its marker, and a missing content gives empty bytes.
    const Case cases[] = {
        {"primitive [0]", tlv(0x80, "abcdefgh"), "abcdefgh"},
        {"constructed [0] of two OCTET STRINGs", tlv(0xA0, octetString("abcdefgh") + octetString("ijklmnop")),
         "abcdefghijklmnop"},
        {"indefinite constructed [0]", "\xA0\x80" + octetString("abcdefgh") + std::string(2, '\0'), "abcdefgh"},
        {"no content", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The parameters here are a bare OCTET STRING, not a SEQUENCE: it is taken as the salt and
        // the count reads as zero.
        const EncryptedContentInfo info = decodeEncrypted(encryptedInfo(octetString("salt"), c.content));
        EXPECT_EQ(c.expected, bytesOf(info.getContent()));
        EXPECT_EQ("salt", pfxtest::str(info.getSalt()));
        EXPECT_EQ(CryptoPP::Integer::Zero(), info.getIterations());
    }
}

TEST(EncryptedContentInfoDecode, UnknownContentTypeIsAccepted)
{
    // An unknown content type is not an error; its kind is 0.
    const EncryptedContentInfo info = decodeEncrypted(encryptedInfo(octetString("salt"), tlv(0x80, "x"), "1.2.3.4"));
    EXPECT_EQ(0, info.getKind());
}

TEST(EncryptedContentInfoDecode, MalformedInputFailsCleanly)
{
    const std::string content = tlv(0x80, "abcdefgh");
    const std::string good = encryptedInfo(sequence({octetString("salt"), pfxtest::integer(1)}), content);
    // NULL parameters give a library error with its own text and code -1; every other malformed
    // form fails with kBerDecode.
    const MalformedCase cases[] = {
        {"NULL parameters",
         encryptedInfo(tlv(0x05, ""), content),
         {Failure::kLibrary, "Unsupported content - an unknownn tag.", -1}},
        {"no parameters", sequence({oid(kData), sequence({oid(pfxtest::kRc2PbeOid)}), content}), {Failure::kBerDecode}},
        {"a BOOLEAN among the parameters",
         encryptedInfo(sequence({octetString("salt"), tlv(0x01, "\xFF")}), content),
         {Failure::kBerDecode}},
        {"a SET as parameters", encryptedInfo(pfxtest::set({octetString("salt")}), content), {Failure::kBerDecode}},
        {"something else after the content",
         encryptedInfo(octetString("salt"), content + octetString("x")),
         {Failure::kBerDecode}},
        {"an unexpected element as content",
         encryptedInfo(octetString("salt"), octetString("x")),
         {Failure::kBerDecode}},
        {"truncated", good.substr(0, good.size() - 3), {Failure::kBerDecode}},
        {"huge content length", encryptedInfo(octetString("salt"), "\x80\x84\x7F\xFF\xFF\xFF"), {Failure::kBerDecode}},
        {"empty source", "", {Failure::kBerDecode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pfxtest::expectFailure(
            [&] {
                CryptoPP::ByteQueue source = queueOf(c.der);
                EncryptedContentInfo info(source);
            },
            c.failure);
    }
}

TEST(EncryptedContentInfoEncode, RoundTripDropsTheIterationCount)
{
    const std::string der = encryptedInfo(sequence({octetString("saltsalt"), pfxtest::integer(2048)}),
                                          tlv(0xA0, octetString("abcd") + octetString("efgh")));
    const EncryptedContentInfo info = decodeEncrypted(der);
    const std::string encoded = bytesOf(info.encode());
    // Re-encoding writes only the salt as parameters, dropping the count, and joins the
    // constructed segments into one primitive [0].
    EXPECT_EQ(cqmtest::toHex(encryptedInfo(octetString("saltsalt"), tlv(0x80, "abcdefgh"))), cqmtest::toHex(encoded));

    const EncryptedContentInfo again = decodeEncrypted(encoded);
    EXPECT_EQ(info.getKind(), again.getKind());
    EXPECT_EQ(info.getContentEncryptionAlgorithm(), again.getContentEncryptionAlgorithm());
    EXPECT_EQ("saltsalt", pfxtest::str(again.getSalt()));
    EXPECT_EQ("abcdefgh", bytesOf(again.getContent()));
    // The dropped count reads back as zero after a second decode.
    EXPECT_EQ(CryptoPP::Integer::Zero(), again.getIterations());
}

TEST(EncryptedContentInfoEncode, EmptyContentIsStillWritten)
{
    const EncryptedContentInfo info = decodeEncrypted(encryptedInfo(octetString("s"), ""));
    // Missing content is still written, as an empty primitive [0].
    EXPECT_EQ(cqmtest::toHex(encryptedInfo(octetString("s"), tlv(0x80, ""))), cqmtest::toHex(bytesOf(info.encode())));
}

}  // namespace
