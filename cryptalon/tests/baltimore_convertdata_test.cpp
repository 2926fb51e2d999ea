// clsBaltimore::ConvertData: every pair of formats the conversion offers, the
// refused ones, files, and hostile arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "common/status_codes.h"
#include "keyvance/keyvance.h"
#include "support/com_values.h"
#include "support/server.h"
#include "winplat/text.h"

namespace cryptalon_test {
namespace {

// Data as a caller passes it: bytes carried in a BSTR, or UTF-16 text.
struct Data {
    std::variant<std::string, std::u16string> value;

    static Data bytes(std::string_view b) { return {std::string(b)}; }
    static Data text(std::u16string_view t) { return {std::u16string(t)}; }

    winplat::BStr bstr() const
    {
        if (const auto* b = std::get_if<std::string>(&value))
            return byteBstr(*b);
        return winplat::BStr(std::get<std::u16string>(value));
    }
    // Whether `actual` holds exactly this data.
    bool sameAs(BSTR actual) const
    {
        if (const auto* b = std::get_if<std::string>(&value))
            return bstrBytesOf(actual) == bytesOf(*b);
        return winplat::bstrView(actual) == std::get<std::u16string>(value) &&
               SysStringByteLen(actual) == 2 * std::get<std::u16string>(value).size();
    }
};

struct ConversionCase {
    const char* name;
    Data input;
    LONG formatIn;
    LONG formatOut;
    HRESULT status;
    std::optional<Data> output;       // on success
    const char* errorLine = nullptr;  // on failure: the one error line's message
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// How many lines of the log contain `part`.
long linesContaining(const ModuleLog& log, const std::string& part)
{
    const auto texts = log.texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class BaltimoreConvertData : public CryptalonTest {
protected:
    // ConvertData over `input`; *DataOut starts as `previous`.
    HRESULT convert(BSTR input, LONG formatIn, LONG formatOut, LONG& status, BSTR previous = nullptr)
    {
        // Copies `previous` and hands ownership to the raw pointer, because ConvertData may free
        // the string it finds in *DataOut and store a new one; reset then takes ownership of
        // whatever the call left behind, whether that is the old copy, a new string or NULL.
        output = winplat::BStr::copyOf(previous);
        BSTR out = output.release();
        // The HRESULT only reports whether the call ran at all; the outcome of the conversion
        // comes back through `status`.
        const HRESULT hr = helper->ConvertData(input, formatIn, &out, formatOut, &status);
        output.reset(out);
        return hr;
    }

    // Each test gets a fresh instance of the server object, so no state carries over from one case
    // to the next.
    winplat::ComPtr<_ICCryptoHelper> helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore");
    winplat::BStr output;
};

class BaltimoreConversions : public BaltimoreConvertData, public ::testing::WithParamInterface<ConversionCase> {};

// Each case starts *DataOut as "previous". That makes a failure visible in two ways: the caller's
// string is still there, and the method writes exactly one error line.
TEST_P(BaltimoreConversions, Converts)
{
    const ConversionCase& c = GetParam();
    const winplat::BStr previous(u"previous");
    ModuleLog log(helper);
    LONG status = -1;
    // `status` starts at -1, so a call that never writes it fails the check below.
    ASSERT_EQ(convert(c.input.bstr().get(), c.formatIn, c.formatOut, status, previous.get()), S_OK);
    EXPECT_EQ(status, c.status);
    if (c.status == S_OK) {
        ASSERT_TRUE(c.output.has_value());
        ASSERT_NE(output.get(), nullptr);  // an empty result is an empty string, not NULL
        EXPECT_TRUE(c.output->sameAs(output.get()))
            << "got bytes " << hexOf(bstrBytesOf(output.get())) << " text \"" << utf8Of(output.get()) << '"';
    } else {
        EXPECT_EQ(winplat::bstrView(output.get()), u"previous");  // the caller's string stays
        ASSERT_NE(c.errorLine, nullptr);
        // The error line has to show the message between a tab and "\t(line:". It must appear
        // exactly once, so a failure reported twice also fails the test.
        EXPECT_EQ(linesContaining(log, std::string("\t") + c.errorLine + "\t(line:"), 1)
            << ::testing::PrintToString(log.texts());
    }
}

using D = Data;
// The messages below are matched byte for byte against the log. They must keep the exact spelling
// and diacritics the server writes.
constexpr const char* kHexLine = "nepodařilo se převést DataIn z Hex16 na binár";
constexpr const char* kFormatInLine = "Chybný argument DataFormatIn";
constexpr const char* kFormatOutLine = "Chybný argument DataFormatOut";
constexpr const char* kCombinationLine = "Chybná kombinace argumentů DataFormatIn a DataFormatOut";
// Format numbers follow the case names: 1 binary, 2 string, 3 hexadecimal, 4 Base64, 5 file, 6
// reversed hexadecimal, 7 Unicode, 8 UTF-8, 9 ANSI. With `reversed`, bytes 0F A0 print as "A00F".
// Reversed hex "0FA0" reads its pairs from last to first, giving A0 0F. "0102ab" goes to 01 02 AB,
// which prints reversed as "AB0201".
const ConversionCase conversionCases[] = {
    // bytes <-> hexadecimal
    {"BinaryToHex", D::bytes("\x0F\xA0"), 1, 3, S_OK, D::text(u"0FA0")},
    {"StringToHex", D::bytes("\x0F\xA0"), 2, 3, S_OK, D::text(u"0FA0")},
    {"BinaryToHexReversed", D::bytes("\x0F\xA0"), 1, 6, S_OK, D::text(u"A00F")},
    {"HexToBinary", D::text(u"0fa0"), 3, 1, S_OK, D::bytes("\x0F\xA0")},
    {"HexToString", D::text(u"0FA0"), 3, 2, S_OK, D::bytes("\x0F\xA0")},
    {"HexReversedToBinary", D::text(u"0FA0"), 6, 1, S_OK, D::bytes("\xA0\x0F")},
    {"HexToHexReversed", D::text(u"0102ab"), 3, 6, S_OK, D::text(u"AB0201")},
    {"OddBinaryToHex", D::bytes("abc"), 1, 3, S_OK, D::text(u"616263")},
    {"HexOfOddLength", D::text(u"ABC"), 3, 1, ECer_HEXDECODE, std::nullopt, kHexLine},
    {"HexWithNonDigit", D::text(u"0G"), 3, 4, ECer_HEXDECODE, std::nullopt, kHexLine},
    {"ReversedHexWithNonDigit", D::text(u"00 1"), 6, 1, ECer_HEXDECODE, std::nullopt, kHexLine},
    {"EmptyHex", D::text(u""), 3, 1, S_OK, D::bytes("")},
    {"EmptyBinaryToHex", D::bytes(""), 1, 3, S_OK, D::text(u"")},
    // Base64
    {"BinaryToBase64", D::bytes("hello"), 1, 4, S_OK, D::text(u"aGVsbG8=")},
    {"HexToBase64", D::text(u"616263"), 3, 4, S_OK, D::text(u"YWJj")},
    {"Base64TextToBinary", D::text(u"aGVsbG8="), 4, 1, S_OK, D::bytes("hello")},
    {"Base64BytesToBinary", D::bytes("aGVsbG8="), 4, 1, S_OK, D::bytes("hello")},
    {"Base64AcrossLineBreaks", D::text(u"aGVs\r\nbG8=\r\n"), 4, 1, S_OK, D::bytes("hello")},
    {"Base64BytesAcrossLineBreaks", D::bytes("aGVs\r\nbG8=\r\n"), 4, 1, S_OK, D::bytes("hello")},
    {"Base64SkipsStrangers", D::text(u"a G*V-s b\tG8"), 4, 1, S_OK, D::bytes("hello")},
    {"Base64EndsAtPadding", D::text(u"YWJj=ZGVm"), 4, 3, S_OK, D::text(u"616263")},
    {"EmptyBase64", D::text(u""), 4, 1, S_OK, D::bytes("")},
    {"EmptyBinaryToBase64", D::bytes(""), 1, 4, S_OK, D::text(u"")},
    {"LongBase64IsOneLine",
     D::text(u"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
             u"202122232425262728292A2B2C2D2E2F303132333435363738393A3B"),
     3, 4, S_OK, D::text(u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7")},
    // ANSI text in
    {"AnsiFromUtf16", D::text(u"abc"), 9, 1, S_OK, D::bytes("abc")},
    {"AnsiFromUtf16Czech", D::text(u"\u010Dau"), 9, 3, S_OK, D::text(u"E86175")},
    {"AnsiFromBytes", D::bytes("ab"), 9, 1, S_OK, D::bytes("ab")},
    {"AnsiFromOneCharacter", D::text(u"a"), 9, 1, S_OK, D::bytes("a")},
    // the 8-bit test looks at bytes only: UTF-16 text without a zero byte passes it
    {"AnsiUtf16WithoutZeroBytes", D::text(u"\u6261"), 9, 1, S_OK, D::bytes("ab")},
    // a zero byte inside makes the bytes count as UTF-16 text: 61 00 is "a"
    {"AnsiBytesWithZeroAreUtf16", D::bytes(std::string_view("a\0b", 3)), 9, 1, S_OK, D::bytes("a")},
    {"AnsiIsNoOutput", D::bytes("abc"), 1, 9, ECer_BADARGUMENT, std::nullopt, kFormatOutLine},
    // UTF-16 <-> UTF-8
    {"UnicodeToUtf8", D::text(u"\u00E9"), 7, 8, S_OK, D::text(u"\u0102\u00A9")},
    {"Utf8ToUnicode", D::text(u"\u0102\u00A9"), 8, 7, S_OK, D::text(u"\u00E9")},
    {"UnicodeToUtf8StopsAtNul", D::text(std::u16string(u"ab\0cd", 5)), 7, 8, S_OK, D::text(u"ab")},
    {"InvalidUtf8IsReplaced", D::text(u"a\u02D9b"), 8, 7, S_OK, D::text(u"a\uFFFDb")},
    {"EmptyUnicode", D::text(u""), 7, 8, S_OK, D::text(u"")},
    {"EmptyUtf8", D::text(u""), 8, 7, S_OK, D::text(u"")},
    {"UnicodeOnlyToUtf8", D::text(u"abc"), 7, 1, ECer_BADARGUMENT, std::nullopt, kCombinationLine},
    {"Utf8OnlyToUnicode", D::text(u"abc"), 8, 3, ECer_BADARGUMENT, std::nullopt, kCombinationLine},
    {"UnicodeOnlyFromUtf8", D::bytes("abc"), 1, 7, ECer_BADARGUMENT, std::nullopt, kCombinationLine},
    {"Utf8OnlyFromHex", D::text(u"616263"), 3, 8, ECer_BADARGUMENT, std::nullopt, kCombinationLine},
    // equal formats copy, whatever they are
    {"EqualUnknownFormats", D::bytes("xyz"), 0, 0, S_OK, D::bytes("xyz")},
    {"EqualFormats42", D::text(u"any"), 42, 42, S_OK, D::text(u"any")},
    {"EqualFileFormats", D::text(u"/no/such/file"), 5, 5, S_OK, D::text(u"/no/such/file")},
    {"EqualHexFormatsKeepBadHex", D::text(u"XYZ"), 3, 3, S_OK, D::text(u"XYZ")},
    // unknown formats
    {"UnknownFormatIn", D::bytes("abc"), 0, 1, ECer_BADARGUMENT, std::nullopt, kFormatInLine},
    {"UnknownFormatOut", D::bytes("abc"), 1, 10, ECer_BADARGUMENT, std::nullopt, kFormatOutLine},
    {"NegativeFormatOut", D::bytes("abc"), 1, -1, ECer_BADARGUMENT, std::nullopt, kFormatOutLine},
};

// The case name becomes the name of the test instance, so each name in the table must be unique
// and a valid test name.
INSTANTIATE_TEST_SUITE_P(Table, BaltimoreConversions, ::testing::ValuesIn(conversionCases),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST_F(BaltimoreConvertData, UnicodeThroughUtf8AndBack)
{
    // Mixes accented Latin letters, a BMP symbol, a character outside the BMP (a surrogate pair)
    // and another Latin letter. The round trip therefore covers UTF-8 sequences of two, three and
    // four bytes.
    const std::u16string text = u"Příliš žluťoučký kůň úpěl ďábelské ódy \u20AC \U0001F600 \u0141";
    LONG status = -1;
    ASSERT_EQ(convert(winplat::BStr(text).get(), 7, 8, status), S_OK);
    ASSERT_EQ(status, 0);
    // One character per UTF-8 byte.
    EXPECT_EQ(output.length(), winplat::utf16ToUtf8(text).size());
    // Moves the UTF-8 result out, so that the second convert can refill `output` while this value
    // stays alive as its input.
    const winplat::BStr utf8 = std::move(output);
    ASSERT_EQ(convert(utf8.get(), 8, 7, status), S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(output.toUtf16(), text);
}

TEST_F(BaltimoreConvertData, NoBytesNoConversionLine)
{
    ModuleLog log(helper);
    LONG status = -1;
    // An empty hexadecimal input must give a non-NULL result of zero bytes, and it must do so
    // without writing the "convert source->binary OK" line. Converting "00" afterwards shows that
    // the line appears once there is at least one byte.
    ASSERT_EQ(convert(winplat::BStr(u"").get(), 3, 1, status), S_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.byteLength(), 0u);
    EXPECT_NE(output.get(), nullptr);
    EXPECT_FALSE(log.contains("convert source->binary OK"));
    ASSERT_EQ(convert(winplat::BStr(u"00").get(), 3, 1, status), S_OK);
    EXPECT_TRUE(log.contains("convert source->binary OK"));
}

TEST_F(BaltimoreConvertData, ArgumentChecks)
{
    const winplat::BStr input(u"0FA0");
    ModuleLog log(helper);
    LONG status = -1;
    winplat::BStr kept(u"kept");
    // The raw pointer still belongs to `kept`. The check after the call shows that a NULL pVal
    // leaves *DataOut unchanged.
    BSTR out = kept.get();
    EXPECT_EQ(helper->ConvertData(input.get(), 3, &out, 1, nullptr), E_POINTER);
    EXPECT_EQ(out, kept.get());
    EXPECT_TRUE(log.contains("\tparametr pVal je NULL\t"));
    EXPECT_EQ(helper->ConvertData(nullptr, 3, nullptr, 1, &status), S_OK);  // DataOut is tested first
    EXPECT_EQ(status, ECer_BADARGUMENT);
    EXPECT_TRUE(log.contains("\tparametr DataOut je NULL\t"));
    status = -1;
    // `previous` defaults to NULL, so the NULL `output` afterwards shows that nothing was stored
    // in *DataOut.
    EXPECT_EQ(convert(nullptr, 3, 1, status), S_OK);
    EXPECT_EQ(status, ECer_BADARGUMENT);
    EXPECT_EQ(output.get(), nullptr);
    EXPECT_TRUE(log.contains("\tparametr DataIn je prazdny\t"));
    // NULL is refused even where the formats are equal.
    status = -1;
    EXPECT_EQ(convert(nullptr, 1, 1, status), S_OK);
    EXPECT_EQ(status, ECer_BADARGUMENT);
}

TEST_F(BaltimoreConvertData, WritesAndReadsFiles)
{
    const std::string file = temp.file("data \u010D.bin");
    const winplat::BStr path(winplat::utf8ToUtf16(file));
    LONG status = -1;
    // With output format 5, the path is taken from *DataOut. The three bytes 00 01 FF include a
    // zero byte, so the test would catch the content being cut off as text.
    ASSERT_EQ(convert(byteBstr(std::string("\x00\x01\xFF", 3)).get(), 1, 5, status, path.get()), S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(output.view(), path.view());  // the result names the file
    EXPECT_EQ(readFile(file), std::string("\x00\x01\xFF", 3));

    // Replacing an existing file, then reading it back.
    ASSERT_EQ(convert(winplat::BStr(u"CAFE").get(), 3, 5, status, path.get()), S_OK);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(convert(path.get(), 5, 3, status), S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(output.view(), u"CAFE");

    // The output format is checked after the file has been read.
    ASSERT_EQ(convert(path.get(), 5, 9, status), S_OK);
    EXPECT_EQ(status, ECer_BADARGUMENT);
}

TEST_F(BaltimoreConvertData, FileFailuresKeepTheCallersString)
{
    const winplat::BStr missing(winplat::utf8ToUtf16(temp.file("missing.bin")));
    const winplat::BStr inMissingFolder(winplat::utf8ToUtf16(temp.file("no-folder/out.bin")));
    const winplat::BStr folder(winplat::utf8ToUtf16(temp.path().string()));
    const winplat::BStr empty(u"");
    const winplat::BStr hex(u"AB");
    // `target` is the caller's *DataOut, which means the output path whenever the output format is
    // 5. After each failure, `output` must still equal it, including NULL in the "no output path"
    // case.
    const struct {
        const char* name;
        BSTR input;
        LONG formatIn;
        LONG formatOut;
        BSTR target;
        HRESULT status;
    } cases[] = {
        {"missing input file", missing.get(), 5, 1, nullptr, ECer_FILEOPEN},
        {"missing file before a bad output format", missing.get(), 5, 9, nullptr, ECer_FILEOPEN},
        {"folder as input file", folder.get(), 5, 1, nullptr, ECer_FILEOPEN},
        {"empty input path", empty.get(), 5, 1, nullptr, ECer_FILEOPEN},
        {"output in a missing folder", hex.get(), 3, 5, inMissingFolder.get(), ECer_FILEWRITE},
        {"folder as output file", hex.get(), 3, 5, folder.get(), ECer_FILEWRITE},
        {"no output path", hex.get(), 3, 5, nullptr, ECer_FILEWRITE},
    };
    for (const auto& c : cases) {
        LONG status = -1;
        ASSERT_EQ(convert(c.input, c.formatIn, c.formatOut, status, c.target), S_OK) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(output.view(), winplat::bstrView(c.target)) << c.name;
    }
    // A failed write must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(temp.file("no-folder")));
}

TEST_F(BaltimoreConvertData, FileErrorLineKeepsANonAsciiPathReadable)
{
    // The path contains non-ASCII letters. It must appear in the log exactly as its UTF-8 text,
    // together with the "catch error - " line.
    const std::string path = temp.file("chybí soubor.bin");
    const winplat::BStr missing(winplat::utf8ToUtf16(path));
    ModuleLog log(helper);
    LONG status = -1;
    ASSERT_EQ(convert(missing.get(), 5, 1, status), S_OK);
    EXPECT_EQ(status, ECer_FILEOPEN);
    EXPECT_TRUE(log.contains("catch error - ")) << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(log.contains(path)) << ::testing::PrintToString(log.texts());
}

TEST_F(BaltimoreConvertData, HundredMegabytesThroughAFile)
{
    const std::size_t size = 100u * 1024 * 1024;
    std::string data(size, '\0');
    // Writes a marker byte every 4096 bytes, namely the block index truncated to a char. Misplaced
    // or repeated blocks then show up in the comparison, which a buffer of all zeros would not
    // reveal.
    for (std::size_t i = 0; i < size; i += 4096)
        data[i] = static_cast<char>(i / 4096);
    const winplat::BStr path(winplat::utf8ToUtf16(temp.file("big.bin")));
    LONG status = -1;
    {
        const winplat::BStr big = byteBstr(data);
        ASSERT_EQ(convert(big.get(), 1, 5, status, path.get()), S_OK);
        ASSERT_EQ(status, 0);
    }
    ASSERT_EQ(std::filesystem::file_size(temp.file("big.bin")), size);
    ASSERT_EQ(convert(path.get(), 5, 1, status), S_OK);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(output.byteLength(), size);
    // `output` is compared as raw bytes, the way it came back from format 1, over the whole byte
    // length checked above.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const char*>(output.get())));
}

}  // namespace
}  // namespace cryptalon_test
