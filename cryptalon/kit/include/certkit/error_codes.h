// The error codes of the certificate kit: the code of the first entry of every
// common::KitException the kit throws. A COM method maps code 8 to
// 0x80041022 and every other code to 0x8004101D; QXDigestData hands the code
// itself back to its caller. Each entry's text says what failed and, where
// OpenSSL reported something, ends with OpenSSL's own error texts.
#pragma once

#include "common/kit_exception.h"
#include "winplat/wintypes.h"

namespace certkit::error {

// The kit could not start: no library context, or the "default" or "legacy"
// provider would not load into it.
inline constexpr LONG kNotStarted = 1;
// An argument the kit cannot use: empty data where data is needed, a key or
// IV of the wrong length, a text that is no dotted OID, a missing object.
inline constexpr LONG kBadArgument = 2;
// An algorithm OID, generator kind or format variant the kit does not offer.
inline constexpr LONG kUnsupported = 3;
// Data that does not decode: a certificate, CRL, PKCS#12 file or key that is
// no valid DER of its kind, truncated, or followed by stray bytes.
inline constexpr LONG kBadEncoding = 4;
// A file that cannot be read or written: missing, a folder or other
// non-regular file, no permission, too large, or an I/O error.
inline constexpr LONG kFileError = 5;
// An OpenSSL operation failed where no input was at fault (out of memory,
// random generator failure, internal error).
inline constexpr LONG kCryptoFailure = 6;
// Decryption failed: the padding of the last block is wrong, which is what a
// wrong key (or damaged ciphertext) gives, or the length is no whole number
// of blocks.
inline constexpr LONG kDecryptFailed = 7;
// The password does not open the PKCS#12 file: the integrity MAC does not
// verify with it, or a bag does not decrypt with it.
inline constexpr LONG kBadPassword = common::KitException::kBadPasswordCode;
// The object is not ready for the call: a key provider that is not open, a
// verifier or cipher that was not initialised.
inline constexpr LONG kNotReady = 9;

static_assert(kBadPassword == 8);

}  // namespace certkit::error
