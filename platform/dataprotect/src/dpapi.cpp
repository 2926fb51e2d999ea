// The C entry points: argument checks, the blob built or opened in one
// buffer, and every failure turned into FALSE plus the thread's last error.
#include "winplat/dpapi.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "blob_cipher.h"
#include "blob_format.h"
#include "dpapi_error.h"
#include "key_store.h"

namespace winplat::dpapi {

namespace {

// Per thread, so concurrent callers each read their own outcome through dpapiLastError.
thread_local DWORD lastError = ERROR_SUCCESS;

// Any other bit is rejected. Among these, only CRYPTPROTECT_LOCAL_MACHINE changes what protect
// does; unprotect takes the scope from the blob.
constexpr DWORD kKnownFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_CRED_SYNC |
                              CRYPTPROTECT_AUDIT | CRYPTPROTECT_NO_RECOVERY | CRYPTPROTECT_VERIFY_PROTECTION |
                              CRYPTPROTECT_CRED_REGENERATE;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalBuffer = std::unique_ptr<T[], LocalFreeDeleter>;

// A buffer the caller releases with LocalFree; never null, even for 0 bytes.
template <class T>
LocalBuffer<T> allocateLocal(std::size_t count)
{
    // At least one byte is requested, so an empty result, such as unprotecting empty data, still
    // gets a non-null pointer.
    void* memory = std::malloc(std::max<std::size_t>(count * sizeof(T), 1));
    if (memory == nullptr) fail(ERROR_NOT_ENOUGH_MEMORY);
    return LocalBuffer<T>(static_cast<T*>(memory));
}

// An absent blob, or a zero-size one with any pointer, counts as empty; only a nonzero size with
// null data is refused.
bool isValidBlob(const DATA_BLOB* blob) { return blob == nullptr || blob->cbData == 0 || blob->pbData != nullptr; }

std::span<const BYTE> bytesOf(const DATA_BLOB* blob)
{
    if (blob == nullptr || blob->cbData == 0) return {};
    return {blob->pbData, blob->cbData};
}

// Runs `work`, which throws DpapiError on failure, and records the outcome.
template <class Work>
BOOL recordOutcome(Work&& work) noexcept
{
    // The C callers cannot receive C++ exceptions, so every exception is turned into a code here
    // and the function stays noexcept.
    try {
        work();
        lastError = ERROR_SUCCESS;
        return TRUE;
    } catch (const DpapiError& e) {
        lastError = e.code();
    } catch (const std::bad_alloc&) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        lastError = kErrorInternal;
    }
    return FALSE;
}

// dataIn and dataOut are required and entropy is optional; bad pointers are reported before
// unknown flags.
void checkCommonArguments(const DATA_BLOB* dataIn, const DATA_BLOB* entropy, DWORD flags, const DATA_BLOB* dataOut)
{
    if (dataIn == nullptr || dataOut == nullptr || !isValidBlob(dataIn) || !isValidBlob(entropy))
        fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~kKnownFlags) != 0) fail(ERROR_INVALID_FLAGS);
}

void protect(const DATA_BLOB* dataIn, const OLECHAR* description, const DATA_BLOB* entropy, DWORD flags,
             DATA_BLOB* dataOut)
{
    checkCommonArguments(dataIn, entropy, flags, dataOut);
    // A null description is the empty text; otherwise its length runs to the terminator.
    std::u16string_view text = description != nullptr ? std::u16string_view(description) : std::u16string_view();
    std::span<const BYTE> plaintext = bytesOf(dataIn);
    // The size is checked before any key is loaded, so oversized input fails before key folders
    // are created.
    std::optional<DWORD> size = blobSize(text.size(), plaintext.size());
    if (!size) fail(ERROR_INVALID_PARAMETER);

    KeyScope scope = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0 ? KeyScope::Machine : KeyScope::User;
    MasterKey masterKey;
    loadMasterKey(scope, KeyAccess::LoadOrCreate, masterKey);
    HeaderFields fields{scope, keyIdOf(masterKey), randomNonce(), text};
    DataKey dataKey;
    deriveDataKey(masterKey, fields.nonce, bytesOf(entropy), dataKey);

    LocalBuffer<BYTE> blob = allocateLocal<BYTE>(*size);
    std::size_t headerSize = writeHeader(fields, blob.get());
    BYTE* ciphertext = blob.get() + headerSize;
    // The tag follows the ciphertext directly: with a 30-byte header and 10 data bytes, the
    // ciphertext takes bytes 30 to 39 and the tag bytes 40 to 55.
    std::span<BYTE, kTagSize> tag(ciphertext + plaintext.size(), kTagSize);
    sealData(dataKey, fields.nonce, {blob.get(), headerSize}, plaintext, ciphertext, tag);

    dataOut->cbData = *size;
    // The caller gets the buffer only after every step succeeded; on a throw the unique_ptr
    // releases it through LocalFree.
    dataOut->pbData = blob.release();
}

LocalBuffer<OLECHAR> decodeDescription(std::span<const BYTE> utf16le)
{
    std::size_t count = utf16le.size() / 2;
    LocalBuffer<OLECHAR> text = allocateLocal<OLECHAR>(count + 1);
    // Each character is rebuilt from a low and a high byte, then a terminator is appended for the
    // caller.
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<OLECHAR>(utf16le[2 * i] | (utf16le[2 * i + 1] << 8));
    text[count] = u'\0';
    return text;
}

void unprotect(const DATA_BLOB* dataIn, OLECHAR** description, const DATA_BLOB* entropy, DWORD flags,
               DATA_BLOB* dataOut)
{
    checkCommonArguments(dataIn, entropy, flags, dataOut);
    std::optional<BlobView> blob = parseBlob(bytesOf(dataIn));
    if (!blob) fail(ERROR_INVALID_DATA);

    MasterKey masterKey;
    // Load never creates a key, so unprotecting in a scope with no key fails with
    // ERROR_INVALID_DATA.
    loadMasterKey(blob->scope, KeyAccess::Load, masterKey);
    KeyId keyId = keyIdOf(masterKey);
    if (!std::ranges::equal(keyId, blob->keyId))
        fail(ERROR_INVALID_DATA);  // sealed with another user's or machine's key
    DataKey dataKey;
    deriveDataKey(masterKey, blob->nonce, bytesOf(entropy), dataKey);

    LocalBuffer<OLECHAR> text;
    // The description is decoded before the tag check but handed out only once the whole blob is
    // authenticated.
    if (description != nullptr) text = decodeDescription(blob->description);
    // LocalFree wipes the buffer, so plaintext of a rejected blob never lingers.
    LocalBuffer<BYTE> plaintext = allocateLocal<BYTE>(blob->ciphertext.size());
    if (!openData(dataKey, blob->nonce, blob->header, blob->ciphertext, blob->tag, plaintext.get()))
        fail(ERROR_INVALID_DATA);

    // The ciphertext is part of dataIn, whose size is a DWORD, so its length fits.
    dataOut->cbData = static_cast<DWORD>(blob->ciphertext.size());
    dataOut->pbData = plaintext.release();
    // On any failure *description is left untouched.
    if (description != nullptr) *description = text.release();
}

}  // namespace

}  // namespace winplat::dpapi

BOOL CryptProtectData(DATA_BLOB* dataIn, const OLECHAR* description, DATA_BLOB* entropy, void* /*reserved*/,
                      CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut)
{
    return winplat::dpapi::recordOutcome(
        [&] { winplat::dpapi::protect(dataIn, description, entropy, flags, dataOut); });
}

BOOL CryptUnprotectData(DATA_BLOB* dataIn, OLECHAR** description, DATA_BLOB* entropy, void* /*reserved*/,
                        CRYPTPROTECT_PROMPTSTRUCT* /*prompt*/, DWORD flags, DATA_BLOB* dataOut)
{
    return winplat::dpapi::recordOutcome(
        [&] { winplat::dpapi::unprotect(dataIn, description, entropy, flags, dataOut); });
}

// Wipes the whole usable allocation, which may be larger than requested, before freeing; the
// result is always null.
void* LocalFree(void* memory)
{
    if (memory != nullptr) {
        OPENSSL_cleanse(memory, ::malloc_usable_size(memory));
        std::free(memory);
    }
    return nullptr;
}

DWORD winplat::dpapiLastError() { return winplat::dpapi::lastError; }
