// Names and ASN.1 strings to UTF-8 text, UTF-8 to a DER BMPString, Base64.
#include "cryptoqm/textcoding.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <cryptopp/asn.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "widetext.h"

namespace CryptoQM {

using CryptoPP::byte;

namespace {

// Attribute types with a short name, in the order they are compared.
constexpr std::pair<const char*, const char*> kAttributeNames[] = {
    {"2.5.4.6", "C"},      {"2.5.4.7", "L"},  {"2.5.4.11", "OU"},
    {"2.5.4.10", "O"},     {"2.5.4.8", "ST"}, {"2.5.4.9", "STREET"},
    {"2.5.4.3", "CN"},     {"1.2.840.113549.1.9.1", "E"}, {"2.5.4.5", "SERIALNUMBER"},
};

// Universal tag number of T61String. Its bytes are treated as Latin-1 in nameToText.
constexpr byte kT61StringTag = 20;

// Lets unique_ptr release the malloc'd buffer from narrowToWide with free().
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// Linear lookup. An unknown OID yields an empty name, so that attribute prints as "=value".
void attributeTypeName(const std::string& oidText, std::string& name)
{
    for (const auto& [oid, shortName] : kAttributeNames) {
        if (oidText == oid) {
            name = shortName;
            return;
        }
    }
    name.clear();
}

// Encodes one UTF-16 code unit as one to three UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9 with
// length 2. Surrogates, 0xFFFE and 0xFFFF give length 0 and false, so characters outside the BMP
// cannot pass.
bool codeUnitToUtf8(unsigned codeUnit, char out[4], unsigned& length)
{
    if (codeUnit <= 0x7F) {
        out[0] = static_cast<char>(codeUnit);
        length = 1;
    } else if (codeUnit <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (codeUnit >> 6));
        out[1] = static_cast<char>(0x80 | (codeUnit & 0x3F));
        length = 2;
    } else if (codeUnit <= 0xFFFD && !(codeUnit >= 0xD800 && codeUnit <= 0xDFFF)) {
        out[0] = static_cast<char>(0xE0 | (codeUnit >> 12));
        out[1] = static_cast<char>(0x80 | ((codeUnit >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codeUnit & 0x3F));
        length = 3;
    } else {
        length = 0;
        return false;
    }
    return true;
}

// Reads the source as big-endian two-byte units, high byte first as in a BMPString. The first unit
// that cannot be encoded throws.
std::string unicodeStrToUTF8(CryptoPP::BufferedTransformation& source)
{
    std::string text;
    byte high = 0;
    while (source.Get(high) == 1) {
        byte low = 0;
        if (source.Get(low) != 1) {
            // An odd byte count: the last unit gets a zero low byte.
            std::printf("unicodeStrToUTF8 -> Warning: Illegal number of bytes in the input Unicode buffer.\n");
        }
        char utf8[4];
        unsigned length = 0;
        // For example, bytes 0x00 0x41 form unit 0x0041 and append "A".
        if (!codeUnitToUtf8(static_cast<unsigned>(high) << 8 | low, utf8, length))
            throw CryptoPP::InvalidDataFormat("Failed to convert UTF16 character to UTF8.");
        text.append(utf8, length);
    }
    return text;
}

// A Latin-1 byte equals its code point, so a zero high byte before it forms the UTF-16 unit, e.g.
// 0xE9 becomes 0x00 0xE9 and then C3 A9.
std::string latin1ToUTF8(const std::string& latin1)
{
    CryptoPP::ByteQueue units;
    for (char c : latin1) {
        units.Put(0);
        units.Put(static_cast<byte>(c));
    }
    return unicodeStrToUTF8(units);
}

void nameToText(CryptoPP::BufferedTransformation& nameDer, std::string& text)
{
    CryptoPP::ByteQueue rdns;
    {
        CryptoPP::BERSequenceDecoder name(nameDer);
        // The content is taken by its length; an open-ended Name has none.
        if (!name.IsDefiniteLength())
            CryptoPP::BERDecodeError();
        // The whole Name content is moved out and the outer sequence closed before any RDN is
        // parsed.
        name.TransferTo(rdns);
        name.MessageEnd();
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    try {
        // The loop ends only through an exception, which at the latest comes when rdns runs empty.
        for (;;) {
            CryptoPP::BERSetDecoder rdn(rdns);
            CryptoPP::BERSequenceDecoder attribute(rdn);
            const CryptoPP::OID type(attribute);
            // The tag is peeked first because BERDecodeTextString needs it and the conversion
            // depends on it. Other string types keep their bytes unchanged.
            const byte tag = attribute.PeekByte();
            std::string value;
            CryptoPP::BERDecodeTextString(attribute, value, tag);
            if (tag == CryptoPP::BMP_STRING) {
                CryptoPP::StringSource units(value, true);
                value = unicodeStrToUTF8(units);
            } else if (tag == kT61StringTag) {
                value = latin1ToUTF8(value);
            }
            std::string typeName;
            attributeTypeName(oidToText(type), typeName);
            pairs.emplace_back(std::move(typeName), std::move(value));
            // A second value in the same RDN fails here and ends the name.
            attribute.MessageEnd();
            rdn.MessageEnd();
        }
    } catch (const std::exception&) {
        // The first fault ends the name; the pairs read so far stand.
    }

    // If the first stored attribute is C, the order is reversed, so "C=US, O=X, CN=Y" prints as
    // "CN=Y,O=X,C=US". Otherwise the stored order is kept.
    const bool countryFirst = !pairs.empty() && pairs.front().first == "C";
    text.clear();
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [typeName, value] = pairs[countryFirst ? pairs.size() - 1 - i : i];
        if (i != 0)
            text += ',';
        text += typeName;
        text += '=';
        text += value;
    }
}

// Writes a BMPString tag, a DER length of twice the unit count, and the units high byte first,
// then returns the total bytes written. For "AB" it writes 1E 04 00 41 00 42 and returns 6; for an
// empty string it writes 1E 00 and returns 2.
unsigned encodeBmpString(CryptoPP::BufferedTransformation& out, const std::string& utf8)
{
    std::unique_ptr<char16_t, FreeDeleter> units;
    std::size_t count = 0;
    if (!utf8.empty()) {
        char16_t* wide = nullptr;
        switch (detail::narrowToWide(kCodePageUtf8, utf8.c_str(), wide, count)) {
        case detail::WideResult::ok:
            units.reset(wide);
            break;
        case detail::WideResult::noMemory:
            throw CryptoQMException(CryptoQMException::kGenericCode, "Internal error - nomemory");
        case detail::WideResult::conversionFailed:
            throw CryptoQMException(CryptoQMException::kGenericCode, "Error converting native str -> wchar_t");
        }
        // A non-empty input that converts to zero units is treated as a conversion failure.
        if (count == 0)
            throw CryptoQMException(CryptoQMException::kGenericCode, "Error converting native str -> wchar_t");
    }

    out.Put(CryptoPP::BMP_STRING);
    const size_t lengthBytes = CryptoPP::DERLengthEncode(out, 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units.get()[i];
        out.Put(static_cast<byte>(unit >> 8));
        out.Put(static_cast<byte>(unit & 0xFF));
    }
    return static_cast<unsigned>(1 + lengthBytes + 2 * count);
}

void base64Text(const CryptoPP::SecByteBlock& data, std::string& text, bool singleLine)
{
    text.clear();
    // Line breaks every 72 characters unless singleLine. The text is cleared first because the
    // StringSink appends.
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(text), !singleLine, 72);
    encoder.Put(data.data(), data.size());
    encoder.MessageEnd();
}

}  // namespace CryptoQM
