// Certificate and card verification for the login: a crypto device is made
// for each attempt (Cryptalon's PKCS#12 device over a key file, or
// Tokenfell's smart-card device), configured, and asked to verify the user's
// certificate with the password or PIN. Its status codes become message ids
// of the login table for the user.
#pragma once

#include <cstdint>
#include <string_view>

#include "keyvance/certificate.h"
#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "winplat/comptr.h"

namespace dbmender {

// Device kinds the login asks for.
inline constexpr std::int16_t kDeviceKindPkcs12File = 1;
inline constexpr std::int16_t kDeviceKindCard = 2;

inline constexpr char16_t kPkcs12DeviceProgId[] = u"Cryptalon.clsPKCS12Device";
inline constexpr char16_t kCardDeviceProgId[] = u"Tokenfell.clsPKCS11Device";

// Makes a device of `deviceKind` and verifies its certificate with
// `password` (UTF-8). `config` is the key file's path for the PKCS#12 device,
// and for the card device the card library's file name (empty: the device's
// own default). A reader with a PIN pad takes the PIN on the reader, so the
// password then becomes "*" whatever was typed.
// Returns 0 with `device` and `certificate` set, else a status code with both
// emptied; an unknown kind gives 0x8004101A and leaves both as they were.
std::int32_t Crypto_ValidateCertPass(std::int16_t deviceKind, winplat::ComPtr<_ICDevice>& device,
                                     winplat::ComPtr<_ICCertificate>& certificate, std::string_view password,
                                     std::string_view config);

// Loads the server library behind `deviceKind`'s device without making a
// device, so that a later Crypto_ValidateCertPass does not wait for it (the
// server and the crypto libraries it brings are most of a first check's
// time). Nothing is created or logged; a server that is not registered is
// left for the check itself to report. Libraries stay loaded for the life of
// the process in any case.
void PreloadCryptoDevice(std::int16_t deviceKind) noexcept;

// The login-table message id that tells the user what a device status means
// (0 for success, 38827 for anything without a message of its own).
std::int32_t CryptoErrorToMessageID(std::int32_t status) noexcept;

}  // namespace dbmender
