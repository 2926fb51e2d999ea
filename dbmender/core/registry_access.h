// The patch program's access to the registry: string values read and
// written through the ANSI code page, the administrator message (and the end
// of the program) when a write under HKEY_LOCAL_MACHINE fails, and the
// Windows version that chooses that message. Keys are opened or created for
// each call and closed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "winplat/registry.h"

namespace dbmender {

// The client's key under HKEY_LOCAL_MACHINE (and, for the last-login
// values, under HKEY_CURRENT_USER).
inline constexpr const char* kClientKey = "SOFTWARE\\Tellaris\\corvanta";

// A string value; "" when it cannot be read or does not fit 255 characters.
// No-break spaces read as blanks, NUL characters are dropped; the value's
// type is not looked at.
std::string GetSettingNew(std::string_view key, std::string_view valueName, HKEY hive);

// Writes a value under HKEY_LOCAL_MACHINE. When that fails, the
// administrator message is shown and the program ends (EndProgram).
void SetSettingNew(std::string_view key, std::string_view valueName, std::string_view value, DWORD valueType);

// Writes a REG_SZ value; true on success.
bool SetRegValue(HKEY hive, std::string_view key, std::string_view valueName, std::string_view value);

// Reads a REG_SZ value of up to 254 characters; true on success. `valueType`
// receives the value's type; a value of another type is refused (error
// 0x80040000 "Unsupported ValueType", logged) with false.
bool GetRegValue(HKEY hive, std::string_view key, std::string_view valueName, std::string& value,
                 DWORD& valueType);

// A field of the Windows version: 0 major, 1 minor, 2 build number, 3
// platform id; -2 for another index. There is no Windows version here: the
// answer is fixed as Windows 10.0, build 19045, platform 2 (NT), so that the
// messages written for current systems are chosen.
std::int32_t GetOSVersion(std::int32_t index) noexcept;

// The administrator message for a Windows major version, in the user's
// language (LangText).
std::string AdministratorMessage(std::int32_t windowsMajorVersion);

}  // namespace dbmender
