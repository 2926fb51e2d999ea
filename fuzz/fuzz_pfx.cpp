// Feeds the whole PKCS#12 reader: parse, MAC check, container listing and
// key decryption. An input that starts with a SEQUENCE tag is a PFX read with
// a fixed password; otherwise the first byte gives the length (0..63) of a
// password taken from the following bytes and the rest is the PFX.
#include <cryptopp/filters.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cryptoqm/exception.h"
#include "cryptoqm/pfxreader.h"

namespace {

constexpr char kSeedPassword[] = "fuzzpass";

void readAll(const CryptoPP::SecByteBlock& password, const std::uint8_t* data, std::size_t size)
{
    CryptoQM::PfxReader reader(password);
    CryptoPP::StringStore source(data, size);
    reader.parse(source);
    try {
        reader.verifyMac();
    } catch (const CryptoQM::CryptoQMException&) {
        // Mutated files rarely keep a valid MAC: go on to reach the key bags.
    }
    for (const std::string& id : reader.containerIds()) {
        CryptoQM::CertKeyPair pair;
        reader.getCertKeyPair(id, pair);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CryptoPP::SecByteBlock password;
    if (size > 0 && data[0] != 0x30) {
        const std::size_t length = data[0] & 0x3F;
        if (size < 1 + length) return 0;
        password.Assign(data + 1, length);
        data += 1 + length;
        size -= 1 + length;
    } else {
        password.Assign(reinterpret_cast<const CryptoPP::byte*>(kSeedPassword), sizeof kSeedPassword - 1);
    }
    try {
        readAll(password, data, size);
    } catch (const CryptoQM::CryptoQMException&) {
    } catch (const CryptoPP::Exception&) {
    }
    return 0;
}
