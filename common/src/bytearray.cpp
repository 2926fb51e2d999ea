/*
 * Copies bytes between a Crypto++ SecByteBlock and a one-dimensional SAFEARRAY of bytes, in both
 * directions, logging each outcome at detail level or as an error line. Building an array gives
 * the caller a new array or NULL; filling a block gives 0 on success and a negative code on
 * failure. Which of two spellings an access-failure line uses depends on the module's log name.
 */
#include "common/bytearray.h"

#include <cstring>
#include <string_view>

#include "common/log_module.h"
#include "common/logging.h"
#include "winplat/comutil.h"

namespace common {

namespace {

// Signatrix's build of these routines has always spelt its two access-failure
// lines differently; host log readers match on them.
bool isSignatrixBuild() noexcept { return std::string_view(logModuleIdentity().name) == "Signatrix"; }

}  // namespace

// Gives NULL after an error line when the block exceeds 0xFFFFFFFF bytes (no array is then
// created) or when the new array cannot be created or reached. A 16-byte block gives a 16-element
// VT_UI1 vector with lower bound 0.
SAFEARRAY* GetSafeArrayFromSecByteBlock(const CryptoPP::SecByteBlock& block) noexcept
{
    winplat::SafeArrayPtr array;
    if (block.size() <= 0xFFFFFFFFu)
        array.reset(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(block.size())));
    if (!array) {
        LogWriteError("GetSafeArrayFromSecByteBlock - nepoadarilo se naalokovat SafeArray", nullptr, __LINE__);
        return nullptr;
    }
    const winplat::SafeArrayAccess access(array.get());
    if (!access.granted() || access.data() == nullptr) {
        LogWriteError(isSignatrixBuild() ? "GetSafeArrayFromSecByteBlock - nepoadaril se SafeArrayAccessData"
                                         : "GetSafeArrayFromSecByteBlock - nepodaril se SafeArrayAccessData",
                      nullptr, __LINE__);
        return nullptr;
    }
    std::memcpy(access.data(), block.data(), block.size());
    LogWrite("GetSafeArrayFromSecByteBlock - OK", kLogLevelDetail, __LINE__);
    // The caller owns the returned array from here on.
    return array.release();
}

// Gives -2 for a NULL array or block, and -1 when the data cannot be reached, the array has no
// dimensions or the block cannot be resized. Gives 0 after copying.
LONG GetSecByteBlockFromSafeArray(SAFEARRAY* array, CryptoPP::SecByteBlock* block) noexcept
{
    if (array == nullptr || block == nullptr) {
        LogWrite("GetSecByteBlockFromSafeArray - prazdne SafeArray, pointer=NULL", kLogLevelDetail, __LINE__);
        return -2;
    }
    const winplat::SafeArrayAccess access(array);
    if (!access.granted() || access.data() == nullptr || array->cDims == 0) {
        LogWrite(isSignatrixBuild() ? "GetSecByteBlockFromSafeArray - napodaril se SafeArrayAccessData"
                                    : "GetSecByteBlockFromSafeArray - nepodaril se SafeArrayAccessData",
                 kLogLevelDetail, __LINE__);
        return -1;
    }
    // The first dimension's element count, one byte each: never more than
    // the data block holds, whatever the element size.
    const ULONG count = array->rgsabound[0].cElements;
    try {
        block->New(count);
    } catch (...) {
        // A failed resize writes no log line, unlike the other failures.
        return -1;
    }
    std::memcpy(block->data(), access.data(), count);
    LogWrite("GetSecByteBlockFromSafeArray - OK", kLogLevelDetail, __LINE__);
    return 0;
}

}  // namespace common
