// Feeds ContentInfo decoding; what decodes must encode and decode back to the
// same kind and content.
#include <cryptopp/filters.h>

#include <cstddef>
#include <cstdint>

#include "cryptoqm/contentinfo.h"
#include "cryptoqm/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        CryptoPP::StringStore source(data, size);
        const CryptoQM::ContentInfo decoded(source);
        CryptoPP::ByteQueue encoded = decoded.encode();
        const CryptoQM::ContentInfo again(encoded);
        if (again.getKind() != decoded.getKind() || !(again.getContent() == decoded.getContent()) || !encoded.IsEmpty())
            __builtin_trap();
    } catch (const CryptoQM::CryptoQMException&) {
    } catch (const CryptoPP::Exception&) {
    }
    return 0;
}
