// clsPKCS12Device: the slots that read the key file through the certificate
// kit: get_Certificate, VerifyCertificate (the login check), GetCert and
// GetCertChain. A kit failure ends the slot in its frame: ECer_BADPASSWORD
// when the password does not open the file, ECer_KITERROR otherwise.
#include <new>

#include "clsPKCS12Device.h"
#include "common/status_codes.h"
#include "helper_object.h"
#include "keyvance/enums.h"
#include "support.h"

using pkcs12device::KeyFilePassword;

namespace {

// A key shorter than this cannot sign a login.
constexpr int kMinKeySize = 1024;

// Replaces the caller's object in *out by a new certificate object loaded
// with `certificate`: 0; ECer_NOCERTOBJECT when no object can be made; when
// it cannot be loaded, `loadFailure` or else put_Certificate's HRESULT. On a
// failure *out is left NULL.
HRESULT handOutCertificateObject(const common::MethodFrame& frame, const certkit::X509Certificate& certificate,
                                 _ICCertificate** out, std::optional<HRESULT> loadFailure = std::nullopt)
{
    frame.write("pokus o ziskani instance clsCertificateX509");
    // The caller's old object is released and the slot cleared before anything can fail, so every
    // failure below leaves *out NULL rather than pointing at the released object.
    if (*out) {
        (*out)->Release();
        *out = nullptr;
    }
    // The certificate object is made by its ProgID; when that fails the status is
    // ECer_NOCERTOBJECT and nothing has been loaded.
    const auto object = cryptalon::createObject<_ICCertificate>(cryptalon::kCertificateProgId);
    if (!object)
        return frame.fail(ECer_NOCERTOBJECT, "nepodarilo se vytvorit instanci clsCertificateX509");
    const winplat::BStr der = winplat::BStr::fromBytes(certificate.der());
    // The DER bytes travel packed into a BSTR and are loaded as ECdf_BINARY; VerifyCertificate
    // passes ECer_CERTNOTLOADED as loadFailure, while get_Certificate gets put_Certificate's own
    // HRESULT.
    if (const HRESULT loaded = object->put_Certificate(ECdf_BINARY, der.get()); FAILED(loaded))
        return frame.fail(loadFailure.value_or(loaded),
                          "nepodarilo se naplnit instanci clsCertificateX509 - selhalo put_Certificate");
    return object.copyTo(out);
}

// The signing certificate of the open file, or nothing.
std::optional<certkit::X509Certificate> signingCertificate(const common::MethodFrame& frame,
                                                           const certkit::Pkcs12KeyProvider& provider)
{
    frame.write("pokus o getCertificate(Key::digitalSignature)");
    // Nothing when the open file offers no certificate for digital signature; callers turn that
    // into ECer_NOCERTIFICATE.
    return provider.certificateForDigitalSignature();
}

}  // namespace

HRESULT clsPKCS12Device::openKeyFile(const common::MethodFrame& frame, const KeyFilePassword& password,
                                     certkit::Pkcs12KeyProvider& provider, std::string_view openedLine) const
{
    // File problems are settled here, before the kit reads anything: ECer_FILENOTFOUND or
    // ECer_FILEOPEN with its error line.
    if (const HRESULT status = requireReadableFile(frame))
        return status;
    frame.write("getDefaultDevice");
    frame.write("pokus o openFile certifikatu");
    // The path is dereferenced unchecked because requireReadableFile has just returned 0 for it.
    // Both spellings of the password go to the kit, and a refused password or damaged file is
    // thrown, not returned, so openedLine is written only once the file is open.
    provider.open(*fileSystemPath(), password.view(), password.utf8());
    frame.write(openedLine);
    return 0;
}

HRESULT clsPKCS12Device::readSigningCertificate(const common::MethodFrame& frame, BSTR Password,
                                                std::optional<certkit::X509Certificate>& certificate) const
{
    // Password and provider live only for this call, so the opened file is dropped again on every
    // return path; a NULL Password reaches the kit as the empty password.
    const KeyFilePassword password(Password);
    certkit::Pkcs12KeyProvider provider;
    if (const HRESULT status = openKeyFile(frame, password, provider, "soubor nacten OK"))
        return status;
    certificate = signingCertificate(frame, provider);
    if (!certificate)
        return frame.fail(ECer_NOCERTIFICATE, "nepodarilo se ziskat Certificate");
    frame.write("getCertificate OK");
    return 0;
}

// The index is never read: any index yields the same signing certificate.
HRESULT clsPKCS12Device::get_Certificate(BSTR Password, LONG /*Index*/, _ICCertificate** pVal)
{
    return common::runHrMethod(logOwner(), "get_Certificate", {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   std::optional<certkit::X509Certificate> certificate;
                                   if (const HRESULT status = readSigningCertificate(frame, Password, certificate))
                                       return status;
                                   return handOutCertificateObject(frame, *certificate, pVal);
                               });
}

HRESULT clsPKCS12Device::VerifyCertificate(BSTR Password, LONG /*Reserved*/, _ICCertificate** Certificate,
                                           BSTR* IDCertificate, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "VerifyCertificate", pVal, {{"pVal", pVal}}, [&](const common::MethodFrame& frame) -> HRESULT {
            // Unlike get_Certificate, a NULL Password is refused here rather than tried as the
            // empty password.
            if (!Password)
                return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
            const KeyFilePassword password(Password);
            certkit::Pkcs12KeyProvider provider;
            if (const HRESULT status =
                    openKeyFile(frame, password, provider, "soubor nacten OK, pokus o getPrivateKey"))
                return status;

            // The checks run in a fixed order and the first failure ends the call with its own
            // status: private key, signing certificate, key size, signed, not self-signed.
            if (!provider.privateKey())
                return frame.fail(ECer_NOPRIVATEKEY, "nepodarilo se ziskat PrivateKey");
            frame.write("getPrivateKey OK, pokus o getCertificate");
            const auto certificate = signingCertificate(frame, provider);
            if (!certificate)
                return frame.fail(ECer_NOCERTIFICATE, "nepodarilo se ziskat Certificate");
            frame.write("getCertificate OK, pokus o getPublicKey");
            // A 2048-bit key passes; a 512-bit key ends with ECer_SHORTKEY.
            if (certificate->publicKey().sizeInBits() < kMinKeySize)
                return frame.fail(ECer_SHORTKEY, "publicKey.getKeySize<MIN_KEY_SIZE");
            frame.write("getPublicKey OK, overuji !Cert.isSigned");
            if (!certificate->isSigned())
                return frame.fail(ECer_CERTNOTSIGNED, "!Cert.isSigned");
            frame.write("isSigned OK, overuji Cert.isSelfSigned");
            if (certificate->isSelfSigned())
                return frame.fail(ECer_SELFSIGNED, "Cert.isSelfSigned");
            frame.write("!isSelfSigned OK");

            if (IDCertificate) {
                frame.write("pokus o ziskani objektu IDCertificate - getSerialNumber");
                winplat::BStr serial;
                cryptalon::ByteArraytoHexString(certificate->serialNumber(), serial, false);
                // An empty result from the hex conversion is treated as an allocation failure and
                // thrown to the method's frame.
                if (!serial)
                    throw std::bad_alloc();
                // The caller's previous string is freed and ownership of the serial's hex text
                // passes to the caller.
                SysFreeString(*IDCertificate);
                *IDCertificate = serial.release();
            } else {
                frame.write("optional parametr IDCertificate neni");
            }

            if (Certificate) {
                // A certificate that will not load is reported as ECer_CERTNOTLOADED, not with
                // put_Certificate's HRESULT.
                if (const HRESULT status =
                        handOutCertificateObject(frame, *certificate, Certificate, ECer_CERTNOTLOADED))
                    return status;
            } else {
                frame.write("optional parametr Certificate neni");
            }
            frame.write("VerifyCertificate OK");
            return 0;
        });
}

HRESULT clsPKCS12Device::GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal)
{
    return common::runStMethod(logOwner(), "GetCert", pVal, {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (!Password)
                                       return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
                                   if (!Certificate)
                                       return frame.fail(ECer_BADARGUMENT, "parametr Certificate je NULL");
                                   return copyCertificateTo(frame, Password, Certificate);
                               });
}

HRESULT clsPKCS12Device::copyCertificateTo(const common::MethodFrame& frame, BSTR Password,
                                           SAFEARRAY** Certificate) const
{
    // The caller's array is destroyed and the slot cleared first, so any failure below leaves
    // *Certificate NULL.
    SafeArrayDestroy(*Certificate);
    *Certificate = nullptr;
    std::optional<certkit::X509Certificate> certificate;
    if (const HRESULT status = readSigningCertificate(frame, Password, certificate))
        return status;
    // An empty optional means the DER bytes were stored in a new byte array; otherwise the failure
    // carries its own status and text.
    if (const auto failure = cryptalon::storeNewByteArray(certificate->der(), Certificate))
        return frame.fail(failure->status, failure->text);
    frame.write("GetCert OK");
    return 0;
}

HRESULT clsPKCS12Device::GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal)
{
    // The chain is the signing certificate alone: GetCert's answer, status and
    // HRESULT as they come.
    const common::MethodFrame frame(logOwner(), "GetCertChain", __LINE__);
    // Without the runStMethod wrapper, the pointer check and the argument checks are done by hand
    // here, with the same messages GetCert logs.
    if (!frame.pointersPresent({{"pVal", pVal}}))
        return E_POINTER;
    if (!Password) {
        *pVal = frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
        return S_OK;
    }
    if (!Certificate) {
        *pVal = frame.fail(ECer_BADARGUMENT, "parametr Certificate je NULL");
        return S_OK;
    }
    SafeArrayDestroy(*Certificate);
    *Certificate = nullptr;
    *pVal = ECer_UNEXPECTED;
    // GetCert runs in its own frame and checks the arguments again; its HRESULT is returned
    // unchanged, and a failed HRESULT or a nonzero status is logged here as one error line.
    const HRESULT hr = GetCert(Password, Certificate, pVal);
    if (FAILED(hr) || *pVal != 0)
        frame.error("Nepodarilo se ziskat certifikat");
    else
        frame.write("GetCert OK");
    return hr;
}
