/*
 * Converts integers between bases, converts data formats, digests byte arrays and checks a
 * signature against a Base64 certificate, each as one COM method whose body runs inside
 * common::runStMethod and reports failures through frame.fail with an ECer_ status and a message.
 * ConvertNumber does its own arbitrary-size arithmetic: parseDigits builds a Magnitude from chunks
 * of digits, and formatDigits takes it apart again by repeated division. Both use chunkFor so that
 * each step stays within 64-bit intermediate values. The other methods check their SAFEARRAY
 * arguments and pass them to cryptalon helpers or to the certkit provider.
 */
#include "clsBaltimore.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "certkit/base64.h"
#include "certkit/x509_certificate.h"
#include "common/status_codes.h"
#include "conversion.h"
#include "module.h"
#include "support.h"

namespace {

// --- ConvertNumber: integers of any size in bases 2 to 36 -------------------

constexpr LONG kMinBase = 2;
// The upper bound matches the 36 symbols that formatDigits can emit, 0-9 then A-Z.
constexpr LONG kMaxBase = 36;
// Far beyond any serial number or identifier; keeps the quadratic base
// conversion of hostile input short.
constexpr std::size_t kMaxNumberLength = 65536;

// A non-negative integer as 32-bit limbs, least significant first, no high
// zero limbs (zero has none).
using Magnitude = std::vector<std::uint32_t>;

// How many digits of `base` fit in one 32-bit step, and base to that power.
struct DigitChunk {
    // The number of base digits that one chunk holds, for example 9 for base 10, 7 for base 16, 31
    // for base 2 and 6 for base 36.
    int digits = 0;
    // Always base raised to the power digits. It stays at most UINT32_MAX, so it can serve as a
    // multiplier in multiplyAdd and as a divisor in divide.
    std::uint32_t power = 1;
};

// Multiplies by base for as long as the product still fits in 32 bits. For base 16 it stops at
// 16^7, because 16^8 is 2^32, one more than UINT32_MAX.
DigitChunk chunkFor(LONG base)
{
    DigitChunk chunk;
    // The product is computed in 64 bits, so the test itself cannot overflow.
    while (static_cast<std::uint64_t>(chunk.power) * static_cast<std::uint64_t>(base) <= UINT32_MAX) {
        chunk.power *= static_cast<std::uint32_t>(base);
        ++chunk.digits;
    }
    return chunk;
}

// Computes number = number * factor + addend in place. Each limb product plus carry is below 2^64,
// so the 64-bit value cannot overflow. An empty number with addend 0 stays empty, which keeps zero
// with no limbs.
void multiplyAdd(Magnitude& number, std::uint32_t factor, std::uint32_t addend)
{
    std::uint64_t carry = addend;
    for (std::uint32_t& limb : number) {
        const std::uint64_t value = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(value);
        carry = value >> 32;
    }
    // A carry left after the top limb becomes a new nonzero high limb. This covers, for example, a
    // limb of 2^31 times 2, which leaves 0 in the limb and pushes a 1.
    if (carry != 0)
        number.push_back(static_cast<std::uint32_t>(carry));
}

// Divides in place and returns the remainder.
std::uint32_t divide(Magnitude& number, std::uint32_t divisor)
{
    // The remainder is always below divisor, so remainder << 32 plus one limb fits in 64 bits.
    std::uint64_t remainder = 0;
    // Long division has to run from the most significant limb downward, and the loop counts i down
    // to 0 without going negative.
    for (std::size_t i = number.size(); i-- > 0;) {
        const std::uint64_t current = (remainder << 32) | number[i];
        number[i] = static_cast<std::uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    // Dropping the high limbs that became zero keeps the no-high-zero rule, so that zero ends as
    // an empty vector and the loop in formatDigits ends.
    while (!number.empty() && number.back() == 0)
        number.pop_back();
    return static_cast<std::uint32_t>(remainder);
}

// The digits (no sign) read in `base`; false for a character that is no
// digit of the base.
bool parseDigits(std::u16string_view digits, LONG base, Magnitude& number)
{
    // Digits are gathered in value until they fill one chunk, and only then fold into the
    // Magnitude. This gives one multiplyAdd per chunk instead of one per digit.
    const DigitChunk chunk = chunkFor(base);
    std::uint32_t value = 0;
    std::uint32_t scale = 1;
    for (char16_t c : digits) {
        const int digit = cryptalon::digitValue(c);
        // A digitValue result that is negative, or not below the base, refuses the whole text. For
        // example, '8' in base 8 is refused.
        if (digit < 0 || digit >= base)
            return false;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        scale *= static_cast<std::uint32_t>(base);
        // A full chunk is folded in with scale equal to chunk.power. In base 10, nine digits are
        // folded as number * 10^9 + value.
        if (scale == chunk.power) {
            multiplyAdd(number, scale, value);
            value = 0;
            scale = 1;
        }
    }
    // A leftover group of k digits is folded in with factor base^k. For example, the two digits
    // left of an 11-digit decimal number multiply by 100.
    if (scale != 1)
        multiplyAdd(number, scale, value);
    // Leading zeros such as "007", or an input of only zeros, leave no high zero limbs, so "000"
    // becomes the empty Magnitude.
    while (!number.empty() && number.back() == 0)
        number.pop_back();
    return true;
}

// The number in `base`, upper-case letters, no leading zeros.
std::u16string formatDigits(Magnitude number, LONG base)
{
    static constexpr char16_t symbols[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Each division by chunk.power yields one chunk of up to chunk.digits digits, least
    // significant first.
    const DigitChunk chunk = chunkFor(base);
    std::u16string reversed;
    while (!number.empty()) {
        std::uint32_t part = divide(number, chunk.power);
        // Inner chunks are padded to a full chunk.digits with zeros. The most significant chunk,
        // for which number is already empty, stops as soon as part reaches 0, so no leading zeros
        // appear. For example, base 10 with 1000000005 gives part 5 padded to 500000000, then part
        // 1 gives "1", and the reversed text is 1000000005.
        for (int i = 0; i < chunk.digits && (part != 0 || !number.empty()); ++i) {
            reversed.push_back(symbols[part % static_cast<std::uint32_t>(base)]);
            part /= static_cast<std::uint32_t>(base);
        }
    }
    // Zero is the empty Magnitude, which makes no chunks, so it is written as a single '0'.
    if (reversed.empty())
        reversed.push_back(u'0');
    return std::u16string(reversed.rbegin(), reversed.rend());
}

}  // namespace

// The result goes to NumberOut as a new BSTR, with a leading '-' only for a nonzero negative
// value.
HRESULT clsBaltimore::ConvertNumber(BSTR NumberIn, LONG BaseIn, BSTR* NumberOut, LONG BaseOut, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "ConvertNumber", pVal, {{"NumberOut", NumberOut}, {"pVal", pVal}},
        [&](common::MethodFrame& frame) -> HRESULT {
            std::u16string_view text = winplat::bstrView(NumberIn);
            // The arguments are checked in this order: an empty text, then the input base, then
            // the output base, then the length. Each check returns at its first failure.
            if (text.empty())
                return frame.fail(ECer_BADARGUMENT, "parametr NumberIn je prazdny retezec");
            if (BaseIn < kMinBase || BaseIn > kMaxBase)
                return frame.fail(ECer_BADARGUMENT, "parametr BaseIn mimo rozsah <2,36>");
            if (BaseOut < kMinBase || BaseOut > kMaxBase)
                return frame.fail(ECer_BADARGUMENT, "parametr BaseOut mimo rozsah <2,36>");
            // The length is checked before the sign is removed, so the limit counts the '-' too.
            if (text.size() > kMaxNumberLength)
                return frame.fail(ECer_BADARGUMENT, "parametr NumberIn je prilis dlouhy");
            const bool negative = text.front() == u'-';
            if (negative)
                text.remove_prefix(1);
            Magnitude number;
            // A lone "-" is empty after the prefix is removed, and it is refused as an invalid
            // digit.
            if (text.empty() || !parseDigits(text, BaseIn, number))
                return frame.fail(ECer_BADARGUMENT, "parametr NumberIn obsahuje neplatnou cislici");
            // A negative zero such as "-0" or "-000" parses to the empty Magnitude and is written
            // as "0" without a sign.
            const bool showSign = negative && !number.empty();
            winplat::BStr result((showSign ? u"-" : u"") + formatDigits(std::move(number), BaseOut));
            // Any string already in the caller's in/out argument is freed before it is replaced.
            // This happens only after the new result exists, so a failed call leaves NumberOut as
            // it was.
            SysFreeString(*NumberOut);
            *NumberOut = result.release();
            return S_OK;
        });
}

HRESULT clsBaltimore::ConvertData(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "ConvertData", pVal, {{"pVal", pVal}}, [&](common::MethodFrame& frame) -> HRESULT {
            if (DataOut == nullptr)
                return frame.fail(ECer_BADARGUMENT, "parametr DataOut je NULL");
            // A NULL BSTR is how COM passes an empty string; a non-NULL empty one goes on.
            if (DataIn == nullptr)
                return frame.fail(ECer_BADARGUMENT, "parametr DataIn je prazdny");
            winplat::BStr result;
            // cryptalon::convertData receives the caller's current *DataOut as well as the result
            // holder. Any status other than S_OK is returned as it is, and DataOut is then left
            // untouched.
            if (const HRESULT status =
                    cryptalon::convertData(frame, DataIn, DataFormatIn, *DataOut, DataFormatOut, result);
                status != S_OK)
                return status;
            // As in ConvertNumber, the old string in the in/out argument is freed only once the
            // conversion has succeeded.
            SysFreeString(*DataOut);
            *DataOut = result.release();
            return S_OK;
        });
}

HRESULT clsBaltimore::DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "DigestData", pVal, {{"pVal", pVal}, {"Digest", Digest}, {"DataIn", DataIn}},
        [&](common::MethodFrame& frame) -> HRESULT {
            // The array must pass winplat::isByteArray before cryptalon::digestByteArray sees it.
            // Any failure that the helper returns is reported with its own status and text.
            if (!winplat::isByteArray(*DataIn))
                return frame.fail(ECer_BADDATAFORMAT, "parametr DataIn ma neplatny format");
            if (const auto failure = cryptalon::digestByteArray(*DataIn, Algorithm, Digest))
                return frame.fail(failure->status, failure->text);
            return S_OK;
        });
}

HRESULT clsBaltimore::VerifyData(SAFEARRAY** SignedData, SAFEARRAY** PublicKey, SAFEARRAY** Signature,
                                 BSTR Algorithm, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "VerifyData", pVal,
        {{"pVal", pVal}, {"pSignedData", SignedData}, {"pPublicKey", PublicKey}, {"pSignature", Signature}},
        [&](common::MethodFrame& frame) -> HRESULT {
            // All three arrays are checked as byte arrays before any of them is copied, so a
            // malformed one fails with ECer_BADDATAFORMAT naming that argument.
            if (!winplat::isByteArray(*SignedData))
                return frame.fail(ECer_BADDATAFORMAT, "parametr SignedData ma neplatny format");
            if (!winplat::isByteArray(*PublicKey))
                return frame.fail(ECer_BADDATAFORMAT, "parametr PublicKey ma neplatny format");
            if (!winplat::isByteArray(*Signature))
                return frame.fail(ECer_BADDATAFORMAT, "parametr Signature ma neplatny format");

            certkit::Bytes signedBytes;
            certkit::Bytes signature;
            certkit::Bytes certificateText;
            // The arrays are copied in the order SignedData, Signature, PublicKey. The first copy
            // that fails ends the call with the status from copyByteArray.
            for (auto [array, bytes] : {std::pair{*SignedData, &signedBytes}, std::pair{*Signature, &signature},
                                        std::pair{*PublicKey, &certificateText}}) {
                if (const auto failure = cryptalon::copyByteArray(array, *bytes))
                    return frame.fail(failure->status, failure->text);
            }
            frame.write("getDefaultDevice");

            // The certificate comes as Base64 text, framed or bare.
            cryptalon::CertTrimPreFix(certificateText);
            // CertTrimPreFix has already removed any framing, so only the Base64 body is decoded
            // here.
            const certkit::Bytes der = certkit::Base64::decode(
                std::string_view(reinterpret_cast<const char*>(certificateText.data()), certificateText.size()));
            // An empty decode result is taken as text that is not Base64, and also covers an empty
            // PublicKey array.
            if (der.empty())
                return frame.fail(ECer_BADDATAFORMAT, "parametr PublicKey neni v predepsanem kodovani Base64");
            const auto certificate = certkit::X509Certificate::fromDer(der);
            frame.write("X509Certificate nacten");
            frame.write("getPublicKey");
            const certkit::PublicKey key = certificate.publicKey();

            const auto provider = getTheCryptoProvider();
            if (!provider)
                return frame.fail(ECer_NOPROVIDER, "nepodarilo se ziskat TheCryptoProvider");
            // The algorithm BSTR is narrowed to a byte string and chooses the verifier. The
            // verifier needs initVerify with the key, then update with the data, before verify can
            // judge the signature.
            const auto verifier = provider->createVerifier(cryptalon::narrow(Algorithm));
            frame.write("initVerify");
            verifier->initVerify(key);
            frame.write("verify:update");
            verifier->update(signedBytes);
            // A signature that does not match is a reported failure with ECer_SIGNATUREMISMATCH,
            // not an error in the arguments.
            if (!verifier->verify(signature))
                return frame.fail(ECer_SIGNATUREMISMATCH, "signature mismatch");
            frame.write("signature OK");
            return S_OK;
        });
}
