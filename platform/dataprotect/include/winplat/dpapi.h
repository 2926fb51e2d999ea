// Data protection in the shape of CryptProtectData / CryptUnprotectData:
// bytes are sealed with a key that belongs to the current user (or, on
// request, to the machine) and can be opened again only with that key.
//
// Keys are 32 random bytes kept in a file per user, created on first use:
//   $WINPLAT_ROOT/dataprotect/<uid>/masterkey       when WINPLAT_ROOT is set,
//   ${XDG_CONFIG_HOME:-$HOME/.config}/winplat/dataprotect/masterkey otherwise;
// the machine key lives in $WINPLAT_ROOT/dataprotect/machine/masterkey or
// /var/lib/winplat/dataprotect/machine/masterkey, readable by every local
// user (folder 0755, file 0644; a user's own folder is 0700, its file 0600,
// and missing folders above a key folder are made 0755, under $HOME 0700).
// A key file that another user could change (or, for a user key, read) is
// refused, never repaired.
//
// Each protected blob is sealed with AES-256-GCM under a key derived from
// the master key, the blob's random nonce and the optional entropy; the
// blob's header (key identifier, nonce, description) is authenticated too,
// so a damaged, truncated or foreign blob is refused and never decrypts to
// anything. The blob is opaque to callers; its layout is described in
// src/blob_format.h.
#pragma once

#include "winplat/wintypes.h"

// A counted byte buffer. Buffers that the functions below return are
// allocated by them and released with LocalFree.
struct DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};

// Accepted for the Windows call shape; there is no user interface here, so
// its contents are never read (callers fill cbSize with the 32-bit Windows
// size 16 as well as with sizeof).
struct CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    void* hwndApp;
    const OLECHAR* szPrompt;
};

// dwPromptFlags values (ignored: no prompts are ever shown).
inline constexpr DWORD CRYPTPROTECT_PROMPT_ON_UNPROTECT = 0x1;
inline constexpr DWORD CRYPTPROTECT_PROMPT_ON_PROTECT = 0x2;

// dwFlags values. CRYPTPROTECT_LOCAL_MACHINE (CryptProtectData only) seals
// with the machine key, which every local user can read; CryptUnprotectData
// finds the scope in the blob itself. The others are accepted and have no
// effect here. Any other bit fails with ERROR_INVALID_FLAGS.
inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
inline constexpr DWORD CRYPTPROTECT_CRED_SYNC = 0x8;
inline constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;
inline constexpr DWORD CRYPTPROTECT_NO_RECOVERY = 0x20;
inline constexpr DWORD CRYPTPROTECT_VERIFY_PROTECTION = 0x40;
inline constexpr DWORD CRYPTPROTECT_CRED_REGENERATE = 0x80;

// Seals `dataIn` for the current user. `description` (NUL-terminated, may be
// NULL) is stored readable-but-authenticated in the blob and handed back by
// CryptUnprotectData. `entropy` (may be NULL; NULL and empty are the same)
// must be given again, byte for byte, to unprotect. `reserved` and `prompt`
// are ignored.
//
// TRUE: `dataOut` receives a new buffer (free it with LocalFree).
// FALSE: `dataOut` is untouched and winplat::dpapiLastError() says why:
//   ERROR_INVALID_PARAMETER  NULL dataIn/dataOut, a NULL buffer with a
//                            non-zero count, or a blob too large for a DWORD
//   ERROR_INVALID_FLAGS      an unknown flag
//   ERROR_ACCESS_DENIED      the key file or its folder is not private to the
//                            user (or cannot be created for lack of rights)
//   ERROR_INVALID_DATA       the key file has the wrong size
//   ERROR_NOT_ENOUGH_MEMORY  no memory for the result
//   other codes              the file system or the crypto library failed
WINPLAT_API BOOL CryptProtectData(DATA_BLOB* dataIn, const OLECHAR* description, DATA_BLOB* entropy, void* reserved,
                                  CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Opens a blob made by CryptProtectData. `description` (may be NULL)
// receives the stored description as a new NUL-terminated string (free it
// with LocalFree). `entropy` must match what was given to protect.
//
// TRUE: `dataOut` receives the plaintext in a new buffer (free it with
// LocalFree).
// FALSE: `dataOut` and `*description` are untouched; besides the codes of
// CryptProtectData, ERROR_INVALID_DATA means the blob cannot be opened: not
// a blob, damaged, truncated, of an unknown version, sealed for another user
// or machine, or with other entropy. No byte of plaintext is ever returned
// for such a blob.
WINPLAT_API BOOL CryptUnprotectData(DATA_BLOB* dataIn, OLECHAR** description, DATA_BLOB* entropy, void* reserved,
                                    CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Releases a buffer returned above (wiping it first); NULL is allowed.
// Always returns NULL, as on success on Windows.
WINPLAT_API void* LocalFree(void* memory);

namespace winplat {

// The outcome of the last CryptProtectData / CryptUnprotectData call on this
// thread: ERROR_SUCCESS after success, else the reason it failed.
WINPLAT_API DWORD dpapiLastError();

}  // namespace winplat
