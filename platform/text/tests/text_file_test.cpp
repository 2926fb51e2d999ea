// How a text of unknown encoding is read (byte-order mark, valid UTF-8, else
// the ANSI code page) and written back in the encoding of its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <locale>
#include <string>
#include <unordered_map>
#include <vector>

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
        // windows-1250 whose only Czech words happen to be valid UTF-8: N
        // U+034E E, and pl U+169D.
        DecodeTextCase{"ansi_1250_upper_case_word_valid_as_utf8", "select 'N\xCD\x8E" "E'\r\n", TextEncoding::ansi,
                       "select 'NÍŽE'\r\n"},
        DecodeTextCase{"ansi_1250_word_valid_as_utf8", "-- pl\xE1\x9A\x9D\r\nselect 1", TextEncoding::ansi,
                       "-- plášť\r\nselect 1"},
        DecodeTextCase{"utf8_cyrillic", "select 'Привет'", TextEncoding::utf8, "select 'Привет'"},
        DecodeTextCase{"utf8_signs_only", "-- 10 € – „ok“ ✓", TextEncoding::utf8, "-- 10 € – „ok“ ✓"}),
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
        UnreadableCase{"utf8_acp_invalid", "65001", "select '\xC3'", "ANSI code page 65001"},
        // UTF-8 with one windows-1250 byte, and a UTF-8 script with a
        // windows-1250 comment after a lone-CR line end.
        UnreadableCase{"utf8_with_one_1250_byte", "1250", "čaj\x9A",
                       "mixed encodings: the text is partly UTF-8, but line 1 holds bytes that are not valid UTF-8"},
        UnreadableCase{"utf8_with_a_1250_comment", "1250", "-- Žluťoučký\r\nselect 1\r-- zalo\x9E" "eno\nselect 2",
                       "mixed encodings: the text is partly UTF-8, but line 3 holds"},
        // windows-1250 with one word in UTF-8: named at the first stray byte.
        UnreadableCase{"ansi_with_one_utf8_word", "1250", "select 1\n-- p\xF8\xEDli\x9A\n-- žluť", "line 2 holds"},
        UnreadableCase{"utf8_with_one_1252_byte", "1252", "-- Ústí\n-- caf\xE9", "mixed encodings"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TextFile, UnmarkedNonUtf8TextFollowsTheAnsiCodePage)
{
    setAcp("1252");
    EXPECT_EQ(winplat::decodeText("\x80\xE8\x9A").utf8, "€èš");
    EXPECT_EQ(winplat::encodeText("€èš ř", TextEncoding::ansi), "\x80\xE8\x9A ?");
}

// A multi-byte code page's own text is valid UTF-8 as rarely as
// windows-1250's, but UTF-8 text of its language is made of characters the
// weighing would take for chance: valid UTF-8 stays UTF-8 there.
TEST_F(TextFile, UnderAMultiByteCodePageValidUtf8IsUtf8)
{
    setAcp("932");
    const winplat::DecodedText decoded = winplat::decodeText("select '日本'");
    EXPECT_EQ(decoded.encoding, TextEncoding::utf8);
    EXPECT_EQ(decoded.utf8, "select '日本'");
    EXPECT_EQ(winplat::decodeText("select '\x93\xFA\x96\x7B'").utf8, "select '日本'");
}

// The Czech word list of the Debian package hunspell-cs, one word a line
// ("word/flags") after the count, in the encoding its .aff file's SET line
// names. Nothing when the package is not installed or its list is not UTF-8.
std::vector<std::string> czechWordList()
{
    std::ifstream aff("/usr/share/hunspell/cs_CZ.aff");
    std::ifstream dic("/usr/share/hunspell/cs_CZ.dic");
    std::string line;
    bool utf8 = false;
    while (!utf8 && std::getline(aff, line))
        utf8 = line.starts_with("SET UTF-8");
    std::vector<std::string> words;
    if (!utf8 || !std::getline(dic, line))
        return words;
    while (std::getline(dic, line))
        words.push_back(line.substr(0, line.find_first_of("/\r")));
    return words;
}

struct WordCount {
    std::size_t words = 0;
    std::size_t misread = 0;  // read in the other encoding
    std::size_t refused = 0;  // taken for mixed encodings
};

// Reads `bytes`, written in `encoding`, and counts what became of it.
void countReading(const std::string& bytes, TextEncoding encoding, const std::string& utf8, WordCount& count)
{
    ++count.words;
    try {
        const winplat::DecodedText decoded = winplat::decodeText(bytes);
        count.misread += decoded.encoding != encoding || decoded.utf8 != utf8 ? 1 : 0;
    } catch (const winplat::TextDecodeError&) {
        ++count.refused;
    }
}

// Every word of the list that has a letter with diacritics and is in
// windows-1250, as listed, in lower case and in upper case, is a script of
// its own once in windows-1250 and once in UTF-8: each is read in its own
// encoding, also where the windows-1250 bytes are valid UTF-8.
TEST_F(TextFile, CzechWordsAreReadInTheEncodingTheyAreWrittenIn)
{
    const std::vector<std::string> words = czechWordList();
    if (words.empty())
        GTEST_SKIP() << "the Czech word list of hunspell-cs is not installed";
    // windows-1250's byte for each of its characters.
    std::unordered_map<char16_t, char> windows1250;
    for (int b = 0; b < 256; ++b)
        windows1250.emplace(winplat::ansiToUtf16(std::string(1, static_cast<char>(b)))[0], static_cast<char>(b));
    const std::locale unicode("C.UTF-8");
    using Ctype = std::ctype<wchar_t>;
    const auto& ctype = std::use_facet<Ctype>(unicode);
    const struct {
        const char* name;
        char16_t (*recase)(const Ctype&, char16_t);
    } forms[] = {
        {"as listed", [](const Ctype&, char16_t c) { return c; }},
        {"in lower case", [](const Ctype& t, char16_t c) { return static_cast<char16_t>(t.tolower(c)); }},
        {"in upper case", [](const Ctype& t, char16_t c) { return static_cast<char16_t>(t.toupper(c)); }}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        WordCount fromAnsi, fromUtf8;
        std::size_t validAsUtf8 = 0;
        for (const std::string& listed : words) {
            if (std::none_of(listed.begin(), listed.end(), [](char c) { return (c & 0x80) != 0; }))
                continue;
            std::u16string wide = winplat::utf8ToUtf16(listed);
            std::string ansi;
            for (char16_t& c : wide) {
                c = form.recase(ctype, c);
                const auto byte = windows1250.find(c);
                ansi += byte == windows1250.end() ? '\0' : byte->second;
            }
            if (ansi.find('\0') != std::string::npos)
                continue;  // a letter windows-1250 does not have (São, øre)
            const std::string word = winplat::utf16ToUtf8(wide);
            countReading(ansi, TextEncoding::ansi, word, fromAnsi);
            countReading(word, TextEncoding::utf8, word, fromUtf8);
            validAsUtf8 += winplat::firstInvalidUtf8(ansi) == std::string::npos ? 1 : 0;
        }
        std::cout << "Czech words with diacritics " << form.name << ": " << fromAnsi.words
                  << "\n  in windows-1250: valid UTF-8 " << validAsUtf8 << ", misread as UTF-8 " << fromAnsi.misread
                  << ", refused " << fromAnsi.refused << "\n  in UTF-8: misread as windows-1250 " << fromUtf8.misread
                  << ", refused " << fromUtf8.refused << std::endl;
        EXPECT_GT(fromAnsi.words, 190000u);
        EXPECT_EQ(fromAnsi.misread, 0u);
        EXPECT_EQ(fromAnsi.refused, 0u);
        EXPECT_EQ(fromUtf8.misread, 0u);
        EXPECT_EQ(fromUtf8.refused, 0u);
    }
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
