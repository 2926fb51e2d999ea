// Feeds arbitrary bytes to the certificate kit's CRL decoder, then looks up
// serial numbers in the decoded list and reads its times and issuer.
// KitException is the kit's documented failure; anything else is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "certkit/bytes.h"
#include "certkit/x509_crl.h"
#include "common/kit_exception.h"
#include "kit_fuzz.h"

using kitfuzz::ask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto crl = certkit::X509Crl::fromDer({data, size});
        // Serials of the seeds' revoked entries are small; the input's own
        // last bytes give the lookup odd lengths and leading bytes too.
        const certkit::Bytes fixedSerials[] = {{0x01}, {0x10, 0x01}, {0x00, 0x80}, {0xFF}};
        for (const auto& serial : fixedSerials) ask([&] { (void)crl.isRevoked(serial); });
        const std::size_t tail = std::min<std::size_t>(size, 21);
        ask([&] { (void)crl.isRevoked(certkit::ByteView(data + size - tail, tail)); });
        ask([&] { (void)crl.nextUpdate(); });
        ask([&] { (void)crl.lastUpdate(); });
        ask([&] { (void)crl.issuer(); });
    } catch (const common::KitException&) {
    }
    return 0;
}
