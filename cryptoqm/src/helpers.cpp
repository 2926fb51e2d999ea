// Byte-container, object identifier, number, hexadecimal, RSA key form,
// end-of-contents and UTCTime helpers.
#include "cryptoqm/helpers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cryptoqm/exception.h"

namespace CryptoQM {

using CryptoPP::BERDecodeError;
using CryptoPP::BERSequenceDecoder;
using CryptoPP::byte;
using CryptoPP::DERSequenceEncoder;
using CryptoPP::SecByteBlock;

// Tag byte of a constructed SEQUENCE, which a PKCS#8 key has where a PKCS#1 key has its modulus
// INTEGER.
constexpr byte kSequenceTag = 0x30;

CryptoPP::ByteQueue toByteQueue(const SecByteBlock& block)
{
    CryptoPP::ByteQueue queue;
    queue.Put(block.data(), block.size());
    return queue;
}

SecByteBlock toSecByteBlock(const CryptoPP::BufferedTransformation& source)
{
    SecByteBlock block;
    toSecByteBlock(source, block);
    return block;
}

void toSecByteBlock(const CryptoPP::BufferedTransformation& source, SecByteBlock& target)
{
    // MaxRetrievable and CopyTo leave the source unread, so the caller can still read it; the size
    // check matters where size_t is narrower than the 64-bit lword.
    const CryptoPP::lword count = source.MaxRetrievable();
    if (count > SIZE_MAX)
        throw std::length_error("toSecByteBlock: source too large");
    target.New(static_cast<size_t>(count));
    CryptoPP::ArraySink sink(target.data(), target.size());
    source.CopyTo(sink);
}

std::string blockToString(const SecByteBlock& block)
{
    return std::string(reinterpret_cast<const char*>(block.data()), block.size());
}

void derEncodeOid(const CryptoPP::OID& oid, CryptoPP::BufferedTransformation& out)
{
    // The encoder packs the first two arcs into one byte; refuse what would
    // not fit there instead of writing a wrong encoding.
    const std::vector<CryptoPP::word32>& arcs = oid.GetValues();
    // The first byte is 40 times the first arc plus the second: 1.2.840 gives 42, while 2.100
    // gives 180 and is refused. The 64-bit product keeps a large second arc from wrapping below
    // 0x80.
    if (arcs.size() < 2 || arcs[0] > 2 || arcs[0] * 40ull + arcs[1] >= 0x80)
        throw CryptoQMException::formatted(CryptoQMException::kGenericCode, "Invalid object identifier %s.",
                                           oidToText(oid).c_str());
    oid.DEREncode(out);
}

std::string oidToText(const CryptoPP::OID& oid)
{
    std::string text;
    // Arcs are joined by dots, as in 1.2.840.113549; an OID with no arcs gives an empty string.
    for (CryptoPP::word32 arc : oid.GetValues()) {
        if (!text.empty())
            text += '.';
        text += std::to_string(arc);
    }
    return text;
}

CryptoPP::OID textToOid(const std::string& text)
{
    CryptoPP::OID oid;
    size_t start = 0;
    // Splits at each dot; an empty text, an empty piece between two dots or a piece with no
    // leading digits gives an arc of 0.
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // atol semantics without its undefined behaviour on overflow; the arc
        // keeps the low 32 bits as the conversion to an unsigned arc would.
        const long long value = std::strtoll(piece.c_str(), nullptr, 10);
        oid += static_cast<CryptoPP::word32>(value);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return oid;
}

CryptoPP::OID textToOid(const char* text)
{
    // A null text is read as the empty text, which gives the single arc 0.
    return textToOid(std::string(text ? text : ""));
}

std::string integerToDecimal(const CryptoPP::Integer& value)
{
    // The stream form ends decimal digits with a '.' suffix; drop it.
    std::ostringstream stream;
    stream << std::dec << value;
    std::string text = stream.str();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

int integerToInt(const CryptoPP::Integer& value)
{
    // Goes through decimal text; strtoll saturates beyond long long and the result is then
    // clamped, so 2^40 gives INT_MAX.
    const long long wide = std::strtoll(integerToDecimal(value).c_str(), nullptr, 10);
    if (wide > INT_MAX)
        return INT_MAX;
    if (wide < INT_MIN)
        return INT_MIN;
    return static_cast<int>(wide);
}

void appendHex(const SecByteBlock& bytes, std::string& out, bool colons)
{
    static const char digits[] = "0123456789ABCDEF";
    // Reserves three characters per byte, room for two digits and a colon; {0xAB, 0x01} appends
    // "AB:01" with colons and "AB01" without, always in upper case.
    out.reserve(out.size() + bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (colons && i != 0)
            out += ':';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty pattern would match at every position without end, so it changes nothing.
    if (from.empty())
        return;
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Continues after the inserted text, so a replacement that contains the pattern is not
        // replaced again.
        position += to.size();
    }
}

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any character that is not a hex digit counts as 0.
    return 0;
}

}  // namespace

void hexToBlock(const std::string& hex, SecByteBlock& out)
{
    std::string digits = hex;
    replaceAll(digits, ":", "");
    // Colons are dropped first, then an odd digit count rounds up: "ABC" gives two bytes, 0xAB and
    // 0x0C, the last digit standing alone as a low nibble.
    out.New((digits.size() + 1) / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = 2 * i;
        if (at + 1 < digits.size())
            out[i] = static_cast<byte>(hexDigitValue(digits[at]) << 4 | hexDigitValue(digits[at + 1]));
        else
            out[i] = static_cast<byte>(hexDigitValue(digits[at]));
    }
}

void convertRsaPrivateKey(const CryptoPP::BufferedTransformation& keyIn, CryptoPP::BufferedTransformation& keyOut,
                          const std::string& algorithmOid, const char* format)
{
    CryptoPP::ByteQueue input;
    // Works on a copy, so the const input keeps its bytes for the PKCS#1 branch below.
    keyIn.CopyTo(input);

    CryptoPP::ByteQueue pkcs1;
    {
        BERSequenceDecoder key(input);
        CryptoPP::Integer version;
        version.BERDecode(key);
        const byte next = key.PeekByte();
        // In a PKCS#1 RSAPrivateKey the version is followed by the modulus INTEGER, so the whole
        // input is already the PKCS#1 key; in a PKCS#8 PrivateKeyInfo it is followed by the
        // AlgorithmIdentifier SEQUENCE.
        if (next == CryptoPP::INTEGER) {
            keyIn.CopyTo(pkcs1);
        } else if (next == kSequenceTag) {
            {
                BERSequenceDecoder algorithm(key);
                // The algorithm OID and its NULL parameters are read only to move past them; the
                // OID is not checked.
                CryptoPP::OID oid(algorithm);
                CryptoPP::BERDecodeNull(algorithm);
                algorithm.MessageEnd();
            }
            CryptoPP::BERDecodeOctetString(key, pkcs1);
            // Drops whatever follows the key octets, such as attributes, so MessageEnd finds no
            // unread content.
            key.SkipAll();
            key.MessageEnd();
        } else {
            throw CryptoQMException(CryptoQMException::kGenericCode, "Unknown format of RSA key.");
        }
    }

    if (format != nullptr && std::strcmp(format, "PKCS1") == 0) {
        pkcs1.TransferTo(keyOut);
    } else if (format != nullptr && std::strcmp(format, "X509") == 0) {
        // Writes version 0, an AlgorithmIdentifier of algorithmOid with NULL parameters, and the
        // PKCS#1 key as an octet string; derEncodeOid throws when the first two arcs do not fit
        // one byte.
        DERSequenceEncoder info(keyOut);
        CryptoPP::DEREncodeUnsigned<CryptoPP::word32>(info, 0);
        {
            DERSequenceEncoder algorithm(info);
            derEncodeOid(textToOid(algorithmOid), algorithm);
            CryptoPP::DEREncodeNull(algorithm);
            algorithm.MessageEnd();
        }
        SecByteBlock keyBytes = toSecByteBlock(pkcs1);
        CryptoPP::DEREncodeOctetString(info, keyBytes);
        info.MessageEnd();
    } else {
        throw CryptoQMException(CryptoQMException::kGenericCode, "Unsupported format.");
    }
}

void copyUntilEndOfContents(CryptoPP::BufferedTransformation& in, CryptoPP::BufferedTransformation& out)
{
    const SecByteBlock bytes = toSecByteBlock(in);
    size_t count = 0;
    // Counts the bytes before the first pair of zero bytes, so 05 00 00 gives 1; with no such pair
    // every byte counts, and a lone trailing zero is kept.
    while (count < bytes.size() && !(bytes[count] == 0 && count + 1 < bytes.size() && bytes[count + 1] == 0))
        ++count;
    // Only the counted bytes leave the source; the end-of-contents pair stays there for the
    // caller.
    in.TransferTo(out, count);
}

void UTCTime::decode(CryptoPP::BufferedTransformation& source)
{
    std::string content;
    CryptoPP::BERDecodeTextString(source, content, CryptoPP::UTC_TIME);
    // Only digits and Z are allowed, so an offset such as +0100 is refused.
    for (size_t i = 0; i < content.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(content[i]);
        if (!((c >= '0' && c <= '9') || c == 'Z'))
            throw CryptoQMException::formatted(CryptoQMException::kGenericCode,
                                               "UTCTime - invalid character %X at index %d.", c, static_cast<int>(i));
    }
    // An empty value passes both checks; a non-empty one must end in Z.
    if (!content.empty() && content.back() != 'Z')
        throw CryptoQMException::formatted(CryptoQMException::kGenericCode,
                                           "UTCTime - invalid string ending %X at index %d - expected Z.",
                                           static_cast<unsigned char>(content.back()),
                                           static_cast<int>(content.size() - 1));
    // text_ changes only after every check passes, so a refused value leaves the previous one.
    text_ = std::move(content);
}

}  // namespace CryptoQM
