#include "program_settings.h"

#include <charconv>
#include <optional>

#include "log_facade.h"
#include "registry_access.h"
#include "winplat/regkey.h"

namespace dbmender {

namespace {

constexpr const char* kTagSettings = "[mdlSettings](ReadSetting)";

// The value with its type, or none when the key or value is missing.
std::optional<winplat::RegValue> readValue(const char* name)
{
    winplat::RegKey key;
    if (winplat::RegKey::open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ, key) != ERROR_SUCCESS)
        return std::nullopt;
    winplat::RegValue value;
    if (key.getValue(name, value) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::optional<std::string> readString(const char* name)
{
    winplat::RegKey key;
    std::string text;
    if (winplat::RegKey::open(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ, key) != ERROR_SUCCESS ||
        key.getString(name, text) != ERROR_SUCCESS)
        return std::nullopt;
    return text;
}

void reportUnusable(const char* name)
{
    LogMessage(kTagSettings, std::string("Nastaveni ") + name + " je neplatne, pouzita vychozi hodnota", kLogError);
}

std::optional<std::int32_t> seedOf(const winplat::RegValue& value)
{
    if (value.type == REG_DWORD && value.data.size() == 4) {
        std::uint32_t bits = 0;
        for (std::size_t i = 4; i-- > 0;)
            bits = (bits << 8) | value.data[i];
        return static_cast<std::int32_t>(bits);
    }
    if (value.type != REG_SZ)
        return std::nullopt;
    std::string text(value.data.begin(), value.data.end());
    text = text.substr(0, text.find('\0'));
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

// A text setting is usable when it is REG_SZ text that is not empty.
bool usableText(const winplat::RegValue& value)
{
    if (value.type != REG_SZ) return false;
    const std::string text(value.data.begin(), value.data.end());
    return !text.substr(0, text.find('\0')).empty();
}

bool usableSeed(const winplat::RegValue& value)
{
    const auto seed = seedOf(value);
    return seed && *seed >= -32768 && *seed <= -1;
}

}  // namespace

std::optional<std::string> FirstUnusableSetting()
{
    const std::pair<const char*, bool (*)(const winplat::RegValue&)> settings[] = {
        {"InternetBankingAddress", usableText}, {"HashSeed", usableSeed}, {"HashPad", usableText}};
    for (const auto& [name, usable] : settings)
        if (const auto value = readValue(name); value && !usable(*value)) return name;
    return std::nullopt;
}

std::string InternetBankingAddress()
{
    const auto address = readString("InternetBankingAddress");
    if (!address)
        return kDefaultInternetBankingAddress;
    if (address->empty()) {
        reportUnusable("InternetBankingAddress");
        return kDefaultInternetBankingAddress;
    }
    return *address;
}

std::int16_t HashSeed()
{
    const auto value = readValue("HashSeed");
    if (!value)
        return kDefaultHashSeed;
    if (!usableSeed(*value)) {
        reportUnusable("HashSeed");
        return kDefaultHashSeed;
    }
    return static_cast<std::int16_t>(*seedOf(*value));
}

std::string HashPad()
{
    const auto pad = readString("HashPad");
    if (!pad)
        return kDefaultHashPad;
    if (pad->empty()) {
        reportUnusable("HashPad");
        return kDefaultHashPad;
    }
    return *pad;
}

}  // namespace dbmender
