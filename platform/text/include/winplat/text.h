// Code-page conversions in the shape of MultiByteToWideChar and
// WideCharToMultiByte. The ANSI code page comes from the registry value
// HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage\ACP (default 1250).
// Failures return 0 and leave the reason in GetLastError().
#pragma once

#include <string>
#include <string_view>

#include "winplat/wintypes.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;    // accepted; the output is always precomposed
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;  // accepted; no effect here
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

WINPLAT_API DWORD GetLastError();
WINPLAT_API void SetLastError(DWORD error);

// The ANSI code page of the machine, read once per process.
WINPLAT_API UINT GetACP();

// cbMultiByte / cchWideChar -1: the source is NUL-terminated and the
// terminator is converted too. cchWideChar / cbMultiByte 0 on output: return
// the size needed.
WINPLAT_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByteStr, int cbMultiByte,
                                    OLECHAR* wideCharStr, int cchWideChar);
WINPLAT_API int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR* wideCharStr, int cchWideChar,
                                    char* multiByteStr, int cbMultiByte, const char* defaultChar,
                                    BOOL* usedDefaultChar);

namespace winplat {

// Convenience forms for our own code. Invalid input is replaced (U+FFFD or
// '?'), never an exception.
WINPLAT_API std::u16string utf8ToUtf16(std::string_view text);
WINPLAT_API std::string utf16ToUtf8(std::u16string_view text);
WINPLAT_API std::u16string ansiToUtf16(std::string_view text);
WINPLAT_API std::string utf16ToAnsi(std::u16string_view text);

// Forgets the ANSI code page read by GetACP, so the next call reads the
// registry again. Meant for tests that change the value.
WINPLAT_API void textResetForTests();

}  // namespace winplat
