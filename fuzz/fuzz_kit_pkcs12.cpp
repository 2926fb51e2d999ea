// Feeds arbitrary bytes to the certificate kit's PKCS#12 reader with a fixed
// password (the seeds' password), then reads the key and certificates out.
// Seeds without a MAC let mutations reach the bags. KitException is the
// kit's documented failure; anything else is a finding.
#include <cstddef>
#include <cstdint>

#include "certkit/bytes.h"
#include "certkit/pkcs12_key_provider.h"
#include "common/kit_exception.h"
#include "kit_fuzz.h"

namespace {

constexpr char kSeedPassword[] = "fuzzpass";

}  // namespace

using kitfuzz::ask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        certkit::Pkcs12KeyProvider provider;
        provider.openData({data, size}, certkit::asBytes(kSeedPassword));
        const auto& key = provider.privateKey();
        const auto& certificates = provider.certificates();
        if (key) {
            ask([&] { (void)key->sizeInBits(); });
            ask([&] { (void)key->typeName(); });
        }
        for (const auto& certificate : certificates) {
            ask([&] { (void)certificate.subject(); });
            ask([&] { (void)certificate.serialNumber(); });
            if (key) ask([&] { (void)key->matches(certificate.publicKey()); });
        }
        ask([&] { (void)provider.certificateForDigitalSignature(); });
    } catch (const common::KitException&) {
    }
    return 0;
}
