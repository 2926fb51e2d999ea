// _ICSymmetricCryptor: encryption of data in any ECdf_* format. One class
// encrypts with a DES session key that travels beside the data; another offers
// the same slots over the user's data protection and ignores the key
// arguments, so a client can swap them without changing its calls.
#pragma once

#include "keyvance/iclog.h"

inline constexpr IID IID__ICSymmetricCryptor = {
    0xA64B5575, 0x447E, 0x4227, {0xAF, 0x8D, 0xC0, 0xB3, 0x99, 0x0B, 0x39, 0x76}};

struct _ICSymmetricCryptor : IDispatch {
    static constexpr IID iid = IID__ICSymmetricCryptor;
    virtual HRESULT Initialize(LONG* pVal) = 0;  // 7: prepares the random source and key generator
    // 1 when initialised, else 0 (not the automation values -1 and 0).
    virtual HRESULT get_IsInitialized(SHORT* pVal) = 0;  // 8
    // Encrypts DataIn into DataOut. A non-empty *SessionKeyOut is the key to
    // use, else a new key is made; the key comes back in SessionKeyFormat.
    virtual HRESULT EncryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                     BSTR* SessionKeyOut, LONG SessionKeyFormat, LONG* pVal) = 0;  // 9
    // Decrypts DataIn into DataOut with the key in *SessionKeyIn, which is not changed.
    virtual HRESULT DecryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut,
                                     BSTR* SessionKeyIn, LONG SessionKeyFormat, LONG* pVal) = 0;  // 10
    virtual HRESULT get_LogObject(_ICLog** pVal) = 0;                                             // 11
    virtual HRESULT putref_LogObject(_ICLog* Logger) = 0;                                         // 12

protected:
    ~_ICSymmetricCryptor() = default;
};
