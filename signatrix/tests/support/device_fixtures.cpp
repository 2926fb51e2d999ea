/*
 * Creates device objects by prog id and sets them up either with a PKCS#12 file or with a PKCS#11
 * library that reads a generated card configuration. makeDevice creates the object and queries its
 * PKCS#7 and configuration interfaces, and put writes parameters through the configuration
 * interface. StandInCard writes the library's config file, points VENDORPKCS11_CONFIG at it, and
 * later reads the trace file the library writes. UserDevice picks one of the two kinds and records
 * the password or PIN the tests must pass.
 */
#include "support/device_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include "keyvance/enums.h"
#include "support/servers.h"
#include "winplat/text.h"

namespace sxtest {

HRESULT DeviceObject::put(LONG param, const std::string& value) const
{
    return config->put_Param(param, bstr(value).get());
}

DeviceObject makeDevice(std::u16string_view progId)
{
    DeviceObject made;
    HRESULT hr = S_OK;
    made.device = createObject<_ICDevice>(progId, &hr);
    // A creation failure is recorded without stopping the test, and the caller gets an empty
    // DeviceObject.
    EXPECT_EQ(hr, S_OK) << "creating " << winplat::utf16ToUtf8(progId);
    if (!made.device)
        return {};
    made.device.queryInterface(made.pkcs7);
    made.device.queryInterface(made.config);
    EXPECT_TRUE(made);
    return made;
}

DeviceObject makePkcs12Device(const std::filesystem::path& pkcs12File)
{
    DeviceObject made = makeDevice(kPkcs12DeviceProgId);
    // The file is set only when creation worked.
    if (made) {
        EXPECT_EQ(made.put(ECdp_FILENAME, pkcs12File.string()), S_OK);
    }
    return made;
}

StandInCard::StandInCard(const TempFolder& folder, const CertificateFiles& certificate,
                         std::vector<std::string> slotFailures)
    : configPath_(folder.path() / "vendorpkcs11.conf"),
      tracePath_(folder.path() / "vendorpkcs11.trace"),
      env_("VENDORPKCS11_CONFIG", configPath_.string())
{
    std::ostringstream config;
    config << "[library]\n"
           << "trace = " << tracePath_.string() << "\n"
           << "\n[slot 1]\n"
           << "token = yes\nissuer = ours\nlabel = Signatrix Card\nserial = 0001\n"
           << "flags = LOGIN_REQUIRED USER_PIN_INITIALIZED TOKEN_INITIALIZED\n"
           << "pin = " << kCardPin << "\npinpad = ok\n"
           << "certificate = id=01 label=User file=" << certificate.der.string() << "\n"
           << "private_key = id=01 label=User file=" << certificate.key.string() << "\n"
           << "public_key = id=01 label=User file=" << certificate.key.string() << "\n";
    // The failure rules come after the slot 1 keys, so they fall in that section.
    for (const std::string& rule : slotFailures)
        config << "fail = " << rule << "\n";
    writeFile(configPath_, config.str());
}

DeviceObject StandInCard::makeDevice() const
{
    DeviceObject made = sxtest::makeDevice(kCardDeviceProgId);
    if (made) {
        EXPECT_EQ(made.put(ECdp_PKCS11DLL, libraryPath()), S_OK);
    }
    return made;
}

std::vector<std::string> StandInCard::trace() const
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(tracePath_));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> StandInCard::calls(const std::string& function) const
{
    std::vector<std::string> found;
    for (const std::string& line : trace()) {
        // The name must be followed by a space, so asking for "C_Sign" does not pick up
        // "C_SignInit" lines.
        if (line.compare(0, function.size() + 1, function + " ") == 0)
            found.push_back(line);
    }
    return found;
}

std::string StandInCard::libraryPath() { return sxtest::libraryPath("libvendorpkcs11.so"); }

std::string nameOf(DeviceKind kind) { return kind == DeviceKind::Pkcs12 ? "Pkcs12" : "Card"; }

// gtest calls PrintTo to show a DeviceKind in test output.
void PrintTo(DeviceKind kind, std::ostream* out) { *out << nameOf(kind); }

UserDevice::UserDevice(DeviceKind kind, const TempFolder& folder)
{
    if (kind == DeviceKind::Pkcs12) {
        object = makePkcs12Device(testPki().userPkcs12);
        password = kPkcs12Password;
        // The PKCS#12 path returns early, so card stays null.
        return;
    }
    // The card is kept in a member so its config file and environment variable outlive the device
    // that uses them.
    card = std::make_unique<StandInCard>(folder, testPki().user);
    object = card->makeDevice();
    password = kCardPin;
    if (object) {
        // The hash mechanism is set only on the card path, and only when the device was made.
        EXPECT_EQ(object.put(ECdp_PKCS11HASHMECHANISM, kMechanismVendorSingle), S_OK);
    }
}

}  // namespace sxtest
