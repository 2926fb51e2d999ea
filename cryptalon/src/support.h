// Byte and text support routines of the Cryptalon server: moving bytes and
// text between the forms the COM interfaces carry (BSTRs, byte arrays) and
// the forms the certificate kit works on (certkit::Bytes, certkit::Name).
//
// CertTrimPreFix, ByteArraytoHexString and HexStringtoByteArray run in the
// log scope "[Support](<routine>)" and never throw: the result tells the
// caller the outcome. The byte-array conversions to and from Crypto++ secure
// byte blocks live in common/bytearray.h.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "certkit/bytes.h"
#include "certkit/name.h"
#include "winplat/comutil.h"

namespace cryptalon {

// --- text -----------------------------------------------------------------

// UTF-16 text in the machine's ANSI code page (characters it lacks become
// "?"), without a terminator.
std::string narrow(std::u16string_view text);
std::string narrow(BSTR text);
// Bytes read through the ANSI code page up to the first zero byte, one
// character per byte in single-byte code pages.
std::u16string widen(std::span<const BYTE> bytes);

// Whether a BSTR carries 8-bit text rather than UTF-16: its byte length
// equals the number of ANSI characters its bytes form up to the first zero
// byte. An empty (or NULL) BSTR counts as 8-bit.
bool carriesEightBitText(BSTR text);

// The text of a BSTR as ANSI bytes: the bytes themselves when it carries
// 8-bit text, else its characters narrowed.
certkit::Bytes ansiBytesOf(BSTR text);

// A file path given in a BSTR, in the file system's encoding (UTF-8).
std::string pathOf(BSTR text);

// --- digits, hexadecimal text and certificate framing ------------------------

// The value of a digit in bases up to 36: "0"-"9", then the letters "A"-"Z"
// in either case for 10 to 35; -1 for any other character.
int digitValue(char16_t c) noexcept;

// `data` becomes the body between "-----BEGIN CERTIFICATE-----" and
// "-----END CERTIFICATE-----" (line breaks included, not decoded) when it
// starts with the BEGIN marker in any case; empty when the markers are not
// found in exactly that spelling. Anything else is left as it is.
void CertTrimPreFix(certkit::Bytes& data) noexcept;

// `out` becomes two upper-case hexadecimal digits per byte, from the last
// byte to the first when `reversed`. No bytes give an empty string; a
// failure leaves `out` NULL.
void ByteArraytoHexString(std::span<const BYTE> bytes, winplat::BStr& out, bool reversed) noexcept;

// `out` becomes the bytes of the hexadecimal text *hex (digits in either
// case; pairs taken from the last to the first when `reversed`, the digits
// of a pair keeping their order). False for an odd length or a character
// that is no hexadecimal digit (`out` then holds the pairs before it). A
// NULL or empty text gives no bytes and true.
bool HexStringtoByteArray(certkit::Bytes& out, BSTR* hex, bool reversed) noexcept;

// A distinguished name as "type=value" per attribute, relative names
// separated by ", ", the attributes of one relative name run together; an
// empty name gives "". Types are the kit's short names (CN, O, ...).
std::string DnToText(const certkit::Name& name);

// --- byte arrays of the methods ---------------------------------------------

// Why a byte array could not be read or handed out: the status and the
// error line the method writes for it.
struct ByteArrayFailure {
    HRESULT status;
    const char* text;
};

// The bytes of a one-dimensional byte array (the caller has checked the
// shape); ECer_SAFEARRAYLOCK ("Nedpodarilo se uzamknout SafeArray") when its
// data cannot be reached, which an array without elements gives.
std::optional<ByteArrayFailure> copyByteArray(SAFEARRAY* array, certkit::Bytes& out);
// The same bytes in place, valid while `access` (to the array) lives: for
// inputs too large to copy.
std::optional<ByteArrayFailure> viewByteArray(const winplat::SafeArrayAccess& access, std::span<const BYTE>& out);

// A new VT_UI1 array, lower bound 0, with a copy of `bytes`, stored through
// *out as soon as it exists. ECer_SAFEARRAYCREATE, ECer_ALLOC or
// ECer_SAFEARRAYLOCK with their error lines when it cannot be made or
// filled; an array made so far stays with the caller.
std::optional<ByteArrayFailure> storeNewByteArray(std::span<const BYTE> bytes, SAFEARRAY** out) noexcept;

}  // namespace cryptalon
