// The certificate object's checks: revocation by a CRL file, the issuing
// CA's signature, and signatures made with the certificate's key.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "certkit/crypto_provider.h"
#include "certkit/file_io.h"
#include "certkit/oids.h"
#include "certkit/x509_crl.h"
#include "clsCertificateX509.h"
#include "common/kit_exception.h"
#include "common/status_codes.h"
#include "helper_object.h"
#include "keyvance/enums.h"
#include "module.h"
#include "support.h"
#include "winplat/comutil.h"

namespace {

// The file a path argument names, as far as its first NUL (where a C path
// ends, so that the file tested is the file read).
std::filesystem::path filePathOf(BSTR text)
{
    // pathOf gives the narrow form of the argument's path.
    std::string path = cryptalon::pathOf(text);
    // When the text has no NUL, find returns npos and min keeps the whole path. For example,
    // "a.crl\0b" is cut to "a.crl".
    path.resize(std::min(path.size(), path.find('\0')));
    return path;
}

}  // namespace

HRESULT clsCertificateX509::IsRevoked(BSTR CRLFile, LONG* pVal)
{
    return common::runStMethod(logOwner(), "IsRevoked", pVal, {}, [&](common::MethodFrame& frame) -> HRESULT {
        if (!myX509Cert)
            return frame.fail(ECer_CERTNOTLOADED, "X509Certificate neni nacten");
        const std::filesystem::path path = filePathOf(CRLFile);
        // With an error_code, exists does not throw: an error while checking counts as a missing
        // file and gives ECer_FILENOTFOUND.
        std::error_code ignored;
        if (!std::filesystem::exists(path, ignored))
            return frame.fail(ECer_FILENOTFOUND, "nenalezen soubor CRL" + path.string());
        certkit::Bytes content;
        // Only a KitException from readFile becomes ECer_FILEOPEN; anything else thrown here is
        // left to runStMethod.
        try {
            content = certkit::readFile(path);
        } catch (const common::KitException& failure) {
            return frame.fail(ECer_FILEOPEN, "catch error - " + failure.description());
        }
        // The parse is outside the try, so anything fromDer throws is not caught here.
        const certkit::X509Crl myX509CRL = certkit::X509Crl::fromDer(content);
        frame.write("myX509CRL je OK");
        // Revocation is checked before freshness. A certificate listed on the CRL is reported
        // revoked even when the CRL is out of date.
        if (myX509CRL.isRevoked(*myX509Cert))
            return frame.fail(ECer_CERTREVOKED, "certifikat je revoked");
        frame.write("certifikat neni revoked");
        // A CRL without a next update promises nothing about its freshness,
        // so it cannot vouch that the certificate is still good.
        const auto nextUpdate = myX509CRL.nextUpdate();
        // The comparison includes equality: a check made at exactly nextUpdate still counts the
        // CRL as current. A missing nextUpdate falls through to ECer_CRLOUTDATED.
        if (nextUpdate && std::time(nullptr) <= *nextUpdate) {
            frame.write("certificat neni revoked a CRL soubor je platny");
            return S_OK;
        }
        return frame.fail(ECer_CRLOUTDATED, "CRL soubor nebyl aktualizovan, kontrola nemusi byt pravdiva!");
    });
}

HRESULT clsCertificateX509::IsSignedBy(_ICCertificate* CA, LONG* pVal)
{
    return common::runStMethod(logOwner(), "IsSignedBy", pVal, {}, [&](common::MethodFrame& frame) -> HRESULT {
        // The argument is checked before the loaded state, so a null CA gives ECer_BADARGUMENT
        // even when no certificate is loaded.
        if (!CA)
            return frame.fail(ECer_BADARGUMENT, "parametr Certificate je NULL");
        if (!myX509Cert)
            return frame.fail(ECer_CERTNOTLOADED, "X509Certificate neni nacten");
        winplat::BStr caDer;
        // The CA can be any _ICCertificate: its DER is asked for through the interface, not read
        // from a member. caDer starts null, so get_Certificate has nothing of ours to free.
        const HRESULT hr = CA->get_Certificate(ECdf_BINARY, caDer.put());
        // The CA's own failure is the reason; a CA that answers with nothing
        // holds no certificate.
        if (FAILED(hr) || !caDer)
            return frame.fail(FAILED(hr) ? hr : ECer_CERTNOTLOADED,
                              "Nepodarilo se ziskat CA certifikat z parametru Certificate");
        // Anything fromDer throws for a malformed CA certificate is not caught here.
        const auto caCertificate = certkit::X509Certificate::fromDer(caDer.bytes());
        frame.write("certifikat CA nacten");
        frame.write("pokus o ziskani publicKeyCA");
        const certkit::PublicKey publicKeyCA = caCertificate.publicKey();
        frame.write("pokus o overeni podpisu");
        // This certificate's signature is checked with the CA certificate's public key.
        if (!myX509Cert->verifySignature(publicKeyCA))
            return frame.fail(ECer_NOTSIGNEDBYCA, "certifikat neni podepsan CA");
        frame.write("certifikat je podepsan CA");
        return S_OK;
    });
}

HRESULT clsCertificateX509::VerifySignature(BSTR SignedData, LONG SignedDataFormat, BSTR Signature,
                                            LONG SignatureFormat, BSTR Algorithm, LONG* pVal)
{
    return common::runStMethod(logOwner(), "VerifySignature", pVal, {}, [&](common::MethodFrame& frame) -> HRESULT {
        // Both required arguments are checked before the loaded state. A null Algorithm is not
        // refused: it takes the default below.
        if (!SignedData)
            return frame.fail(ECer_BADARGUMENT, "parametr SignedData je NULL");
        if (!Signature)
            return frame.fail(ECer_BADARGUMENT, "parametr Signature je NULL");
        if (!myX509Cert)
            return frame.fail(ECer_CERTNOTLOADED, "X509Certificate neni nacten");
        const auto helper = cryptalon::createHelper();
        if (!helper)
            return frame.fail(ECer_NOHELPER, "Nepodarilo se vytvorit instanci pro konverzi parametru");
        // One helper instance converts both inputs to binary. The signed data is converted first,
        // so if both are bad the SignedData failure is the one reported.
        const auto signedData = convertData(helper.get(), SignedData, SignedDataFormat, ECdf_BINARY);
        if (!signedData.succeeded())
            return frame.fail(signedData.failure(), "Nepodarila se konverze parametru SignedData na binarni format");
        const auto signature = convertData(helper.get(), Signature, SignatureFormat, ECdf_BINARY);
        if (!signature.succeeded())
            return frame.fail(signature.failure(), "Nepodarila se konverze parametru Signature na binarni format");

        frame.write("getDefaultDevice");
        const certkit::PublicKey publicKey = myX509Cert->publicKey();
        frame.write("getTheCryptoProvider");
        const auto provider = getTheCryptoProvider();
        if (!provider)
            return frame.fail(ECer_NOPROVIDER, "Nepodarilo se ziskat CryptoProvider");
        const std::string algorithm =
            SysStringLen(Algorithm) != 0 ? cryptalon::narrow(Algorithm) : certkit::oid::kSha1WithRsa;
        const auto verifier = provider->createVerifier(algorithm);
        frame.write("initVerify");
        // The verifier is used in the order initVerify, then update, then verify: the key comes
        // first and the data is fed in before the signature is compared.
        verifier->initVerify(publicKey);
        frame.write("update");
        verifier->update(signedData.data.bytes());
        frame.write("verify");
        if (!verifier->verify(signature.data.bytes()))
            return frame.fail(ECer_SIGNATUREMISMATCH, "signature mismatch");
        frame.write("signature OK");
        return S_OK;
    });
}
