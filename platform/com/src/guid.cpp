// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// and the COM task allocator.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "winplat/combase.h"

namespace {

// 'X' marks a position that must hold a hex digit; every other character must match exactly, so
// the pattern fixes both the braces and the dashes, and its 38 characters are the only accepted
// length.
constexpr std::string_view kGuidPattern = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
constexpr int kGuidChars = static_cast<int>(kGuidPattern.size());

// GUID text from a NUL-terminated UTF-16 string. Only ASCII can form a GUID,
// and nothing past one character more than a GUID needs is read.
std::optional<GUID> guidFromOleString(LPCOLESTR text)
{
    std::string narrow;
    // The loop reads at most kGuidChars + 1 units, so a string one unit too long still fails the
    // later length check without the rest of it being read.
    for (int i = 0; i <= kGuidChars && text[i] != 0; ++i) {
        // A non-ASCII unit is rejected before it is narrowed, so truncation can never turn it into
        // a valid hex digit or separator.
        if (text[i] > 0x7F)
            return std::nullopt;
        narrow.push_back(static_cast<char>(text[i]));
    }
    return winplat::guidFromString(narrow);
}

// badText is the result for text that does not parse: CLSIDFromString passes CO_E_CLASSSTRING,
// IIDFromString passes E_INVALIDARG.
HRESULT parseGuid(LPCOLESTR text, GUID* guid, HRESULT badText)
{
    if (!text || !guid)
        return E_INVALIDARG;
    const auto parsed = guidFromOleString(text);
    if (!parsed)
        return badText;
    *guid = *parsed;
    return S_OK;
}

}  // namespace

namespace winplat {

std::string guidToString(const GUID& guid)
{
    char text[kGuidChars + 1];
    // The format yields exactly 38 uppercase characters, so the buffer of kGuidChars + 1 holds
    // them and the NUL.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::optional<GUID> guidFromString(std::string_view text)
{
    if (text.size() != kGuidPattern.size())
        return std::nullopt;
    // The 32 hex digits, in the order they are written, are the GUID's
    // fields from Data1 to Data4, each most significant first.
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kGuidPattern[i] == 'X')
            digits.push_back(text[i]);
        else if (text[i] != kGuidPattern[i])
            return std::nullopt;
    }
    // Each byte is two digits in written order; for example "{12345678-..." gives bytes 0x12,
    // 0x34, 0x56, 0x78 and Data1 0x12345678.
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* first = digits.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, bytes[i], 16);
        // from_chars accepts either letter case; the end check demands that both characters are
        // hex digits, not just the first.
        if (error != std::errc() || end != first + 2)
            return std::nullopt;
    }
    GUID guid{};
    guid.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::copy(bytes.begin() + 8, bytes.end(), guid.Data4);
    return guid;
}

}  // namespace winplat

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) { return parseGuid(lpsz, pclsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) { return parseGuid(lpsz, lpiid, E_INVALIDARG); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // cchMax must be at least 39, room for the 38 characters and the NUL; the result counts the
    // NUL, and 0 means nothing was written.
    if (!lpsz || cchMax <= kGuidChars)
        return 0;
    const std::string text = winplat::guidToString(rguid);
    std::copy(text.begin(), text.end(), lpsz);
    lpsz[text.size()] = 0;
    return kGuidChars + 1;
}

void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb); }

void CoTaskMemFree(void* pv) { std::free(pv); }
