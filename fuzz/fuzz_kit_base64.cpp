// Feeds arbitrary text to the certificate kit's Base64 decoder, which must
// never fail, and checks that encoding the input's bytes and decoding them
// again gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "certkit/base64.h"
#include "certkit/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const certkit::Bytes decoded = certkit::Base64::decode(text);
    // At most three bytes for every four characters, plus a last partial group.
    if (decoded.size() > size / 4 * 3 + 2) std::abort();

    const std::string encoded = certkit::Base64::encode({data, size});
    if (encoded.size() != (size + 2) / 3 * 4) std::abort();
    const certkit::Bytes roundTrip = certkit::Base64::decode(encoded);
    if (roundTrip != certkit::Bytes(data, data + size)) std::abort();
    return 0;
}
