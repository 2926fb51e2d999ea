// What Tokenfell's device tests share: the device reached only through COM
// (Tokenfell.clsPKCS11Device with its three interfaces), cards for the
// vendor stand-in made from a test PKI that is created once per program,
// a recording logger on the Tokenfell module, byte arrays and batch buffers.
// Signatures are checked with session_fixtures.h's opensslVerifies.
//
//   tftest::TempFolder temp;
//   tftest::VendorModule vendor(temp, tftest::configWith({tftest::cardWith(tftest::devicePki().user)}));
//   tftest::CardDevice card;                  // parameter 2 = the stand-in
//   const tftest::Bytes data = tftest::bytesOf("data");
//   const tftest::BytesResult signature = card.sign(u"1234", data);
//   EXPECT_TRUE(tftest::opensslVerifies(temp, tftest::devicePki().user.der, "sha256", data, signature.bytes));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "keyvance/device.h"
#include "support/recording_log.h"
#include "support/test_pki.h"
#include "support/tools.h"
#include "support/vendor_module.h"
#include "testsupport/com_values.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace tftest {

// The user PIN of the stand-in card and of the SoftHSM2 tokens the tests make.
inline constexpr char16_t kPin[] = u"1234";

using testsupport::Bytes;

inline constexpr char16_t kDeviceProgId[] = u"Tokenfell.clsPKCS11Device";
inline constexpr char kCardPin[] = "1234";

// The certificates the device tests put on cards, made once per build of the
// test program (a cached folder, shared by its runs). Every end-entity
// certificate is signed by `ca` and has its own RSA key; `ca` itself serves
// as a self-signed certificate.
struct DevicePki {
    std::filesystem::path folder;
    CertificateFiles ca;        // 2048 bits, self-signed
    CertificateFiles user;      // 1024 bits, valid: fit for signing
    CertificateFiles user2048;  // 2048 bits, valid
    CertificateFiles expired;   // 1024 bits, validity over
    CertificateFiles shortKey;  // 512 bits, valid
};
const DevicePki& devicePki();

// A recognised card in the stand-in's slot `slotId` holding the
// certificate, its private key and its public key, all under CKA_ID `id`.
// The other settings are VendorSlot's defaults (login with PIN "1234", a PIN
// pad that answers ok).
VendorSlot cardWith(const CertificateFiles& certificate, unsigned long slotId = 1, const std::string& id = "01");
VendorConfig configWith(std::vector<VendorSlot> slots);

// The outcome of an ST slot: its HRESULT and its status.
struct StResult {
    HRESULT hr = E_FAIL;
    LONG status = 0x7E57;  // what the test passed in; a slot that does not write it leaves this
};
// An ST slot that also hands out bytes.
struct BytesResult : StResult {
    Bytes bytes;
    bool arrayHandedOut = false;
};
// A text parameter as get_Param answered it.
struct ParamResult {
    HRESULT hr = E_FAIL;
    std::string value;  // UTF-8
    bool set = false;   // whether a BSTR came back
};

// One Tokenfell.clsPKCS11Device with its three interfaces.
class CardDevice {
public:
    // A new device; `library` (when not empty) becomes parameter 2. A
    // device that cannot be created fails the test.
    explicit CardDevice(std::u16string_view library = VendorModule::libraryPath16());

    _ICDevice* device() const { return device_.get(); }
    _ICPKCS7Device* pkcs7() const { return pkcs7_.get(); }
    _ICDeviceCfg* config() const { return config_.get(); }

    HRESULT put(LONG param, std::u16string_view value) const;
    HRESULT put(LONG param, const std::string& utf8) const;
    ParamResult get(LONG param) const;
    // get_State: the state, and the HRESULT in *hr when asked for.
    LONG state(HRESULT* hr = nullptr) const;

    StResult open(std::u16string_view pin) const;
    StResult close() const;
    // get_CertificateCount: the count (-1 when the slot failed, *hr has why).
    LONG certificateCount(HRESULT* hr = nullptr) const;
    // get_Certificate: the certificate object (empty on failure, *hr has why).
    winplat::ComPtr<_ICCertificate> certificate(LONG index, HRESULT* hr = nullptr) const;
    // SignData of _ICDevice with `algorithm`.
    BytesResult sign(std::u16string_view pin, const Bytes& data, std::u16string_view algorithm = u"") const;
    BytesResult digest(const Bytes& data, std::u16string_view algorithm = u"") const;
    BytesResult getCert(std::u16string_view pin) const;
    BytesResult getCertChain(std::u16string_view pin) const;

    struct Verification : StResult {
        winplat::ComPtr<_ICCertificate> certificate;
        std::string serial;  // IDCertificate as it came back (UTF-8)
    };
    // VerifyCertificate with IDCertificate given (or not).
    Verification verify(std::u16string_view pin, bool askSerial = true) const;

private:
    using CertificateSlot = HRESULT (_ICPKCS7Device::*)(BSTR, SAFEARRAY**, LONG*);
    BytesResult certificateBytes(std::u16string_view pin, CertificateSlot slot) const;

    winplat::ComPtr<_ICDevice> device_;
    winplat::ComPtr<_ICPKCS7Device> pkcs7_;
    winplat::ComPtr<_ICDeviceCfg> config_;
};

// A recording logger set on the Tokenfell module through a device's
// putref_LogObject, and so handed on to the Cryptalon objects the device
// makes. When it goes, both modules are left without a logger (Cryptalon
// keeps the logger it was handed, which lives on the test's stack).
class DeviceLog {
public:
    explicit DeviceLog(const CardDevice& device);
    ~DeviceLog();
    DeviceLog(const DeviceLog&) = delete;
    DeviceLog& operator=(const DeviceLog&) = delete;

    common::testing::RecordingLog& log() { return log_; }
    // Every line as sent, UTF-8.
    std::vector<std::string> lines() const;
    // The lines of one module ("Tokenfell", "Cryptalon"), each without the
    // module name and the "\t(line:n)" suffix:
    // "[clsPKCS11Device:3](SignData)\tbegin".
    std::vector<std::string> linesOf(std::string_view module) const;
    // The message part of Tokenfell's lines written directly in a scope whose
    // text ends with `scope` ("](SignData)"): what that method itself wrote.
    std::vector<std::string> messagesIn(std::string_view scope) const;
    bool contains(std::string_view part) const;
    void clear() { log_.lines.clear(); }

private:
    common::testing::RecordingLog log_;
    winplat::ComPtr<_ICDeviceCfg> config_;
};

// SoftHSM2 with the one extension of the vendor library that every device
// operation needs: while an object of this class lives, SoftHSM takes the
// vendor settings (C_Login with a vendor-defined user type, which the device
// sends with every session) and leaves them unused; every other call, user
// logins included, is SoftHSM's own. Use it together with
// SoftHsmWithoutFreeSlot (session_fixtures.h), which hides SoftHSM's free
// slot. It holds the module loaded so that the change stays while the device
// loads and unloads it.
class SoftHsmWithVendorSettings {
public:
    SoftHsmWithVendorSettings();
    ~SoftHsmWithVendorSettings();
    SoftHsmWithVendorSettings(const SoftHsmWithVendorSettings&) = delete;
    SoftHsmWithVendorSettings& operator=(const SoftHsmWithVendorSettings&) = delete;

private:
    void* module_ = nullptr;
};

// --- bytes, byte arrays and batches (testsupport/com_values.h) --------------

using testsupport::arrayBytes;
using testsupport::bstrBytesOf;
using testsupport::byteArray;
using testsupport::bytesOf;
using testsupport::parseBatch;
using testsupport::textOf;
using testsupport::twoByteElementArray;
using testsupport::twoDimensionalByteArray;
using testsupport::utf8Of;

// A batch buffer of the items (testsupport::batchOf).
inline Bytes makeBatch(const std::vector<Bytes>& items) { return testsupport::batchOf(items); }

}  // namespace tftest
