// clsCertificateX509 ("Cryptalon.clsCertificateX509"): holds one X.509
// certificate and answers the questions the devices and the patch program ask
// of it: its fitness for signing (an ECcs_* state), its encoding in any data
// format, its details as text (the client identifier among them), revocation
// by a CRL file, the issuing CA's signature, and signature checks with its
// public key. Conversions between data formats go through a helper object
// ("Cryptalon.clsBaltimore") created through COM for each call.
#pragma once

#include <optional>

#include "certkit/x509_certificate.h"
#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/certificate.h"
#include "keyvance/cryptohelper.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"

class clsCertificateX509 : public winplat::ComClass<_clsCertificateX509, _ICCertificate> {
public:
    // Keys shorter than this (in bits) are unfit for signing.
    static constexpr int MIN_KEY_SIZE = 1024;

    // _ICCertificate
    HRESULT get_State(LONG* pVal) override;
    HRESULT get_Certificate(LONG Format, BSTR* pVal) override;
    HRESULT put_Certificate(LONG Format, BSTR data) override;
    HRESULT IsRevoked(BSTR CRLFile, LONG* pVal) override;
    HRESULT IsSignedBy(_ICCertificate* CA, LONG* pVal) override;
    HRESULT VerifySignature(BSTR SignedData, LONG SignedDataFormat, BSTR Signature, LONG SignatureFormat,
                            BSTR Algorithm, LONG* pVal) override;
    HRESULT GetCertificateInfo(LONG DetailId, BSTR* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override;
    HRESULT putref_LogObject(IUnknown* Logger) override;

private:
    // What the helper object's ConvertData gave: the converted data, or the
    // status to report (its failing HRESULT or its status).
    struct Conversion {
        HRESULT status = S_OK;
        winplat::BStr data;

        bool succeeded() const noexcept { return status == S_OK && data; }
        // The status of a conversion that did not succeed; a helper that
        // reports success without data gives ECer_UNEXPECTED, never 0.
        HRESULT failure() const noexcept;
    };

    // The helper's ConvertData of `data` into a new string.
    static Conversion convertData(_ICCryptoHelper* helper, BSTR data, LONG formatIn, LONG formatOut);

    common::LogOwner logOwner() const noexcept { return {"clsCertificate", instance_}; }

    // The state of the loaded certificate (get_State without its frame).
    LONG stateOf(const common::MethodFrame& frame, const certkit::X509Certificate& certificate) const;
    // The text of one detail; status ECer_BADARGUMENT or ECer_NOTFOUND (text
    // left empty) when there is none.
    HRESULT detailText(const common::MethodFrame& frame, LONG detailId, BSTR* text) const;

    const LONG instance_ = common::nextInstanceNumber<clsCertificateX509>();
    std::optional<certkit::X509Certificate> myX509Cert;
};
