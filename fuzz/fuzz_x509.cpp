// Feeds arbitrary bytes to the X.509 certificate decoder and its getters.
// Decoding failures are exceptions the decoder documents; anything else
// (a crash, a sanitizer report, a hang, a leak) is a finding.
#include <cstddef>
#include <cstdint>

#include <cryptopp/queue.h>

#include "cryptoqm/exception.h"
#include "cryptoqm/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CryptoPP::ByteQueue der;
    der.Put(data, size);
    try {
        const CryptoQM::X509CertInfo info(der);
        (void)info.getSubjectText();
        (void)info.getIssuerText();
        (void)info.getTbsDer();
        (void)info.getSubjectDer();
        (void)info.getIssuerDer();
        (void)info.getPublicKeyBytes("PKCS1");
        (void)info.getPublicKeyBytes("X509");
        (void)info.getPublicKeySize();
    } catch (const CryptoPP::Exception&) {
    } catch (const CryptoQM::CryptoQMException&) {
    }
    return 0;
}
