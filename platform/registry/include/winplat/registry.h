// The registry: keys and typed values in the shape of the Windows API.
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are stored in separate SQLite
// files (see docs/architecture.md for where); HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Names are UTF-8, compared without
// regard to ASCII case and kept in the case they were created with.
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-8 with its
// terminating NUL bytes, as the "A" functions of Windows hand it over.
// Every function returns ERROR_SUCCESS or a Win32 error code.
#pragma once

#include "winplat/wintypes.h"

struct WinplatRegKey;
using HKEY = WinplatRegKey*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u});

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Creates the key and any missing parents, or opens it. `disposition` may be NULL.
WINPLAT_API LONG RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition);
WINPLAT_API LONG RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result);
WINPLAT_API LONG RegCloseKey(HKEY key);

// `name` NULL or "" is the key's default value. With `data` NULL only the
// size is returned; a buffer that is too small gives ERROR_MORE_DATA and the
// needed size in *cbData.
WINPLAT_API LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* cbData);
WINPLAT_API LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD cbData);
WINPLAT_API LONG RegDeleteValue(HKEY key, const char* name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
WINPLAT_API LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes the subkey with everything below it; NULL subKey clears `key` itself
// of its values and subkeys.
WINPLAT_API LONG RegDeleteTree(HKEY key, const char* subKey);

// Enumeration in name order; ERROR_NO_MORE_ITEMS past the end. `cchName`
// counts characters (bytes of UTF-8) without the terminator on return.
WINPLAT_API LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName);
WINPLAT_API LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* type, BYTE* data,
                              DWORD* cbData);
WINPLAT_API LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values,
                                 DWORD* maxValueNameLen, DWORD* maxValueLen);

// A short English description of a registry error code, for messages.
WINPLAT_API const char* RegErrorText(LONG error);

namespace winplat {

// Closes this process's connections to the hive files, so that the next
// registry call reads WINPLAT_ROOT and the files' permissions afresh. Open
// HKEYs stay valid. Meant for tests that switch WINPLAT_ROOT.
WINPLAT_API void registryResetForTests();

}  // namespace winplat
