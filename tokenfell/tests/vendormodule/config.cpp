#include "config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <utility>

namespace vendormodule {

namespace {

// Pairs a configuration name with the constant it stands for; tables are searched in order and
// names match exactly, case included.
struct Named {
    const char* name;
    CK_ULONG value;
};

const Named kResults[] = {
    {"OK", CKR_OK},
    {"GENERAL_ERROR", CKR_GENERAL_ERROR},
    {"FUNCTION_FAILED", CKR_FUNCTION_FAILED},
    {"ARGUMENTS_BAD", CKR_ARGUMENTS_BAD},
    {"DEVICE_ERROR", CKR_DEVICE_ERROR},
    {"DEVICE_MEMORY", CKR_DEVICE_MEMORY},
    {"DEVICE_REMOVED", CKR_DEVICE_REMOVED},
    {"FUNCTION_CANCELED", CKR_FUNCTION_CANCELED},
    {"MECHANISM_INVALID", CKR_MECHANISM_INVALID},
    {"MECHANISM_PARAM_INVALID", CKR_MECHANISM_PARAM_INVALID},
    {"PIN_INCORRECT", CKR_PIN_INCORRECT},
    {"PIN_LOCKED", CKR_PIN_LOCKED},
    {"PIN_LEN_RANGE", CKR_PIN_LEN_RANGE},
    {"USER_ALREADY_LOGGED_IN", CKR_USER_ALREADY_LOGGED_IN},
    {"USER_NOT_LOGGED_IN", CKR_USER_NOT_LOGGED_IN},
    {"USER_TYPE_INVALID", CKR_USER_TYPE_INVALID},
    {"SESSION_EXISTS", CKR_SESSION_EXISTS},
    {"SESSION_HANDLE_INVALID", CKR_SESSION_HANDLE_INVALID},
    {"SESSION_CLOSED", CKR_SESSION_CLOSED},
    {"TOKEN_NOT_PRESENT", CKR_TOKEN_NOT_PRESENT},
    {"TOKEN_NOT_RECOGNIZED", CKR_TOKEN_NOT_RECOGNIZED},
    {"BUFFER_TOO_SMALL", CKR_BUFFER_TOO_SMALL},
    {"SIGNATURE_INVALID", CKR_SIGNATURE_INVALID},
    {"SIGNATURE_LEN_RANGE", CKR_SIGNATURE_LEN_RANGE},
    {"HOST_MEMORY", CKR_HOST_MEMORY},
    {"CRYPTOKI_NOT_INITIALIZED", CKR_CRYPTOKI_NOT_INITIALIZED},
    {"CRYPTOKI_ALREADY_INITIALIZED", CKR_CRYPTOKI_ALREADY_INITIALIZED},
    {"SLOT_ID_INVALID", CKR_SLOT_ID_INVALID},
    {"KEY_HANDLE_INVALID", CKR_KEY_HANDLE_INVALID},
    {"OBJECT_HANDLE_INVALID", CKR_OBJECT_HANDLE_INVALID},
    {"DATA_INVALID", CKR_DATA_INVALID},
    {"DATA_LEN_RANGE", CKR_DATA_LEN_RANGE},
    {"OPERATION_ACTIVE", CKR_OPERATION_ACTIVE},
    {"OPERATION_NOT_INITIALIZED", CKR_OPERATION_NOT_INITIALIZED},
    {"FUNCTION_NOT_SUPPORTED", CKR_FUNCTION_NOT_SUPPORTED},
    {"ATTRIBUTE_TYPE_INVALID", CKR_ATTRIBUTE_TYPE_INVALID},
    {"ATTRIBUTE_SENSITIVE", CKR_ATTRIBUTE_SENSITIVE},
};

const Named kFlags[] = {
    {"RNG", CKF_RNG},
    {"WRITE_PROTECTED", CKF_WRITE_PROTECTED},
    {"LOGIN_REQUIRED", CKF_LOGIN_REQUIRED},
    {"USER_PIN_INITIALIZED", CKF_USER_PIN_INITIALIZED},
    {"RESTORE_KEY_NOT_NEEDED", CKF_RESTORE_KEY_NOT_NEEDED},
    {"CLOCK_ON_TOKEN", CKF_CLOCK_ON_TOKEN},
    {"PROTECTED_AUTHENTICATION_PATH", CKF_PROTECTED_AUTHENTICATION_PATH},
    {"DUAL_CRYPTO_OPERATIONS", CKF_DUAL_CRYPTO_OPERATIONS},
    {"TOKEN_INITIALIZED", CKF_TOKEN_INITIALIZED},
    {"SECONDARY_AUTHENTICATION", CKF_SECONDARY_AUTHENTICATION},
    {"USER_PIN_COUNT_LOW", CKF_USER_PIN_COUNT_LOW},
    {"USER_PIN_FINAL_TRY", CKF_USER_PIN_FINAL_TRY},
    {"USER_PIN_LOCKED", CKF_USER_PIN_LOCKED},
    {"USER_PIN_TO_BE_CHANGED", CKF_USER_PIN_TO_BE_CHANGED},
    {"SO_PIN_COUNT_LOW", CKF_SO_PIN_COUNT_LOW},
    {"SO_PIN_FINAL_TRY", CKF_SO_PIN_FINAL_TRY},
    {"SO_PIN_LOCKED", CKF_SO_PIN_LOCKED},
    {"SO_PIN_TO_BE_CHANGED", CKF_SO_PIN_TO_BE_CHANGED},
};

const Named kMechanisms[] = {
    {"RSA_PKCS", CKM_RSA_PKCS},
    {"SHA_1", CKM_SHA_1},
    {"SHA256", CKM_SHA256},
    {"SHA256_RSA_PKCS", CKM_SHA256_RSA_PKCS},
    {"VENDOR_SIGN_DEFAULT", CKM_VENDOR_SIGN_DEFAULT},
    {"VENDOR_SIGN_SINGLE", CKM_VENDOR_SIGN_SINGLE},
    {"VENDOR_SIGN_BATCH", CKM_VENDOR_SIGN_BATCH},
};

const Named kUserTypes[] = {
    {"USER", CKU_USER},
    {"SO", CKU_SO},
    {"VENDOR_LANGUAGE", CKU_VENDOR_LANGUAGE},
    {"VENDOR_SIGNPOLICY", CKU_VENDOR_SIGNPOLICY},
    {"VENDOR_APPSTYLE", CKU_VENDOR_APPSTYLE},
    {"VENDOR_PARENTHWND", CKU_VENDOR_PARENTHWND},
};

// Detail of a C_GetSlotList rule: present gives 1, all gives 0, and a plain number is taken as it
// stands.
const Named kSlotListDetails[] = {{"present", 1}, {"all", 0}};

// Only these names may stand as a failure rule's FUNCTION; a name outside this list is rejected.
const char* const kFunctions[] = {
    "C_Initialize",      "C_Finalize",         "C_GetInfo",           "C_GetSlotList",      "C_GetSlotInfo",
    "C_GetTokenInfo",    "C_GetMechanismList", "C_GetMechanismInfo",  "C_SetPIN",           "C_OpenSession",
    "C_CloseSession",    "C_CloseAllSessions", "C_GetSessionInfo",    "C_Login",            "C_Logout",
    "C_GetAttributeValue", "C_FindObjectsInit", "C_FindObjects",      "C_FindObjectsFinal", "C_DigestInit",
    "C_Digest",          "C_SignInit",         "C_Sign",              "C_VerifyInit",       "C_Verify",
};

// A callable that always throws; [[noreturn]] lets helpers such as named(), yesNo() and length()
// end on fail() without a return value.
class LineError {
public:
    explicit LineError(size_t line) : line_(line) {}
    [[noreturn]] void operator()(const std::string& what) const
    {
        throw ConfigError("line " + std::to_string(line_) + ": " + what);
    }

private:
    size_t line_;
};

// Strips blanks, tabs and carriage returns from both ends, so files with CRLF line ends parse like
// LF ones; text of only such characters gives an empty string.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Splits on any whitespace and drops empty words, e.g. "  a  b " gives {"a", "b"}.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

std::optional<CK_ULONG> number(const std::string& text)
{
    // A leading sign is refused here because strtoull would accept "-1" and wrap it to a huge
    // value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and leading-0 octal: "16" and "0x10" both give 16,
    // "010" gives 8; trailing characters or a value out of range (errno set) give nullopt.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFFFFFFFFFull)
        return std::nullopt;
    return static_cast<CK_ULONG>(value);
}

// A name of `table` or a number.
template <size_t N>
CK_ULONG named(const Named (&table)[N], const std::string& text, const LineError& fail, const char* what)
{
    // A table name is tried before a number; text that is neither throws with what in the message,
    // e.g. unknown flag "FOO".
    for (const Named& entry : table) {
        if (text == entry.name)
            return entry.value;
    }
    if (const auto value = number(text))
        return *value;
    fail(std::string("unknown ") + what + " \"" + text + "\"");
}

// Accepts whatever number() accepts, e.g. "0x20" gives 32; fail throws, so *value is read only
// when set.
CK_ULONG length(const std::string& text, const LineError& fail)
{
    const auto value = number(text);
    if (!value)
        fail("bad length \"" + text + "\"");
    return *value;
}

bool yesNo(const std::string& text, const LineError& fail)
{
    if (text == "yes")
        return true;
    if (text == "no")
        return false;
    fail("expected yes or no, not \"" + text + "\"");
}

CK_RV okOrResult(const std::string& text, const LineError& fail)
{
    // The lowercase "ok" is CKR_OK; otherwise any kResults name, such as OK or PIN_INCORRECT, or a
    // number.
    return text == "ok" ? CKR_OK : named(kResults, text, fail, "return value");
}

std::vector<unsigned char> hexBytes(const std::string& text, const LineError& fail)
{
    // Odd lengths are rejected before any byte is read, so each substr(at, 2) yields two
    // characters.
    if (text.size() % 2 != 0)
        fail("odd number of hex digits in \"" + text + "\"");
    std::vector<unsigned char> bytes;
    for (size_t at = 0; at < text.size(); at += 2) {
        const std::string pair = text.substr(at, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            fail("not hexadecimal: \"" + text + "\"");
        // Each pair of hex digits is one byte, either case, e.g. "0A1b" gives {0x0A, 0x1B}; empty
        // text gives no bytes.
        bytes.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
    }
    return bytes;
}

FailureRule failureRule(const std::string& text, const LineError& fail)
{
    const std::vector<std::string> parts = words(text);
    // Accepts two words, or four with "after" third, e.g. "C_Login:SO PIN_LOCKED" or "C_Sign
    // DEVICE_ERROR after 2"; the count is checked before parts[0] and parts[1] are read, so an
    // empty rule throws.
    if (parts.size() != 2 && !(parts.size() == 4 && parts[2] == "after"))
        fail("expected FUNCTION[:DETAIL] RESULT [after N]");
    FailureRule rule;
    const auto colon = parts[0].find(':');
    // Without a colon, npos as the length keeps the whole word as the function name.
    rule.function = parts[0].substr(0, colon);
    if (std::find_if(std::begin(kFunctions), std::end(kFunctions),
                     [&](const char* name) { return rule.function == name; }) == std::end(kFunctions))
        fail("unknown function \"" + rule.function + "\"");
    if (colon != std::string::npos) {
        // An empty detail, as in "C_Login:", matches no name and no number, so named() throws.
        const std::string detail = parts[0].substr(colon + 1);
        // Only C_Login, C_GetSlotList and the three Init functions take a detail, each from its
        // own table.
        if (rule.function == "C_Login")
            rule.detail = named(kUserTypes, detail, fail, "user type");
        else if (rule.function == "C_GetSlotList")
            rule.detail = named(kSlotListDetails, detail, fail, "slot list detail");
        else if (rule.function == "C_DigestInit" || rule.function == "C_SignInit" || rule.function == "C_VerifyInit")
            rule.detail = named(kMechanisms, detail, fail, "mechanism");
        else
            fail(rule.function + " takes no detail");
    }
    // No "ok" shortcut here, unlike pinpad and pin_change: the result must be a kResults name such
    // as OK, or a number.
    rule.result = named(kResults, parts[1], fail, "return value");
    if (parts.size() == 4) {
        const auto after = number(parts[3]);
        if (!after)
            fail("bad count \"" + parts[3] + "\"");
        // Set only with "after N"; without it FailureRule keeps its own default.
        rule.after = *after;
    }
    return rule;
}

// "id=01 label=User modulus=hidden file=/path": the file runs to the end of the line, so
// it may hold blanks.
ObjectConfig objectConfig(CK_OBJECT_CLASS objectClass, const std::string& text, const LineError& fail)
{
    ObjectConfig object;
    object.objectClass = objectClass;
    std::string rest = text;
    // Reads name=value pairs left to right; a value ends at the next blank, while file takes the
    // rest of the line. E.g. "id=01 label=User file=/a b.der" gives id {0x01}, label User and file
    // "/a b.der".
    while (!rest.empty()) {
        const auto equals = rest.find('=');
        if (equals == std::string::npos)
            fail("expected name=value in \"" + rest + "\"");
        const std::string name = trimmed(rest.substr(0, equals));
        rest.erase(0, equals + 1);
        if (name == "file") {
            object.file = trimmed(rest);
            rest.clear();
            break;
        }
        const auto blank = rest.find(' ');
        const std::string value = rest.substr(0, blank);
        // Trimming what follows drops extra blanks, so "id=01   label=User" still parses.
        rest = blank == std::string::npos ? std::string() : trimmed(rest.substr(blank));
        if (name == "id")
            object.id = hexBytes(value, fail);
        else if (name == "label")
            object.label = value;
        else if (name == "modulus" && (value == "shown" || value == "hidden"))
            object.modulusHidden = value == "hidden";
        else
            fail("unknown object field \"" + name + "\"");
    }
    // Any pair written after file= becomes part of the path rather than a field.
    if (object.file.empty())
        fail("object without file=");
    return object;
}

// A repeated library key overwrites the earlier value, except fail, which adds one more rule.
void librarySetting(Config& config, const std::string& key, const std::string& value, const LineError& fail)
{
    if (key == "version") {
        unsigned major = 0, minor = 0;
        char end = 0;
        // sscanf returns 3 when anything follows the minor number, so "2.20x" is rejected, as are
        // "2" and parts above 255; "2.20" gives {2, 20}.
        if (std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &end) != 2 || major > 255 || minor > 255)
            fail("version is major.minor, not \"" + value + "\"");
        config.version = {static_cast<CK_BYTE>(major), static_cast<CK_BYTE>(minor)};
    } else if (key == "manufacturer") {
        config.manufacturer = value;
    } else if (key == "description") {
        config.description = value;
    } else if (key == "trace") {
        config.trace = value;
    } else if (key == "fail") {
        config.failures.push_back(failureRule(value, fail));
    } else {
        fail("unknown library key \"" + key + "\"");
    }
}

// A repeated slot key overwrites the earlier value, while certificate, private_key, public_key and
// fail each add one more entry.
void slotSetting(SlotConfig& slot, const std::string& key, const std::string& value, const LineError& fail)
{
    if (key == "description") {
        slot.description = value;
    } else if (key == "token") {
        slot.token = yesNo(value, fail);
    } else if (key == "issuer") {
        if (value != "ours" && value != "other")
            fail("issuer is ours or other, not \"" + value + "\"");
        slot.recognised = value == "ours";
    } else if (key == "label") {
        slot.label = value;
    } else if (key == "serial") {
        slot.serial = value;
    } else if (key == "model") {
        slot.model = value;
    } else if (key == "flags") {
        // flags replaces the whole set with the OR of the named flags; "flags =" with no words
        // gives 0.
        slot.flags = 0;
        for (const std::string& flag : words(value))
            slot.flags |= named(kFlags, flag, fail, "flag");
    } else if (key == "pin") {
        slot.pin = value;
    } else if (key == "pinpad") {
        slot.pinpad = okOrResult(value, fail);
    } else if (key == "pin_change") {
        slot.pinChange = okOrResult(value, fail);
    } else if (key == "mechanisms") {
        // Cleared first, so a second mechanisms line replaces the first; a list left empty is
        // filled with the defaults after parsing.
        slot.mechanisms.clear();
        for (const std::string& mechanism : words(value))
            slot.mechanisms.push_back(named(kMechanisms, mechanism, fail, "mechanism"));
    } else if (key == "certificate") {
        slot.objects.push_back(objectConfig(CKO_CERTIFICATE, value, fail));
    } else if (key == "private_key") {
        slot.objects.push_back(objectConfig(CKO_PRIVATE_KEY, value, fail));
    } else if (key == "public_key") {
        slot.objects.push_back(objectConfig(CKO_PUBLIC_KEY, value, fail));
    } else if (key == "fail") {
        slot.failures.push_back(failureRule(value, fail));
    } else if (key == "sign_length") {
        slot.signLength = length(value, fail);
    } else if (key == "digest_length") {
        slot.digestLength = length(value, fail);
    } else if (key == "signed_length") {
        slot.signedLength = length(value, fail);
    } else {
        fail("unknown slot key \"" + key + "\"");
    }
}

// The mechanisms a slot takes when its configuration names none.
const std::vector<CK_MECHANISM_TYPE>& defaultMechanisms()
{
    // Built once, from kMechanisms in table order.
    static const std::vector<CK_MECHANISM_TYPE> all = [] {
        std::vector<CK_MECHANISM_TYPE> mechanisms;
        for (const Named& entry : kMechanisms)
            mechanisms.push_back(entry.value);
        return mechanisms;
    }();
    return all;
}

}  // namespace

Config parseConfig(std::string_view text)
{
    Config config;
    // Null before any header and in the library section, so keys above the first header count as
    // library keys.
    SlotConfig* slot = nullptr;
    std::istringstream in{std::string(text)};
    size_t lineNumber = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before the skip checks, so the number in an error counts blank and comment lines
        // too, starting at 1.
        const LineError fail(++lineNumber);
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                fail("unclosed section");
            // The header's inside is split on whitespace, so "[ slot 2 ]" is read like "[slot 2]".
            const std::vector<std::string> header = words(line.substr(1, line.size() - 2));
            if (header.size() == 1 && header[0] == "library") {
                slot = nullptr;
            } else if (header.size() == 2 && header[0] == "slot") {
                const auto id = number(header[1]);
                if (!id)
                    fail("bad slot id \"" + header[1] + "\"");
                // A slot id given twice is rejected, so each id appears once in config.slots.
                for (const SlotConfig& other : config.slots) {
                    if (other.id == *id)
                        fail("slot " + header[1] + " twice");
                }
                config.slots.emplace_back();
                // Taken after emplace_back, which may move the earlier slots; slot always points
                // at the last slot added.
                slot = &config.slots.back();
                slot->id = *id;
            } else {
                // The message quotes the whole trimmed line, brackets included.
                fail("unknown section \"" + line + "\"");
            }
            continue;
        }
        const auto equals = line.find('=');
        // Only the first '=' splits key from value, so a value may hold more '=' signs, as object
        // lines do.
        if (equals == std::string::npos)
            fail("expected key = value");
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        // The section last opened decides which keys are valid.
        if (slot)
            slotSetting(*slot, key, value, fail);
        else
            librarySetting(config, key, value, fail);
    }
    // Done after every line is read, so a mechanisms line anywhere in the section counts; a slot
    // whose line named no mechanisms also gets all of them.
    for (SlotConfig& configured : config.slots) {
        if (configured.mechanisms.empty())
            configured.mechanisms = defaultMechanisms();
    }
    return config;
}

}  // namespace vendormodule
