// Feeds arbitrary bytes to the name decoder as an X.501 Name, and to the
// BMPString converter. Only a source that is not a Name SEQUENCE may throw
// (a BER decode error) and a refused UTF-16 unit (invalid data format).
#include <cstddef>
#include <cstdint>
#include <string>

#include <cryptopp/queue.h>

#include "cryptoqm/textcoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CryptoPP::ByteQueue name;
    name.Put(data, size);
    std::string text;
    try {
        CryptoQM::nameToText(name, text);
    } catch (const CryptoPP::BERDecodeErr&) {
    }

    CryptoPP::ByteQueue units;
    units.Put(data, size % 2 == 0 ? size : size - 1);
    try {
        (void)CryptoQM::unicodeStrToUTF8(units);
    } catch (const CryptoPP::InvalidDataFormat&) {
    }
    return 0;
}
