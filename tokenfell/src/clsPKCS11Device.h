// clsPKCS11Device: the smart-card crypto device. Its certificate and key live
// on a card reached through the card vendor's PKCS#11 library, which the
// device loads at run time (parameter ECdp_PKCS11DLL, "MOPKCS11.DLL" by
// default). It answers the three device interfaces: _ICDevice (certificate
// count and object, signing, the login check, opening and closing the card
// session), _ICPKCS7Device (what PKCS#7 signing needs) and _ICDeviceCfg
// (ProgID, card state, the ECdp_PKCS11* parameters, kind, log object).
//
// The device embeds the library binding (clsPKCS11), which the first slot
// that needs the card loads (CheckPKCS11Init) and which stays loaded until
// parameter 2 names another file, and the token session (clsPKCS11Session),
// which opens on the first card operation and stays open (logged in after a
// login) until Open or Close closes it or the device goes. The settings the
// vendor library shows or signs by (language, style, mechanism, sign
// policy) reach it whenever the session's Init runs, which every operation
// does before it opens a session and SignData always does before it signs.
//
// The certificate objects the device hands out, and the helper that
// computes digests, are Cryptalon objects made through COM by ProgID; each
// gets this module's logger.
//
// Slots of the card operations: clsPKCS11Device_operations.cpp;
// configuration and state: clsPKCS11Device_config.cpp.
#pragma once

#include <vector>

#include "clsPKCS11.h"
#include "clsPKCS11Session.h"
#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/device.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"

class clsPKCS11Device : public winplat::ComClass<_clsPKCS11Device, _ICDevice, _ICPKCS7Device, _ICDeviceCfg> {
public:
    clsPKCS11Device();

    // _ICDevice (SignData serves _ICPKCS7Device slot 8 as well)
    HRESULT get_CertificateCount(BSTR Password, LONG* pVal) override;
    HRESULT get_Certificate(BSTR Password, LONG Index, _ICCertificate** pVal) override;
    HRESULT SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut, LONG* pVal) override;
    HRESULT VerifyCertificate(BSTR Password, LONG Reserved, _ICCertificate** Certificate, BSTR* IDCertificate,
                              LONG* pVal) override;
    HRESULT Open(BSTR Password, LONG* pVal) override;
    HRESULT Close(LONG* pVal) override;

    // _ICPKCS7Device
    HRESULT get_IsSupported(LONG Function, LONG* pVal) override;
    HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) override;
    HRESULT GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT unwrapKey(SAFEARRAY** WrappedKey, BSTR Algorithm, SAFEARRAY** Key, LONG* pVal) override;
    HRESULT DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR Algorithm, SAFEARRAY** DataOut,
                        LONG* pVal) override;
    HRESULT VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                       LONG* pVal) override;

    // _ICDeviceCfg
    HRESULT get_ProgID(BSTR* pVal) override;
    HRESULT get_State(LONG* pVal) override;
    HRESULT get_Param(LONG Param, BSTR* pVal) override;
    HRESULT put_Param(LONG Param, BSTR Value) override;
    HRESULT get_DeviceType(LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override;
    HRESULT putref_LogObject(_ICLog* Logger) override;

private:
    common::LogOwner logOwner() const noexcept { return {"clsPKCS11Device", instance_}; }

    // --- Steps the slots share (clsPKCS11Device_operations.cpp) ---

    // Loads and initialises the library named by parameter 2 unless the
    // binding is initialised already: 0 or the binding's status. Runs in its
    // own scope "](CheckPKCS11Init)".
    HRESULT CheckPKCS11Init();
    // CheckPKCS11Init for a slot: on failure also the slot's error line.
    HRESULT requireLibrary(const common::MethodFrame& frame);
    // What every card operation starts with: the library, and the session's
    // certificate filter set to parameter 4.
    HRESULT prepareCard(const common::MethodFrame& frame);
    // Sends the device's settings to the session (and so to the vendor
    // library); `parentWindow` is sent only by parameter 16.
    HRESULT applySessionSettings(const common::MethodFrame& frame, std::u16string_view parentWindow = {});
    // prepareCard, then (unless a session answers) the settings and a
    // session without a login.
    HRESULT openCardWithoutLogin(const common::MethodFrame& frame);
    // The login of a signature: the session opened and, on a token that
    // needs a login, logged in with this call's PIN ("*": the PIN pad). An
    // empty password signs nothing on such a token (ECer_LOGIN), even while
    // the token is still logged in from another call.
    HRESULT logInToSign(const common::MethodFrame& frame, std::u16string_view password);
    // The certificate check of the signing slots: certificate 0 must load
    // into a certificate object that reports itself fit for signing. The
    // object goes into *kept when asked for, else it is released.
    HRESULT checkCertificate(const common::MethodFrame& frame, winplat::ComPtr<_ICCertificate>* kept = nullptr);

    // --- Bodies of slots, once their arguments are checked ---
    // GetCert: a status in *pVal, except that a certificate that cannot be
    // read is the returned HRESULT.
    HRESULT copyCertificateTo(const common::MethodFrame& frame, SAFEARRAY** Certificate, LONG* pVal);
    HRESULT signData(const common::MethodFrame& frame, BSTR Password, SAFEARRAY* DataIn, SAFEARRAY** DataOut);

    // --- Parameters (clsPKCS11Device_config.cpp): 0 or a status ---
    HRESULT readParam(const common::MethodFrame& frame, LONG Param, winplat::BStr& value);
    HRESULT writeParam(const common::MethodFrame& frame, LONG Param, BSTR Value);
    // Parameters 3, 5, 7 and 8, from the one recognised card's flags.
    HRESULT readTokenFlag(const common::MethodFrame& frame, LONG Param, winplat::BStr& value);
    // Parameter 9: runs the library's PIN change; its outcome is the value.
    HRESULT runPinChange(const common::MethodFrame& frame, winplat::BStr& value);

    // Destroyed in reverse order: the session (logging out and closing)
    // before the binding (giving back the library).
    clsPKCS11 library_;
    clsPKCS11Session session_;
    winplat::BStr dllFilePath_;
    CK_MECHANISM_TYPE hashMechanism_ = CKM_VENDOR_SIGN_DEFAULT;
    CK_ULONG signPolicySwitch_ = 1;
    std::vector<BYTE> signPolicyData_;  // empty: none
    winplat::BStr parentHWND_;
    LONG filterMode_ = clsPKCS11Session::kFilterSigningCertificates;
    const LONG instance_ = common::nextInstanceNumber<clsPKCS11Device>();
    winplat::BStr userLang_;
    winplat::BStr appStyle_;
};
