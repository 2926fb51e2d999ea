/*
 * Implements the two services with Crypto++. The hash runs SHA-256 over the user id, a zero byte
 * and the password, then hex-encodes the digest. The base conversion checks both bases, trims
 * blanks and caps the length, then feeds the digits into an arbitrary-precision Integer and prints
 * it in the output base.
 */
#include "crypto_util.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/integer.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

namespace hashwell {

namespace {

constexpr LONG kMinBase = 2;
constexpr LONG kMaxBase = 36;

int digitValue(char16_t c)
{
    // Letters map to 10..35 in either case, so 'f' and 'F' both give 15; anything else gives -1,
    // which the caller treats as a bad digit.
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return -1;
}

std::u16string_view trimBlanks(std::u16string_view text)
{
    // Only spaces and tabs are trimmed, and only at the ends; a blank inside, as in "1 2", stays
    // and later fails as a bad digit.
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string oldPasswordHash(std::string_view userId, std::string_view password)
{
    CryptoPP::SHA256 sha;
    sha.Update(reinterpret_cast<const CryptoPP::byte*>(userId.data()), userId.size());
    const CryptoPP::byte separator = 0;
    sha.Update(&separator, 1);
    sha.Update(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    sha.Final(digest);
    std::string hex;
    // The HexEncoder's true argument selects upper-case digits. The StringSource pumps everything
    // at once and owns the filters created with new.
    CryptoPP::StringSource(digest, sizeof digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), true));
    return hex;
}

LONG convertNumberBase(std::u16string_view number, LONG baseIn, LONG baseOut, std::string& result)
{
    // Bases are checked first, so a bad base is reported even for an empty number.
    if (baseIn < kMinBase || baseIn > kMaxBase || baseOut < kMinBase || baseOut > kMaxBase) return kConvertBadBase;
    number = trimBlanks(number);
    if (number.empty()) return kConvertEmptyNumber;
    // The length is measured after trimming, so surrounding blanks never count toward the cap.
    if (number.size() > kMaxNumberDigits) return kConvertTooLong;
    CryptoPP::Integer value = CryptoPP::Integer::Zero();
    const CryptoPP::Integer base(static_cast<long>(baseIn));
    for (const char16_t c : number) {
        const int digit = digitValue(c);
        // A digit must be below the input base: 'G' (16) in base 16 fails, as do '-' and 'x'.
        if (digit < 0 || digit >= baseIn) return kConvertBadDigit;
        // Horner's rule: "ff" in base 16 gives 0*16+15 = 15, then 15*16+15 = 255. Leading zeros
        // add nothing, so "0000" stays zero and prints as "0".
        value = value * base + CryptoPP::Integer(static_cast<long>(digit));
    }
    // The top bit of the base asks Crypto++ for upper-case letters.
    result = CryptoPP::IntToString(value, static_cast<unsigned int>(baseOut) | (1u << 31));
    return kConvertOk;
}

}  // namespace hashwell
