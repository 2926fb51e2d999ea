/*
 * Base64 with the standard alphabet ('+' and '/', '=' padding). Encoding always pads to a multiple
 * of four characters. Decoding is lenient and never throws: it skips any character outside the
 * alphabet, such as line breaks, and stops at the first '='.
 */
#include "certkit/base64.h"

#include <array>

namespace certkit {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kNotInAlphabet = 0xFF;

constexpr std::array<unsigned char, 256> makeDecodeTable()
{
    std::array<unsigned char, 256> table{};
    // Every byte starts as kNotInAlphabet, so decode() can tell which characters to skip; only the
    // 64 alphabet characters get their index.
    for (auto& value : table) value = kNotInAlphabet;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string Base64::encode(ByteView data)
{
    std::string text;
    // Four characters for each started group of three bytes; for example, 4 bytes reserve 8
    // characters.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    const std::size_t rest = data.size() - i;
    if (rest != 0) {
        // One or two bytes are left over. For the single byte 0x4D, group is 0x4D0000, which gives
        // "T", "Q" and then two '=', that is "TQ==".
        const unsigned group = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

Bytes Base64::decode(std::string_view text)
{
    Bytes data;
    data.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int characters = 0;
    for (const char character : text) {
        // Everything after the first '=' is ignored, including further groups.
        if (character == '=') break;
        const unsigned char value = kDecodeTable[static_cast<unsigned char>(character)];
        // Unknown characters are dropped silently, so malformed text yields shorter data rather
        // than an error.
        if (value == kNotInAlphabet) continue;
        group = (group << 6) | value;
        if (++characters == 4) {
            data.push_back(static_cast<unsigned char>(group >> 16));
            data.push_back(static_cast<unsigned char>(group >> 8));
            data.push_back(static_cast<unsigned char>(group));
            group = 0;
            characters = 0;
        }
    }
    // 2 characters carry 12 bits (one byte), 3 carry 18 (two bytes).
    if (characters == 2) {
        // The low 4 bits of the 12 are padding and are dropped. A single leftover character
        // (characters == 1) falls through both branches and adds nothing.
        data.push_back(static_cast<unsigned char>(group >> 4));
    } else if (characters == 3) {
        // Shifting by 10 gives the first byte and shifting by 2 gives the second; the cast keeps
        // only the low 8 bits of each, and the last 2 bits are dropped.
        data.push_back(static_cast<unsigned char>(group >> 10));
        data.push_back(static_cast<unsigned char>(group >> 2));
    }
    return data;
}

}  // namespace certkit
