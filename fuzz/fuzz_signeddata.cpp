// Feeds arbitrary bytes to the PKCS#7 SignedData verifier, with a software
// device (digests and RSA checks of the device base; no key of its own).
// Decoding failures are exceptions the verifier documents; a crash, a
// sanitizer report, a hang or a leak is a finding.
#include <cryptopp/cryptlib.h>
#include <cryptopp/secblock.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "common/log_module.h"
#include "cryptoqm/cryptodevice.h"
#include "cryptoqm/exception.h"
#include "signeddata_verifier.h"

COMMON_LOG_MODULE("Signatrix");

namespace {

class SoftwareOnlyDevice : public CryptoQM::CryptoDeviceBase {
public:
    Bytes signData(const Bytes&, const char*) override { throw CryptoQM::CryptoQMException(-1, "no key"); }
    Bytes unwrapKey(const Bytes&, const char*) override { throw CryptoQM::CryptoQMException(-1, "no key"); }
    Bytes getCert() override { return Bytes(); }
    Bytes getCertChain() override { return Bytes(); }
    void closeDevice() override {}
    void reset() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SoftwareOnlyDevice device;
    const CryptoPP::SecByteBlock message(data, size);
    try {
        CryptoQM::SignedDataVerifier verifier;
        verifier.verify(&device, message);
        (void)verifier.getContent();
        (void)verifier.getSignerCertificate();
    } catch (const CryptoPP::Exception&) {
    } catch (const CryptoQM::CryptoQMException&) {
    }
    return 0;
}
