#include "utf8.h"

namespace winplat::text {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendCodePoint(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The sequence a lead byte starts: its length and the range its second byte
// must lie in (which rules out overlong forms, surrogates and values past
// U+10FFFF). Length 0: the byte cannot start a sequence.
struct Lead {
    int length;
    unsigned char secondMin;
    unsigned char secondMax;
};

Lead leadOf(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

bool decodeUtf8(std::string_view in, bool strict, std::u16string& out)
{
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        Lead lead = leadOf(b);
        // Count the bytes that still fit the sequence; a shortfall is one
        // invalid part, replaced once.
        int valid = lead.length == 0 ? 0 : 1;
        char32_t cp = lead.length == 2 ? (b & 0x1F) : lead.length == 3 ? (b & 0x0F) : (b & 0x07);
        while (valid > 0 && valid < lead.length && i + valid < in.size()) {
            auto c = static_cast<unsigned char>(in[i + valid]);
            bool fits = valid == 1 ? (c >= lead.secondMin && c <= lead.secondMax) : (c >= 0x80 && c <= 0xBF);
            if (!fits)
                break;
            cp = (cp << 6) | (c & 0x3F);
            ++valid;
        }
        if (valid == lead.length && valid > 0) {
            appendCodePoint(out, cp);
            i += static_cast<std::size_t>(valid);
            continue;
        }
        if (strict)
            return false;
        out.push_back(kReplacement);
        i += static_cast<std::size_t>(valid > 0 ? valid : 1);
    }
    return true;
}

bool encodeUtf8(std::u16string_view in, bool strict, std::string& out)
{
    out.clear();
    out.reserve(in.size() * 3);
    for (std::size_t i = 0; i < in.size(); ++i) {
        char16_t c = in[i];
        if (isHighSurrogate(c) && i + 1 < in.size() && isLowSurrogate(in[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            if (strict)
                return false;
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, c);
        }
    }
    return true;
}

Utf8Char utf8CharAt(std::string_view in, std::size_t at) noexcept
{
    const auto b = static_cast<unsigned char>(in[at]);
    if (b < 0x80)
        return {b, 1};
    const Lead lead = leadOf(b);
    const auto length = static_cast<std::size_t>(lead.length);
    if (length == 0 || in.size() - at < length)
        return {};
    const auto second = static_cast<unsigned char>(in[at + 1]);
    if (second < lead.secondMin || second > lead.secondMax)
        return {};
    char32_t cp = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(in[at + k]);
        if (c < 0x80 || c > 0xBF)
            return {};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, length};
}

std::size_t firstInvalidUtf8(std::string_view in) noexcept
{
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t length = utf8CharAt(in, i).length;
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

}  // namespace winplat::text
