// Feeds arbitrary bytes to the certificate kit's X.509 decoder and asks the
// decoded certificate everything a server asks of one. KitException is the
// kit's documented failure; anything else (another exception, a crash, a
// sanitizer report, a hang, a leak) is a finding.
#include <cstddef>
#include <cstdint>

#include "certkit/oids.h"
#include "certkit/x509_certificate.h"
#include "common/kit_exception.h"
#include "kit_fuzz.h"

using kitfuzz::ask;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto certificate = certkit::X509Certificate::fromDer({data, size});
        ask([&] {
            const certkit::PublicKey key = certificate.publicKey();
            (void)key.sizeInBits();
            (void)key.typeName();
            (void)key.isRsa();
            (void)key.der();
            (void)certificate.verifySignature(key);
        });
        ask([&] { (void)certificate.subject(); });
        ask([&] { (void)certificate.issuer(); });
        ask([&] { (void)certificate.isSelfSigned(); });
        ask([&] { (void)certificate.isSigned(); });
        ask([&] { (void)certificate.extensionValue(certkit::oid::kClientIdentifierExtension); });
        ask([&] { (void)certificate.allowsDigitalSignature(); });
        ask([&] { (void)certificate.serialNumber(); });
        ask([&] { (void)certificate.version(); });
        ask([&] { (void)certificate.checkValidity(); });
        ask([&] { (void)certificate.fingerprintSha1(); });
    } catch (const common::KitException&) {
    }
    return 0;
}
