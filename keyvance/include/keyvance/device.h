// The crypto device contract: a COM object that holds a user's signing key and
// certificate answers all three interfaces below. _ICDevice serves the
// certificate login, _ICPKCS7Device the operations PKCS#7 signing needs, and
// _ICDeviceCfg configuration and state (ECdp_* parameters, ECds_* states,
// ECdt_* kinds). Byte arrays are one-dimensional VT_UI1 SAFEARRAYs passed by
// reference; an output array belongs to the caller. A slot a device leaves
// empty answers E_NOTIMPL.
#pragma once

#include "keyvance/certificate.h"
#include "keyvance/iclog.h"

inline constexpr IID IID__ICDevice = {0xB2FA0367, 0x6270, 0x405D, {0x96, 0xFD, 0x84, 0x57, 0x09, 0x92, 0x50, 0x75}};
inline constexpr IID IID__ICPKCS7Device = {
    0x973D9E25, 0xFD67, 0x40B1, {0xAC, 0xE3, 0xF0, 0xE6, 0x33, 0x5C, 0xBE, 0xBB}};
inline constexpr IID IID__ICDeviceCfg = {0xD5D11321, 0x1293, 0x49D2, {0xBF, 0x16, 0x4B, 0xBB, 0x22, 0xBC, 0x21, 0x52}};

struct _ICDevice : IDispatch {
    static constexpr IID iid = IID__ICDevice;
    // Number of signing certificates the device offers with this password.
    virtual HRESULT get_CertificateCount(BSTR Password, LONG* pVal) = 0;  // 7
    // A new certificate object with the device's certificate; Index picks one
    // on a device that holds several.
    virtual HRESULT get_Certificate(BSTR Password, LONG Index, _ICCertificate** pVal) = 0;  // 8
    // Signs the bytes of DataIn with the device's key; Algorithm is a signature OID.
    virtual HRESULT SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut,
                             LONG* pVal) = 0;  // 9
    // Opens the device with the password and checks its signing certificate and
    // key; hands out a new certificate object and the serial number as
    // upper-case hexadecimal (both optional, replacing what was passed in).
    // Reserved is not read.
    virtual HRESULT VerifyCertificate(BSTR Password, LONG Reserved, _ICCertificate** Certificate, BSTR* IDCertificate,
                                      LONG* pVal) = 0;    // 10
    virtual HRESULT Open(BSTR Password, LONG* pVal) = 0;  // 11: opens the device's session
    virtual HRESULT Close(LONG* pVal) = 0;                // 12: closes it

protected:
    ~_ICDevice() = default;
};

struct _ICPKCS7Device : IDispatch {
    static constexpr IID iid = IID__ICPKCS7Device;
    // Whether the device offers an operation (an ECfn_* id): an ECis_* answer.
    virtual HRESULT get_IsSupported(LONG Function, LONG* pVal) = 0;  // 7
    // The same operation as _ICDevice::SignData.
    virtual HRESULT SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut,
                             LONG* pVal) = 0;  // 8
    // Digest of DataIn; Algorithm is a digest OID, empty for SHA-1.
    virtual HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) = 0;  // 9
    // The signing certificate's DER.
    virtual HRESULT GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) = 0;  // 10
    // The certificate chain's DER (the signing certificate alone).
    virtual HRESULT GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) = 0;                // 11
    virtual HRESULT unwrapKey(SAFEARRAY** WrappedKey, BSTR Algorithm, SAFEARRAY** Key, LONG* pVal) = 0;  // 12
    virtual HRESULT DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR Algorithm, SAFEARRAY** DataOut,
                                LONG* pVal) = 0;  // 13
    virtual HRESULT VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                               LONG* pVal) = 0;  // 14

protected:
    ~_ICPKCS7Device() = default;
};

struct _ICDeviceCfg : IDispatch {
    static constexpr IID iid = IID__ICDeviceCfg;
    virtual HRESULT get_ProgID(BSTR* pVal) = 0;  // 7: the device's version-independent ProgID
    virtual HRESULT get_State(LONG* pVal) = 0;   // 8: an ECds_* state
    // Device parameters by ECdp_* id, values as text; an unknown id answers
    // the bad-argument status as the HRESULT.
    virtual HRESULT get_Param(LONG Param, BSTR* pVal) = 0;  // 9
    virtual HRESULT put_Param(LONG Param, BSTR Value) = 0;  // 10
    virtual HRESULT get_DeviceType(LONG* pVal) = 0;         // 11: an ECdt_* kind
    virtual HRESULT get_LogObject(_ICLog** pVal) = 0;       // 12
    virtual HRESULT putref_LogObject(_ICLog* Logger) = 0;   // 13

protected:
    ~_ICDeviceCfg() = default;
};
