// The card's certificates through the certificate filter, a certificate's
// DER bytes, and the keys that share a certificate's CKA_ID.
#include <array>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "certificate_modulus.h"
#include "clsPKCS11.h"
#include "clsPKCS11Session.h"
#include "clsPKCS11Session_detail.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "keyvance/certificate.h"
#include "keyvance/enums.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

using tokenfell::session::attribute;
using tokenfell::session::findObjects;
using tokenfell::session::runOperation;
using tokenfell::session::runQuestion;

namespace {

// One search considers at most this many certificate objects, in the order
// the library returns them.
constexpr CK_ULONG kMaxCertificates = 64;
// Certificates longer than this cannot be read from the card.
constexpr std::size_t kMaxCertificateLength = 4096;
constexpr std::size_t kMaxIdLength = 2048;
constexpr CK_ULONG kMaxKeys = 4;

// RSA moduli up to 16384 bits.
constexpr std::size_t kMaxModulusLength = 2048;

constexpr char16_t kCertificateProgId[] = u"Cryptalon.clsCertificateX509";

// A new certificate object of Cryptalon, or an empty pointer.
winplat::ComPtr<_ICCertificate> createCertificateObject() noexcept
{
    winplat::ComPtr<_ICCertificate> certificate;
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(kCertificateProgId, &clsid)))
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, _ICCertificate::iid, certificate.putVoid());
    return certificate;
}

// The key's RSA modulus (CKA_MODULUS); nullopt when the card does not show
// it: a key of another type, a modulus kept sensitive, or one longer than we read.
std::optional<CryptoPP::Integer> modulusOf(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
{
    std::vector<BYTE> modulus(kMaxModulusLength, 0);
    CK_ATTRIBUTE read = attribute(CKA_MODULUS, std::span<BYTE>(modulus));
    if (p11.C_GetAttributeValue(session, key, &read, 1) != CKR_OK || read.ulValueLen > modulus.size())
        return std::nullopt;
    return CryptoPP::Integer(modulus.data(), read.ulValueLen);
}

}  // namespace

HRESULT clsPKCS11Session::SetFilterMode(LONG mode) noexcept
{
    return runOperation(instance_, "SetFilterMode", [&](common::MethodFrame&) -> HRESULT {
        filterMode_ = mode;
        return 0;
    });
}

// The open-session check and the search for the card's certificate objects.
HRESULT clsPKCS11Session::findCertificates(const common::MethodFrame& frame, std::vector<CK_OBJECT_HANDLE>& found) const
{
    if (openSessionFunctions(frame) == nullptr) return ECer_NOSESSION;
    CK_BBOOL onToken = CK_TRUE;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    std::array pattern{attribute(CKA_TOKEN, onToken), attribute(CKA_CLASS, certificateClass)};
    return findObjects(*functions(), session_, pattern, kMaxCertificates, found);
}

HRESULT clsPKCS11Session::GetCertificateCount(CK_ULONG& count) noexcept
{
    count = 0;
    return runOperation(instance_, "GetCertificateCount", [&](common::MethodFrame& frame) -> HRESULT {
        std::vector<CK_OBJECT_HANDLE> found;
        if (const HRESULT status = findCertificates(frame, found); status != 0) return status;
        CK_ULONG passing = 0;
        for (const CK_OBJECT_HANDLE certificate : found) {
            if (IsCertificateValid(certificate)) ++passing;
        }
        count = passing;
        return 0;
    });
}

HRESULT clsPKCS11Session::FindCertificateHandle(CK_OBJECT_HANDLE& handle, LONG index) noexcept
{
    return runOperation(instance_, "FindCertificateHandle", [&](common::MethodFrame& frame) -> HRESULT {
        std::vector<CK_OBJECT_HANDLE> found;
        if (const HRESULT status = findCertificates(frame, found); status != 0) return status;
        LONG passing = 0;
        for (const CK_OBJECT_HANDLE certificate : found) {
            if (index >= 0 && IsCertificateValid(certificate) && passing++ == index) {
                handle = certificate;
                return 0;
            }
        }
        return ECer_NOCERTIFICATE;
    });
}

HRESULT clsPKCS11Session::GetCertificate(LONG index, std::vector<BYTE>& bytes) noexcept
{
    bytes.clear();
    return runOperation(instance_, "GetCertificate", [&](common::MethodFrame& frame) -> HRESULT {
        if (openSessionFunctions(frame) == nullptr) return ECer_NOSESSION;
        CK_OBJECT_HANDLE certificate = 0;
        if (FindCertificateHandle(certificate, index == -1 ? 0 : index) != 0)
            return frame.fail(ECer_NOCERTIFICATE, "nedpodarilo se nacist certifikat s danym indexem");
        std::vector<BYTE> der;
        if (!readCertificate(certificate, der))
            return frame.fail(ECer_NOCERTIFICATE, "Nepodarilo se precist certifikat z chipove karty");
        // The caller's copy, of exactly the certificate's length.
        try {
            bytes.assign(der.begin(), der.end());
        } catch (const std::bad_alloc&) {
            return frame.fail(ECer_NOCERTIFICATE, "Nepodarilo se alokovat buffer");
        }
        return 0;
    });
}

// The certificate's DER bytes (CKA_VALUE, at most 4096 bytes).
bool clsPKCS11Session::readCertificate(CK_OBJECT_HANDLE certificate, std::vector<BYTE>& der) const
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    der.assign(kMaxCertificateLength, 0);
    std::array read{attribute(CKA_CLASS, certificateClass), attribute(CKA_TOKEN, onToken),
                    attribute(CKA_VALUE, std::span<BYTE>(der))};
    if (functions()->C_GetAttributeValue(session_, certificate, read.data(), read.size()) != CKR_OK ||
        read[2].ulValueLen > kMaxCertificateLength) {
        der.clear();
        return false;
    }
    der.resize(read[2].ulValueLen);
    return true;
}

bool clsPKCS11Session::IsCertificateValid(CK_OBJECT_HANDLE certificate) noexcept
{
    return runQuestion(instance_, "IsCertificateValid", [&](common::MethodFrame& frame) {
        if (openSessionFunctions(frame) == nullptr) return false;
        std::vector<BYTE> der;
        if (!readCertificate(certificate, der)) {
            frame.error("Nepodarilo se precist certifikat z chipove karty");
            return false;
        }
        switch (filterMode_) {
            case kFilterNone:
                return true;
            case kFilterSigningCertificates:
                return passesSigningFilter(frame, der);
            default:
                return false;
        }
    });
}

// Whether Cryptalon's certificate object loads the certificate and finds it
// fit for signing (state ECcs_OK). The object writes to this module's logger.
bool clsPKCS11Session::passesSigningFilter(const common::MethodFrame& frame, std::span<const BYTE> der) const
{
    const winplat::BStr bytes = winplat::BStr::fromBytes(der);
    frame.write("pokus o ziskani instance clsCertificateX509");
    const winplat::ComPtr<_ICCertificate> object = createCertificateObject();
    if (!object) {
        frame.error("nepodarilo se vytvorit instanci clsCertificateX509");
        return false;
    }
    object->putref_LogObject(LogCurrentObject().get());
    if (object->put_Certificate(ECdf_BINARY, bytes.get()) != S_OK) {
        frame.error("nepodarilo se naplnit instanci clsCertificateX509 - selhalo put_Certificate");
        return false;
    }
    LONG state = ECcs_NOTLOADED;
    return object->get_State(&state) == S_OK && state == ECcs_OK;
}

HRESULT clsPKCS11Session::FindPrivateKeyHandle(CK_OBJECT_HANDLE& key, CK_OBJECT_HANDLE certificate) noexcept
{
    return runOperation(instance_, "FindPrivateKeyHandle", [&](common::MethodFrame& frame) -> HRESULT {
        std::vector<CK_OBJECT_HANDLE> keys;
        if (const HRESULT status = findKey(frame, certificate, CKO_PRIVATE_KEY, keys); status != 0) return status;
        if (keys.empty()) return ECer_NOPRIVATEKEY;
        CK_OBJECT_HANDLE found = keys.front();
        // A CKA_ID is only a label: a key whose modulus the card shows is used
        // only when it is the certificate's, alone as much as among several. A
        // lone key that keeps its modulus to itself cannot be compared and is
        // taken as the card lists it.
        if (keys.size() > 1 || modulusOf(*functions(), session_, found)) {
            const std::optional<CK_OBJECT_HANDLE> own = keyOfCertificate(certificate, keys);
            if (!own)
                return frame.fail(ECer_NOPRIVATEKEY,
                                  "Chyba pri hledani, k certifikatu nepatri zadny z privatnich klicu!");
            found = *own;
        }
        key = found;
        frame.write("PrivateKey k danemu certifikatu nalezen");
        return 0;
    });
}

HRESULT clsPKCS11Session::FindPublicKeyHandle(CK_OBJECT_HANDLE& key, CK_OBJECT_HANDLE certificate) noexcept
{
    return runOperation(instance_, "FindPublicKeyHandle", [&](common::MethodFrame& frame) -> HRESULT {
        std::vector<CK_OBJECT_HANDLE> keys;
        if (const HRESULT status = findKey(frame, certificate, CKO_PUBLIC_KEY, keys); status != 0) return status;
        if (keys.size() > 1)
            return frame.fail(ECer_MOREPUBLICKEYS, "Chyba pri hledani, na karte je vice nez jeden verejny klic!");
        if (keys.empty()) return CkrToStatus(CKR_OK, ECer_TOKEN);
        key = keys.front();
        frame.write("PublicKey k danemu certifikatu nalezen");
        return 0;
    });
}

// Of the keys, the first whose modulus (CKA_MODULUS) is the one of the
// certificate's RSA public key; nullopt when none is, and when the
// certificate cannot be read or holds no RSA key.
std::optional<CK_OBJECT_HANDLE> clsPKCS11Session::keyOfCertificate(CK_OBJECT_HANDLE certificate,
                                                                   std::span<const CK_OBJECT_HANDLE> keys) const
{
    std::vector<BYTE> der;
    if (!readCertificate(certificate, der)) return std::nullopt;
    const std::optional<CryptoPP::Integer> wanted = tokenfell::rsaModulusOfCertificate(der);
    if (!wanted) return std::nullopt;
    for (const CK_OBJECT_HANDLE key : keys) {
        if (modulusOf(*functions(), session_, key) == wanted) return key;
    }
    return std::nullopt;
}

// The keys of class keyClass whose CKA_ID is the certificate's (at most 4).
HRESULT clsPKCS11Session::findKey(const common::MethodFrame& frame, CK_OBJECT_HANDLE certificate,
                                  CK_OBJECT_CLASS keyClass, std::vector<CK_OBJECT_HANDLE>& keys) const
{
    if (openSessionFunctions(frame) == nullptr) return ECer_NOSESSION;
    CK_FUNCTION_LIST& p11 = *functions();

    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_BBOOL onToken = CK_TRUE;
    std::vector<BYTE> id(kMaxIdLength, 0);
    std::array read{attribute(CKA_CLASS, certificateClass), attribute(CKA_TOKEN, onToken),
                    attribute(CKA_ID, std::span<BYTE>(id))};
    if (p11.C_GetAttributeValue(session_, certificate, read.data(), read.size()) != CKR_OK ||
        read[2].ulValueLen > kMaxIdLength)
        return frame.fail(ECer_NOCERTIFICATE, "Nepodarilo se precist certifikat z chipove karty");
    id.resize(read[2].ulValueLen);

    std::array pattern{attribute(CKA_TOKEN, onToken), attribute(CKA_CLASS, keyClass),
                       attribute(CKA_ID, std::span<BYTE>(id))};
    return findObjects(p11, session_, pattern, kMaxKeys, keys);
}
