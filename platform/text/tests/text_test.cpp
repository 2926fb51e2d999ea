// Code-page conversions: a table of conversions, buffer sizing, every
// failure case, the thread's last error, and the ANSI code page from the
// registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "testsupport/environment.h"
#include "winplat/regkey.h"
#include "winplat/text.h"

namespace {

using winplat::RegKey;
using TempRoot = testsupport::WinplatRootScope;

// One sample sentence in three forms: UTF-16, UTF-8 and code page 1250 bytes. The decode, encode,
// round-trip and convenience tests compare these forms against each other, so a change to one must
// be made to all three. In UTF-8 the sentence is 29 bytes for 20 UTF-16 units.
const std::u16string kCzech = u"Příliš žluťoučký kůň";
const std::string kCzechUtf8 = "Příliš žluťoučký kůň";
const std::string kCzech1250 = "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2";

// The tests that read the ANSI code page get a registry of their own.
class TextTest : public ::testing::Test {
protected:
    // Resetting on both sides of every test drops the ANSI code page cached for the process (see
    // ComesFromTheRegistryOncePerProcess). A value read under one test's registry therefore never
    // carries into the next test.
    void SetUp() override { winplat::textResetForTests(); }
    void TearDown() override { winplat::textResetForTests(); }
    // A member rather than a local, so the scope is built before SetUp runs and torn down only
    // after TearDown, covering the whole test.
    TempRoot root_;
};

// Works in two passes. A sizing call with no buffer returns the length in UTF-16 units, and the
// real call must then write exactly that many. The byte count is explicit, so no terminator is
// counted: kCzechUtf8 sizes to 20 units from 29 bytes. If the first call returns zero, for failure
// or empty input, the result is an empty string and no second call is made.
std::u16string toWide(UINT codePage, DWORD flags, const std::string& bytes)
{
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n),
                  n);
    }
    return out;
}

// Same two-pass shape in the other direction. The default character and flag pointer go to both
// calls, so the sizing pass already counts each replacement byte. The flag ends as the second call
// left it, when there was a second call.
std::string toBytes(UINT codePage, const std::u16string& text, const char* defaultChar, BOOL* usedDefault)
{
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar,
                                usedDefault);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) {
        EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                                      defaultChar, usedDefault),
                  n);
    }
    return out;
}

// One decoding row: label names the generated test, bytes is the input in codePage, and text is
// the expected UTF-16 result.
struct DecodeCase {
    const char* label;
    UINT codePage;
    std::string bytes;
    std::u16string text;
};

// Found by googletest through argument-dependent lookup. It prints only the label, so a failing
// row is named rather than dumped as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

// Built on TextTest so each row runs under a fresh root with no ACP value. The CP_ACP row relies
// on that to get 1250.
class Decode : public TextTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, MultiByteToWideChar)
{
    // Flags 0 means invalid input is replaced with U+FFFD instead of failing, which the
    // replacement rows below depend on.
    EXPECT_EQ(toWide(GetParam().codePage, 0, GetParam().bytes), GetParam().text);
}

// CP_ACP decodes like 1250 because no registry value is set. Bytes undefined in 1250 come back as
// the code point of the same number. A cut-off multibyte prefix collapses into one U+FFFD, while
// an encoded surrogate or overlong form gives one U+FFFD per byte. An explicit length lets an
// embedded NUL pass as an ordinary character. Test names come from the labels, so labels must stay
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(DecodeCase{"czech_1250", 1250, kCzech1250, kCzech},
                      DecodeCase{"czech_acp_default_1250", CP_ACP, kCzech1250, kCzech},
                      DecodeCase{"czech_utf8", CP_UTF8, kCzechUtf8, kCzech},
                      DecodeCase{"euro_1252", 1252, "caf\xE9 \x80", u"café €"},
                      DecodeCase{"undefined_1250_byte_kept", 1250, "\x81\x98", u"\u0081\u0098"},
                      DecodeCase{"dos_852", 852, "\xA7", u"ž"},
                      DecodeCase{"iso_8859_2", 28592, "\xB9\xE8", u"šč"},
                      DecodeCase{"shift_jis_932", 932, "\x93\xFA\x96\x7B", u"日本"},
                      DecodeCase{"shift_jis_cut_off", 932, "a\x93", u"a\uFFFD"},
                      DecodeCase{"utf8_beyond_bmp", CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"utf8_bad_continuation", CP_UTF8, "a\xC3(b", u"a\uFFFD(b"},
                      DecodeCase{"utf8_cut_off_sequence", CP_UTF8, "\xE2\x82x", u"\uFFFDx"},
                      DecodeCase{"utf8_encoded_surrogate", CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"utf8_overlong", CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},
                      DecodeCase{"utf8_embedded_nul", CP_UTF8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.label); });

// One encoding row: a null defaultChar lets the code page's own default be used, and usedDefault
// is the flag the call is expected to report.
struct EncodeCase {
    const char* label;
    UINT codePage;
    std::u16string text;
    const char* defaultChar;
    std::string bytes;
    bool usedDefault;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.label; }

class Encode : public TextTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(Encode, WideCharToMultiByte)
{
    const EncodeCase& c = GetParam();
    // Starts at a value that is neither TRUE nor FALSE, so the check below proves the call
    // actually wrote the flag.
    BOOL used = -1;
    // UTF-8 refuses a usedDefault pointer (see wc_utf8_used_default), so UTF-8 rows pass null and
    // skip the flag check.
    bool utf8 = c.codePage == CP_UTF8;
    EXPECT_EQ(toBytes(c.codePage, c.text, c.defaultChar, utf8 ? nullptr : &used), c.bytes);
    if (!utf8) {
        EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE);
    }
}

// Each UTF-16 unit with no byte in the target gets its own default character. In outside_1250, the
// one BMP character plus the two units of the emoji give three question marks.
// no_best_fit_lookalike shows that a similar-looking letter is not substituted. A lone surrogate
// in UTF-8 becomes the encoding of U+FFFD without the call failing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(
        EncodeCase{"czech_1250", 1250, kCzech, nullptr, kCzech1250, false},
        EncodeCase{"czech_utf8", CP_UTF8, kCzech, nullptr, kCzechUtf8, false},
        EncodeCase{"outside_1250", 1250, u"€ß ł日\U0001F600", nullptr, "\x80\xDF \xB3???", true},
        EncodeCase{"own_default_char", 1250, u"a日", "#", "a#", true},
        EncodeCase{"no_best_fit_lookalike", 1252, u"Ā", nullptr, "?", true},
        EncodeCase{"undefined_1250_byte_back", 1250, u"\u0081", nullptr, "\x81", false},
        EncodeCase{"shift_jis", 932, u"日本ř", nullptr, "\x93\xFA\x96\x7B?", true},
        EncodeCase{"utf8_lone_surrogate", CP_UTF8, u"a\xD800" u"b", nullptr, "a\xEF\xBF\xBD" "b", false},
        EncodeCase{"utf8_pair", CP_UTF8, u"\U0001F600", nullptr, "\xF0\x9F\x98\x80", false}),
    [](const auto& info) { return std::string(info.param.label); });

// Bytes 1 to 255 decode under the default 1250 and encode back unchanged. The undefined bytes
// survive too, because they map to code points of the same number.
TEST_F(TextTest, EveryByteOf1250SurvivesARoundTrip)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(winplat::utf16ToAnsi(winplat::ansiToUtf16(all)), all);
}

TEST_F(TextTest, MinusOneCountsTheTerminatorAndSizesTheBuffer)
{
    // With -1 the terminator is converted and counted: three characters plus the terminator give
    // 4.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "žlu", -1, nullptr, 0), 4);
    char16_t wide[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "žlu", -1, wide, 4), 4);
    // The fourth unit written is the terminator, which overwrites the filler.
    EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"žlu\0", 4));
    // Here 4 is exactly the UTF-8 size of the three characters (2 bytes for the first, 1 each for
    // the rest), so the result is 3.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "žlu", 4, wide, 4), 3) << "an explicit count has no terminator";

    // Encoding back gives 2 + 1 + 1 bytes plus the terminator, which is 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"žlu", -1, nullptr, 0, nullptr, nullptr), 5);
    char bytes[5];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"žlu", -1, bytes, 5, nullptr, nullptr), 5);
    EXPECT_STREQ(bytes, "žlu");
    // 1250 needs one byte per character, so 3 plus the terminator fills exactly the 4 bytes
    // offered. EXPECT_STREQ below relies on that terminator.
    EXPECT_EQ(WideCharToMultiByte(1250, 0, u"žlu", -1, bytes, 4, nullptr, nullptr), 4);
    EXPECT_STREQ(bytes, "\x9Elu");
}

// The call is stored as a function so each row's arguments are fixed when the suite is built. The
// conversion itself runs inside the test, after the last error is cleared.
struct FailureCase {
    const char* label;
    std::function<int()> call;
    DWORD error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class Failure : public TextTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, ReturnsZeroAndSetsLastError)
{
    // Cleared first so the expected code can only have come from this call.
    SetLastError(0);
    EXPECT_EQ(GetParam().call(), 0);
    EXPECT_EQ(GetLastError(), GetParam().error);
}

// Declared at file scope so the captureless lambdas in the rows can reach them. Their contents are
// never checked, only the return value and the error.
char16_t wideBuffer[8];
char byteBuffer[8];
BOOL usedDefault;

// Argument errors give ERROR_INVALID_PARAMETER. These are: a null source, a null output with a
// non-zero size, a zero length (an error, not an empty result), a length of -2, a negative output
// size, overlapping source and output, an unknown code page, or 1200 on the multibyte side. Flags
// a code page does not take give ERROR_INVALID_FLAGS. Strict flags turn replacement into
// ERROR_NO_UNICODE_TRANSLATION. mb_output_too_small needs 4 units for the terminated text but
// offers 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"mb_null_source", [] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wideBuffer, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_zero_length", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wideBuffer, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_negative_length", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", -2, wideBuffer, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_negative_output", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, wideBuffer, -1); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_null_output", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_same_buffer",
                    [] {
                        // byteBuffer is both source and destination, and the other arguments are
                        // valid, so the overlap is what gets rejected.
                        return MultiByteToWideChar(CP_UTF8, 0, byteBuffer, 1, reinterpret_cast<char16_t*>(byteBuffer),
                                                   4);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_unknown_code_page", [] { return MultiByteToWideChar(12345, 0, "a", 1, wideBuffer, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_utf16_code_page", [] { return MultiByteToWideChar(1200, 0, "a", 1, wideBuffer, 8); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"mb_utf8_precomposed",
                    [] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wideBuffer, 8); },
                    ERROR_INVALID_FLAGS},
        FailureCase{"mb_unknown_flag", [] { return MultiByteToWideChar(1250, 0x100, "a", 1, wideBuffer, 8); },
                    ERROR_INVALID_FLAGS},
        FailureCase{"mb_invalid_utf8_strict",
                    [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xC3(", 3, wideBuffer, 8); },
                    ERROR_NO_UNICODE_TRANSLATION},
        FailureCase{"mb_invalid_dbcs_strict",
                    [] { return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x93", 2, wideBuffer, 8); },
                    ERROR_NO_UNICODE_TRANSLATION},
        FailureCase{"mb_output_too_small", [] { return MultiByteToWideChar(1250, 0, "abc", -1, wideBuffer, 3); },
                    ERROR_INSUFFICIENT_BUFFER},
        FailureCase{"wc_null_source",
                    [] { return WideCharToMultiByte(1250, 0, nullptr, 1, byteBuffer, 8, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_zero_length",
                    [] { return WideCharToMultiByte(1250, 0, u"a", 0, byteBuffer, 8, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_negative_length",
                    [] { return WideCharToMultiByte(1250, 0, u"a", -2, byteBuffer, 8, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_negative_output",
                    [] { return WideCharToMultiByte(1250, 0, u"a", 1, byteBuffer, -1, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_same_buffer",
                    [] {
                        return WideCharToMultiByte(1250, 0, wideBuffer, 1, reinterpret_cast<char*>(wideBuffer), 8,
                                                   nullptr, nullptr);
                    },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_unknown_code_page",
                    [] { return WideCharToMultiByte(12345, 0, u"a", 1, byteBuffer, 8, nullptr, nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_utf8_default_char",
                    [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, byteBuffer, 8, "?", nullptr); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_utf8_used_default",
                    [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, byteBuffer, 8, nullptr, &usedDefault); },
                    ERROR_INVALID_PARAMETER},
        FailureCase{"wc_utf8_no_best_fit",
                    [] {
                        return WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, byteBuffer, 8, nullptr,
                                                   nullptr);
                    },
                    ERROR_INVALID_FLAGS},
        FailureCase{"wc_1250_err_invalid_chars",
                    [] {
                        // Strictness is refused for 1250, while the next row shows UTF-8 accepting
                        // the same flag.
                        return WideCharToMultiByte(1250, WC_ERR_INVALID_CHARS, u"a", 1, byteBuffer, 8, nullptr,
                                                   nullptr);
                    },
                    ERROR_INVALID_FLAGS},
        FailureCase{"wc_lone_surrogate_strict",
                    [] {
                        // A lone surrogate, which is replaced quietly without flags, fails once
                        // the strict flag is set.
                        return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", 2, byteBuffer, 8,
                                                   nullptr, nullptr);
                    },
                    ERROR_NO_UNICODE_TRANSLATION},
        FailureCase{"wc_output_too_small",
                    [] { return WideCharToMultiByte(CP_UTF8, 0, u"ž", 1, byteBuffer, 1, nullptr, nullptr); },
                    ERROR_INSUFFICIENT_BUFFER}),
    [](const auto& info) { return std::string(info.param.label); });

// A plain TEST with no fixture, since only thread state is involved. A new thread starts with its
// own last error of 0, and its write of 7 leaves the 5 set here untouched.
TEST(LastError, BelongsToTheThread)
{
    SetLastError(5);
    // 99 is neither value in play, so reading 0 proves the thread ran its read.
    DWORD seen = 99;
    // Joining before the checks makes the thread's write to seen visible here.
    std::thread([&] {
        seen = GetLastError();
        SetLastError(7);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

// The convenience forms take no flags and return strings, so bad input is replaced instead of
// failing. utf16ToAnsi uses the default 1250 here, because the fresh root holds no ACP value, and
// it turns the unmapped character into a question mark.
TEST_F(TextTest, ConvenienceFormsReplaceInsteadOfFailing)
{
    EXPECT_EQ(winplat::utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(winplat::utf16ToUtf8(u"a\xD800"), "a\xEF\xBF\xBD");
    EXPECT_EQ(winplat::ansiToUtf16(kCzech1250), kCzech);
    EXPECT_EQ(winplat::utf16ToAnsi(kCzech + u"日"), kCzech1250 + "?");
    // Empty input gives an empty string, whereas a zero length passed directly fails
    // (mb_zero_length).
    EXPECT_EQ(winplat::utf8ToUtf16(""), u"");
}

// The ACP value as the registry holds it, and the code page GetACP gives.
struct AcpCase {
    const char* label;
    // Handed to setBinary as the stored type, so each row controls the exact bytes, with or
    // without a terminator.
    DWORD type;
    std::string data;  // empty with REG_NONE: no value at all
    // The code page GetACP must give on its first read.
    UINT expected;
};

void PrintTo(const AcpCase& c, std::ostream* os) { *os << c.label; }

class AnsiCodePage : public TextTest, public ::testing::WithParamInterface<AcpCase> {};

TEST_P(AnsiCodePage, ComesFromTheRegistryOncePerProcess)
{
    const AcpCase& c = GetParam();
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", KEY_ALL_ACCESS,
                             key),
              ERROR_SUCCESS);
    if (c.type != REG_NONE) {
        // The row's bytes are written as they stand, so a REG_SZ row decides whether a terminating
        // NUL is stored.
        auto data = std::span(reinterpret_cast<const BYTE*>(c.data.data()), c.data.size());
        ASSERT_EQ(key.setBinary("ACP", data, c.type), ERROR_SUCCESS);
    }
    EXPECT_EQ(GetACP(), c.expected);

    // Read once: a later change is seen only by a new process (or a reset).
    ASSERT_EQ(key.setString("ACP", "852"), ERROR_SUCCESS);
    EXPECT_EQ(GetACP(), c.expected);
    // After the reset, the next GetACP reads the key again and finds 852, whatever the row held.
    winplat::textResetForTests();
    EXPECT_EQ(GetACP(), 852u);
}

// Each row that is not decimal text naming a known code page falls back to 1250. That covers text
// that is not a number, empty text, a leading minus sign, an unknown number and a REG_DWORD value.
// Text without a terminating NUL still parses.
INSTANTIATE_TEST_SUITE_P(
    Values, AnsiCodePage,
    ::testing::Values(AcpCase{"missing", REG_NONE, "", 1250}, AcpCase{"western", REG_SZ, std::string("1252\0", 5), 1252},
                      AcpCase{"utf8", REG_SZ, std::string("65001\0", 6), 65001},
                      AcpCase{"without_terminator", REG_SZ, "1251", 1251},
                      AcpCase{"not_a_number", REG_SZ, std::string("abc\0", 4), 1250},
                      AcpCase{"empty", REG_SZ, std::string("\0", 1), 1250},
                      AcpCase{"negative", REG_SZ, std::string("-1252\0", 6), 1250},
                      AcpCase{"unknown_code_page", REG_SZ, std::string("99999\0", 6), 1250},
                      AcpCase{"dword_instead_of_text", REG_DWORD, std::string("\xE4\x04\0\0", 4), 1250}),
    [](const auto& info) { return std::string(info.param.label); });

// The ACP is written before anything in this test reads it, and SetUp's reset means no earlier
// value is cached, so the first read takes 1252.
TEST_F(TextTest, AnsiConversionsFollowTheRegistry)
{
    RegKey key;
    ASSERT_EQ(RegKey::create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", KEY_ALL_ACCESS,
                             key),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setString("ACP", "1252"), ERROR_SUCCESS);
    // CP_ACP through the raw call follows the registry, just as the convenience form on the next
    // line does.
    EXPECT_EQ(toWide(CP_ACP, 0, "\x80\xE8"), u"€è");
    EXPECT_EQ(winplat::ansiToUtf16("\x9A"), u"š");
    // A character with no 1252 byte becomes the default question mark.
    EXPECT_EQ(winplat::utf16ToAnsi(u"ř"), "?");
}

}  // namespace
