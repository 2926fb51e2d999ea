// Names and ASN.1 strings to UTF-8 text, UTF-8 to BMPString, Base64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cryptopp/asn.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/textcoding.h"
#include "core_testing.h"
#include "support/fixtures.h"

using namespace CryptoQM;
using coretest::contentOf;
using coretest::queueOf;
using cqmtest::fromHex;
using cqmtest::toHex;

namespace {

// One AttributeTypeAndValue: type as dotted text, value tag and content.
struct Attribute {
    // Dotted OID text, converted with textToOid when the Name is built.
    const char* type;
    // ASN.1 universal tag written for the value; the value bytes go out as given under it, so
    // tests can supply raw BMPString units or zero bytes.
    CryptoPP::byte tag;
    std::string value;
};
using Rdn = std::vector<Attribute>;

// Universal tag numbers of PrintableString, UTF8String, BMPString, T61String and IA5String.
constexpr CryptoPP::byte kPrintable = 0x13, kUtf8 = 0x0C, kBmp = 0x1E, kT61 = 0x14, kIa5 = 0x16;

// The DER of a Name built from RDNs (each a SET of its attributes, in the
// order given).
std::string nameDer(const std::vector<Rdn>& rdns)
{
    CryptoPP::ByteQueue out;
    // Each nested encoder writes its length only at MessageEnd, so every inner MessageEnd must run
    // before the enclosing one.
    CryptoPP::DERSequenceEncoder name(out);
    for (const Rdn& rdn : rdns) {
        CryptoPP::DERSetEncoder set(name);
        for (const Attribute& attribute : rdn) {
            CryptoPP::DERSequenceEncoder atv(set);
            derEncodeOid(textToOid(attribute.type), atv);
            CryptoPP::DEREncodeTextString(atv, attribute.value, attribute.tag);
            atv.MessageEnd();
        }
        set.MessageEnd();
    }
    name.MessageEnd();
    return contentOf(out);
}

std::string textOf(const std::string& der)
{
    CryptoPP::ByteQueue in = queueOf(der);
    // Preset so every result, empty ones included, shows nameToText replaced the text rather than
    // appending to it.
    std::string text = "previous";
    nameToText(in, text);
    return text;
}

}  // namespace

TEST(AttributeTypeName, KnownTypesAndTheRest)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2.5.4.6", "C"},       {"2.5.4.7", "L"},   {"2.5.4.11", "OU"},    {"2.5.4.10", "O"},
        {"2.5.4.8", "ST"},      {"2.5.4.9", "STREET"}, {"2.5.4.3", "CN"}, {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.5", "SERIALNUMBER"}, {"2.5.4.42", ""}, {"2.5.4.3.0", ""},  {"", ""},
    };
    // Unknown types, an OID that only starts with a known one, and empty text all give an empty
    // name, replacing "stale".
    for (const auto& [oid, expected] : cases) {
        std::string name = "stale";
        attributeTypeName(oid, name);
        EXPECT_EQ(name, expected) << oid;
    }
}

TEST(CodeUnitToUtf8, EncodesTheBasicPlaneAndRefusesTheRest)
{
    // Cases sit on the one-, two- and three-byte boundaries; the surrogate range D800 to DFFF, the
    // noncharacters FFFE and FFFF, and anything above FFFF are refused.
    const struct {
        unsigned unit;
        const char* utf8;  // hexadecimal; nullptr: refused
    } cases[] = {
        {0x0000, "00"},     {0x0041, "41"},     {0x007F, "7F"},      {0x0080, "C280"},   {0x0161, "C5A1"},
        {0x07FF, "DFBF"},   {0x0800, "E0A080"}, {0xD7FF, "ED9FBF"},  {0xD800, nullptr},  {0xDBFF, nullptr},
        {0xDC00, nullptr},  {0xDFFF, nullptr},  {0xE000, "EE8080"},  {0xFFFD, "EFBFBD"}, {0xFFFE, nullptr},
        {0xFFFF, nullptr},  {0x10000, nullptr},
    };
    for (const auto& c : cases) {
        // Four bytes hold the longest accepted form, three bytes; length starts at 99 so a success
        // must set it.
        char out[4] = {};
        unsigned length = 99;
        const bool ok = codeUnitToUtf8(c.unit, out, length);
        EXPECT_EQ(ok, c.utf8 != nullptr) << std::hex << c.unit;
        if (ok) {
            EXPECT_EQ(toHex(std::string(out, length)), c.utf8) << std::hex << c.unit;
        }
    }
}

TEST(UnicodeStrToUtf8, ConvertsBigEndianUnits)
{
    // Units are read as big-endian byte pairs, and the whole queue is consumed.
    CryptoPP::ByteQueue in = queueOf(fromHex("0041 0161 20AC FFFD"));
    EXPECT_EQ(toHex(unicodeStrToUTF8(in)), "41C5A1E282ACEFBFBD");
    EXPECT_EQ(in.MaxRetrievable(), 0u);

    CryptoPP::ByteQueue surrogate = queueOf(fromHex("0041 D83D DE00"));
    // Surrogates are refused even as a complete pair, so text outside the basic plane cannot be
    // read back from a BMPString by this function.
    EXPECT_THROW(unicodeStrToUTF8(surrogate), CryptoPP::InvalidDataFormat);
}

TEST(UnicodeStrToUtf8, OddByteCountWarnsAndGoesOn)
{
    CryptoPP::ByteQueue in = queueOf(fromHex("0041 41"));
    // The warning ends in a line feed, and conversion still returns the padded last unit.
    testing::internal::CaptureStdout();
    const std::string text = unicodeStrToUTF8(in);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unicodeStrToUTF8 -> Warning: Illegal number of bytes in the input Unicode buffer.\n");
    EXPECT_EQ(toHex(text), "41E48480");  // the last unit is 0x4100
}

TEST(Latin1ToUtf8, EachByteIsItsOwnCharacter)
{
    // Every byte maps to the code point of the same value: 0xE9 becomes C3 A9, 0xFF becomes C3 BF,
    // and zero stays one zero byte.
    EXPECT_EQ(toHex(latin1ToUTF8(std::string("A\xE9\xFF\0", 4))), "41C3A9C3BF00");
    EXPECT_EQ(latin1ToUTF8(""), "");
}

struct NameCase {
    const char* name;
    std::vector<Rdn> rdns;
    std::string text;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameToText : public testing::TestWithParam<NameCase> {};

TEST_P(NameToText, GivesThePairsItCanRead)
{
    // Builds the Name with nameDer and reads it back through nameToText.
    EXPECT_EQ(textOf(nameDer(GetParam().rdns)), GetParam().text);
}

// A Name whose first RDN is C comes out reversed, while those here starting with CN or OU keep
// their order; types without a short name print as "=value"; BMPString becomes UTF-8, T61String is
// read as Latin-1, UTF8String and other tags are copied byte for byte; from a multi-valued RDN
// only its first pair is written and reading stops; a value that fails to convert ends the text
// before its pair, giving "" when that is the first RDN.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameToText,
    testing::Values(
        NameCase{"CountryFirstIsReversed",
                 {{{"2.5.4.6", kPrintable, "CZ"}},
                  {{"2.5.4.7", kUtf8, "Praha"}},
                  {{"2.5.4.10", kPrintable, "Banka"}},
                  {{"2.5.4.3", kUtf8, "Jan Novak"}}},
                 "CN=Jan Novak,O=Banka,L=Praha,C=CZ"},
        NameCase{"CommonNameFirstKeepsOrder",
                 {{{"2.5.4.3", kUtf8, "Jan"}}, {{"2.5.4.10", kUtf8, "Banka"}}, {{"2.5.4.6", kPrintable, "CZ"}}},
                 "CN=Jan,O=Banka,C=CZ"},
        NameCase{"OnlyCountry", {{{"2.5.4.6", kPrintable, "CZ"}}}, "C=CZ"},
        NameCase{"AllNamedTypes",
                 {{{"2.5.4.11", kUtf8, "a"}},
                  {{"2.5.4.8", kUtf8, "b"}},
                  {{"2.5.4.9", kUtf8, "c"}},
                  {{"1.2.840.113549.1.9.1", kIa5, "d@e"}},
                  {{"2.5.4.5", kPrintable, "123"}}},
                 "OU=a,ST=b,STREET=c,E=d@e,SERIALNUMBER=123"},
        NameCase{"BmpStringToUtf8", {{{"2.5.4.3", kBmp, std::string("\x01\x61\x00\x41", 4)}}}, "CN=\xC5\xA1" "A"},
        NameCase{"T61StringAsLatin1", {{{"2.5.4.3", kT61, "Ren\xE9"}}}, "CN=Ren\xC3\xA9"},
        NameCase{"Utf8StringKeptAsIs", {{{"2.5.4.3", kUtf8, "\xC5\xA1"}}}, "CN=\xC5\xA1"},
        NameCase{"UnnamedType", {{{"2.5.4.42", kUtf8, "Jan"}}, {{"2.5.4.4", kUtf8, "Novak"}}}, "=Jan,=Novak"},
        NameCase{"UnusualTagKeepsBytes", {{{"2.5.4.3", 0x04, std::string("a\0b", 3)}}}, std::string("CN=a\0b", 6)},
        NameCase{"MultiValuedRdnKeepsItsFirstPairAndEnds",
                 {{{"2.5.4.3", kUtf8, "a"}},
                  {{"2.5.4.10", kUtf8, "b"}, {"2.5.4.11", kUtf8, "c"}},
                  {{"2.5.4.6", kPrintable, "d"}}},
                 "CN=a,O=b"},
        NameCase{"SurrogateEndsBeforeThatPair",
                 {{{"2.5.4.3", kUtf8, "a"}},
                  {{"2.5.4.10", kBmp, std::string("\xD8\x3D\xDE\x00", 4)}},
                  {{"2.5.4.6", kPrintable, "d"}}},
                 "CN=a"},
        NameCase{"FaultInFirstRdn", {{{"2.5.4.6", kBmp, std::string("\xFF\xFF", 2)}}}, ""},
        NameCase{"Empty", {}, ""}));

TEST(NameToText, MalformedRdnsEndTheText)
{
    const struct {
        const char* name;
        const char* der;
        std::string text;
    } cases[] = {
        {"RdnNotASet", "3009 3007 0603550403 0C00", ""},
        {"SetWithoutSequence", "3009 3107 0603550403 0C00", ""},
        {"TruncatedValue", "300D 310B 3009 0603550403 0C05 4142", ""},
        {"GarbageAfterFirstRdn", "300F 310B 3009 0603550403 0C02 4142 FF01", "CN=AB"},
        {"EmptyAttribute", "3004 3102 3000", ""},
        {"HugeValueLength", "3011 310F 300D 0603550403 0C847FFFFFFF 4142", ""},
    };
    // A malformed RDN ends the text without an exception and keeps the pairs read before it, as
    // "CN=AB" shows.
    for (const auto& c : cases)
        EXPECT_EQ(textOf(fromHex(c.der)), c.text) << c.name;
}

TEST(NameToText, OnlyANameSequenceIsRead)
{
    // Faults in the outer Name sequence itself throw BERDecodeErr, unlike faults inside its RDNs.
    for (const char* der : {"", "3103 020100", "3005 3103", "3080 0000"}) {
        CryptoPP::ByteQueue in = queueOf(fromHex(der));
        std::string text;
        EXPECT_THROW(nameToText(in, text), CryptoPP::BERDecodeErr) << der;
    }

    // The Name is consumed; what follows stays in the source.
    CryptoPP::ByteQueue in = queueOf(nameDer({{{"2.5.4.3", kUtf8, "x"}}}) + std::string("\x05\x00", 2));
    std::string text;
    nameToText(in, text);
    EXPECT_EQ(text, "CN=x");
    EXPECT_EQ(toHex(contentOf(in)), "0500");
}

TEST(EncodeBmpString, WritesDerAndCountsEveryByte)
{
    const struct {
        std::string utf8;
        const char* der;
    } cases[] = {
        {"", "1E00"},
        {"A\xC5\xA1", "1E0400410161"},
        {"\xF0\x9F\x98\x80", "1E04D83DDE00"},  // outside the basic plane: a surrogate pair
    };
    for (const auto& c : cases) {
        CryptoPP::ByteQueue out;
        // The return value counts every byte written, tag and length octets included.
        const unsigned written = encodeBmpString(out, c.utf8);
        const std::string der = contentOf(out);
        EXPECT_EQ(toHex(der), c.der) << c.utf8;
        EXPECT_EQ(written, der.size()) << c.utf8;
    }

    // A long text needs long-form length octets.
    const std::string longText(200, 'x');
    CryptoPP::ByteQueue out;
    // 200 characters give 400 content bytes; 400 needs the long length form, 0x82 plus two octets,
    // so tag and length take 4 bytes and the total is 404.
    EXPECT_EQ(encodeBmpString(out, longText), 4u + 400u);
    const std::string der = contentOf(out);
    EXPECT_EQ(toHex(der.substr(0, 6)), "1E8201900078");
    std::string decoded;
    CryptoPP::ByteQueue again = queueOf(der);
    // Round trip: the content decoded under tag 0x1E goes back through unicodeStrToUTF8 to the
    // original text.
    CryptoPP::BERDecodeTextString(again, decoded, 0x1E);
    CryptoPP::StringSource units(decoded, true);
    EXPECT_EQ(unicodeStrToUTF8(units), longText);
}

TEST(EncodeBmpString, InvalidUtf8IsRefused)
{
    CryptoPP::ByteQueue out;
    try {
        // Invalid UTF-8 throws with code -1, and out stays empty, so nothing is written before the
        // conversion fails.
        encodeBmpString(out, "a\xFF");
        FAIL() << "no exception";
    } catch (const CryptoQMException& e) {
        EXPECT_EQ(e.code(), -1);
        EXPECT_STREQ(e.what(), "Error converting native str -> wchar_t");
    }
    EXPECT_EQ(out.MaxRetrievable(), 0u);
}

TEST(Base64Text, LinesOf72OrOneLine)
{
    const struct {
        size_t size;
        bool singleLine;
        std::vector<size_t> lineLengths;  // lengths of the lines ended by a line feed
        size_t tail;                      // characters after the last line feed
    } cases[] = {
        {0, false, {0}, 0},     {0, true, {}, 0},      {3, false, {4}, 0},     {3, true, {}, 4},
        {54, false, {72}, 0},   {55, false, {72, 4}, 0}, {55, true, {}, 76},  {108, false, {72, 72}, 0},
    };
    // Lines hold 72 characters, which is 54 input bytes, and every line, the last included, ends
    // in a line feed; single-line mode writes none. 55 bytes give one full line plus the last byte
    // padded to 4 characters, and empty input in line mode is a lone line feed.
    for (const auto& c : cases) {
        CryptoPP::SecByteBlock data(c.size);
        for (size_t i = 0; i < c.size; ++i)
            data[i] = static_cast<CryptoPP::byte>(i * 31 + 5);
        // Preset so the checks show base64Text replaces the text.
        std::string text = "stale";
        base64Text(data, text, c.singleLine);

        std::vector<size_t> lines;
        size_t start = 0;
        // Splits on line feeds; afterwards start lies just past the last one, so the remainder is
        // the tail.
        for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            lines.push_back(lf - start);
        EXPECT_EQ(lines, c.lineLengths) << c.size << (c.singleLine ? " single" : " lines");
        EXPECT_EQ(text.size() - start, c.tail) << c.size;

        std::string decoded;
        // Decoding the text back must give the input, whatever the line breaks.
        CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
        EXPECT_EQ(decoded, blockToString(data)) << c.size;
    }
    std::string text;
    // These bytes map to the characters + and /, showing the standard alphabet with = padding.
    base64Text(CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>("\xFB\xFF"), 2), text, true);
    EXPECT_EQ(text, "+/8=");
}
