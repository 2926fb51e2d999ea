// RegKey: the owner of one open registry key (closed when the owner goes)
// with typed getters and setters, for our own C++ code. Every operation
// returns the registry function's Win32 code; none throws. A key or value
// name holding a NUL character is ERROR_INVALID_PARAMETER.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/registry.h"

namespace winplat {

struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

class WINPLAT_API RegKey {
public:
    RegKey() = default;
    // Takes ownership of an HKEY from RegOpenKeyEx / RegCreateKeyEx.
    explicit RegKey(HKEY key) noexcept : key_(key) {}
    RegKey(RegKey&& other) noexcept : key_(other.release()) {}
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() { close(); }

    // Opens an existing key; `out` owns it on success.
    static LONG open(HKEY parent, const std::string& subKey, REGSAM access, RegKey& out);
    // Creates the key (and missing parents) or opens it.
    static LONG create(HKEY parent, const std::string& subKey, REGSAM access, RegKey& out,
                       DWORD* disposition = nullptr);

    HKEY get() const noexcept { return key_; }
    bool valid() const noexcept { return key_ != nullptr; }
    HKEY release() noexcept;
    void close() noexcept;

    // The value with its type and raw bytes. "" is the default value.
    LONG getValue(const std::string& name, RegValue& value) const;
    // A REG_SZ or REG_EXPAND_SZ value up to its first NUL; another type
    // gives ERROR_INVALID_DATA.
    LONG getString(const std::string& name, std::string& value) const;
    // A REG_DWORD value; another type gives ERROR_INVALID_DATA.
    LONG getDword(const std::string& name, DWORD& value) const;

    // Stores `value` with its terminating NUL; `type` REG_SZ or REG_EXPAND_SZ.
    LONG setString(const std::string& name, std::string_view value, DWORD type = REG_SZ);
    LONG setDword(const std::string& name, DWORD value);
    LONG setBinary(const std::string& name, std::span<const BYTE> data, DWORD type = REG_BINARY);
    LONG deleteValue(const std::string& name);

    // Names in enumeration order (by name, without regard to case): what
    // RegEnumKeyEx / RegEnumValue give for the indexes 0, 1, 2 ..., read at
    // one moment and in time linear in their number. The list is empty on
    // failure.
    LONG subKeyNames(std::vector<std::string>& names) const;
    LONG valueNames(std::vector<std::string>& names) const;
    LONG values(std::vector<RegValue>& values) const;

private:
    HKEY key_ = nullptr;
};

}  // namespace winplat
