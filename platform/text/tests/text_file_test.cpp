// How a text of unknown encoding is read (byte-order mark, valid UTF-8, else
// the ANSI code page) and written back in the encoding of its file.
#include <gtest/gtest.h>

#include <string>

#include "testsupport/environment.h"
#include "winplat/regkey.h"
#include "winplat/text.h"
#include "winplat/text_file.h"

namespace {

using winplat::TextEncoding;

const std::string kCzechText = "Příliš žluťoučký kůň";
const std::string kCzechAnsi = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";

std::string utf16(const std::u16string& text, bool bigEndian)
{
    std::string out;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

// Every test reads the ANSI code page from a registry of its own.
class TextFile : public ::testing::Test {
protected:
    void SetUp() override { winplat::textResetForTests(); }
    void TearDown() override { winplat::textResetForTests(); }
    void setAcp(const std::string& number)
    {
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                          KEY_ALL_ACCESS, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setString("ACP", number), ERROR_SUCCESS);
        winplat::textResetForTests();
    }
    testsupport::WinplatRootScope root_;
};

struct DecodeTextCase {
    const char* label;
    std::string bytes;
    TextEncoding encoding;
    std::string utf8;
};

void PrintTo(const DecodeTextCase& c, std::ostream* os) { *os << c.label; }

class DecodeText : public TextFile, public ::testing::WithParamInterface<DecodeTextCase> {};

TEST_P(DecodeText, GivesTheTextAsWritten)
{
    const auto& c = GetParam();
    const winplat::DecodedText decoded = winplat::decodeText(c.bytes);
    EXPECT_EQ(decoded.encoding, c.encoding);
    EXPECT_EQ(decoded.utf8, c.utf8);
    // Written back in its own encoding, the text gives the bytes after the mark.
    const std::size_t mark = c.encoding == TextEncoding::utf8Bom                                     ? 3
                             : c.encoding == TextEncoding::utf16le || c.encoding == TextEncoding::utf16be ? 2
                                                                                                        : 0;
    EXPECT_EQ(winplat::encodeText(decoded.utf8, decoded.encoding), c.bytes.substr(mark));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeText,
    ::testing::Values(
        DecodeTextCase{"ansi_1250_unmarked", "select '" + kCzechAnsi + "'\r\n", TextEncoding::ansi,
                       "select '" + kCzechText + "'\r\n"},
        DecodeTextCase{"utf8_unmarked", "select '" + kCzechText + "'", TextEncoding::utf8, "select '" + kCzechText + "'"},
        DecodeTextCase{"ascii_unmarked", "select 1\r\ngo\r\n", TextEncoding::utf8, "select 1\r\ngo\r\n"},
        DecodeTextCase{"empty", "", TextEncoding::utf8, ""},
        DecodeTextCase{"utf8_marked", "\xEF\xBB\xBF" + kCzechText, TextEncoding::utf8Bom, kCzechText},
        DecodeTextCase{"utf16le_marked", "\xFF\xFE" + utf16(u"Příliš žluťoučký kůň 𝄞", false), TextEncoding::utf16le,
                       kCzechText + " 𝄞"},
        DecodeTextCase{"utf16be_marked", "\xFE\xFF" + utf16(u"Příliš žluťoučký kůň", true), TextEncoding::utf16be,
                       kCzechText},
        // Mostly valid UTF-8 with one stray byte: the whole text is ANSI.
        DecodeTextCase{"utf8_with_one_1250_byte", "čaj\x9A", TextEncoding::ansi, "ÄŤajš"}),
    [](const auto& info) { return std::string(info.param.label); });

struct UnreadableCase {
    const char* label;
    const char* acp;
    std::string bytes;
    const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.label; }

class UnreadableText : public TextFile, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableText, IsAnErrorNeverReplacedCharacters)
{
    const auto& c = GetParam();
    setAcp(c.acp);
    try {
        winplat::decodeText(c.bytes);
        ADD_FAILURE() << "decoded";
    } catch (const winplat::TextDecodeError& error) {
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableText,
    ::testing::Values(
        UnreadableCase{"utf8_mark_over_1250_text", "1250", "\xEF\xBB\xBF" + kCzechAnsi, "not valid UTF-8 at byte 5"},
        UnreadableCase{"utf16_odd_length", "1250", std::string("\xFF\xFE\x41\x00\x42", 5), "odd number of bytes"},
        UnreadableCase{"utf16_lone_surrogate", "1250", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "lone surrogate"},
        // A lead byte of code page 932 at the end, cut off.
        UnreadableCase{"cut_off_in_932", "932", "select '\x82", "ANSI code page 932"},
        UnreadableCase{"utf8_acp_invalid", "65001", "select '\xC3'", "ANSI code page 65001"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextFile, UnmarkedNonUtf8TextFollowsTheAnsiCodePage)
{
    setAcp("1252");
    EXPECT_EQ(winplat::decodeText("\x80\xE8\x9A").utf8, "€èš");
    EXPECT_EQ(winplat::encodeText("€èš ř", TextEncoding::ansi), "\x80\xE8\x9A ?");
}

TEST(FirstInvalidUtf8, PointsAtTheFirstBadByte)
{
    EXPECT_EQ(winplat::firstInvalidUtf8(kCzechText), std::string_view::npos);
    EXPECT_EQ(winplat::firstInvalidUtf8(kCzechAnsi), 1u);
    EXPECT_EQ(winplat::firstInvalidUtf8("ab\xC0\x80"), 2u);          // overlong
    EXPECT_EQ(winplat::firstInvalidUtf8("a\xED\xA0\x80"), 1u);       // a surrogate
    EXPECT_EQ(winplat::firstInvalidUtf8("abc\xE2\x82"), 3u);         // cut off
    EXPECT_EQ(winplat::firstInvalidUtf8("\xF4\x90\x80\x80"), 0u);    // past U+10FFFF
}

}  // namespace
