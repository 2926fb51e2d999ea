#include "support/device_fixtures.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>

// Before the PKCS#11 header, which defines TRUE and FALSE only when nobody
// has.
#include "winplat/wintypes.h"

#include <p11-kit/pkcs11.h>

#include "keyvance/cryptohelper.h"
#include "keyvance/enums.h"
#include "support/servers.h"
#include "support/softhsm.h"
#include "testsupport/fixture_cache.h"
#include "winplat/text.h"

namespace tftest {

namespace {

winplat::BStr bstr(std::u16string_view text) { return winplat::BStr(text); }

std::u16string utf16(const std::string& utf8) { return winplat::utf8ToUtf16(utf8); }

}  // namespace

// ---------------------------------------------------------------- PKI and cards

const DevicePki& devicePki()
{
    // The lambda runs only on the first call, so the key generation and the folder lookup happen
    // once per process and every later call gets the same object, which lives until exit.
    static const std::unique_ptr<const DevicePki> pki = [] {
        auto made = std::make_unique<DevicePki>();
        made->folder = testsupport::cachedFolder("device-pki", [](const std::filesystem::path& folder) {
            const CertificateFiles ca = makeTestCa(folder, "TokenfellTestCA");
            // The builder's result tells whether every certificate came out, starting from whether
            // the CA's DER file is there.
            bool complete = !ca.der.empty();
            // Because the test uses `complete &&`, once one certificate fails the rest are not
            // made. CardUser2048 uses CertificateRequest's default bit count, and CardExpired has
            // its validity already over.
            for (const CertificateRequest& request : {CertificateRequest{.name = "CardUser", .bits = 1024},
                                                      CertificateRequest{.name = "CardUser2048"},
                                                      CertificateRequest{.name = "CardExpired", .bits = 1024,
                                                                         .expired = true},
                                                      CertificateRequest{.name = "CardShortKey", .bits = 512}})
                complete = complete && !makeCertificate(folder, ca, request).der.empty();
            return complete;
        });
        // These stems match the names passed to makeTestCa and makeCertificate above, so each
        // member points at files inside the cached folder.
        made->ca = testsupport::certificateFiles(made->folder, "TokenfellTestCA");
        made->user = testsupport::certificateFiles(made->folder, "CardUser");
        made->user2048 = testsupport::certificateFiles(made->folder, "CardUser2048");
        made->expired = testsupport::certificateFiles(made->folder, "CardExpired");
        made->shortKey = testsupport::certificateFiles(made->folder, "CardShortKey");
        return made;
    }();
    return *pki;
}

VendorSlot cardWith(const CertificateFiles& certificate, unsigned long slotId, const std::string& id)
{
    VendorSlot slot;
    slot.id = slotId;
    // All three objects share CKA_ID `id`, which is what lets the device link the certificate to
    // its keys. The private and public key objects are both built from the key file.
    slot.objects = {VendorObject::certificate(id, certificate.der), VendorObject::privateKey(id, certificate.key),
                    VendorObject::publicKey(id, certificate.key)};
    return slot;
}

VendorConfig configWith(std::vector<VendorSlot> slots)
{
    VendorConfig config;
    config.slots = std::move(slots);
    return config;
}

// ---------------------------------------------------------------- CardDevice

CardDevice::CardDevice(std::u16string_view library)
{
    HRESULT hr = E_FAIL;
    device_ = createObject<_ICDevice>(kDeviceProgId, &hr);
    // EXPECT rather than ASSERT, so the test goes on. With no device, pkcs7_ and config_ stay
    // empty and no library is set.
    EXPECT_EQ(hr, S_OK) << "Tokenfell.clsPKCS11Device cannot be created";
    if (!device_)
        return;
    device_.queryInterface(pkcs7_);
    device_.queryInterface(config_);
    if (!library.empty()) {
        // ECdp_PKCS11DLL is parameter 2, which points the device at the PKCS#11 library it loads.
        EXPECT_EQ(put(ECdp_PKCS11DLL, library), S_OK);
    }
}

HRESULT CardDevice::put(LONG param, std::u16string_view value) const
{
    const winplat::BStr text = bstr(value);
    return config_->put_Param(param, text.get());
}

HRESULT CardDevice::put(LONG param, const std::string& utf8) const { return put(param, utf16(utf8)); }

ParamResult CardDevice::get(LONG param) const
{
    ParamResult result;
    BSTR value = nullptr;
    result.hr = config_->get_Param(param, &value);
    // Adopting the BSTR frees it when `owned` goes at return, after utf8Of has copied the text.
    // `set` keeps the difference between no BSTR and an empty one, which `value` alone loses.
    const winplat::BStr owned = winplat::BStr::adopt(value);
    result.set = value != nullptr;
    result.value = utf8Of(value);
    return result;
}

LONG CardDevice::state(HRESULT* hr) const
{
    // Starts at -1, so a get_State that does not write its out value returns -1.
    LONG value = -1;
    const HRESULT result = config_->get_State(&value);
    if (hr)
        *hr = result;
    return value;
}

StResult CardDevice::open(std::u16string_view pin) const
{
    StResult result;
    const winplat::BStr password = bstr(pin);
    result.hr = device_->Open(password.get(), &result.status);
    return result;
}

StResult CardDevice::close() const
{
    StResult result;
    result.hr = device_->Close(&result.status);
    return result;
}

LONG CardDevice::certificateCount(HRESULT* hr) const
{
    LONG count = -1;
    const HRESULT result = device_->get_CertificateCount(nullptr, &count);
    if (hr)
        *hr = result;
    // A failed slot gives -1 even when it wrote a count.
    return FAILED(result) ? -1 : count;
}

winplat::ComPtr<_ICCertificate> CardDevice::certificate(LONG index, HRESULT* hr) const
{
    winplat::ComPtr<_ICCertificate> object;
    const HRESULT result = device_->get_Certificate(nullptr, index, object.put());
    if (hr)
        *hr = result;
    return object;
}

namespace {

// Fills a BytesResult from an out array the slot may have handed out.
void takeArray(BytesResult& result, SAFEARRAY* array)
{
    // The wrapper takes ownership and destroys the array on return, after arrayBytes has copied
    // it. arrayHandedOut lets a test tell a null out array from an empty one.
    const winplat::SafeArrayPtr owned(array);
    result.arrayHandedOut = array != nullptr;
    result.bytes = arrayBytes(array);
}

}  // namespace

BytesResult CardDevice::sign(std::u16string_view pin, const Bytes& data, std::u16string_view algorithm) const
{
    BytesResult result;
    const winplat::BStr password = bstr(pin);
    const winplat::BStr oid = bstr(algorithm);
    winplat::SafeArrayPtr input = byteArray(data);
    // SignData wants a SAFEARRAY**, so a local pointer is passed by address. `input` keeps owning
    // the array and frees it after the call.
    SAFEARRAY* in = input.get();
    SAFEARRAY* out = nullptr;
    result.hr = device_->SignData(password.get(), &in, oid.get(), &out, &result.status);
    takeArray(result, out);
    return result;
}

BytesResult CardDevice::digest(const Bytes& data, std::u16string_view algorithm) const
{
    BytesResult result;
    const winplat::BStr oid = bstr(algorithm);
    winplat::SafeArrayPtr input = byteArray(data);
    SAFEARRAY* in = input.get();
    SAFEARRAY* out = nullptr;
    result.hr = pkcs7_->DigestData(&in, oid.get(), &out, &result.status);
    takeArray(result, out);
    return result;
}

BytesResult CardDevice::certificateBytes(std::u16string_view pin, CertificateSlot slot) const
{
    BytesResult result;
    const winplat::BStr password = bstr(pin);
    SAFEARRAY* out = nullptr;
    // Calls the chosen member through the pointer, so GetCert and GetCertChain share one body
    // because they have the same signature.
    result.hr = (pkcs7_.get()->*slot)(password.get(), &out, &result.status);
    takeArray(result, out);
    return result;
}

BytesResult CardDevice::getCert(std::u16string_view pin) const
{
    return certificateBytes(pin, &_ICPKCS7Device::GetCert);
}

BytesResult CardDevice::getCertChain(std::u16string_view pin) const
{
    return certificateBytes(pin, &_ICPKCS7Device::GetCertChain);
}

CardDevice::Verification CardDevice::verify(std::u16string_view pin, bool askSerial) const
{
    Verification result;
    const winplat::BStr password = bstr(pin);
    BSTR serial = nullptr;
    _ICCertificate* certificate = nullptr;
    // With askSerial false the IDCertificate out pointer is null, so the test sees how the slot
    // behaves when no serial is asked for.
    result.hr = device_->VerifyCertificate(password.get(), 0, &certificate, askSerial ? &serial : nullptr,
                                           &result.status);
    // The certificate's reference is handed to the ComPtr, and the serial BSTR is adopted, so both
    // are released when the result and `owned` go.
    result.certificate.attach(certificate);
    const winplat::BStr owned = winplat::BStr::adopt(serial);
    result.serial = utf8Of(serial);
    return result;
}

// ---------------------------------------------------------------- DeviceLog

DeviceLog::DeviceLog(const CardDevice& device) : config_(device.config())
{
    EXPECT_EQ(config_->putref_LogObject(&log_), S_OK);
    // Whatever was logged while the logger was being set is dropped, so tests see only lines from
    // their own calls.
    log_.lines.clear();
}

DeviceLog::~DeviceLog()
{
    // The result is not checked: the destructor only tries to clear the logger.
    config_->putref_LogObject(nullptr);
    // Cryptalon's objects were handed this logger: take it back from the
    // whole module before the logger goes.
    if (const auto helper = createObject<_ICCryptoHelper>(u"Cryptalon.clsBaltimore"))
        helper->putref_LogObject(nullptr);
    // Every module has released the logger only when the count is back at one, the DeviceLog's own
    // reference.
    EXPECT_EQ(log_.references, 1u) << "a module kept a reference to the logger";
}

std::vector<std::string> DeviceLog::lines() const
{
    std::vector<std::string> texts;
    for (const auto& line : log_.lines)
        texts.push_back(line.text);
    return texts;
}

std::vector<std::string> DeviceLog::linesOf(std::string_view module) const
{
    std::vector<std::string> texts;
    for (const auto& line : log_.lines) {
        std::string text = line.text;
        // This is a prefix test. For module "Tokenfell", the line
        // "Tokenfell[clsPKCS11Device:3](SignData)\tbegin\t(line:42)" is kept and becomes
        // "[clsPKCS11Device:3](SignData)\tbegin" below.
        if (text.compare(0, module.size(), module) != 0)
            continue;
        text.erase(0, module.size());
        // Build lines ("<module> (Build:...)") belong to no scope.
        if (text.compare(0, 8, " (Build:") == 0)
            continue;
        // rfind removes only the last "\t(line:" and what follows it. A line without that suffix
        // is kept whole.
        if (const size_t suffix = text.rfind("\t(line:"); suffix != std::string::npos)
            text.erase(suffix);
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> DeviceLog::messagesIn(std::string_view scope) const
{
    std::vector<std::string> messages;
    for (const std::string& line : linesOf("Tokenfell")) {
        // The innermost scope ends at the last ")\t" before the message.
        const size_t end = line.rfind(")\t");
        if (end == std::string::npos)
            continue;
        const std::string scopes = line.substr(0, end + 1);
        if (scopes.size() >= scope.size() && scopes.compare(scopes.size() - scope.size(), scope.size(), scope) == 0)
            messages.push_back(line.substr(end + 2));
    }
    return messages;
}

bool DeviceLog::contains(std::string_view part) const
{
    for (const auto& line : log_.lines) {
        // Searches the raw text, so module names and the line suffixes also match.
        if (line.text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- SoftHSM

namespace {

// SoftHSM's own C_Login while the vendor settings are taken.
CK_C_Login softHsmLogin = nullptr;

// User types from here on are the vendor's own.
constexpr CK_USER_TYPE kFirstVendorUserType = 0x80000000UL;

CK_RV loginTakingVendorSettings(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    // User types from 0x80000000 to 0xFFFFFFFF are answered CKR_OK without reaching SoftHSM. Every
    // other type, CKU_USER included, goes to the saved C_Login.
    if (user >= kFirstVendorUserType && user <= 0xFFFFFFFFUL)
        return CKR_OK;
    return softHsmLogin(session, user, pin, length);
}

CK_FUNCTION_LIST_PTR softHsmFunctions(void* module)
{
    // dlsym returns null when the symbol is missing. In that case, as when C_GetFunctionList
    // fails, the caller gets null.
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK)
        return nullptr;
    return functions;
}

}  // namespace

SoftHsmWithVendorSettings::SoftHsmWithVendorSettings()
{
    // dlopen of the same path returns this already loaded module, so the device later sees the
    // patched function list. Holding the handle keeps the module from being unloaded and reloaded
    // unpatched while the device closes and reopens it.
    module_ = dlopen(SoftHsm::kModulePath, RTLD_NOW | RTLD_LOCAL);
    CK_FUNCTION_LIST_PTR functions = module_ ? softHsmFunctions(module_) : nullptr;
    if (functions == nullptr) {
        ADD_FAILURE() << "cannot load " << SoftHsm::kModulePath;
        if (module_)
            dlclose(module_);
        module_ = nullptr;
        return;
    }
    // The original is saved in a namespace-scope variable because the hook is a plain function
    // with no other way to reach it. The table entry is replaced only after that.
    softHsmLogin = functions->C_Login;
    functions->C_Login = loginTakingVendorSettings;
}

SoftHsmWithVendorSettings::~SoftHsmWithVendorSettings()
{
    if (module_ == nullptr)
        return;
    // The original C_Login is put back before the handle is released, so the module is left as
    // SoftHSM loaded it.
    softHsmFunctions(module_)->C_Login = softHsmLogin;
    dlclose(module_);
}

}  // namespace tftest
