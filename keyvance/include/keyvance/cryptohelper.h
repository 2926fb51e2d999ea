// _ICCryptoHelper: the stateless helper object's interface. It converts
// numbers between bases and data between the ECdf_* formats, computes message
// digests and checks RSA signatures against a certificate; other objects
// create one for each call that needs a conversion or a digest.
#pragma once

#include "keyvance/iclog.h"

inline constexpr IID IID__ICCryptoHelper = {
    0x62D1D850, 0x6AB1, 0x4B27, {0xA5, 0x61, 0x6A, 0x53, 0xA0, 0xF9, 0xC5, 0xE2}};

struct _ICCryptoHelper : IDispatch {
    static constexpr IID iid = IID__ICCryptoHelper;
    // Rewrites an integer of any size from base BaseIn into base BaseOut (2 to 36).
    virtual HRESULT ConvertNumber(BSTR NumberIn, LONG BaseIn, BSTR* NumberOut, LONG BaseOut, LONG* pVal) = 0;  // 7
    // Converts DataIn from one data format to another; on input *DataOut names
    // the file for ECdf_FILEPATH output, and is replaced only on success.
    virtual HRESULT ConvertData(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                LONG* pVal) = 0;  // 8
    // Digest of a byte array; Algorithm is a digest OID, empty for SHA-1.
    virtual HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) = 0;  // 9
    // Checks an RSA PKCS#1 v1.5 signature with the key of a Base64 certificate
    // in PublicKey; Algorithm is a signature OID, empty for sha1WithRSAEncryption.
    virtual HRESULT VerifyData(SAFEARRAY** SignedData, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                               LONG* pVal) = 0;              // 10
    virtual HRESULT get_LogObject(_ICLog** pVal) = 0;        // 11: the module's logger, if any
    virtual HRESULT putref_LogObject(IUnknown* Logger) = 0;  // 12: sets (or clears) the module's logger

protected:
    ~_ICCryptoHelper() = default;
};
