#include "winplat/regkey.h"

#include <algorithm>
#include <cstring>

#include "listing.h"

namespace winplat {

namespace {

// The registry functions take names as C strings: a NUL inside a name would
// cut it short and quietly name another key or value (a parent, say).
bool holdsNul(const std::string& name) { return name.find('\0') != std::string::npos; }

}  // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept
{
    if (this != &other) {
        close();
        key_ = other.release();
    }
    return *this;
}

HKEY RegKey::release() noexcept
{
    HKEY key = key_;
    key_ = nullptr;
    return key;
}

void RegKey::close() noexcept
{
    if (key_ != nullptr)
        RegCloseKey(key_);
    key_ = nullptr;
}

LONG RegKey::open(HKEY parent, const std::string& subKey, REGSAM access, RegKey& out)
{
    if (holdsNul(subKey))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyEx(parent, subKey.c_str(), access, &key);
    if (rc == ERROR_SUCCESS)
        out = RegKey(key);
    return rc;
}

LONG RegKey::create(HKEY parent, const std::string& subKey, REGSAM access, RegKey& out, DWORD* disposition)
{
    if (holdsNul(subKey))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(parent, subKey.c_str(), access, &key, disposition);
    if (rc == ERROR_SUCCESS)
        out = RegKey(key);
    return rc;
}

LONG RegKey::getValue(const std::string& name, RegValue& value) const
{
    if (holdsNul(name))
        return ERROR_INVALID_PARAMETER;
    // The value may grow between the size query and the read (another
    // process writing it): ask again until the buffer fits.
    while (true) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LONG rc = RegQueryValueEx(key_, name.c_str(), &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            return rc;
        std::vector<BYTE> data(size);
        rc = RegQueryValueEx(key_, name.c_str(), &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            return rc;
        data.resize(size);
        value = RegValue{name, type, std::move(data)};
        return ERROR_SUCCESS;
    }
}

LONG RegKey::getString(const std::string& name, std::string& value) const
{
    RegValue raw;
    LONG rc = getValue(name, raw);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (raw.type != REG_SZ && raw.type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    auto end = std::find(raw.data.begin(), raw.data.end(), BYTE{0});
    value.assign(raw.data.begin(), end);
    return ERROR_SUCCESS;
}

LONG RegKey::getDword(const std::string& name, DWORD& value) const
{
    RegValue raw;
    LONG rc = getValue(name, raw);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (raw.type != REG_DWORD || raw.data.size() != sizeof(DWORD))
        return ERROR_INVALID_DATA;
    std::memcpy(&value, raw.data.data(), sizeof(DWORD));
    return ERROR_SUCCESS;
}

LONG RegKey::setString(const std::string& name, std::string_view value, DWORD type)
{
    if (holdsNul(name))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(value.begin(), value.end());
    data.push_back(0);
    return RegSetValueEx(key_, name.c_str(), type, data.data(), static_cast<DWORD>(data.size()));
}

LONG RegKey::setDword(const std::string& name, DWORD value)
{
    if (holdsNul(name))
        return ERROR_INVALID_PARAMETER;
    return RegSetValueEx(key_, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG RegKey::setBinary(const std::string& name, std::span<const BYTE> data, DWORD type)
{
    if (holdsNul(name))
        return ERROR_INVALID_PARAMETER;
    return RegSetValueEx(key_, name.c_str(), type, data.data(), static_cast<DWORD>(data.size()));
}

LONG RegKey::deleteValue(const std::string& name)
{
    return holdsNul(name) ? ERROR_INVALID_PARAMETER : RegDeleteValue(key_, name.c_str());
}

LONG RegKey::subKeyNames(std::vector<std::string>& names) const { return reg::listSubKeys(key_, names); }

LONG RegKey::values(std::vector<RegValue>& values) const { return reg::listValues(key_, values); }

LONG RegKey::valueNames(std::vector<std::string>& names) const
{
    std::vector<RegValue> all;
    LONG rc = values(all);
    names.clear();
    for (RegValue& value : all)
        names.push_back(std::move(value.name));
    return rc;
}

}  // namespace winplat
