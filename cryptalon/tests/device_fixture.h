// What the PKCS#12 device's tests share: key files made with the openssl
// command once per build of the test program (a cached folder its runs share
// and only read), the device created by its ProgID, and the
// checks of a signature and a certificate against the openssl command.
#pragma once

#include <string>

#include "keyvance/device.h"
#include "support/com_values.h"
#include "support/server.h"
#include "winplat/comptr.h"

namespace device_test {

using cryptalon_test::Bytes;

// The password every key file is made with, and one that opens none.
inline constexpr char kPassword[] = "Heslo-123";
inline constexpr char kWrongPassword[] = "heslo-123";

// The serial number of the user's certificate, as the device writes it.
inline constexpr char kUserSerial[] = "0A1B2C3D4E5F";

// Certificates (with their keys), all but the self-signed one issued by one
// test CA.
enum class Identity {
    ca,            // the issuing CA, self-signed, 2048 bits
    user,          // 2048 bits, digitalSignature, serial kUserSerial
    secondUser,    // 2048 bits, digitalSignature
    user1024,      // 1024 bits, the smallest key that may sign
    shortKey,      // 512 bits
    selfSigned,    // 2048 bits, issuer = subject, digitalSignature
    encipherOnly,  // 2048 bits, keyUsage keyEncipherment without digitalSignature
    noSignature,   // the user's certificate with its signature value emptied
};

// PKCS#12 files, all with kPassword unless said otherwise.
enum class KeyFile {
    legacy,                      // user: RC2-40 certificate bag, 3DES key bag, SHA-1 MAC
    modern,                      // user: AES-256/PBKDF2 bags, SHA-256 MAC (openssl's default)
    legacy1024,                  // user1024
    legacyShortKey,              // shortKey
    legacySelfSigned,            // selfSigned
    modernSelfSigned,            // selfSigned
    legacyNoSignUse,             // encipherOnly
    legacyNoSignature,           // noSignature
    legacyNoKey,                 // the user's certificate alone
    legacyKeyOnly,               // the user's key alone
    twoContainers,               // user, then secondUser, one SHA-1 MAC over both
    keyWithoutCertificateFirst,  // secondUser's key alone, then user (two containers)
    mismatchedKey,               // user's certificate with secondUser's key under one identifier
    // user, with testsupport::kCzech given to openssl in UTF-8, as a UTF-8
    // terminal gives it (RFC 7292's BMPString of its characters):
    czechLegacy,     // -legacy
    czechTripleDes,  // 3DES certificate and key bags, SHA-1 MAC
    czechModern,     // openssl's default
    hesloLegacy,     // -legacy, testsupport::kHeslo
    // user, -legacy, testsupport::kCzech given to openssl as its
    // windows-1250 bytes, each one character (as this system's own files
    // were made)
    czechByteWise,
};

// The certificate (PEM file) of an identity, made on first use.
const std::string& certificateFile(Identity identity);
// The path of a key file, made on first use.
const std::string& keyFilePath(KeyFile file);
// The certificate that openssl finds first in a key file (DER), as the
// openssl command reads it.
Bytes certificateDerOf(Identity identity);

// A file of `size` pseudo-random bytes (no PKCS#12 file) in `folder`.
std::string garbageFile(const cryptalon_test::TempFolder& folder, std::size_t size);

// Whether openssl verifies `signature` over `data` with the identity's
// certificate and the digest ("sha1", "sha256", "sha512").
bool opensslVerifies(Identity identity, const std::string& digest, const Bytes& data, const Bytes& signature);

// The device and its three interfaces, created by ProgID.
struct Device {
    winplat::ComPtr<_ICDevice> device;
    winplat::ComPtr<_ICPKCS7Device> pkcs7;
    winplat::ComPtr<_ICDeviceCfg> config;

    // put_Param(ECdp_FILENAME, path); the test fails when it is refused.
    void setPath(const std::string& path) const;
};

// A new device with the path set (none when `path` is empty).
Device makeDevice(const std::string& path = {});

// The slots that read the key file.
enum class FileReader { certificateCount, certificate, signData, verifyCertificate, getCert, getCertChain };
inline constexpr FileReader kFileReaders[] = {FileReader::certificateCount, FileReader::certificate,
                                              FileReader::signData,         FileReader::verifyCertificate,
                                              FileReader::getCert,          FileReader::getCertChain};
const char* nameOf(FileReader reader);

// Calls the slot with the password (and a few bytes to sign): its HRESULT
// when that fails, else the status it reports (an HR slot reports through
// its HRESULT). Whatever the slot hands out is released.
HRESULT outcomeOf(FileReader reader, const Device& device, BSTR password);

// The base fixture of the device tests: CryptalonTest with a device at hand.
class DeviceTest : public cryptalon_test::CryptalonTest {
protected:
    winplat::BStr password = cryptalon_test::textBstr(kPassword);
    winplat::BStr wrongPassword = cryptalon_test::textBstr(kWrongPassword);
};

}  // namespace device_test
