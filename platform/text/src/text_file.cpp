#include "winplat/text_file.h"

#include "code_page.h"
#include "utf8.h"
#include "winplat/text.h"

namespace winplat {

namespace {

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string utf8Of(std::u16string_view text)
{
    std::string out;
    if (!text::encodeUtf8(text, true, out))
        throw TextDecodeError("the text is marked as UTF-16 but holds a lone surrogate");
    return out;
}

std::u16string utf16Units(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        throw TextDecodeError("the text is marked as UTF-16 but has an odd number of bytes");
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    return units;
}

// Characters that text written in UTF-8 here holds: the Latin letters with
// diacritics and the signs of Latin-1 (U+00A0-U+017F), the Cyrillic alphabet
// (U+0400-U+045F), and punctuation, currency, arrows and other symbols
// (U+2000-U+2BFF). Their lead bytes, read in a Central European code page,
// are letters that Czech does not use (Â Ă Ä Ĺ Đ Ń â in windows-1250). The
// letter pairs of such a code page that happen to form UTF-8 decode to
// anything else: combining marks, Greek, Arabic, East Asian characters.
bool isUtf8TextCharacter(char32_t c)
{
    return (c >= 0xA0 && c <= 0x17F) || (c >= 0x400 && c <= 0x45F) || (c >= 0x2000 && c <= 0x2BFF);
}

// What the bytes of an unmarked text are when read as UTF-8.
struct Utf8Reading {
    bool textCharacters = false;                      // a sequence that is one of the characters above
    bool otherCharacters = false;                     // a valid multi-byte sequence that is not
    std::size_t firstStray = std::string_view::npos;  // the first byte that starts no valid sequence
};

Utf8Reading readAsUtf8(std::string_view bytes)
{
    Utf8Reading reading;
    for (std::size_t i = 0; i < bytes.size();) {
        const text::Utf8Char c = text::utf8CharAt(bytes, i);
        if (c.length == 0) {
            if (reading.firstStray == std::string_view::npos)
                reading.firstStray = i;
            ++i;
            continue;
        }
        if (c.length > 1)
            (isUtf8TextCharacter(c.codePoint) ? reading.textCharacters : reading.otherCharacters) = true;
        i += c.length;
    }
    return reading;
}

// The number of the line that holds bytes[at]; a line ends at LF, CR LF or a lone CR.
std::size_t lineNumberAt(std::string_view bytes, std::size_t at)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < at; ++i)
        line += bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) ? 1 : 0;
    return line;
}

// The encoding of an unmarked text: UTF-8 or the ANSI code page. With a
// single-byte ANSI code page the UTF-8 reading is weighed: a text is UTF-8
// when it is valid UTF-8 throughout and holds a text character or no
// multi-byte sequence at all; valid UTF-8 made only of other characters is
// letters of the code page that happen to form UTF-8 (windows-1250's "NÍŽE"
// is N, U+034E, E). Text characters beside stray bytes are two encodings in
// one file, which no reading would give whole: refused. A multi-byte ANSI
// code page (932, ...) keeps the plain rule, valid UTF-8 is UTF-8: its own
// letters are what the weighing would take for chance.
TextEncoding unmarkedEncoding(std::string_view bytes)
{
    const Utf8Reading reading = readAsUtf8(bytes);
    const bool valid = reading.firstStray == std::string_view::npos;
    if (valid && (reading.textCharacters || !reading.otherCharacters))
        return TextEncoding::utf8;
    const text::CodePage* ansi = text::codePageFor(GetACP());
    if (ansi == nullptr || ansi->kind() != text::CodePageKind::SingleByte)
        return valid ? TextEncoding::utf8 : TextEncoding::ansi;
    if (reading.textCharacters)
        throw TextDecodeError("mixed encodings: the text is partly UTF-8, but line " +
                              std::to_string(lineNumberAt(bytes, reading.firstStray)) +
                              " holds bytes that are not valid UTF-8");
    return TextEncoding::ansi;
}

bool isMarked(std::string_view bytes)
{
    return bytes.starts_with(kUtf8ByteOrderMark) || bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark);
}

// `bytes`, in the ANSI code page, as UTF-8.
std::string ansiToUtf8(std::string_view bytes)
{
    const UINT acp = GetACP();
    const text::CodePage* page = text::codePageFor(acp);
    std::u16string wide;
    if (page == nullptr || !page->decode(bytes, true, wide))
        throw TextDecodeError("the text is neither valid UTF-8 nor valid in the ANSI code page " + std::to_string(acp));
    return utf8Of(wide);
}

}  // namespace

std::size_t firstInvalidUtf8(std::string_view text) noexcept { return text::firstInvalidUtf8(text); }

DecodedText decodeText(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8ByteOrderMark)) {
        const std::string_view body = bytes.substr(kUtf8ByteOrderMark.size());
        if (const std::size_t bad = firstInvalidUtf8(body); bad != std::string_view::npos)
            throw TextDecodeError("the text is marked as UTF-8 but is not valid UTF-8 at byte " +
                                  std::to_string(bad + kUtf8ByteOrderMark.size() + 1));
        return {TextEncoding::utf8Bom, std::string(body)};
    }
    if (bytes.starts_with(kUtf16LeMark))
        return {TextEncoding::utf16le, utf8Of(utf16Units(bytes.substr(2), false))};
    if (bytes.starts_with(kUtf16BeMark))
        return {TextEncoding::utf16be, utf8Of(utf16Units(bytes.substr(2), true))};
    if (unmarkedEncoding(bytes) == TextEncoding::utf8)
        return {TextEncoding::utf8, std::string(bytes)};
    return {TextEncoding::ansi, ansiToUtf8(bytes)};
}

TextEncoding decodeTextInPlace(std::string& text)
{
    if (isMarked(text)) {
        DecodedText decoded = decodeText(text);
        text = std::move(decoded.utf8);
        return decoded.encoding;
    }
    if (unmarkedEncoding(text) == TextEncoding::utf8)
        return TextEncoding::utf8;
    text = ansiToUtf8(text);
    return TextEncoding::ansi;
}

std::string encodeText(std::string_view utf8, TextEncoding encoding)
{
    if (encoding == TextEncoding::utf8 || encoding == TextEncoding::utf8Bom)
        return std::string(utf8);
    const std::u16string wide = utf8ToUtf16(utf8);
    if (encoding == TextEncoding::ansi)
        return utf16ToAnsi(wide);
    std::string out;
    out.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        out += encoding == TextEncoding::utf16be ? high : low;
        out += encoding == TextEncoding::utf16be ? low : high;
    }
    return out;
}

}  // namespace winplat
