// The RSA modulus of the public key in a DER X.509 certificate, which tells
// which of several private keys on a card belongs to the certificate.
#pragma once

#include <cryptopp/integer.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tokenfell {

// The modulus of the certificate's RSA public key; nullopt when the bytes are
// no X.509 certificate (DER) or its key is not an rsaEncryption key. The
// bytes come from the card: anything may be in them.
std::optional<CryptoPP::Integer> rsaModulusOfCertificate(std::span<const std::uint8_t> der) noexcept;

}  // namespace tokenfell
