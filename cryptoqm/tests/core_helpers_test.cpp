// Byte-container, object identifier, number, hexadecimal, end-of-contents
// and UTCTime helpers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <cryptopp/asn.h>
#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "core_testing.h"
#include "support/fixtures.h"

using namespace CryptoQM;
using coretest::contentOf;
using coretest::queueOf;
using cqmtest::fromHex;
using cqmtest::toHex;

namespace {

// Builds the block from data() and size(), so zero bytes inside the string are kept.
CryptoPP::SecByteBlock blockOf(const std::string& bytes)
{
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(ByteContainers, CopiesKeepTheSourceAndEmbeddedZeros)
{
    // The explicit length 4 keeps the zero byte inside the string instead of ending the literal
    // after "a".
    const std::string bytes("a\0b\xff", 4);
    CryptoPP::ByteQueue queue = queueOf(bytes);

    EXPECT_EQ(blockToString(toSecByteBlock(queue)), bytes);
    // toSecByteBlock copies without draining: all 4 bytes remain in the queue.
    EXPECT_EQ(queue.MaxRetrievable(), 4u);

    // The 100-byte target ends up holding exactly the 4 copied bytes, with no leftover space.
    CryptoPP::SecByteBlock target(100);
    toSecByteBlock(queue, target);
    EXPECT_EQ(blockToString(target), bytes);

    CryptoPP::ByteQueue copy = toByteQueue(target);
    EXPECT_EQ(contentOf(copy), bytes);
}

struct OidCase {
    const char* text;
    std::vector<CryptoPP::word32> arcs;
    const char* printed;  // oidToText of the parsed identifier
};

// gtest calls this overload to name each parameter in test output; it prints the input text in
// quotes.
void PrintTo(const OidCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OidText : public testing::TestWithParam<OidCase> {};

TEST_P(OidText, ParsesPieceByPieceAndPrintsUnsigned)
{
    const OidCase& c = GetParam();
    // The std::string and const char* overloads must give the same arcs.
    const CryptoPP::OID fromString = textToOid(std::string(c.text));
    const CryptoPP::OID fromChars = textToOid(c.text);
    EXPECT_EQ(fromString.GetValues(), c.arcs);
    EXPECT_EQ(fromChars.GetValues(), c.arcs);
    EXPECT_EQ(oidToText(fromString), c.printed);
}

// Each dot-separated piece is read as a number: an empty text or empty piece gives arc 0, a
// trailing dot adds a 0 arc, leading space and a sign are allowed, reading stops at the first
// non-digit ("12abc" gives 12), and "-1" wraps to 4294967295 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OidText,
    testing::Values(OidCase{"1.2.840.113549.1.1.1", {1, 2, 840, 113549, 1, 1, 1}, "1.2.840.113549.1.1.1"},
                    OidCase{"", {0}, "0"},
                    OidCase{"1..2", {1, 0, 2}, "1.0.2"},
                    OidCase{"2.5.4.", {2, 5, 4, 0}, "2.5.4.0"},
                    OidCase{" 2.+5.12abc", {2, 5, 12}, "2.5.12"},
                    OidCase{"1.2147483648.4294967295", {1, 2147483648u, 4294967295u}, "1.2147483648.4294967295"},
                    OidCase{"1.-1", {1, 4294967295u}, "1.4294967295"}));

TEST(OidText, NoArcsPrintEmpty)
{
    // An OID with no arcs prints as empty text, while textToOid("") gives one arc 0 that prints as
    // "0".
    EXPECT_EQ(oidToText(CryptoPP::OID()), "");
}

// The first two arcs share one leading octet as 40 * first + second; each bad text has fewer than
// two arcs, a first arc above 2, or a sum too large: "2.48" gives 80 + 48 = 128, one more than a
// single base-128 octet holds.
TEST(OidText, DerEncodingRefusesWhatTheLeadingOctetCannotHold)
{
    CryptoPP::ByteQueue out;
    derEncodeOid(textToOid("1.2.840.113549.1.1.1"), out);
    EXPECT_EQ(toHex(contentOf(out)), "06092A864886F70D010101");

    for (const char* bad : {"", "7", "3.1", "2.48", "1.2147483648"}) {
        CryptoPP::ByteQueue sink;
        EXPECT_THROW(derEncodeOid(textToOid(bad), sink), CryptoQMException) << bad;
    }
}

TEST(IntegerText, DecimalDigitsWithoutSuffix)
{
    // Decimal digits with a leading minus for negatives and no trailing suffix character.
    EXPECT_EQ(integerToDecimal(CryptoPP::Integer::Zero()), "0");
    EXPECT_EQ(integerToDecimal(CryptoPP::Integer(-2048L)), "-2048");
    EXPECT_EQ(integerToDecimal(CryptoPP::Integer("1267650600228229401496703205376")),
              "1267650600228229401496703205376");

    EXPECT_EQ(integerToInt(CryptoPP::Integer(2048L)), 2048);
    EXPECT_EQ(integerToInt(CryptoPP::Integer(-7L)), -7);
    // Values outside int range clamp: 2^100 gives INT_MAX and its negation INT_MIN.
    EXPECT_EQ(integerToInt(CryptoPP::Integer("1267650600228229401496703205376")), INT_MAX);
    EXPECT_EQ(integerToInt(CryptoPP::Integer("-1267650600228229401496703205376")), INT_MIN);
}

TEST(HexText, AppendHexAddsToWhatIsThere)
{
    std::string out = "id:";
    // Bytes are appended in uppercase after the existing text; with the separator flag a colon
    // goes between bytes but not after the last one.
    appendHex(blockOf("\x0A\xFF"), out, true);
    EXPECT_EQ(out, "id:0A:FF");
    out.clear();
    appendHex(blockOf("\x0A\xFF"), out, false);
    EXPECT_EQ(out, "0AFF");
    // An empty block appends nothing, not even a separator.
    appendHex(CryptoPP::SecByteBlock(), out, true);
    EXPECT_EQ(out, "0AFF");
}

TEST(HexText, HexToBlockReadsPairsAndDropsColons)
{
    const struct {
        const char* hex;
        const char* bytes;  // as hexadecimal
    } cases[] = {
        {"0A:FF", "0AFF"}, {"0aff10", "0AFF10"}, {"abc", "AB0C"}, {"", ""}, {":::", ""}, {"zz41", "0041"},
    };
    // Colons are skipped, lowercase digits accepted, an odd last digit becomes a byte of its own
    // ("abc" gives AB 0C), and a pair of non-hexadecimal characters gives 0; the 3-byte starting
    // block is replaced every time.
    for (const auto& c : cases) {
        CryptoPP::SecByteBlock out(3);
        hexToBlock(c.hex, out);
        EXPECT_EQ(toHex(blockToString(out)), c.bytes) << c.hex;
    }
}

// Searching resumes after each inserted text, so replacing a with aa in "aaa" gives six letters
// instead of looping; an empty search text leaves the string unchanged.
TEST(HexText, ReplaceAllNeverSearchesInsertedText)
{
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"0A:FF:10", ":", "", "0AFF10"},
        {"abab", "ab", "b", "bb"},
        {"xyz", "q", "r", "xyz"},
        {"abc", "", "-", "abc"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        replaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
    }
}

struct EocCase {
    const char* name;
    const char* input;   // hexadecimal
    const char* copied;  // hexadecimal
    const char* left;    // hexadecimal
};

void PrintTo(const EocCase& c, std::ostream* os) { *os << c.name; }

class EndOfContents : public testing::TestWithParam<EocCase> {};

// Bytes move from in to out up to the first 00 00 pair in the raw stream, and that pair stays in
// in; tags and lengths are not read, so a zero pair inside content also stops the copy, and with
// no pair everything moves, a lone trailing zero included.
TEST_P(EndOfContents, StopsAtTheFirstTwoZeroBytes)
{
    const EocCase& c = GetParam();
    CryptoPP::ByteQueue in = queueOf(fromHex(c.input));
    CryptoPP::ByteQueue out;
    copyUntilEndOfContents(in, out);
    EXPECT_EQ(toHex(contentOf(out)), c.copied);
    EXPECT_EQ(toHex(contentOf(in)), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfContents,
    testing::Values(EocCase{"Definite", "040241000000", "040241", "000000"},
                    EocCase{"NoZeroPair", "0402410030", "0402410030", ""},
                    EocCase{"Indefinite", "0480040141040142 0000 3000", "0480040141040142", "00003000"},
                    // The first zero pair ends the copy even inside a nested element.
                    EocCase{"NestedIndefinite", "3080 3080 020101 0000 0000", "30803080020101", "00000000"},
                    EocCase{"ZeroPairInsideContent", "0403410000 0000", "040341", "00000000"},
                    EocCase{"TruncatedLoneZero", "308004014100", "308004014100", ""},
                    EocCase{"StartsWithZeroPair", "0000", "", "0000"},
                    EocCase{"Empty", "", "", ""}));

struct UtcCase {
    const char* name;
    const char* der;   // hexadecimal
    const char* text;  // kept text, or the exception message
    // ok: decode returns and getText equals text; qmError: a CryptoQMException with code -1 and
    // text as its message; berError: a Crypto++ BERDecodeErr, with text unused.
    enum { ok, qmError, berError } outcome;
};

void PrintTo(const UtcCase& c, std::ostream* os) { *os << c.name; }

class UtcTimeDecode : public testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimeDecode, KeepsTextOrRefuses)
{
    const UtcCase& c = GetParam();
    CryptoPP::ByteQueue in = queueOf(fromHex(c.der));
    UTCTime time;
    // Within the content, '+' and a high byte are refused wherever they stand, Z is accepted
    // inside, and the last character must be Z, with indexes counted from the first content byte;
    // a wrong tag, truncation, a huge or indefinite length and empty input fail in BER decoding
    // instead.
    switch (c.outcome) {
    case UtcCase::ok:
        time.decode(in);
        EXPECT_EQ(time.getText(), c.text);
        break;
    case UtcCase::qmError:
        try {
            time.decode(in);
            FAIL() << "no exception";
        } catch (const CryptoQMException& e) {
            EXPECT_EQ(e.code(), -1);
            EXPECT_STREQ(e.what(), c.text);
        }
        // A refused value leaves no partial text behind.
        EXPECT_EQ(time.getText(), "");
        break;
    case UtcCase::berError:
        EXPECT_THROW(time.decode(in), CryptoPP::BERDecodeErr);
        break;
    }
}

// "160106111204Z" is 31 36 30 31 30 36 31 31 31 32 30 34 5A.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcTimeDecode,
    testing::Values(
        UtcCase{"Valid", "170D3136303130363131313230345A", "160106111204Z", UtcCase::ok},
        UtcCase{"Empty", "1700", "", UtcCase::ok},
        UtcCase{"ZBeforeTheEnd", "17035A315A", "Z1Z", UtcCase::ok},
        UtcCase{"EndsInDigit", "170A31363031303631313132", "UTCTime - invalid string ending 32 at index 9 - expected Z.",
                UtcCase::qmError},
        UtcCase{"TimeZoneOffset", "17113136303130363131313230342B30313030",
                "UTCTime - invalid character 2B at index 12.", UtcCase::qmError},
        UtcCase{"HighByte", "1702E95A", "UTCTime - invalid character E9 at index 0.", UtcCase::qmError},
        UtcCase{"GeneralizedTime", "180F32303136303130363131313230345A", "", UtcCase::berError},
        UtcCase{"Truncated", "170D313630", "", UtcCase::berError},
        UtcCase{"HugeLength", "17847FFFFFFF3136", "", UtcCase::berError},
        UtcCase{"Indefinite", "17803136", "", UtcCase::berError},
        UtcCase{"NoInput", "", "", UtcCase::berError}));
