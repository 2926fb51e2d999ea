// clsPKCS11Session: the one PKCS#11 session that a smart-card device keeps on
// the single card the vendor library recognises, and everything done in it:
//
//  - opening it with the user's login (PIN typed by the user, "*" for the
//    reader's PIN pad, or no login), sending the device's settings to the
//    vendor library as vendor C_Login calls, closing it, and testing whether
//    it still answers (clsPKCS11Session_open.cpp);
//  - finding the card's certificates through the certificate filter, reading
//    a certificate's DER bytes, and finding the private and public key that
//    share a certificate's CKA_ID (clsPKCS11Session_objects.cpp);
//  - signing with the private key of the first certificate that passes the
//    filter, verifying such a signature on the card, and starting the vendor
//    library's own PIN-change dialog (clsPKCS11Session_sign.cpp).
//
// The session calls the library through the function list of the device's
// clsPKCS11 binding, which it points to but does not own. Every operation
// returns 0 or a status code of common/status_codes.h and never throws; each
// but Close writes its log scope "[clsPKCS11Session:<n>](<operation>)".
// The certificate filter (mode 1) asks Cryptalon's certificate object, made
// through COM by its ProgID, whether a certificate is fit for signing.
//
// How the device uses it:
//   session.SetFilterMode(filterMode);
//   session.Init(&binding, lang, mechanism, policySwitch, policyBytes, style, u"");
//   session.OpenSession(&binding, pin, /*login=*/true);
//   std::vector<BYTE> signature;
//   HRESULT status = session.Sign(data, signature);
//
// One object belongs to one device and runs on the device's apartment thread;
// nothing is locked.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

// clang-format off
// Before the PKCS#11 header, which defines TRUE and FALSE as macros only
// when nobody has defined them.
#include "winplat/wintypes.h"
#include <p11-kit/pkcs11.h>
// clang-format on

class clsPKCS11;
namespace common {
class MethodFrame;
}

class clsPKCS11Session {
public:
    // The device's selector for "SHA-1 on the card, then CKM_RSA_PKCS over the
    // DigestInfo" (it is the number of CKM_RSA_PKCS); any other mechanism
    // value is handed to the library as it is.
    static constexpr CK_MECHANISM_TYPE kHashMechanismRsaPkcs = CKM_RSA_PKCS;

    // Certificate filter modes: every certificate object counts, or only those
    // that the certificate object reports fit for signing; any other mode lets
    // none count.
    static constexpr LONG kFilterNone = 0;
    static constexpr LONG kFilterSigningCertificates = 1;

    clsPKCS11Session() noexcept;
    // Logs out and closes an open session.
    ~clsPKCS11Session();
    clsPKCS11Session(const clsPKCS11Session&) = delete;
    clsPKCS11Session& operator=(const clsPKCS11Session&) = delete;

    // --- Opening, login and vendor settings ---

    // Remembers `library` and opens a read-write session on the one token
    // that the library recognises (an open session is used again), then logs
    // the user in when `login` is true: pin "*" through the PIN pad (C_Login
    // without a PIN), any other non-empty pin as its UTF-8 bytes, an empty pin
    // not at all. Statuses: ECer_NOLIBRARY (library absent, not initialised),
    // ECer_NOTOKEN (no slot, no card, no recognised card), ECer_MORETOKENS,
    // ECer_NOSESSION (C_OpenSession failed), ECer_TEXTCONVERSION (a PIN that
    // is no valid UTF-16), the mapped C_Login failure (default ECer_LOGIN:
    // ECer_PININCORRECT, ECer_PINLOCKED, ECer_CANCELLED, ECer_ALREADYLOGGEDIN)
    // or the mapped token call failure (default ECer_TOKEN). A session opened
    // before a failing login stays open.
    HRESULT OpenSession(clsPKCS11* library, std::u16string_view pin, bool login) noexcept;

    // Remembers `library` when given, keeps the signing settings (the
    // mechanism, the sign-policy switch and a copy of the policy bytes, none
    // when empty) and sends the vendor settings with the open session's handle
    // (0 when none is open): parent window and language when not empty, the
    // sign-policy byte always ('1' for switch 1 without policy bytes, else
    // '0'), the application style when not empty. Statuses: ECer_NOLIBRARY,
    // ECer_TEXTCONVERSION, the mapped C_Login failure (default
    // ECer_VENDORSETTING), ECer_SIGNPOLICY when the library calls the
    // sign-policy setting bad arguments. The first failure ends it.
    HRESULT Init(clsPKCS11* library, std::u16string_view language, CK_MECHANISM_TYPE hashMechanism,
                 CK_ULONG signPolicySwitch, std::span<const BYTE> signPolicyData, std::u16string_view appStyle,
                 std::u16string_view parentHwnd) noexcept;

    // Logs out and closes an open session (results ignored) and forgets the
    // library. Always 0; writes nothing.
    HRESULT Close() noexcept;

    // check false: whether a session handle is held. check true: whether the
    // library still answers C_GetSessionInfo for it; a session that does not
    // answer is closed (false).
    bool IsSessionOpen(bool check) noexcept;

    // --- Certificates and keys ---

    // Stores the certificate filter mode (kFilter*). Always 0.
    HRESULT SetFilterMode(LONG mode) noexcept;

    // The number of certificates that pass the filter among the first 64
    // certificate objects of the token. ECer_NOSESSION, or the mapped failure
    // of the object search (default ECer_TOKEN); count is 0 then.
    HRESULT GetCertificateCount(CK_ULONG& count) noexcept;

    // The handle of the index-th (from 0) certificate that passes the filter.
    // ECer_NOCERTIFICATE when there is none (negative index included);
    // handle is left as it was on failure.
    HRESULT FindCertificateHandle(CK_OBJECT_HANDLE& handle, LONG index) noexcept;

    // The DER bytes of the index-th passing certificate (-1 reads as 0).
    // bytes is emptied first and stays empty on failure: ECer_NOSESSION,
    // ECer_NOCERTIFICATE (no such certificate, unreadable, over 4096 bytes).
    HRESULT GetCertificate(LONG index, std::vector<BYTE>& bytes) noexcept;

    // Whether the certificate object passes the filter (false without a
    // session, for an unreadable certificate, and when the certificate
    // object cannot be created or loaded).
    bool IsCertificateValid(CK_OBJECT_HANDLE certificate) noexcept;

    // The private key, and the only public key, whose CKA_ID is the
    // certificate's. A CKA_ID does not tell keys apart (several may share
    // it, an empty one say, and a key may carry another's): the private key
    // is the first whose modulus is the certificate's; a lone private key
    // whose modulus the card does not show is taken as it is.
    // ECer_NOSESSION, ECer_NOCERTIFICATE (CKA_ID unreadable),
    // ECer_NOPRIVATEKEY (no private key, or none that may be the
    // certificate's), ECer_MOREPUBLICKEYS, ECer_TOKEN (no public key), or the
    // mapped search failure. key is left as it was on failure.
    HRESULT FindPrivateKeyHandle(CK_OBJECT_HANDLE& key, CK_OBJECT_HANDLE certificate) noexcept;
    HRESULT FindPublicKeyHandle(CK_OBJECT_HANDLE& key, CK_OBJECT_HANDLE certificate) noexcept;

    // --- Signing, verification and PIN change ---

    // Signs data with the private key of the first passing certificate.
    // Mechanism kHashMechanismRsaPkcs: SHA-1 on the card, then CKM_RSA_PKCS
    // over the DigestInfo (RSASSA-PKCS1-v1_5 with SHA-1; keys up to 1024
    // bits). Any other mechanism: that mechanism over the data, or, while
    // policy bytes are held, CKM_SHA256_RSA_PKCS with the sign-policy
    // parameter. signature is emptied first and stays empty on failure:
    // ECer_NOSESSION, the certificate and key statuses above, the mapped
    // failure of the digest and sign calls (default ECer_TOKEN), or
    // ECer_TOKEN for a digest of another length than SHA-1's or a signature
    // length beyond reason (none, or over 1 MiB). A signing operation that
    // the card leaves active and that cannot be finished by fetching its
    // answer is ended by closing the session.
    HRESULT Sign(std::span<const BYTE> data, std::vector<BYTE>& signature) noexcept;

    // Verifies a signature that Sign made with kHashMechanismRsaPkcs, with the
    // certificate's one public key on the card. 0 when it matches; a
    // signature that does not gives ECer_TOKEN.
    HRESULT Verify(std::span<const BYTE> data, std::span<const BYTE> signature) noexcept;

    // Runs the vendor library's own PIN-change dialog (C_SetPIN with empty
    // PINs) on the open session. ECer_NOLIBRARY, ECer_DEVICEREMOVED (card
    // pulled during the dialog), ECer_PINCHANGE (any other failure, a
    // cancelled dialog included).
    HRESULT ChangePIN() noexcept;

    // --- What the session holds (for the device and for tests) ---

    CK_SESSION_HANDLE sessionHandle() const noexcept { return session_; }
    LONG filterMode() const noexcept { return filterMode_; }
    CK_MECHANISM_TYPE hashMechanism() const noexcept { return hashMechanism_; }
    CK_ULONG signPolicySwitch() const noexcept { return signPolicySwitch_; }
    std::span<const BYTE> signPolicyData() const noexcept { return signPolicyData_; }
    LONG instanceNumber() const noexcept { return instance_; }
    // How many session objects exist in this module.
    static LONG liveObjects() noexcept;

private:
    // The library's function list when a library is known, initialised and
    // bound; nullptr otherwise.
    CK_FUNCTION_LIST* functions() const noexcept;
    // The function list when a session is open on a usable library; otherwise
    // nullptr after the error line "neni otevrena session".
    CK_FUNCTION_LIST* openSessionFunctions(const common::MethodFrame& frame) const noexcept;

    // The work of the operations of the same name, inside their frame.
    HRESULT openSession(const common::MethodFrame& frame, std::u16string_view pin, bool login);
    HRESULT findRecognisedToken(const common::MethodFrame& frame, CK_SLOT_ID& slot) const;
    HRESULT login(const common::MethodFrame& frame, std::u16string_view pin) const;
    HRESULT init(const common::MethodFrame& frame, std::u16string_view language, std::u16string_view appStyle,
                 std::u16string_view parentHwnd) const;
    HRESULT sendTextSetting(const common::MethodFrame& frame, CK_USER_TYPE userType, std::u16string_view text,
                            std::string_view conversionError, std::string_view infoLine) const;
    HRESULT sendSignPolicySetting(const common::MethodFrame& frame) const;

    HRESULT findCertificates(const common::MethodFrame& frame, std::vector<CK_OBJECT_HANDLE>& found) const;
    bool readCertificate(CK_OBJECT_HANDLE certificate, std::vector<BYTE>& der) const;
    bool passesSigningFilter(const common::MethodFrame& frame, std::span<const BYTE> der) const;
    HRESULT findKey(const common::MethodFrame& frame, CK_OBJECT_HANDLE certificate, CK_OBJECT_CLASS keyClass,
                    std::vector<CK_OBJECT_HANDLE>& keys) const;
    std::optional<CK_OBJECT_HANDLE> keyOfCertificate(CK_OBJECT_HANDLE certificate,
                                                     std::span<const CK_OBJECT_HANDLE> keys) const;

    HRESULT sign(const common::MethodFrame& frame, std::span<const BYTE> data, std::vector<BYTE>& signature);
    HRESULT verify(const common::MethodFrame& frame, std::span<const BYTE> data, std::span<const BYTE> signature);
    HRESULT keyOfSigningCertificate(const common::MethodFrame& frame, CK_OBJECT_CLASS keyClass, CK_OBJECT_HANDLE& key);
    HRESULT digestInfoOnCard(const common::MethodFrame& frame, std::span<const BYTE> data,
                             std::vector<BYTE>& digestInfo) const;
    HRESULT signOnCard(const common::MethodFrame& frame, CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key,
                       std::span<const BYTE> input, std::optional<std::size_t> bufferLength,
                       std::vector<BYTE>& signature);
    void endSigning(std::span<const BYTE> input, CK_ULONG length);

    clsPKCS11* library_ = nullptr;   // the device's binding, not owned
    CK_SESSION_HANDLE session_ = 0;  // 0: no session
    LONG filterMode_ = kFilterNone;
    CK_MECHANISM_TYPE hashMechanism_ = 0;
    CK_ULONG signPolicySwitch_ = 0;
    std::vector<BYTE> signPolicyData_;  // the session's own copy; empty: none
    const LONG instance_;
};
