/*
 * Test helpers for uppercase hex conversion and for reading and writing whole files as bytes. A
 * file that cannot be opened or written throws std::runtime_error naming it, and writeText writes
 * the string's bytes unchanged.
 */
#include "support/test_support.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kittest {

std::string toHex(certkit::ByteView bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char byte : bytes) {
        // High nibble first: 0x5A becomes "5A".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

certkit::Bytes fromHex(std::string_view hex)
{
    certkit::Bytes bytes;
    // Two characters are taken at a time, so an odd trailing character is dropped, and std::stoi
    // throws std::invalid_argument on a pair that is not hex.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

certkit::Bytes readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return certkit::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& file, certkit::ByteView bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked only after the write, so a failure to open or to write both end up in
    // this one throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeText(const std::filesystem::path& file, std::string_view text) { writeBytes(file, certkit::asBytes(text)); }

}  // namespace kittest
