// The two conversions between the byte arrays that cross the COM interfaces
// (one-dimensional SAFEARRAYs of one-byte elements) and the Crypto++ secure
// byte blocks the crypto code works on. They do not test the array's shape:
// callers check it first (ECer_BADDATAFORMAT). Both write their outcome to
// the module's log, within the caller's scopes.
#pragma once

#include <cryptopp/secblock.h>

#include "winplat/oleauto.h"

namespace common {

// A new VT_UI1 array, lower bound 0, holding a copy of the block; the caller
// owns it. NULL when it cannot be made, and for an empty block (an array
// without elements has no data block to copy into).
SAFEARRAY* GetSafeArrayFromSecByteBlock(const CryptoPP::SecByteBlock& block) noexcept;

// Copies the elements of the array's first dimension into *block, resized
// to fit: 0 on success, -1 when the array's data cannot be reached (an empty
// array has none), -2 for a NULL array (or a NULL block).
LONG GetSecByteBlockFromSafeArray(SAFEARRAY* array, CryptoPP::SecByteBlock* block) noexcept;

}  // namespace common
