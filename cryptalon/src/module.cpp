// The Cryptalon server library: its class table and COM exports, the start
// of the certificate kit, the access to the kit's crypto provider, and the
// exported digest function QXDigestData.
//
// The logging module closes its scopes and releases the host's logger by
// itself when the library is unloaded (common/logging.h), so there is no
// unload code here.
#include "certkit/kit.h"
#include "clsBaltimore.h"
#include "clsCertificateX509.h"
#include "clsCryptProtectData.h"
#include "clsPKCS12Device.h"
#include "clsSymmetricCryptor.h"
#include "common/kit_exception.h"
#include "common/log_module.h"
#include "common/logging.h"
#include "common/method_frame.h"
#include "common/status_codes.h"
#include "module.h"
#include "winplat/module.h"

COMMON_LOG_MODULE("Cryptalon");

namespace {

// The type library's identifier as the registration scripts spell it.
constexpr const char* kLibId = "{E1F08CA6-EC92-49e2-9766-A7DF85E7D0C0}";

winplat::ClassRegistration registration(const char* className, const char* clsid)
{
    return {"Cryptalon", className, clsid, kLibId, std::string(className) + " Class"};
}

}  // namespace

WINPLAT_COM_SERVER_EXPORTS(
    winplat::classEntry<clsBaltimore>(registration("clsBaltimore", "{C55E3D08-4311-4d1e-99A6-E3FD47A1B970}")),
    winplat::classEntry<clsCertificateX509>(
        registration("clsCertificateX509", "{193CDDD1-8314-4754-A803-A93929FC4BFC}")),
    winplat::classEntry<clsPKCS12Device>(registration("clsPKCS12Device", "{D519AD7F-5936-4E7C-B7E4-4858A38C9A73}")),
    winplat::classEntry<clsSymmetricCryptor>(
        registration("clsSymmetricCryptor", "{8A48E9E2-0FCC-4486-9B07-7E5F720B3BC1}")),
    winplat::classEntry<clsCryptProtectData>(
        registration("clsCryptProtectData", "{0498FC9D-7D12-4448-B3D8-7EC98C666B92}")))

void Baltimore_Init() noexcept
{
    common::runRoutine(common::kBaltimoreRoutines, "Baltimore_Init", [](common::MethodFrame& frame) {
        if (certkit::Kit::start())
            frame.write("TheCryptoProvider: OK");
        else
            frame.error("nepodarilo se spustit TheCryptoProvider");
    });
}

namespace {

// Loading the library starts the certificate kit, before any object exists.
// A kit that cannot start leaves the library loaded; the methods that need
// the provider then report that it is missing.
[[gnu::constructor]] void startKitAtLoad() noexcept { Baltimore_Init(); }

}  // namespace

std::shared_ptr<certkit::CryptoProvider> getTheCryptoProvider() noexcept
{
    return common::runRoutine(common::kBaltimoreRoutines, "getTheCryptoProvider", [](common::MethodFrame& frame) {
        frame.write("getPKIDevice");
        std::shared_ptr<certkit::CryptoProvider> provider;
        if (certkit::Kit::isStarted()) {
            frame.write("getPKIDevice: OK");
            provider = certkit::Kit::provider();
        } else {
            frame.write("getPKIDevice: No device");
        }
        // Without a device there is no provider either; both lines are written.
        frame.write(provider ? "getCryptoProvider: OK" : "getCryptoProvider: No provider");
        return provider;
    });
}

namespace cryptalon {

std::optional<ByteArrayFailure> digestByteArray(SAFEARRAY* input, BSTR algorithm, SAFEARRAY** digest)
{
    // The caller's old result goes, unless it is the input itself.
    if (*digest != input)
        SafeArrayDestroy(*digest);
    *digest = nullptr;
    certkit::Bytes value;
    {
        // Digested in place: copying a large input costs more than its digest.
        const winplat::SafeArrayAccess access(input);
        std::span<const BYTE> data;
        if (auto failure = viewByteArray(access, data))
            return failure;
        const auto provider = getTheCryptoProvider();
        if (!provider)
            return ByteArrayFailure{ECer_NOPROVIDER, "nepodarilo se ziskat TheCryptoProvider"};
        value = provider->digest(narrow(algorithm), data);
    }
    return storeNewByteArray(value, digest);
}

}  // namespace cryptalon

// The digest of a byte array; Algorithm is a digest OID, NULL or empty for
// SHA-1. Failures are HRESULT status codes, the kit's own included.
extern "C" WINPLAT_API HRESULT QXDigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest)
{
    if (Digest == nullptr || DataIn == nullptr)
        return E_POINTER;
    try {
        SAFEARRAY* const input = *DataIn;
        if (!winplat::isByteArray(input)) {
            LogWriteError("parametr DataIn ma neplatny format", nullptr, __LINE__);
            return ECer_BADDATAFORMAT;
        }
        if (const auto failure = cryptalon::digestByteArray(input, Algorithm, Digest))
            return failure->status;
        return S_OK;
    } catch (const common::KitException&) {
        return ECer_KITERROR;
    } catch (...) {
        return ECer_UNEXPECTED;
    }
}
