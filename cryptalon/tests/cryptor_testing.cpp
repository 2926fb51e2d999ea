/*
 * Gives the tests their own codecs for the cryptor data formats and a way to call the symmetric
 * methods and read the module log. encodeAs and decodeFrom mirror each other, turning bytes into
 * the text a cryptor takes in a given format and back. The Base64 and reversed-hex helpers are
 * written here, so round trips do not depend on the server's own codecs. callCryptor passes
 * ownership of DataOut and the key to the COM method and takes back whatever the method left in
 * them. scopeMessages and lineWith search the lines a ModuleLog captured.
 */
#include "cryptor_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keyvance/enums.h"
#include "support/tools.h"

namespace cryptor_test {

using cryptalon_test::bytesFromHex;
using cryptalon_test::hexOf;

namespace {

// The index of a character in this table is the 6-bit value it stands for.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The bytes are taken by value, so reversing them leaves the caller's vector alone: {0x01, 0x02}
// gives "0201".
std::string reversedHex(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return hexOf(bytes);
}

std::string asciiOf(BSTR text) { return cryptalon_test::utf8Of(text); }

}  // namespace

// Each group of up to three bytes forms a 24-bit number, with missing bytes taken as zero. It
// gives count + 1 characters, and "=" fills the rest of four. For the one byte 0x4D the group is
// 0x4D0000, which gives 19 ('T'), then 16 ('Q'), then "==", so "TQ==". Empty input gives an empty
// string.
std::string base64Of(const Bytes& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < count ? bytes[i + k] : 0u);
        for (std::size_t k = 0; k < 4; ++k) text += k <= count ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

// Each character adds 6 bits. A byte is taken once 8 or more bits have collected, and the bits
// below 8 that are left at the end are dropped. Decoding stops at the first "=". For "TQ==", T and
// Q give 19 << 6 | 16 = 1232 with 12 bits, so the byte is 1232 >> 4 = 0x4D. Old bits shift out of
// the unsigned group harmlessly, because only the low 8 bits are kept.
Bytes bytesOfBase64(std::string_view text)
{
    Bytes bytes;
    unsigned group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* found = std::find(kBase64Alphabet, kBase64Alphabet + 64, c);
        // Any other character, a line break or a space included, fails the test and yields no
        // bytes.
        if (found == kBase64Alphabet + 64) {
            ADD_FAILURE() << "not Base64: " << text;
            return {};
        }
        group = (group << 6) | static_cast<unsigned>(found - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<BYTE>(group >> bits));
        }
    }
    return bytes;
}

// Raw bytes serve both ECdf_BINARY and ECdf_STRING. Only ECdf_FILEPATH uses `file`, and it writes
// the bytes there first.
winplat::BStr encodeAs(LONG format, const Bytes& bytes, const std::string& file)
{
    switch (format) {
        case ECdf_BINARY:
        case ECdf_STRING:
            return cryptalon_test::byteBstr(bytes);
        case ECdf_HEX16:
            return cryptalon_test::textBstr(hexOf(bytes));
        case ECdf_BASE64:
            return cryptalon_test::textBstr(base64Of(bytes));
        case ECdf_FILEPATH:
            cryptalon_test::writeFile(file, cryptalon_test::textOf(bytes));
            return cryptalon_test::textBstr(file);
        case ECdf_HEX16REVERSED:
            return cryptalon_test::textBstr(reversedHex(bytes));
        default:
            ADD_FAILURE() << "no test encoding for format " << format;
            return {};
    }
}

Bytes decodeFrom(LONG format, BSTR text)
{
    switch (format) {
        case ECdf_BINARY:
        case ECdf_STRING:
            return cryptalon_test::bstrBytesOf(text);
        case ECdf_HEX16:
            return bytesFromHex(asciiOf(text));
        case ECdf_BASE64:
            return bytesOfBase64(asciiOf(text));
        case ECdf_FILEPATH:
            return cryptalon_test::bytesOf(cryptalon_test::readFile(asciiOf(text)));
        // Hex decoding followed by a reversal undoes reversedHex.
        case ECdf_HEX16REVERSED: {
            Bytes bytes = bytesFromHex(asciiOf(text));
            std::reverse(bytes.begin(), bytes.end());
            return bytes;
        }
        default:
            ADD_FAILURE() << "no test decoding for format " << format;
            return {};
    }
}

// The starting values are moved into the result first. Then their raw pointers are released and
// passed by address, because the method may free and replace them. Taking ownership of whatever
// comes back avoids both a leak and a double free. status keeps kUnwritten if the method writes
// none, and hr keeps E_FAIL only if no call is made.
CryptorCall callCryptor(_ICSymmetricCryptor* cryptor, Direction direction, BSTR dataIn, LONG formatIn, LONG formatOut,
                        winplat::BStr key, LONG keyFormat, winplat::BStr dataOut)
{
    CryptorCall call;
    call.data = std::move(dataOut);
    call.key = std::move(key);
    BSTR data = call.data.release();
    BSTR keyText = call.key.release();
    call.hr = direction == Direction::Encrypt
                  ? cryptor->EncryptSymmetric(dataIn, formatIn, &data, formatOut, &keyText, keyFormat, &call.status)
                  : cryptor->DecryptSymmetric(dataIn, formatIn, &data, formatOut, &keyText, keyFormat, &call.status);
    call.data.reset(data);
    call.key.reset(keyText);
    return call;
}

// The first pass finds the first line that starts with "Cryptalon[<className>:" and contains
// "](<method>)\t", and keeps everything up to that tab. This fixes the instance number, so
// "Cryptalon[clsX:3](Foo)\tbegin\t(line:42)" gives the prefix "Cryptalon[clsX:3](Foo)\t". The
// second pass takes only lines with that exact prefix and yields "begin" for this one.
std::vector<std::string> scopeMessages(const cryptalon_test::ModuleLog& log, std::string_view className,
                                       std::string_view method)
{
    const std::string opening = "Cryptalon[" + std::string(className) + ":";
    const std::string closing = "](" + std::string(method) + ")\t";
    std::string prefix;
    for (const std::string& line : log.texts()) {
        const std::size_t end = line.find(closing);
        if (line.rfind(opening, 0) == 0 && end != std::string::npos) {
            prefix = line.substr(0, end + closing.size());
            break;
        }
    }
    std::vector<std::string> messages;
    // No matching scope yields an empty list.
    if (prefix.empty()) return messages;
    for (const std::string& line : log.texts()) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string message = line.substr(prefix.size());
        // A message that itself opens with "[...](" belongs to a scope nested under this one and
        // is skipped.
        if (message.rfind("[", 0) == 0 && message.find("](") != std::string::npos)
            continue;  // a scope nested under the method's
        // rfind removes the last "\t(line:" suffix, so a tab sequence earlier in the message text
        // survives.
        if (const std::size_t suffix = message.rfind("\t(line:"); suffix != std::string::npos) message.erase(suffix);
        messages.push_back(message);
    }
    return messages;
}

// Lines are searched in log order and the first match wins.
std::string lineWith(const cryptalon_test::ModuleLog& log, std::string_view part)
{
    for (const std::string& line : log.texts()) {
        if (line.find(part) != std::string::npos) return line;
    }
    return {};
}

}  // namespace cryptor_test
