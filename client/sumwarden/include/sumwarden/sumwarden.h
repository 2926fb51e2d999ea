// Sumwarden: the client's file checksum library (libsumwarden.so, C ABI).
#pragma once

#include "winplat/wintypes.h"

extern "C" {

// Results of GetFileCRC.
inline constexpr LONG SUMWARDEN_OK = 0;
inline constexpr LONG SUMWARDEN_CANNOT_OPEN = 1;     // no path, missing, unreadable, or not a regular file
inline constexpr LONG SUMWARDEN_READ_FAILED = 2;     // the file could be opened but not read through
inline constexpr LONG SUMWARDEN_BUFFER_TOO_SMALL = 3;  // no buffer, or fewer than 9 characters

// Writes the CRC-32 (zlib's, the one of zip and PNG) of the file's bytes into
// `buffer` as 8 upper-case hexadecimal digits and a terminating NUL, so
// `length` must be at least 9. A relative path is taken from the current
// folder. On failure the buffer is left unchanged.
WINPLAT_API LONG GetFileCRC(const char* path, char* buffer, LONG length);
}
