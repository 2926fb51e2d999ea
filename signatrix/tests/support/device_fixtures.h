// The crypto devices Signatrix signs through, as its tests set them up:
//  - Cryptalon.clsPKCS12Device over a PKCS#12 file (parameter 1 set);
//  - Tokenfell.clsPKCS11Device over the vendor stand-in PKCS#11 module
//    (libvendorpkcs11.so, parameter 2 set), with a card that a StandInCard
//    writes into the module's configuration file.
// Both come as a DeviceObject holding the device's three interfaces.
//
//   sxtest::TempFolder temp;
//   sxtest::DeviceObject p12 = sxtest::makePkcs12Device(sxtest::testPki().userPkcs12);
//   sxtest::StandInCard card(temp, sxtest::testPki().user);
//   sxtest::DeviceObject token = card.makeDevice();
//   adapter.setDevice(token.pkcs7.get());
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "keyvance/device.h"
#include "support/test_pki.h"
#include "support/tools.h"
#include "testsupport/com_values.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"

namespace sxtest {

inline constexpr char16_t kPkcs12DeviceProgId[] = u"Cryptalon.clsPKCS12Device";
inline constexpr char16_t kCardDeviceProgId[] = u"Tokenfell.clsPKCS11Device";
inline constexpr char kCardPin[] = "1234";
// The card mechanisms of device parameter 11, in decimal.
inline constexpr char kMechanismSha256RsaPkcs[] = "64";
inline constexpr char kMechanismVendorSingle[] = "3612540992";
inline constexpr char kMechanismVendorBatch[] = "3611426880";

// One device object with its three interfaces (all empty when it could not
// be made, which fails the test).
struct DeviceObject {
    winplat::ComPtr<_ICDevice> device;
    winplat::ComPtr<_ICPKCS7Device> pkcs7;
    winplat::ComPtr<_ICDeviceCfg> config;

    explicit operator bool() const { return device && pkcs7 && config; }
    // put_Param with a UTF-8 value.
    HRESULT put(LONG param, const std::string& value) const;
};

// The three interfaces of an object made by ProgID.
DeviceObject makeDevice(std::u16string_view progId);
// Cryptalon.clsPKCS12Device with parameter 1 = the file.
DeviceObject makePkcs12Device(const std::filesystem::path& pkcs12File);

// A card for the vendor stand-in module: one recognised card in slot 1
// holding the certificate, its private key and its public key (CKA_ID 01),
// login with kCardPin. The configuration is written into `folder` and
// VENDORPKCS11_CONFIG points at it for as long as the object lives.
class StandInCard {
public:
    StandInCard(const TempFolder& folder, const CertificateFiles& certificate,
                std::vector<std::string> slotFailures = {});
    StandInCard(const StandInCard&) = delete;
    StandInCard& operator=(const StandInCard&) = delete;

    // Tokenfell.clsPKCS11Device with parameter 2 = the stand-in module.
    DeviceObject makeDevice() const;
    // The module's call trace so far, and the lines of one function.
    std::vector<std::string> trace() const;
    std::vector<std::string> calls(const std::string& function) const;

    // $WINPLAT_BUILD_DIR/lib/libvendorpkcs11.so
    static std::string libraryPath();

private:
    std::filesystem::path configPath_;
    std::filesystem::path tracePath_;
    ScopedEnv env_;
};

// The two real devices, each holding the user of testPki(): for tests that
// run over both.
enum class DeviceKind { Pkcs12, Card };
std::string nameOf(DeviceKind kind);
void PrintTo(DeviceKind kind, std::ostream* out);
inline constexpr DeviceKind kDeviceKinds[] = {DeviceKind::Pkcs12, DeviceKind::Card};

// The user's device of one kind, ready to sign: the PKCS#12 device over
// testPki().userPkcs12, or the card device over a StandInCard with the
// user's certificate and the vendor single-signature mechanism set
// (SHA-256 with RSA over the data). `password` opens it.
struct UserDevice {
    UserDevice(DeviceKind kind, const TempFolder& folder);

    std::unique_ptr<StandInCard> card;  // the card's configuration (card kind only)
    DeviceObject object;
    std::string password;
};

// --- byte arrays and BSTRs (testsupport/com_values.h) ------------------------

using testsupport::arrayBytes;
using testsupport::byteArray;
using testsupport::utf8Of;
// A UTF-16 BSTR from UTF-8 text.
inline winplat::BStr bstr(std::string_view utf8) { return testsupport::textBstr(utf8); }

}  // namespace sxtest
