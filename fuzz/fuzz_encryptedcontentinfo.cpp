// Feeds EncryptedContentInfo decoding; what decodes and encodes must decode
// back to the same kind, algorithm, salt and content.
#include <cryptopp/filters.h>

#include <cstddef>
#include <cstdint>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        CryptoPP::StringStore source(data, size);
        const CryptoQM::EncryptedContentInfo decoded(source);
        CryptoPP::ByteQueue encoded = decoded.encode();
        const CryptoQM::EncryptedContentInfo again(encoded);
        if (again.getKind() != decoded.getKind() ||
            again.getContentEncryptionAlgorithm() != decoded.getContentEncryptionAlgorithm() ||
            again.getSalt() != decoded.getSalt() || !(again.getContent() == decoded.getContent()) || !encoded.IsEmpty())
            __builtin_trap();
    } catch (const CryptoQM::CryptoQMException&) {
    } catch (const CryptoPP::Exception&) {
    }
    return 0;
}
