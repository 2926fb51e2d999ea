/*
 * Reads and writes registry values for the patch program, opening or creating the key in each
 * call. Values pass through the ANSI code page both ways, so size limits count ANSI bytes,
 * terminator included. Failures are caught and logged under the call's tag. The readers and
 * SetRegValue then return empty or false, while SetSettingNew ends the program with the
 * administrator message.
 */
#include "registry_access.h"

#include <optional>

#include "exit_codes.h"
#include "log_facade.h"
#include "messages.h"
#include "program_error.h"
#include "user_interface.h"
#include "winplat/regkey.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr const char* kTagGetSettingNew = "[mdlRegistry](GetSettingNew)";
constexpr const char* kTagSetSettingNew = "[mdlRegistry](SetSettingNew)";
constexpr const char* kTagSetRegValue = "[mdlRegistry](SetRegValue)";
constexpr const char* kTagGetRegValue = "[mdlRegistry](GetRegValue)";

// The buffers the values are read into, in bytes of the ANSI code page.
constexpr std::size_t kSettingBuffer = 256;
// 255 bytes with the terminator, so GetRegValue accepts at most 254 characters, while
// GetSettingNew's 256 allows 255.
constexpr std::size_t kRegValueBuffer = 255;

constexpr char kNoBreakSpace = static_cast<char>(0xA0);
// The error number under which GetSettingNew logs a value that holds no bytes at all, not even a
// terminator.
constexpr int kErrorInvalidCall = 5;

// The hive handle as the number the log shows (0x80000002 as signed 32 bits).
std::int32_t hiveNumber(HKEY hive)
{
    // The handle is cut to its low 32 bits and read as signed, so the predefined hives show in the
    // log as negative numbers.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hive)));
}

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The program's texts are UTF-8; the registry is reached the way the ANSI
// functions reach it, so texts pass through the ANSI code page on the way.
std::string utf8ToAnsi(std::string_view text) { return winplat::utf16ToAnsi(winplat::utf8ToUtf16(text)); }
std::string ansiToUtf8(std::string_view text) { return winplat::utf16ToUtf8(winplat::ansiToUtf16(text)); }

// The value's data as an ANSI function returns it: string types in the ANSI
// code page (terminators kept), other types as their bytes. Empty when the
// value cannot be read; `type` receives the type of a value that exists.
std::optional<std::string> queryAnsi(const winplat::RegKey& key, std::string_view valueName, DWORD& type)
{
    winplat::RegValue value;
    if (key.getValue(std::string(valueName), value) != ERROR_SUCCESS)
        return std::nullopt;
    type = value.type;
    std::string bytes(value.data.begin(), value.data.end());
    return isStringType(value.type) ? utf8ToAnsi(bytes) : bytes;
}

// Raises the registry's failure as the program's error.
void checkRegistry(LONG code)
{
    if (code != ERROR_SUCCESS)
        throw ProgramError(code, winplat::registryErrorMessage(code));
}

}  // namespace

std::string GetSettingNew(std::string_view key, std::string_view valueName, HKEY hive)
{
    try {
        LogProcEntry(kTagGetSettingNew, {key, valueName});
        winplat::RegKey opened;
        if (winplat::RegKey::open(hive, std::string(key), KEY_READ, opened) != ERROR_SUCCESS)
            return {};
        DWORD type = REG_NONE;
        const auto data = queryAnsi(opened, valueName, type);
        // The size check counts the terminator: 256 bytes hold at most 255 characters. A missing
        // or unreadable value gives "" with no log line.
        if (!data || data->size() > kSettingBuffer)
            return {};
        // The last byte is the terminator; a value stored without any has none to drop.
        if (data->empty())
            throw ProgramError(kErrorInvalidCall, "Invalid procedure call or argument");
        std::string text;
        // Example: the bytes "a", NUL, 0xA0, "b", NUL become "a b": the final NUL is dropped as
        // the terminator, the inner NUL is skipped and the no-break space turns into a blank.
        for (char c : std::string_view(*data).substr(0, data->size() - 1)) {
            if (c == '\0')
                continue;
            text += c == kNoBreakSpace ? ' ' : c;
        }
        return ansiToUtf8(text);
    } catch (...) {
        LogError(kTagGetSettingNew);
        return {};
    }
}

void SetSettingNew(std::string_view key, std::string_view valueName, std::string_view value, DWORD valueType)
{
    try {
        LogProcEntry(kTagSetSettingNew, {key, valueName, value, static_cast<std::int64_t>(valueType)});
        winplat::RegKey created;
        // Any failure from here on, in creating the key or in the write, throws through
        // checkRegistry and leads to the message and the program's end below.
        checkRegistry(winplat::RegKey::create(HKEY_LOCAL_MACHINE, std::string(key), KEY_ALL_ACCESS, created));
        const std::string ansi = utf8ToAnsi(value);
        std::string data;
        // REG_BINARY data is stored as the ANSI bytes with no terminator; every other type gets
        // the text back from ANSI plus one terminating NUL.
        if (valueType == REG_BINARY)
            data = ansi;
        else
            data = ansiToUtf8(ansi) + '\0';
        checkRegistry(RegSetValueEx(created.get(), std::string(valueName).c_str(), valueType,
                                    reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())));
        // Taken before close, so the log shows the number the key had while it was open.
        const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(created.get()));
        created.close();
        LogProcEntry(kTagSetSettingNew, {handle});
        return;
    } catch (...) {
        LogError(kTagSetSettingNew);
    }
    // Reached only when the try block failed; GetOSVersion(0) is always 10, so the message for
    // version 6 and later is the one shown.
    ShowMessage(AdministratorMessage(GetOSVersion(0)), vbOKOnly);
    EndProgram(kExitPatchFailed);
}

bool SetRegValue(HKEY hive, std::string_view key, std::string_view valueName, std::string_view value)
{
    try {
        LogProcEntry(kTagSetRegValue, {hiveNumber(hive), key, valueName, value});
        winplat::RegKey created;
        if (winplat::RegKey::create(hive, std::string(key), KEY_ALL_ACCESS, created) != ERROR_SUCCESS)
            return false;
        // The value makes a round trip through the ANSI code page before it is stored as text.
        return created.setString(std::string(valueName), ansiToUtf8(utf8ToAnsi(value))) == ERROR_SUCCESS;
    } catch (...) {
        LogError(kTagSetRegValue);
        return false;
    }
}

bool GetRegValue(HKEY hive, std::string_view key, std::string_view valueName, std::string& value,
                 DWORD& valueType)
{
    try {
        LogProcEntry(kTagGetRegValue, {hiveNumber(hive), key, valueName, static_cast<std::int64_t>(valueType)});
        winplat::RegKey opened;
        if (winplat::RegKey::open(hive, std::string(key), KEY_READ, opened) != ERROR_SUCCESS)
            return false;
        // When the value exists, valueType is filled here, before the size and type checks, so the
        // caller sees the type even when false is returned.
        const auto data = queryAnsi(opened, valueName, valueType);
        if (!data || data->size() > kRegValueBuffer)
            return false;
        if (valueType != REG_SZ)
            throw ProgramError(vbObjectError, "Unsupported ValueType");
        // One byte or none holds no text beyond the terminator and reads as empty; otherwise the
        // last byte is cut off as the terminator, so "abc" plus NUL gives "abc".
        value = data->size() < 2 ? std::string() : ansiToUtf8(std::string_view(*data).substr(0, data->size() - 1));
        return true;
    } catch (...) {
        LogError(kTagGetRegValue);
        return false;
    }
}

std::int32_t GetOSVersion(std::int32_t index) noexcept
{
    switch (index) {
        case 0:
            return 10;
        case 1:
            return 0;
        case 2:
            return 19045;
        case 3:
            return 2;
        default:
            return -2;
    }
}

std::string AdministratorMessage(std::int32_t windowsMajorVersion)
{
    // Versions below 6 get the plain logon text; 6 and above get the Run as Administrator advice.
    if (windowsMajorVersion < 6)
        return LangText(
            "Pro tuto operaci je nutné se prihlásit do operacního systému Windows jako uživatel s administrátorskými "
            "právy.",
            "To run corvanta upgrade or patch it is necessary to logon to Windows OS as an administrator.");
    return LangText(
        "Pro spuštení aplikace Corvanty kliknete pravým tlacítkem myši na spustitelný soubor a zvolte \r\n\r\n"
        "<Spustit jako Administrátor>",
        "To run aplication of Corvanta, right-click on the executable file and select \r\n\r\n<Run as Administrator>");
}

}  // namespace dbmender
