// Feeds arbitrary bytes, as a card may hand them out for a certificate, to
// the decoder that reads the RSA modulus of the certificate's key. It
// answers a modulus or none; anything else (a crash, a sanitizer report, a
// hang, a leak) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "certificate_modulus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)tokenfell::rsaModulusOfCertificate(std::span<const std::uint8_t>(data, size));
    return 0;
}
