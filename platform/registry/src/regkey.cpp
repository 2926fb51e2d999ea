#include "winplat/regkey.h"

#include <algorithm>
#include <cstring>

namespace winplat {

namespace {

// Names are read into a buffer that grows when the registry says so.
constexpr DWORD kFirstNameBuffer = 256;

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

LONG RegKey::subKeyNames(std::vector<std::string>& names) const
{
    names.clear();
    std::vector<char> buffer(kFirstNameBuffer);
    for (DWORD index = 0;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        LONG rc = RegEnumKeyEx(key_, index, buffer.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc == ERROR_MORE_DATA) {
            buffer.resize(std::max<std::size_t>(size, buffer.size() * 2));
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        names.emplace_back(buffer.data(), size);
        ++index;
    }
}

LONG RegKey::values(std::vector<RegValue>& values) const
{
    values.clear();
    std::vector<char> name(kFirstNameBuffer);
    std::vector<BYTE> data(kFirstNameBuffer);
    for (DWORD index = 0;;) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG rc = RegEnumValue(key_, index, name.data(), &nameSize, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (rc == ERROR_MORE_DATA) {
            // Either buffer may be short; grow whichever the sizes say.
            if (nameSize > name.size())
                name.resize(nameSize);
            data.resize(std::max<std::size_t>(dataSize, data.size()));
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        values.push_back(RegValue{std::string(name.data(), nameSize), type, {data.begin(), data.begin() + dataSize}});
        ++index;
    }
}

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
