// clsPKCS12Device: the slots that read the key file through the CryptoQM
// library: get_CertificateCount counts the file's containers, SignData signs
// with the first container's key after checking its certificate, and checks
// the new signature before handing it out.
//
// Failures of the library become status codes here, never a bare number: a
// password that does not open the file ECer_BADPASSWORD, any other Crypto++
// failure (a damaged file, a key that does not decode) ECer_KITERROR, the
// library's own refusals (an algorithm it does not offer) ECer_UNEXPECTED.
#include <cryptopp/cryptlib.h>

#include <optional>
#include <string>
#include <vector>

#include "clsPKCS12Device.h"
#include "common/bytearray.h"
#include "common/kit_exception.h"
#include "common/status_codes.h"
#include "cryptoqm/exception.h"
#include "cryptoqm/helpers.h"
#include "cryptoqm/p12filedevice.h"
#include "cryptoqm/x509.h"
#include "support.h"

using pkcs12device::KeyFilePassword;

namespace {

// A key shorter than this cannot sign.
constexpr unsigned kMinKeySize = 1024;

// Whether the certificate kit refuses the password for this file. Any
// other outcome, the kit opening the file included, is no.
bool kitRefusesPassword(const std::string& path, const KeyFilePassword& password) noexcept
{
    // The kit opens the file purely as a second opinion; the provider is dropped at the end of the
    // try block, so nothing stays open.
    try {
        certkit::Pkcs12KeyProvider provider;
        provider.open(path, password.view(), password.utf8());
    } catch (const common::KitException& failure) {
        // Only a kit failure whose first code is the bad-password code counts as a refusal; any
        // other exception, and a successful open, answer no.
        return failure.firstCode() == common::KitException::kBadPasswordCode;
    } catch (...) {
    }
    return false;
}

// Inside a catch handler: the error line and status of a CryptoQM failure.
HRESULT statusOfLibraryFailure(const common::MethodFrame& frame) noexcept
{
    // Rethrowing the exception being handled lets the handlers below sort it by type; outside a
    // catch handler there is no active exception and throw; ends the program through
    // std::terminate.
    try {
        throw;
    } catch (const CryptoQM::CryptoQMException& failure) {
        // A failed MAC check is the one CryptoQM code taken as a wrong password; every other
        // CryptoQM code becomes ECer_UNEXPECTED.
        if (failure.code() == CryptoQM::CryptoQMException::kMacCheckFailed) {
            frame.error(std::string("catch error - ") + failure.what());
            return ECer_BADPASSWORD;
        }
        frame.error("catch - UnknowError", failure.what());
        return ECer_UNEXPECTED;
    } catch (const CryptoPP::Exception& failure) {
        // Handlers are tried in order, so a CryptoQM exception is sorted above before these
        // broader Crypto++ and standard handlers can take it.
        frame.error(std::string("catch error - ") + failure.what());
        return ECer_KITERROR;
    } catch (const std::exception& failure) {
        frame.error("catch - UnknowError", failure.what());
        return ECer_UNEXPECTED;
    } catch (...) {
        frame.error("catch - UnknowError");
        return ECer_UNEXPECTED;
    }
}

}  // namespace

HRESULT clsPKCS12Device::statusOfReaderFailure(const common::MethodFrame& frame,
                                               const KeyFilePassword& password) const noexcept
{
    // The library's own classification wins when it already says ECer_BADPASSWORD; otherwise the
    // kit is asked. Example: a wrong password that the reader reports as a padding error first
    // classifies as ECer_KITERROR, the kit then refuses the password, and the result is
    // ECer_BADPASSWORD.
    const HRESULT status = statusOfLibraryFailure(frame);
    if (status == ECer_BADPASSWORD)
        return status;
    // Any exception from the second opinion, such as building the path string, is swallowed so the
    // first status stands and the function stays noexcept.
    try {
        if (const auto path = fileSystemPath(); path && kitRefusesPassword(*path, password)) {
            frame.error("heslo neotevira soubor s certifikatem");
            return ECer_BADPASSWORD;
        }
    } catch (...) {
    }
    return status;
}

HRESULT clsPKCS12Device::get_CertificateCount(BSTR Password, LONG* pVal)
{
    return common::runHrMethod(logOwner(), "get_CertificateCount", {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (!Password)
                                       return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
                                   *pVal = 0;
                                   // *pVal is already 0 here, so each early return below, a file
                                   // problem or a reader failure, reports no certificates.
                                   if (const HRESULT status = requireReadableFile(frame))
                                       return status;
                                   const KeyFilePassword password(Password);
                                   std::optional<CryptoQM::P12FileDevice> device;
                                   std::vector<std::string> ids;
                                   try {
                                       // The reader gets the path, the ANSI password as a C string
                                       // and the UTF-16 characters; a wrong password or damaged
                                       // file can be thrown from construction, which is why it
                                       // sits inside the try block.
                                       device.emplace(fileSystemPath()->c_str(), password.c_str(),
                                                      password.characters());
                                       frame.write("soubor nacten OK");
                                       std::vector<std::string> certificates;
                                       device->listContainers(ids, certificates);
                                   } catch (...) {
                                       return statusOfReaderFailure(frame, password);
                                   }
                                   if (ids.empty()) {
                                       // A file that opens but holds no container offers no certificate.
                                       frame.error("chybi kontejner PKCS12");
                                       return S_OK;
                                   }
                                   frame.write("zaviram device");
                                   // The device is closed and reset before the count is written;
                                   // the ids are kept in their own vector and outlive it.
                                   device->closeDevice();
                                   device->reset();
                                   *pVal = static_cast<LONG>(ids.size());
                                   frame.write("get_CertificateCount OK");
                                   return S_OK;
                               });
}

HRESULT clsPKCS12Device::SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut, LONG* pVal)
{
    return common::runStMethod(logOwner(), "SignData", pVal, {{"DataIn", DataIn}, {"DataOut", DataOut}, {"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   if (!Password)
                                       return frame.fail(ECer_BADARGUMENT, "parametr Password je NULL");
                                   // All argument and file checks happen before the key file is
                                   // opened: NULL Password, DataIn not a one-dimensional byte
                                   // array, and the file problems requireReadableFile reports.
                                   if (!winplat::isByteArray(*DataIn))
                                       return frame.fail(ECer_BADDATAFORMAT,
                                                         "parametr DataIn neni jednorozmerne pole bytes !");
                                   if (const HRESULT status = requireReadableFile(frame))
                                       return status;
                                   const KeyFilePassword password(Password);
                                   return signWithFirstContainer(frame, password, *DataIn, Algorithm, DataOut);
                               });
}

HRESULT clsPKCS12Device::signWithFirstContainer(const common::MethodFrame& frame, const KeyFilePassword& password,
                                                SAFEARRAY* data, BSTR Algorithm, SAFEARRAY** DataOut) const
{
    std::optional<CryptoQM::P12FileDevice> device;
    // Failures while opening and selecting the container go through statusOfReaderFailure, which
    // may ask the kit whether the password is the cause; failures after this block, with the file
    // already open, are classified by the library alone.
    try {
        device.emplace(fileSystemPath()->c_str(), password.c_str(), password.characters());
        frame.write("soubor nacten OK");
        std::vector<std::string> ids;
        std::vector<std::string> certificates;
        device->listContainers(ids, certificates);
        if (ids.empty())
            return frame.fail(ECer_CERTNOTLOADED, "chybi kontejner PKCS12");
        // Only the first container is used, whatever the file holds.
        device->setVaultInfo(ids.front());
    } catch (...) {
        return statusOfReaderFailure(frame, password);
    }
    frame.write("nastaven container, pokus o ziskani certifikatu");

    try {
        const CryptoPP::SecByteBlock certificateDer = device->getCert();
        if (certificateDer.empty())
            return frame.fail(ECer_NOCERTIFICATE, "nepodarilo se ziskat Certificate");
        CryptoPP::ByteQueue certificateBytes = CryptoQM::toByteQueue(certificateDer);
        const CryptoQM::X509CertInfo certificate(certificateBytes);
        if (certificate.getTbsDer().MaxRetrievable() == 0)
            return frame.fail(ECer_NOCERTIFICATE, "nepodarilo se ziskat Certificate");
        frame.write("certifikat OK, pokus o ziskani VK");
        const CryptoPP::SecByteBlock publicKey = certificate.getPublicKeyBytes("PKCS1");
        if (publicKey.empty())
            return frame.fail(ECer_NOCERTIFICATE, "nepodarilo se ziskat PublicKeyBytes");
        frame.write("PublicKey OK, overuji self-signed");
        // Self-signed is decided by comparing subject and issuer text: a certificate with the same
        // name in both is refused before its key size is checked.
        if (certificate.getSubjectText() == certificate.getIssuerText())
            return frame.fail(ECer_SELFSIGNED, "Cert je self-signed");
        frame.write("self-signed OK, overuji MIN_KEY_SIZE");
        if (certificate.getPublicKeySize() < kMinKeySize)
            return frame.fail(ECer_SHORTKEY, "PublicKeySize<MIN_KEY_SIZE");
        frame.write("MIN_KEY_SIZE OK, prevadim vstupni data");

        CryptoPP::SecByteBlock input;
        // Any nonzero result from converting the array means the input bytes could not be read.
        if (common::GetSecByteBlockFromSafeArray(data, &input) != 0)
            return frame.fail(ECer_BADDATAFORMAT, "nepodarilo se prevest vstupni data");
        frame.write("prevedeno, pokus o signData");
        // A NULL Algorithm passes a null OID to both signData and verifyData; the narrowed string
        // lives in the optional so the pointer stays valid across both calls.
        const std::optional<std::string> algorithm =
            Algorithm ? std::optional<std::string>(cryptalon::narrow(Algorithm)) : std::nullopt;
        const char* oid = algorithm ? algorithm->c_str() : nullptr;
        const CryptoPP::SecByteBlock signature = device->signData(input, oid);
        frame.write("podepsano, pokus o verifyData");
        // The new signature is checked against the certificate's public key before it is handed
        // out; a mismatch closes the device and ends with ECer_SIGNCHECK.
        if (!device->verifyData(input, publicKey, signature, oid)) {
            device->closeDevice();
            return frame.fail(ECer_SIGNCHECK, "nepodarilo se overit podpis");
        }
        frame.write("verify signature OK");
        frame.write("zaviram device");
        device->closeDevice();
        device->reset();
        SAFEARRAY* signatureArray = common::GetSafeArrayFromSecByteBlock(signature);
        // A failed array allocation clears DataOut and returns ECer_SAFEARRAYCREATE without an
        // error line.
        if (!signatureArray) {
            *DataOut = nullptr;
            return ECer_SAFEARRAYCREATE;
        }
        *DataOut = signatureArray;
        return 0;
    } catch (...) {
        return statusOfLibraryFailure(frame);
    }
}
