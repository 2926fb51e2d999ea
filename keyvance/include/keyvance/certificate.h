// _ICCertificate: one X.509 certificate and the questions asked about it:
// its fitness for signing (an ECcs_* state), its encoding in any data format,
// its details as text (ECcd_*), revocation by a CRL file, the issuing CA's
// signature, and signature checks with its public key. The devices hand the
// user's certificate out through it.
#pragma once

#include "keyvance/iclog.h"

inline constexpr IID IID__ICCertificate = {
    0x7E4C35A8, 0x4B03, 0x4D58, {0xAF, 0xF5, 0x93, 0xFC, 0xE7, 0x72, 0x4D, 0x2F}};

struct _ICCertificate : IDispatch {
    static constexpr IID iid = IID__ICCertificate;
    virtual HRESULT get_State(LONG* pVal) = 0;                     // 7: an ECcs_* state
    virtual HRESULT get_Certificate(LONG Format, BSTR* pVal) = 0;  // 8: the DER in data format Format
    virtual HRESULT put_Certificate(LONG Format, BSTR data) = 0;   // 9: loads a certificate given in Format
    // Status 0 when the CRL in the named file does not list the certificate and is current.
    virtual HRESULT IsRevoked(BSTR CRLFile, LONG* pVal) = 0;  // 10
    // Status 0 when the certificate's signature verifies with the key of CA's certificate.
    virtual HRESULT IsSignedBy(_ICCertificate* CA, LONG* pVal) = 0;  // 11
    // Status 0 when Signature is a valid signature of SignedData under this
    // certificate's key; Algorithm is a signature OID, empty for sha1WithRSAEncryption.
    virtual HRESULT VerifySignature(BSTR SignedData, LONG SignedDataFormat, BSTR Signature, LONG SignatureFormat,
                                    BSTR Algorithm, LONG* pVal) = 0;    // 12
    virtual HRESULT GetCertificateInfo(LONG DetailId, BSTR* pVal) = 0;  // 13: an ECcd_* detail as text
    virtual HRESULT get_LogObject(_ICLog** pVal) = 0;                   // 14
    virtual HRESULT putref_LogObject(IUnknown* Logger) = 0;             // 15

protected:
    ~_ICCertificate() = default;
};
