#include "password_hash.h"

#include <cmath>

#include "log_facade.h"
#include "program_settings.h"
#include "runtime_random.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr const char* kTagGetHashPassword = "[mdlCVDCrypto](GetHashPassword)";
constexpr std::size_t kHashLength = 120;
constexpr std::size_t kMinimumLength = 10;

// Lower case as the system's locale lowers the letters an ANSI code page of
// Latin script holds: ASCII, Latin-1 and Latin Extended-A.
char16_t lowerLetter(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    if (c == 0x130)  // capital I with dot: no single lower-case partner here
        return c;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x178)
        return 0xFF;
    return c;
}

std::u16string lowerCase(std::u16string text)
{
    for (char16_t& c : text)
        c = lowerLetter(c);
    return text;
}

// -(r * n) formed exactly and rounded to single precision.
float negatedProduct(float r, unsigned n) { return static_cast<float>(-(static_cast<double>(r) * n)); }

// Feeds one number back into the generator: a draw from the product, then
// a seed from that draw.
void stir(RuntimeRandom& random, unsigned n)
{
    const float r = random.Draw();
    const float z = random.Draw(negatedProduct(r, n));
    random.Seed(z);
}

}  // namespace

std::string HashPassword(std::string_view userId, std::string_view password, std::int16_t seed, std::string_view pad)
{
    // The characters as the client's ANSI functions see them: one byte each.
    std::string s = winplat::utf16ToAnsi(lowerCase(winplat::utf8ToUtf16(userId)) + winplat::utf8ToUtf16(password));
    if (s.size() < kMinimumLength) {
        const std::string padded = winplat::utf16ToAnsi(winplat::utf8ToUtf16(pad)) + s;
        s = padded.substr(padded.size() > kMinimumLength ? padded.size() - kMinimumLength : 0);
    }

    RuntimeRandom& random = ProcessRandom();
    random.Seed(random.Draw(static_cast<float>(seed)));
    for (auto c = s.rbegin(); c != s.rend(); ++c)
        stir(random, static_cast<unsigned char>(*c));

    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(kHashLength);
    for (std::size_t i = 1; i <= kHashLength; ++i) {
        const auto b = static_cast<unsigned>(std::floor(static_cast<double>(random.Draw()) * 256));
        const auto p = static_cast<std::size_t>(std::floor(static_cast<double>(random.Draw()) * i)) + 1;
        const auto k = static_cast<unsigned>(std::floor(2 * static_cast<double>(random.Draw()))) + 1;
        const char digit = k == 1 ? kHexDigits[(b >> 4) & 0xF] : kHexDigits[b & 0xF];
        result.insert(result.begin() + static_cast<std::ptrdiff_t>(p - 1), digit);
        stir(random, b);
    }
    return result;
}

std::string GetHashPassword(std::string_view userId, std::string_view password)
{
    try {
        LogProcEntry(kTagGetHashPassword);
        LogMessage(kTagGetHashPassword, "Pokus o vytvoreni hashe ", kLogDetail);
        std::string hash = HashPassword(userId, password, HashSeed(), HashPad());
        LogMessage(kTagGetHashPassword, "Hash vytvoren", kLogDetail);
        return hash;
    } catch (...) {
        LogError(kTagGetHashPassword);
        return {};
    }
}

}  // namespace dbmender
