// The registry: keys and typed values in the shape of the Windows API.
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are stored in separate SQLite
// files (see docs/architecture.md for where); HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Names are UTF-8, compared without
// regard to ASCII case and kept in the case they were created with.
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is UTF-8 with its
// terminating NUL bytes, as the "A" functions of Windows hand it over.
// Every function returns ERROR_SUCCESS or a Win32 error code.
#pragma once

#include <string>
#include <vector>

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
inline constexpr DWORD REG_QWORD = 11;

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

// The files that hold HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, where this
// process's registry calls find them now (WINPLAT_ROOT read afresh), whether
// they exist yet or not. A hive whose place cannot be told (a relative
// WINPLAT_ROOT, no home folder) is left out. For code that must never write
// over a hive.
WINPLAT_API std::vector<std::string> registryHiveFiles();

// The limits of the registry functions, as on Windows: a longer key or value
// name (in characters), or a key deeper below its hive's root, is
// ERROR_INVALID_PARAMETER. REG_DWORD data is 4 bytes and REG_QWORD data 8.
inline constexpr std::size_t kRegistryMaxKeyNameChars = 255;
inline constexpr std::size_t kRegistryMaxValueNameChars = 16383;
inline constexpr int kRegistryMaxKeyDepth = 512;

// The file of the hive that holds `root` (HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT: the machine hive; HKEY_CURRENT_USER: the user hive),
// where the environment puts it now; "" for any other key, or when it cannot
// be located (a relative WINPLAT_ROOT). For messages and checks: the
// registry functions open it themselves.
WINPLAT_API std::string registryHiveFile(HKEY root);

// True when writing at `path` would write a hive file of the registry or a
// file SQLite keeps beside one (-journal, -wal, -shm), so that no tool or
// statement that writes a file named from outside can destroy the registry.
// Compared as files where both exist (whatever the spelling, through links
// and hard links), else by the folder's identity and the name.
WINPLAT_API bool isRegistryHiveFile(const std::string& path) noexcept;

// The message for `error`, a code the last registry call of this thread
// returned: RegErrorText's, and where a hive file cannot be opened, read or
// written or is damaged, naming the file and the cause ("The registry hive
// file /var/lib/winplat/machine.hive cannot be written: No space left on
// device.").
WINPLAT_API std::string registryErrorMessage(LONG error);

// Closes this process's connections to the hive files, so that the next
// registry call reads WINPLAT_ROOT and the files' permissions afresh. Open
// HKEYs stay valid. Meant for tests that switch WINPLAT_ROOT.
WINPLAT_API void registryResetForTests();

// How long a write waits for a hive that another process is writing before
// it fails with ERROR_BUSY (30 seconds unless changed). Meant for tests.
WINPLAT_API void registrySetBusyWaitForTests(int milliseconds);

// Makes the registry calls this thread makes while the object is open one
// unit: they land when commit() succeeds, or not at all (a failure of the
// store, an exception, or the end of the object without commit). Each call
// inside keeps its own result, and a call that fails is undone alone. The
// hives stay held for the unit's life: other threads of the process wait
// for it, other processes see the hives as they were before it. Its changes
// in both hives commit as one: a kill or power loss leaves both or neither.
// One unit per thread at a time.
class WINPLAT_API RegistryTransaction {
public:
    RegistryTransaction();
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // ERROR_SUCCESS when the changes are stored; else the error, and none
    // of them is. Also fails when this thread already had a unit open
    // when the object was made (ERROR_INVALID_PARAMETER).
    LONG commit() noexcept;

private:
    bool owns_ = false;
};

}  // namespace winplat
