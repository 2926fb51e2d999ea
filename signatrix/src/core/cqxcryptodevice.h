// CQXCryptoDevice: the crypto library's device (CryptoDeviceBase) over a COM
// crypto device, so that the SignedData generator and verifier can sign,
// digest and read certificates through whatever device the client handed to
// the PKCS#7 object.
//
// Each operation a COM device may offer (signData, digestData, verifyData,
// unwrapKey, the four-argument decryptData, getCert, getCertChain) is
// forwarded to the device's _ICPKCS7Device when its get_IsSupported answers
// ECis_SUPPORTED. An operation the device does not offer throws
// CryptoPP::Exception (OTHER_ERROR, "This method is implemented in the
// successors of this class"), except verifyData, which then checks the
// signature in software. A forwarded call that fails (an HRESULT other than
// S_OK, a status other than 0, data that cannot become an array, an
// exception) gives an empty result (false for verifyData) and throws
// nothing. Every other operation is the base's software implementation.
//
// Each operation writes its lines into the module's log under the scope
// "[CQXCryptoDevice:<instance>](<operation>)".
#pragma once

#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include <string_view>

#include "common/method_frame.h"
#include "cryptoqm/cryptodevice.h"
#include "keyvance/device.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace signatrix {

// The status the device reported for the last signing through any adapter
// of the module on this thread. The signing code sets it to 0 just before it
// signs and reads it afterwards; only CQXCryptoDevice::signData writes it
// (the status the device gave as SignData's status argument). It belongs to
// the calls of one thread, as each apartment has its own: a signing on
// another thread never shows through.
LONG lastSignStatus() noexcept;
void setLastSignStatus(LONG status) noexcept;

class CQXCryptoDevice final : public CryptoQM::CryptoDeviceBase {
public:
    // No device, no password, the module's next adapter instance number.
    CQXCryptoDevice() noexcept;
    // Releases the device and wipes and frees the password.
    ~CQXCryptoDevice() override;
    CQXCryptoDevice(const CQXCryptoDevice&) = delete;
    CQXCryptoDevice& operator=(const CQXCryptoDevice&) = delete;

    // Holds a reference of its own to `device` (may be NULL) and releases the
    // previous device.
    void setDevice(_ICPKCS7Device* device) noexcept;
    // Keeps its own copy of `password` (NULL: none), replacing the previous
    // one. The password is handed to the device's SignData, GetCert and
    // GetCertChain. Throws std::bad_alloc when the copy cannot be made.
    void setPassword(BSTR password);
    // Wipes and frees the password; the adapter has none afterwards.
    void freePassword() noexcept;

    // True only when a device is set and its get_IsSupported(function)
    // returns S_OK with the answer ECis_SUPPORTED. Never throws.
    bool IsSupported(LONG function) noexcept;

    LONG instance() const noexcept { return instance_; }

    // Forwarded (ECfn_DIGESTDATA). Empty data, which no byte array carries,
    // gets the base's software digest (empty for an OID it does not know).
    Bytes digestData(const Bytes& data, const char* oid) override;
    // Forwarded (ECfn_SIGNDATA) with the adapter's password; the device
    // sets lastSignStatus to its status. Empty data is not sent: the
    // result is empty and lastSignStatus keeps its value.
    Bytes signData(const Bytes& data, const char* oid) override;
    // Forwarded (ECfn_VERIFYDATA); when the device does not offer it, the
    // base's software check decides (publicKey: PKCS#1 RSAPublicKey DER).
    bool verifyData(const Bytes& data, const Bytes& publicKey, const Bytes& signature, const char* oid) override;
    // Forwarded (ECfn_UNWRAPKEY).
    Bytes unwrapKey(const Bytes& wrappedKey, const char* oid) override;
    // The RC2 form is the base's; the four-argument form is forwarded
    // (ECfn_DECRYPTDATA).
    using CryptoQM::CryptoDeviceBase::decryptData;
    Bytes decryptData(const Bytes& key, const Bytes& iv, const Bytes& data, const char* oid) override;
    // Forwarded (ECfn_GETCERT, ECfn_GETCERTCHAIN) with the adapter's password.
    Bytes getCert() override;
    Bytes getCertChain() override;
    // The adapter owns no key material: both do nothing.
    void closeDevice() override {}
    void reset() override {}

private:
    using CertificateSlot = HRESULT (_ICPKCS7Device::*)(BSTR, SAFEARRAY**, LONG*);

    // Returns when the device offers `function`; otherwise writes
    // "<operation> not implemented in Device" (as an error line when asked)
    // and throws the not-offered exception.
    void requireSupport(const common::MethodFrame& frame, LONG function, std::string_view operation, bool asError);
    // The digest of empty data, computed in software; empty on failure.
    Bytes emptyDataDigest(const common::MethodFrame& frame, const char* oid) noexcept;
    // GetCert / GetCertChain with the adapter's password.
    Bytes certificateBytes(const common::MethodFrame& frame, LONG function, std::string_view operation,
                           std::string_view method, CertificateSlot slot);

    winplat::ComPtr<_ICPKCS7Device> device_;
    winplat::BStr password_;
    const LONG instance_;
};

}  // namespace signatrix
