#include "winplat/text_file.h"

#include "code_page.h"
#include "utf8.h"
#include "winplat/text.h"

namespace winplat {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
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

}  // namespace

std::size_t firstInvalidUtf8(std::string_view text) noexcept { return text::firstInvalidUtf8(text); }

DecodedText decodeText(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8Mark)) {
        const std::string_view body = bytes.substr(kUtf8Mark.size());
        if (const std::size_t bad = firstInvalidUtf8(body); bad != std::string_view::npos)
            throw TextDecodeError("the text is marked as UTF-8 but is not valid UTF-8 at byte " +
                                  std::to_string(bad + kUtf8Mark.size() + 1));
        return {TextEncoding::utf8Bom, std::string(body)};
    }
    if (bytes.starts_with(kUtf16LeMark))
        return {TextEncoding::utf16le, utf8Of(utf16Units(bytes.substr(2), false))};
    if (bytes.starts_with(kUtf16BeMark))
        return {TextEncoding::utf16be, utf8Of(utf16Units(bytes.substr(2), true))};
    if (firstInvalidUtf8(bytes) == std::string_view::npos)
        return {TextEncoding::utf8, std::string(bytes)};
    const UINT acp = GetACP();
    const text::CodePage* page = text::codePageFor(acp);
    std::u16string wide;
    if (page == nullptr || !page->decode(bytes, true, wide))
        throw TextDecodeError("the text is neither valid UTF-8 nor valid in the ANSI code page " +
                              std::to_string(acp));
    return {TextEncoding::ansi, utf8Of(wide)};
}

TextEncoding decodeTextInPlace(std::string& text)
{
    const std::string_view bytes = text;
    const bool marked =
        bytes.starts_with(kUtf8Mark) || bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark);
    if (!marked && firstInvalidUtf8(bytes) == std::string_view::npos)
        return TextEncoding::utf8;
    DecodedText decoded = decodeText(bytes);
    text = std::move(decoded.utf8);
    return decoded.encoding;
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
