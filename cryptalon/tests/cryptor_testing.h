// What the tests of the two cryptors share: data written in and read from
// the formats 1 to 6 independently of the server, one call of
// EncryptSymmetric or DecryptSymmetric with everything it gave back, and the
// messages that one method scope wrote to the module's logger.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keyvance/symmetric.h"
#include "support/com_values.h"
#include "support/server.h"
#include "winplat/comutil.h"

namespace cryptor_test {

using cryptalon_test::Bytes;

// What pVal holds before a call: a path that writes no status leaves it.
inline constexpr LONG kUnwritten = 0x5A5A5A5A;

// Base64 (RFC 4648, "=" padded) of bytes, and back (no line breaks expected).
std::string base64Of(const Bytes& bytes);
Bytes bytesOfBase64(std::string_view text);

// `bytes` as a cryptor takes them in `format` (1 to 6). For format 5 the
// bytes are written to `file` and the text is its path.
winplat::BStr encodeAs(LONG format, const Bytes& bytes, const std::string& file = {});
// The bytes that `text` carries in `format` (1 to 6); for 5 the content of
// the file it names.
Bytes decodeFrom(LONG format, BSTR text);

// One EncryptSymmetric or DecryptSymmetric call: the HRESULT, pVal (starting
// at kUnwritten), and DataOut and the key argument as the call left them.
struct CryptorCall {
    HRESULT hr = E_FAIL;
    LONG status = kUnwritten;
    winplat::BStr data;
    winplat::BStr key;
};

enum class Direction { Encrypt, Decrypt };

// Calls the method with DataOut and the key argument starting as
// `dataOut` and `key`.
CryptorCall callCryptor(_ICSymmetricCryptor* cryptor, Direction direction, BSTR dataIn, LONG formatIn, LONG formatOut,
                        winplat::BStr key, LONG keyFormat, winplat::BStr dataOut = {});

// The messages written directly in the scope "[<className>:<n>](<method>)"
// (not in scopes nested under it), in order, without the line suffix. `n` is
// the instance number of the first such scope in the log.
std::vector<std::string> scopeMessages(const cryptalon_test::ModuleLog& log, std::string_view className,
                                       std::string_view method);

// The first line that contains `part`, or "" when none does.
std::string lineWith(const cryptalon_test::ModuleLog& log, std::string_view part);

}  // namespace cryptor_test
