/*
 * Low-level helpers shared by the server's classes: BSTR text conversions to ANSI and UTF-8,
 * hexadecimal and PEM handling of bytes, the text of distinguished names, and SAFEARRAY byte
 * access. The hex and certificate routines run inside common::runRoutine under kSupportRoutines.
 * The byte-array functions return a ByteArrayFailure that carries a status and its error line, and
 * they do not write that line themselves.
 */
#include "support.h"

#include <algorithm>
#include <cstring>

#include "common/method_frame.h"
#include "common/status_codes.h"
#include "winplat/text.h"

namespace cryptalon {

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

std::string_view asText(const certkit::Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The value of a hexadecimal digit, or -1.
int hexDigitValue(char16_t c)
{
    // digitValue maps letters up to 35, so only values below 16 count: 'f' gives 15, while 'g'
    // gives 16 and is refused.
    const int value = digitValue(c);
    return value < 16 ? value : -1;
}

}  // namespace

int digitValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    return -1;
}

std::string narrow(std::u16string_view text) { return winplat::utf16ToAnsi(text); }

std::string narrow(BSTR text) { return narrow(winplat::bstrView(text)); }

std::u16string widen(std::span<const BYTE> bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    // Conversion stops at the first zero byte before the ANSI step: bytes 41 00 42 widen to "A".
    return winplat::ansiToUtf16(std::string_view(data, ::strnlen(data, bytes.size())));
}

// True when the BSTR's bytes are themselves ANSI text, one character per byte. "ab" stored as
// UTF-16 has bytes 61 00 62 00, and the zero byte makes it false. An empty BSTR counts as true.
bool carriesEightBitText(BSTR text)
{
    const auto bytes = winplat::bstrBytes(text);
    if (bytes.empty())
        return true;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const std::size_t untilZero = ::strnlen(data, bytes.size());
    if (untilZero != bytes.size())
        return false;  // a zero byte inside: fewer characters than bytes in any code page
    if (untilZero > 0x7FFFFFFFu)
        return false;
    const int characters = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(untilZero), nullptr, 0);
    return characters >= 0 && static_cast<std::size_t>(characters) == bytes.size();
}

certkit::Bytes ansiBytesOf(BSTR text)
{
    // Eight-bit BSTRs give their raw bytes; ordinary UTF-16 text is narrowed through the ANSI code
    // page.
    if (carriesEightBitText(text)) {
        const auto bytes = winplat::bstrBytes(text);
        return certkit::Bytes(bytes.begin(), bytes.end());
    }
    const std::string narrowed = narrow(text);
    return certkit::Bytes(narrowed.begin(), narrowed.end());
}

std::string pathOf(BSTR text) { return winplat::utf16ToUtf8(winplat::bstrView(text)); }

void CertTrimPreFix(certkit::Bytes& data) noexcept
{
    common::runRoutine(common::kSupportRoutines, "CertTrimPreFix", [&](common::MethodFrame&) {
        const std::string_view text = asText(data);
        // Only data that begins with the header, compared ignoring case, is touched; anything else
        // stays as it is.
        if (text.size() < kBeginMarker.size() || !equalIgnoringCase(text.substr(0, kBeginMarker.size()), kBeginMarker))
            return;
        // The search is case-sensitive. A header that matched only ignoring case leaves begin at
        // npos, and the data is then emptied, just like data without an END marker.
        const std::size_t begin = text.find(kBeginMarker);
        const std::size_t end =
            begin == std::string_view::npos ? begin : text.find(kEndMarker, begin + kBeginMarker.size());
        if (end == std::string_view::npos) {
            data.clear();
            return;
        }
        const auto bodyBegin = data.begin() + static_cast<std::ptrdiff_t>(begin + kBeginMarker.size());
        // Keeps the bytes strictly between the markers, line breaks included: "-----BEGIN
        // CERTIFICATE-----\nMII\n-----END CERTIFICATE-----" leaves "\nMII\n".
        data = certkit::Bytes(bodyBegin, data.begin() + static_cast<std::ptrdiff_t>(end));
    });
}

void ByteArraytoHexString(std::span<const BYTE> bytes, winplat::BStr& out, bool reversed) noexcept
{
    out.reset();
    common::runRoutine(common::kSupportRoutines, "ByteArraytoHexString", [&](common::MethodFrame&) {
        static constexpr char16_t digits[] = u"0123456789ABCDEF";
        std::u16string text(2 * bytes.size(), u'0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Two uppercase digits per byte. Reversed emits the last byte first: {0x12, 0xAB}
            // gives "12AB", and reversed gives "AB12".
            const BYTE byte = reversed ? bytes[bytes.size() - 1 - i] : bytes[i];
            text[2 * i] = digits[byte >> 4];
            text[2 * i + 1] = digits[byte & 0x0F];
        }
        out = winplat::BStr(text);
    });
}

bool HexStringtoByteArray(certkit::Bytes& out, BSTR* hex, bool reversed) noexcept
{
    out.clear();
    return common::runRoutine(common::kSupportRoutines, "HexStringtoByteArray", [&](common::MethodFrame&) {
        const std::u16string_view text = winplat::bstrView(hex != nullptr ? *hex : nullptr);
        if (text.size() % 2 != 0)
            return false;
        const std::size_t pairs = text.size() / 2;
        out.reserve(pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            // Reversed reads the pairs from the end, so "12AB" gives {0xAB, 0x12}.
            const std::size_t pair = reversed ? pairs - 1 - i : i;
            const int high = hexDigitValue(text[2 * pair]);
            const int low = hexDigitValue(text[2 * pair + 1]);
            // A bad digit fails with the bytes decoded so far still in out.
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<BYTE>(high * 16 + low));
        }
        return true;
    });
}

std::string DnToText(const certkit::Name& name)
{
    std::string text;
    for (const auto& rdn : name.rdns()) {
        // RDNs are joined with ", ". The attributes of one multi-valued RDN run together with no
        // separator, as "CN=aO=b".
        if (!text.empty())
            text += ", ";
        for (const auto& attribute : rdn)
            text += attribute.type + "=" + attribute.value;
    }
    return text;
}

std::optional<ByteArrayFailure> copyByteArray(SAFEARRAY* array, certkit::Bytes& out)
{
    const winplat::SafeArrayAccess access(array);
    std::span<const BYTE> bytes;
    if (auto failure = viewByteArray(access, bytes))
        return failure;
    out.assign(bytes.begin(), bytes.end());
    return std::nullopt;
}

std::optional<ByteArrayFailure> viewByteArray(const winplat::SafeArrayAccess& access, std::span<const BYTE>& out)
{
    if (!access.granted() || access.data() == nullptr)
        return ByteArrayFailure{ECer_SAFEARRAYLOCK, "Nedpodarilo se uzamknout SafeArray"};
    out = access.bytes();
    return std::nullopt;
}

std::optional<ByteArrayFailure> storeNewByteArray(std::span<const BYTE> bytes, SAFEARRAY** out) noexcept
{
    // A size beyond a ULONG creates no array and takes the creation-failure path. The vector is
    // zero-based VT_UI1.
    SAFEARRAY* array =
        bytes.size() <= 0xFFFFFFFFu ? SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())) : nullptr;
    if (array == nullptr)
        return ByteArrayFailure{ECer_SAFEARRAYCREATE, "Nedpodarilo se vytvorit SafeArray"};
    *out = array;
    // *out already holds the array here, so on ECer_ALLOC or a lock failure the caller receives it
    // and must destroy it.
    if (array->pvData == nullptr)
        return ByteArrayFailure{ECer_ALLOC, "Nedpodarilo se nalokovat pole bytes"};
    const winplat::SafeArrayAccess access(array);
    if (!access.granted())
        return ByteArrayFailure{ECer_SAFEARRAYLOCK, "Nedpodarilo se uzamknout SafeArray"};
    std::memcpy(access.data(), bytes.data(), bytes.size());
    return std::nullopt;
}

}  // namespace cryptalon
