// clsPKCS11Device: the card operations of _ICDevice and _ICPKCS7Device, and
// the steps they share (loading the library, sending the settings, opening
// the session, the certificate check).
#include <algorithm>
#include <cstring>
#include <limits>

#include "clsPKCS11Device.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "keyvance/cryptohelper.h"
#include "keyvance/enums.h"
#include "winplat/combase.h"

namespace {

constexpr char16_t kCertificateProgId[] = u"Cryptalon.clsCertificateX509";
constexpr char16_t kHelperProgId[] = u"Cryptalon.clsBaltimore";

// A new Cryptalon object by ProgID as Interface, holding this module's
// logger (or none, as the token session hands it too) so that it writes
// where the device writes.
template <class Interface>
HRESULT createCryptalonObject(const char16_t* progId, winplat::ComPtr<Interface>& object) noexcept
{
    object.reset();
    CLSID clsid{};
    if (const HRESULT found = CLSIDFromProgID(progId, &clsid); FAILED(found))
        return found;
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, Interface::iid, object.putVoid());
    if (FAILED(created))
        return created;
    if (!object)
        return E_NOINTERFACE;
    object->putref_LogObject(LogCurrentObject().get());
    return S_OK;
}

// The status of a certificate whose state is not ECcs_OK.
HRESULT statusOfCertificateState(LONG state) noexcept
{
    switch (state) {
        case ECcs_SHORTKEY:
            return ECer_SHORTKEY;
        case ECcs_NOTSIGNED:
            return ECer_CERTNOTSIGNED;
        case ECcs_SELFSIGNED:
            return ECer_SELFSIGNED;
        default:
            return ECer_CERTNOTLOADED;
    }
}

// Stores a new VT_UI1 array (lower bound 0) with a copy of `bytes` in *out:
// 0, or the status and error line of what failed, *out then untouched.
HRESULT storeByteArray(const common::MethodFrame& frame, std::span<const BYTE> bytes, SAFEARRAY** out)
{
    if (bytes.size() > std::numeric_limits<ULONG>::max())
        return frame.fail(ECer_SAFEARRAYCREATE, "Nepodarilo se vytvorit SafeArray");
    winplat::SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
    if (!array)
        return frame.fail(ECer_SAFEARRAYCREATE, "Nepodarilo se vytvorit SafeArray");
    if (array.get()->pvData == nullptr)
        return frame.fail(ECer_ALLOC, "Nepodarilo se nalokovat pole bytes");
    {
        const winplat::SafeArrayAccess access(array.get());
        if (!access.granted() || access.data() == nullptr)
            return frame.fail(ECer_SAFEARRAYLOCK, "Nepodarilo se uzamknout SafeArray");
        std::memcpy(access.data(), bytes.data(), bytes.size());
    }
    *out = array.release();
    return 0;
}

}  // namespace

clsPKCS11Device::clsPKCS11Device()
    : dllFilePath_(u"MOPKCS11.DLL"), parentHWND_(u""), userLang_(u"cz"), appStyle_(u"corva")
{
}

// ---------------------------------------------------------------- shared steps

HRESULT clsPKCS11Device::CheckPKCS11Init()
{
    return common::runHrMethod(logOwner(), "CheckPKCS11Init", {}, [&](const common::MethodFrame& frame) -> HRESULT {
        if (library_.isInitialised())
            return 0;
        frame.write("pokus o inicializaci DLL knihovny");
        if (const HRESULT status = library_.Init(dllFilePath_.get()))
            return frame.fail(status, "nepodarilo se nacist DLL knihovnu ovladace PKCS11");
        return 0;
    });
}

HRESULT clsPKCS11Device::requireLibrary(const common::MethodFrame& frame)
{
    if (const HRESULT status = CheckPKCS11Init())
        return frame.fail(status, "nepodarilo se inicilizovat knihovnu PKCS11");
    return 0;
}

HRESULT clsPKCS11Device::prepareCard(const common::MethodFrame& frame)
{
    if (const HRESULT status = requireLibrary(frame))
        return status;
    // Always the current filter: parameter 4 may have changed since the
    // session was opened.
    session_.SetFilterMode(filterMode_);
    return 0;
}

HRESULT clsPKCS11Device::applySessionSettings(const common::MethodFrame& frame, std::u16string_view parentWindow)
{
    if (const HRESULT status = session_.Init(&library_, userLang_.view(), hashMechanism_, signPolicySwitch_,
                                             signPolicyData_, appStyle_.view(), parentWindow))
        return frame.fail(status, "nepodarila se inicializace parametru CR+");
    return 0;
}

HRESULT clsPKCS11Device::openCardWithoutLogin(const common::MethodFrame& frame)
{
    if (const HRESULT status = prepareCard(frame))
        return status;
    if (session_.IsSessionOpen(true))
        return 0;
    if (const HRESULT status = applySessionSettings(frame))
        return status;
    if (const HRESULT status = session_.OpenSession(&library_, u"", false))
        return frame.fail(status, "nepodarilo se vytvorit session");
    return 0;
}

HRESULT clsPKCS11Device::logInToSign(const common::MethodFrame& frame, std::u16string_view password)
{
    // A token that needs a login is logged in for every signature. On a
    // session that is logged in already the library refuses the second login
    // (ECer_ALREADYLOGGEDIN), and nothing is signed: a signature is never made
    // without the PIN of this call having been checked. Close ends the login.
    if (!session_.IsSessionOpen(true) || !library_.IsSignReady()) {
        if (const HRESULT status = session_.OpenSession(&library_, password, true))
            return frame.fail(status, "nepodarilo se otevrit session nebo login");
    }
    // An empty password opens the session without a login. The token may be
    // logged in all the same, since a login belongs to the whole process and
    // outlives the call that made it (an earlier SignData, Open, another
    // device), but this call checked no PIN.
    if (password.empty() && !library_.IsSignReady())
        return frame.fail(ECer_LOGIN, "nepodarilo se otevrit session nebo login");
    return 0;
}

HRESULT clsPKCS11Device::checkCertificate(const common::MethodFrame& frame, winplat::ComPtr<_ICCertificate>* kept)
{
    winplat::ComPtr<_ICCertificate> certificate;
    const HRESULT found = get_Certificate(nullptr, 0, certificate.put());
    if (FAILED(found) || !certificate)
        return frame.fail(FAILED(found) ? found : ECer_NOCERTOBJECT, "nepodarilo se ziskat certifikat");
    LONG state = ECcs_NOTLOADED;
    const HRESULT checked = certificate->get_State(&state);
    if (checked != S_OK || state != ECcs_OK)
        return frame.fail(FAILED(checked) ? checked : statusOfCertificateState(state),
                          "chyba pri overovani certifikatu");
    if (kept)
        *kept = certificate;
    return 0;
}

// ---------------------------------------------------------------- _ICDevice

HRESULT clsPKCS11Device::get_CertificateCount(BSTR /*Password*/, LONG* pVal)
{
    return common::runHrMethod(
        logOwner(), "get_CertificateCount", {{"pVal", pVal}}, [&](const common::MethodFrame& frame) -> HRESULT {
            *pVal = 0;
            // Counting never logs in: the password is not used.
            if (const HRESULT status = openCardWithoutLogin(frame))
                return status;
            CK_ULONG count = 0;
            if (const HRESULT status = session_.GetCertificateCount(count))
                return frame.fail(status, "nepodarilo se ziskat pocet certifikatu na karte");
            *pVal = static_cast<LONG>(std::min<CK_ULONG>(count, std::numeric_limits<LONG>::max()));
            frame.write("get_CertificateCount OK");
            return S_OK;
        });
}

HRESULT clsPKCS11Device::get_Certificate(BSTR /*Password*/, LONG Index, _ICCertificate** pVal)
{
    return common::runHrMethod(
        logOwner(), "get_Certificate", {{"pVal", pVal}}, [&](const common::MethodFrame& frame) -> HRESULT {
            if (const HRESULT status = openCardWithoutLogin(frame))
                return status;
            std::vector<BYTE> der;
            if (const HRESULT status = session_.GetCertificate(std::max<LONG>(Index, 0), der))
                return frame.fail(status, "nepodarilo se nacist certifikat");
            const winplat::BStr derText = winplat::BStr::fromBytes(der);
            frame.write("pokus o ziskani instance clsCertificateX509");
            winplat::ComPtr<_ICCertificate> certificate;
            if (FAILED(createCryptalonObject(kCertificateProgId, certificate)))
                return frame.fail(ECer_NOCERTOBJECT, "nepodarilo se vytvorit instanci clsCertificateX509");
            if (const HRESULT loaded = certificate->put_Certificate(ECdf_BINARY, derText.get()); loaded != S_OK)
                return frame.fail(FAILED(loaded) ? loaded : ECer_NOCERTOBJECT,
                                  "nepodarilo se naplnit instanci clsCertificateX509 - selhalo put_Certificate");
            *pVal = certificate.detach();
            frame.write("get_Certificate OK");
            return S_OK;
        });
}

HRESULT clsPKCS11Device::SignData(BSTR Password, SAFEARRAY** DataIn, BSTR /*Algorithm*/, SAFEARRAY** DataOut,
                                  LONG* pVal)
{
    // The mechanism is parameter 11 (or, with policy data, the sign-policy
    // mechanism): the Algorithm argument is not read.
    return common::runStMethod(logOwner(), "SignData", pVal, {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (!DataIn)
                                       return frame.fail(ECer_BADARGUMENT, "parametr DataIn je NULL");
                                   if (!DataOut)
                                       return frame.fail(ECer_BADARGUMENT, "parametr DataOut je NULL");
                                   if (!Password)
                                       return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
                                   if (!winplat::isByteArray(*DataIn))
                                       return frame.fail(ECer_BADDATAFORMAT,
                                                         "parametr DataIn neni jednorozmerne pole bytes !");
                                   return signData(frame, Password, *DataIn, DataOut);
                               });
}

HRESULT clsPKCS11Device::signData(const common::MethodFrame& frame, BSTR Password, SAFEARRAY* DataIn,
                                  SAFEARRAY** DataOut)
{
    if (const HRESULT status = prepareCard(frame))
        return status;
    if (const HRESULT status = logInToSign(frame, winplat::bstrView(Password)))
        return status;
    if (const HRESULT status = applySessionSettings(frame))
        return status;
    if (const HRESULT status = checkCertificate(frame))
        return status;

    std::vector<BYTE> signature;
    {
        const winplat::SafeArrayAccess access(DataIn);
        // An empty array has no data block: it is the empty message, which is
        // signed like any other.
        if (!access.granted() || (access.data() == nullptr && DataIn->rgsabound[0].cElements != 0))
            return frame.fail(ECer_SAFEARRAYLOCK, "Nepodarilo se uzamknout SafeArray");
        const std::span<const BYTE> data = access.bytes();
        if (const HRESULT status = session_.Sign(data, signature))
            return frame.fail(status, "Nepodarilo se podepsat data");
        // Only the plain RSA signature over SHA-1 is checked on the card; the
        // vendor mechanisms answer in forms the card cannot verify.
        if (hashMechanism_ == clsPKCS11Session::kHashMechanismRsaPkcs && session_.Verify(data, signature) != 0)
            return frame.fail(ECer_SIGNCHECK, "Nepodarilo se overit podpis");
    }
    if (const HRESULT status = storeByteArray(frame, signature, DataOut))
        return status;
    frame.write("SignData OK");
    return 0;
}

HRESULT clsPKCS11Device::VerifyCertificate(BSTR Password, LONG /*Reserved*/, _ICCertificate** Certificate,
                                           BSTR* IDCertificate, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "VerifyCertificate", pVal, {{"pCertificate", Certificate}, {"pVal", pVal}},
        [&](const common::MethodFrame& frame) -> HRESULT {
            if (!Password)
                return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
            if (const HRESULT status = prepareCard(frame))
                return status;
            // A token that signs without a login is not logged in; the
            // certificate check then opens its session.
            if (!library_.IsSignReady()) {
                if (const HRESULT status = applySessionSettings(frame))
                    return status;
                if (const HRESULT status = session_.OpenSession(&library_, winplat::bstrView(Password), true))
                    return frame.fail(status, "nepodarilo se vytvorit session");
            }
            winplat::ComPtr<_ICCertificate> certificate;
            if (const HRESULT status = checkCertificate(frame, &certificate))
                return status;
            if (IDCertificate) {
                BSTR serial = nullptr;
                if (SUCCEEDED(certificate->GetCertificateInfo(ECcd_SERIALNUMBER, &serial)) && serial) {
                    SysFreeString(*IDCertificate);
                    *IDCertificate = serial;
                } else {
                    SysFreeString(serial);
                }
            }
            if (*Certificate)
                (*Certificate)->Release();
            *Certificate = certificate.detach();

            // The certificate object stays with the caller whatever the key
            // search finds.
            CK_OBJECT_HANDLE certificateHandle = 0;
            CK_OBJECT_HANDLE key = 0;
            if (const HRESULT status = session_.FindCertificateHandle(certificateHandle, 0))
                return frame.fail(status, "nepodarilo se najit certifikat");
            if (const HRESULT status = session_.FindPrivateKeyHandle(key, certificateHandle))
                return frame.fail(status, "nepodarilo se najit privatekey");
            if (const HRESULT status = session_.FindPublicKeyHandle(key, certificateHandle))
                return frame.fail(status, "nepodarilo se najit publickey");
            return 0;
        });
}

HRESULT clsPKCS11Device::Open(BSTR Password, LONG* pVal)
{
    return common::runStMethod(logOwner(), "Open", pVal, {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (const HRESULT status = prepareCard(frame))
                                       return status;
                                   // Always a fresh session and login.
                                   session_.Close();
                                   if (const HRESULT status = applySessionSettings(frame))
                                       return status;
                                   if (const HRESULT status =
                                           session_.OpenSession(&library_, winplat::bstrView(Password), true))
                                       return frame.fail(status, "nepodarilo se otevrit session nebo login");
                                   return checkCertificate(frame);
                               });
}

HRESULT clsPKCS11Device::Close(LONG* pVal)
{
    return common::runStMethod(logOwner(), "Close", pVal, {{"pVal", pVal}},
                               [&](const common::MethodFrame&) -> HRESULT {
                                   // Logs out and closes; the library stays loaded.
                                   return session_.Close();
                               });
}

// ---------------------------------------------------------------- _ICPKCS7Device

HRESULT clsPKCS11Device::get_IsSupported(LONG Function, LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_IsSupported", {{"pVal", pVal}},
                               [&](const common::MethodFrame&) -> HRESULT {
                                   if (Function < ECfn_SIGNDATA || Function > ECfn_UNWRAPKEY)
                                       *pVal = ECis_UNKNOWN;
                                   else if (Function <= ECfn_GETCERTCHAIN)
                                       *pVal = ECis_SUPPORTED;
                                   else
                                       *pVal = ECis_NOTSUPPORTED;
                                   return S_OK;
                               });
}

HRESULT clsPKCS11Device::DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal)
{
    // Computed in software by Cryptalon's helper: neither the card nor the
    // vendor library takes part.
    return common::runStMethod(
        logOwner(), "DigestData", pVal, {{"pVal", pVal}}, [&](const common::MethodFrame& frame) -> HRESULT {
            if (!DataIn)
                return frame.fail(ECer_BADARGUMENT, "parametr DataIn je NULL");
            if (!Digest)
                return frame.fail(ECer_BADARGUMENT, "parametr Digest je NULL");
            if (!winplat::isByteArray(*DataIn))
                return frame.fail(ECer_BADDATAFORMAT, "parametr DataIn neni jednorozmerne pole bytes !");
            frame.write("pokus o vytvoreni instance clsBaltimore pro vypocet DigestData");
            winplat::ComPtr<_ICCryptoHelper> helper;
            if (FAILED(createCryptalonObject(kHelperProgId, helper)))
                return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro vypocet DigestData");
            frame.write("pokus o DigestData");
            LONG status = *pVal;
            const HRESULT hr = helper->DigestData(DataIn, Algorithm, Digest, &status);
            helper.reset();
            if (FAILED(hr))
                status = hr;
            if (FAILED(hr) || status != 0)
                frame.error("Nepodarilo se provest vypocet DigestData");
            return status;
        });
}

HRESULT clsPKCS11Device::GetCert(BSTR /*Password*/, SAFEARRAY** Certificate, LONG* pVal)
{
    // Unlike the other slots, a certificate that cannot be read, and an
    // exception, come back as the HRESULT with the status untouched.
    return common::runHrMethod(logOwner(), "GetCert", {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (!Certificate) {
                                       *pVal = frame.fail(ECer_BADARGUMENT, "parametr Certificate je NULL");
                                       return S_OK;
                                   }
                                   return copyCertificateTo(frame, Certificate, pVal);
                               });
}

HRESULT clsPKCS11Device::copyCertificateTo(const common::MethodFrame& frame, SAFEARRAY** Certificate, LONG* pVal)
{
    // The certificate is public: reading it needs no login.
    if (const HRESULT status = openCardWithoutLogin(frame)) {
        *pVal = status;
        return S_OK;
    }
    std::vector<BYTE> der;
    if (const HRESULT status = session_.GetCertificate(0, der))
        return frame.fail(status, "nepodarilo se nacist certifikat");
    *pVal = storeByteArray(frame, der, Certificate);
    if (*pVal == 0)
        frame.write("OK");
    return S_OK;
}

HRESULT clsPKCS11Device::GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal)
{
    // The chain is the signing certificate alone: GetCert's answer, status and
    // HRESULT as they come.
    const common::MethodFrame frame(logOwner(), "GetCertChain", __LINE__);
    if (!frame.pointersPresent({{"pVal", pVal}}))
        return E_POINTER;
    try {
        if (!Password) {
            *pVal = frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
            return S_OK;
        }
        if (!Certificate) {
            *pVal = frame.fail(ECer_BADARGUMENT, "parametr Certificate je NULL");
            return S_OK;
        }
        *pVal = ECer_UNEXPECTED;
        const HRESULT hr = GetCert(Password, Certificate, pVal);
        if (FAILED(hr) || *pVal != 0)
            frame.error("Nepodarilo se ziskat certifikat");
        else
            frame.write("GetCert OK");
        return hr;
    } catch (...) {
        frame.statusOfCaughtException();
        return E_UNEXPECTED;
    }
}

HRESULT clsPKCS11Device::unwrapKey(SAFEARRAY** /*WrappedKey*/, BSTR /*Algorithm*/, SAFEARRAY** Key, LONG* pVal)
{
    return Key && pVal ? E_NOTIMPL : E_POINTER;
}

HRESULT clsPKCS11Device::DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR /*Algorithm*/,
                                     SAFEARRAY** DataOut, LONG* pVal)
{
    return Key && IV && Data && DataOut && pVal ? E_NOTIMPL : E_POINTER;
}

HRESULT clsPKCS11Device::VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature,
                                    BSTR /*Algorithm*/, LONG* pVal)
{
    return Data && PublicKey && Signature && pVal ? E_NOTIMPL : E_POINTER;
}
