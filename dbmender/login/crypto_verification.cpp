/*
 * Verifies a certificate for the login through a freshly made crypto device, and turns device
 * status codes into login-table message ids. Crypto_ValidateCertPass makes the device by its
 * ProgID and hands it the program's log object. It then configures the device with the key file or
 * card library and asks its verification interface to check the certificate. PreloadCryptoDevice
 * only fetches the class factory ahead of time, and CryptoErrorToMessageID maps whatever status
 * the check returned.
 */
#include "crypto_verification.h"

#include <string>

#include "common/status_codes.h"
#include "log_facade.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr std::string_view kTag = "[mdlCrypto](Crypto_ValidateCertPass)";
constexpr std::string_view kErrorPrefix = "mdlCrypto.Crypto_ValidateCertPass:";

winplat::ComPtr<_ICDeviceCfg> createDevice(std::u16string_view progId)
{
    winplat::ComPtr<_ICDeviceCfg> config;
    CLSID clsid{};
    const std::u16string name(progId);
    // An unresolvable ProgID leaves config empty, and a failed creation is reset, so callers only
    // need to test for empty.
    if (SUCCEEDED(CLSIDFromProgID(name.c_str(), &clsid)) &&
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, _ICDeviceCfg::iid, config.putVoid())))
        config.reset();
    return config;
}

winplat::BStr bstrOf(std::string_view utf8)
{
    return winplat::BStr(winplat::utf8ToUtf16(utf8));
}

// True when the device reports a reader with a PIN pad; a device that knows
// no such parameter (the PKCS#12 device) has none.
bool hasPinPad(_ICDeviceCfg& config)
{
    winplat::BStr value;
    // A pad counts only when the parameter reads exactly "1"; a failed query counts as no pad.
    return SUCCEEDED(config.get_Param(ECdp_PKCS11PINPAD, value.put())) && value.view() == u"1";
}

}  // namespace

std::int32_t Crypto_ValidateCertPass(std::int16_t deviceKind, winplat::ComPtr<_ICDevice>& device,
                                     winplat::ComPtr<_ICCertificate>& certificate, std::string_view password,
                                     std::string_view config)
{
    if (deviceKind != kDeviceKindPkcs12File && deviceKind != kDeviceKindCard) return ECer_NODEVICE;
    // Both are emptied first, so every later failure return leaves no device or certificate from
    // an earlier call.
    device.reset();
    certificate.reset();

    const std::u16string_view progId = deviceKind == kDeviceKindPkcs12File ? kPkcs12DeviceProgId : kCardDeviceProgId;
    const std::string progIdText = winplat::utf16ToUtf8(progId);
    try {
        LogMessage(kTag, "Pokus o vytvoreni instance CryptoDevice: " + progIdText, kLogDetail);
        winplat::ComPtr<_ICDeviceCfg> deviceConfig = createDevice(progId);
        if (!deviceConfig) {
            LogError(kTag, std::string(kErrorPrefix) + "Nepodarilo se vytvorit instanci:" + progIdText);
            return ECer_NOCERTOBJECT;
        }
        deviceConfig->putref_LogObject(GetLogObject().get());

        HRESULT configured = S_OK;
        // A card device given no library name keeps its default, while the PKCS#12 device always
        // gets the path, even an empty one.
        if (deviceKind == kDeviceKindPkcs12File)
            configured = deviceConfig->put_Param(ECdp_FILENAME, bstrOf(config).get());
        else if (!config.empty())
            configured = deviceConfig->put_Param(ECdp_PKCS11DLL, bstrOf(config).get());
        if (FAILED(configured)) {
            LogError(kTag, std::string(kErrorPrefix) + "Selhal pokus o configuraci CryptoDevice:" + progIdText);
            return ECer_NOCERTOBJECT;
        }

        LogMessage(kTag, "Podarilo se vytvorit cryptodevice, pokus o overeni pinu: " + progIdText, kLogDetail);
        winplat::ComPtr<_ICDevice> verifier;
        if (FAILED(deviceConfig.queryInterface(verifier)) || !verifier) {
            LogError(kTag, std::string(kErrorPrefix) + "Instance CryptoDevice nepodporuje interface ICDevice:" +
                               progIdText);
            return ECer_NOCERTOBJECT;
        }

        const winplat::BStr secret = hasPinPad(*deviceConfig.get()) ? winplat::BStr(u"*") : bstrOf(password);
        winplat::BStr serial;
        // Starts as the unexpected status so that a call failing at the COM level, which may not
        // set it, still reports failure.
        LONG status = ECer_UNEXPECTED;
        if (FAILED(verifier->VerifyCertificate(secret.get(), 0, certificate.put(), serial.put(), &status))) {
            LogError(kTag, std::string(kErrorPrefix) + "Nastala neznama chyba pri pokusu o VerifyCertificate");
            status = ECer_UNEXPECTED;
        }
        // Only a zero status hands out the device; any other status drops a certificate the device
        // may have filled in.
        if (status == 0) {
            device = verifier;
        } else {
            certificate.reset();
        }
        return status;
    } catch (...) {
        LogError(kTag, std::string(kErrorPrefix) + "Nastala neznama chyba pri pokusu o VerifyCertificate");
        device.reset();
        certificate.reset();
        return ECer_UNEXPECTED;
    }
}

void PreloadCryptoDevice(std::int16_t deviceKind) noexcept
{
    if (deviceKind != kDeviceKindPkcs12File && deviceKind != kDeviceKindCard) return;
    try {
        CLSID clsid{};
        winplat::ComPtr<IClassFactory> factory;
        const char16_t* progId = deviceKind == kDeviceKindPkcs12File ? kPkcs12DeviceProgId : kCardDeviceProgId;
        // Getting the class object loads the server library; the factory is released when this
        // scope ends, and any failure is ignored.
        if (SUCCEEDED(CLSIDFromProgID(progId, &clsid)))
            CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, factory.putVoid());
    } catch (...) {
        // Only a head start: the check makes the device and reports any trouble.
    }
}

std::int32_t CryptoErrorToMessageID(std::int32_t status) noexcept
{
    switch (static_cast<HRESULT>(status)) {
        case 0:
            return 0;
        case ECer_SIGNATUREMISMATCH:
            return 9017;
        case ECer_FILENOTFOUND:
            return 9005;
        // Every certificate that failed to load or pass a check shares one message.
        case ECer_CERTNOTLOADED:
        case ECer_CERTREVOKED:
        case ECer_NOTSIGNEDBYCA:
        case ECer_NOCERTIFICATE:
        case ECer_SHORTKEY:
        case ECer_CERTNOTSIGNED:
            return 9008;
        case ECer_NOPRIVATEKEY:
            return 9009;
        case ECer_SELFSIGNED:
            return 9013;
        case ECer_NOPROVIDER:
        case ECer_SIGNCHECK:
            return 9002;
        case ECer_BADPASSWORD:
            return 9007;
        case ECer_NOTOKEN:
            return 38822;
        case ECer_PININCORRECT:
            return 38824;
        case ECer_PINLOCKED:
            return 38826;
        case ECer_CANCELLED:
            return 39750;
        case ECer_MORETOKENS:
            return 39753;
        // ECer_NODEVICE, ECer_NOCERTOBJECT and ECer_UNEXPECTED, which Crypto_ValidateCertPass
        // returns on its own, have no case and land here.
        default:
            return 38827;
    }
}

}  // namespace dbmender
