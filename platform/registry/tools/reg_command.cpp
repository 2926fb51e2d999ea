/*
 * Runs the `reg` command on an argument vector and returns its exit code. runReg answers help
 * requests, then sends the first argument to query, add, remove, exportKey or importFile, each of
 * which parses its switches with parseOptions and turns its key argument into a KeyName. Registry
 * calls go through check, which turns a failing return code into a CommandError whose text
 * registryMessage builds from a CallContext. query and exportKey visit trees with walkTree, and
 * importFile feeds parsed steps to an ImportApplier inside one RegistryTransaction. Each
 * CommandError caught by runReg becomes one "ERROR:" line on err and exit code 1.
 */
#include "reg_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <system_error>

#include "regedit_file.h"
#include "winplat/file_output.h"
#include "winplat/regkey.h"

namespace winplat::regtool {

namespace {

// The largest file import reads (rather than read a larger one into
// memory) and, so that every export can be imported again, export writes.
constexpr std::uintmax_t kDefaultMaxFileBytes = 64u << 20;
// Changed only by setFileSizeLimitForTests and read by both exportKey and readImportFile, so one
// limit bounds what is written and what is read back. The default, 64u << 20, is 67108864 bytes.
std::uintmax_t maxFileBytes = kDefaultMaxFileBytes;

// Fixed text printed for help: its "64 MB" is not derived from maxFileBytes and stays the same
// when the test limit changes it.
constexpr const char* kUsage =
    "REG QUERY KEY [/v NAME | /ve] [/s]\n"
    "REG ADD KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_MULTI_SZ|REG_DWORD|REG_QWORD|REG_BINARY] [/d DATA] [/f]\n"
    "REG DELETE KEY [/v NAME | /ve | /va] [/f]\n"
    "REG EXPORT KEY FILE [/y]\n"
    "REG IMPORT FILE\n"
    "REG /?  (or -?, also after an operation: this text)\n"
    "KEY: HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT), then \\SUBKEY\n"
    "FILE of an import: REGEDIT4 (in the ANSI code page, or UTF-8), or \"Windows Registry Editor Version 5.00\"\n"
    "(UTF-16LE); export writes REGEDIT4 in the ANSI code page, at most 64 MB.\n"
    "Exit code: 0 done (and for /?), 1 failed, with one line \"ERROR: ...\" on standard error.\n";

// Used by registryMessage for every ERROR_FILE_NOT_FOUND in place of the generic text, so a
// missing key and a missing value read alike.
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

// Every failure of a command ends up as one of these, then as one line on stderr.
struct CommandError {
    // Already the whole text of the line; runReg only puts "ERROR: " in front of it.
    std::string message;
};

// Example: syntaxError("No operation given.") throws "Invalid syntax. No operation given. Type
// "reg /?" for usage.".
[[noreturn]] void syntaxError(const std::string& detail)
{
    throw CommandError{"Invalid syntax. " + detail + " Type \"reg /?\" for usage."};
}

// Lowercases ASCII letters only and does not depend on the locale; bytes of 0x80 and above, such
// as UTF-8 sequences, pass unchanged.
std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// ---------------------------------------------------------------------------
// Key names

struct KeyName {
    HKEY root = nullptr;
    std::string rootName;  // long form, for output and export
    std::string subKey;    // as given, without the root

    // Example: root name "HKEY_LOCAL_MACHINE" with subKey "Software\X" gives
    // "HKEY_LOCAL_MACHINE\Software\X"; an empty subKey shows the root name alone.
    std::string display() const { return subKey.empty() ? rootName : rootName + "\\" + subKey; }
};

// "HKLM\Software\X" or "HKEY_LOCAL_MACHINE\Software\X" (one trailing
// backslash is ignored); nothing for an unknown root, an empty component or
// a NUL character. Other users' hives (HKU) and HKCC are not kept here.
std::optional<KeyName> parseKeyName(std::string_view text)
{
    // An embedded NUL would cut the name short wherever it is passed on as a C string, as
    // RegDeleteTree receives it.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    struct Root {
        const char* shortName;
        const char* longName;
        HKEY key;
    };
    const Root roots[] = {
        {"hklm", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"hkcu", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"hkcr", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    // The root is everything before the first backslash, lowercased so "hkLM" and
    // "hkey_local_machine" both match; with no backslash the whole text is the root and rest is
    // empty.
    std::size_t sep = text.find('\\');
    std::string rootText = lower(text.substr(0, sep));
    std::string_view rest = sep == std::string_view::npos ? std::string_view() : text.substr(sep + 1);
    if (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);  // "HKLM\Software\" names HKLM\Software
    // After one trailing backslash is dropped, a leading backslash, a second trailing one or a
    // doubled one would mean an empty component, so "HKLM\A\\B" and "HKLM\A\\" are refused.
    if (!rest.empty() && (rest.front() == '\\' || rest.back() == '\\' || rest.find("\\\\") != std::string_view::npos))
        return std::nullopt;
    // Both forms are compared in lowercase, while the KeyName keeps the upper-case long form for
    // display and export.
    for (const Root& root : roots) {
        if (rootText == root.shortName || rootText == lower(root.longName))
            return KeyName{root.key, root.longName, std::string(rest)};
    }
    return std::nullopt;
}

// For command-line arguments only; ImportApplier calls parseKeyName itself so that it can name the
// failing line.
KeyName keyArgument(const std::string& text)
{
    auto key = parseKeyName(text);
    if (!key)
        throw CommandError{"Invalid key name: " + text};
    return *key;
}

// ---------------------------------------------------------------------------
// Registry failures as messages

enum class Access { read, write };

// The type and size of a value being set.
struct ValueShape {
    DWORD type;
    // Byte count of the encoded data; brokenLimit checks it only for REG_DWORD (4) and REG_QWORD
    // (8).
    std::size_t size;
};

// What a registry call was about, so that its failure can say which hive an
// access denial concerns and which limit an incorrect parameter breaks.
struct CallContext {
    // Null when no key applies, as for a failed commit; registryMessage then adds no hive, and
    // brokenLimit checks no key name.
    const KeyName* key = nullptr;
    Access access = Access::read;
    const std::string* valueName = nullptr;
    std::optional<ValueShape> value = std::nullopt;
};

// Characters of a UTF-8 name, as the registry counts them.
std::size_t characterCount(std::string_view name)
{
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (C3 A9) counts as
    // one character.
    return static_cast<std::size_t>(
        std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Which limit of the registry the call broke, or "" when none of them.
std::string brokenLimit(const CallContext& at)
{
    // Example: HKEY_CLASSES_ROOT with subKey "a\b" starts at depth 2, and the loop adds one per
    // component, ending at 4; the same subKey under HKLM ends at 2.
    if (at.key != nullptr && !at.key->subKey.empty()) {
        // HKEY_CLASSES_ROOT lies two levels down, at HKLM\SOFTWARE\Classes.
        std::size_t depth = at.key->root == HKEY_CLASSES_ROOT ? 2 : 0;
        std::string_view rest = at.key->subKey;
        for (std::size_t sep = 0; sep != std::string_view::npos; ++depth) {
            sep = rest.find('\\');
            std::size_t length = characterCount(rest.substr(0, sep));
            // The per-component limit is tested in characters, not bytes, and the first component
            // over it is the one reported.
            if (length > kRegistryMaxKeyNameChars)
                return "A key name may have at most " + std::to_string(kRegistryMaxKeyNameChars) +
                       " characters, and one here has " + std::to_string(length) + ".";
            rest.remove_prefix(sep == std::string_view::npos ? rest.size() : sep + 1);
        }
        if (depth > static_cast<std::size_t>(kRegistryMaxKeyDepth))
            return "A key may lie at most " + std::to_string(kRegistryMaxKeyDepth) +
                   " levels below its hive's root, and this one would lie " + std::to_string(depth) + ".";
    }
    if (at.valueName != nullptr && characterCount(*at.valueName) > kRegistryMaxValueNameChars)
        return "A value name may have at most " + std::to_string(kRegistryMaxValueNameChars) +
               " characters, and this one has " + std::to_string(characterCount(*at.valueName)) + ".";
    // Only the fixed-size types have a size rule here; the size of any other type is never
    // reported as a broken limit.
    if (at.value) {
        const std::size_t size = at.value->size;
        if (at.value->type == REG_DWORD && size != 4)
            return "REG_DWORD data must be 4 bytes, and this has " + std::to_string(size) + ".";
        if (at.value->type == REG_QWORD && size != 8)
            return "REG_QWORD data must be 8 bytes, and this has " + std::to_string(size) + ".";
    }
    // Empty means no limit known here was broken, and registryMessage then adds nothing to the
    // generic text.
    return {};
}

// ERROR_FILE_NOT_FOUND gives kNotFound; any other code gives registryErrorMessage's text, extended
// with the hive file on an access denial when the key's hive has a file, or with the broken limit
// on ERROR_INVALID_PARAMETER.
std::string registryMessage(LONG rc, const CallContext& at)
{
    if (rc == ERROR_FILE_NOT_FOUND)
        return kNotFound;
    std::string text = registryErrorMessage(rc);
    if (rc == ERROR_ACCESS_DENIED && at.key != nullptr) {
        const std::string hive = registryHiveFile(at.key->root);
        if (!hive.empty())
            text += std::string(" This account may not ") + (at.access == Access::write ? "write" : "read") +
                    " the registry hive " + hive + ".";
    } else if (rc == ERROR_INVALID_PARAMETER) {
        if (std::string limit = brokenLimit(at); !limit.empty())
            text += " " + limit;
    }
    return text;
}

// The one path from a registry return code to a command failure; success returns silently.
void check(LONG rc, const CallContext& at)
{
    if (rc != ERROR_SUCCESS)
        throw CommandError{registryMessage(rc, at)};
}

// A command that only reads, or that needs an existing key, must not start
// a registry where a mistyped WINPLAT_ROOT points: a missing hive is
// reported, not read as an empty one.
void requireHive(const KeyName& key)
{
    // An empty file name means the root has no hive file, so nothing is checked. Only ENOENT
    // counts as missing: any other lstat failure falls through to the registry call, which reports
    // its own error, and lstat succeeds on a dangling link.
    const std::string file = registryHiveFile(key.root);
    struct stat st {};
    if (!file.empty() && ::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
        throw CommandError{"The registry hive " + file + " does not exist."};
}

// ---------------------------------------------------------------------------
// Command line

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> valueName;  // /v
    bool defaultValue = false;             // /ve
    bool allValues = false;                // /va
    bool recurse = false;                  // /s
    // /y is accepted for export and /f for add and delete, and both set this same flag.
    bool force = false;                    // /f or /y
    std::optional<std::string> type;       // /t
    std::optional<std::string> data;       // /d
};

// `allowed` lists the switches of the command, e.g. {"v", "ve", "s"}.
Options parseOptions(const std::vector<std::string>& args, std::initializer_list<std::string_view> allowed)
{
    Options o;
    // Only the tool's own switch names count as switches, so an absolute
    // file name such as /tmp/x.reg stays an argument.
    constexpr std::string_view kAllSwitches[] = {"v", "ve", "va", "s", "t", "d", "f", "y"};
    // Compares against every switch name, not just the allowed ones, so in takeValue "/f" after /v
    // counts as a missing value even for query.
    auto isSwitch = [&](const std::string& arg) {
        return !arg.empty() && arg[0] == '/' &&
               std::find(std::begin(kAllSwitches), std::end(kAllSwitches), lower(std::string_view(arg).substr(1))) !=
                   std::end(kAllSwitches);
    };
    // A switch right after /v, /t or /d means the value was left out: it is
    // never taken for the value ("reg add KEY /v /f" names no value "/f").
    auto takeValue = [&](std::size_t& i, std::optional<std::string>& slot, const std::string& name) {
        if (slot)
            syntaxError("Switch /" + name + " is given twice.");
        // Example: "reg add KEY /v /f" fails with "Switch /v needs a value.", as does /d given
        // last.
        if (i + 1 >= args.size() || isSwitch(args[i + 1]))
            syntaxError("Switch /" + name + " needs a value.");
        // The value may be any text, including an empty string or one starting with "/" that is no
        // switch name, such as "/tmp".
        slot = args[++i];
    };
    // Starts at 1 because args[0] is the operation, so positional never holds it.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not beginning with "/", or whose name is not in kAllSwitches ("/tmp/x.reg",
        // "-f", ""), becomes a positional argument.
        std::string name = arg.empty() || arg[0] != '/' ? std::string() : lower(std::string_view(arg).substr(1));
        if (std::find(std::begin(kAllSwitches), std::end(kAllSwitches), name) == std::end(kAllSwitches)) {
            o.positional.push_back(arg);
            continue;
        }
        // A switch the tool knows but this command does not take, such as /s for add, is a syntax
        // error rather than a positional argument.
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
            syntaxError("Unknown switch " + arg + ".");
        if (name == "v")
            takeValue(i, o.valueName, name);
        else if (name == "t")
            takeValue(i, o.type, name);
        else if (name == "d")
            takeValue(i, o.data, name);
        else if (name == "ve")
            o.defaultValue = true;
        else if (name == "va")
            o.allValues = true;
        else if (name == "s")
            o.recurse = true;
        else
            o.force = true;  // /f, /y
    }
    // At most one of the three value selectors may be set; none at all is allowed.
    if (int(o.valueName.has_value()) + int(o.defaultValue) + int(o.allValues) > 1)
        syntaxError("Give only one of /v, /ve and /va.");
    return o;
}

// The count must match exactly: with too many, the first extra argument is named; with too few,
// `what` says what was expected.
void requirePositional(const Options& o, std::size_t count, const char* what)
{
    if (o.positional.size() > count)
        syntaxError("Unexpected argument " + o.positional[count] + ".");
    if (o.positional.size() < count)
        syntaxError(std::string("Expected ") + what + ".");
}

void confirm(const std::string& question, std::ostream& out, std::istream& in)
{
    // Flushed so that the question shows before the read of `in` waits.
    out << question << " (Yes/No)? " << std::flush;
    std::string answer;
    // At end of input the answer stays empty and a newline closes the prompt line; the empty
    // answer then cancels.
    if (!std::getline(in, answer))
        out << "\n";
    std::string a = lower(answer);
    // Trailing spaces, tabs and CR are removed so that "Yes\r" works; on an all-blank answer
    // find_last_not_of gives npos, and npos + 1 wraps to 0, erasing everything.
    a.erase(a.find_last_not_of(" \t\r") + 1);
    // Only "y" or "yes", in any case, goes on; every other answer ends the command with exit code
    // 1.
    if (a != "y" && a != "yes")
        throw CommandError{"The operation was cancelled."};
}

// ---------------------------------------------------------------------------
// Value data as text

struct TypeName {
    DWORD type;
    const char* name;
};
// Shared by typeName for output and parseType for /t, so every listed name round-trips.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},   {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

std::string typeName(DWORD type)
{
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return t.name;
    char buffer[32];
    // A type not listed, such as 0x20, is shown as "REG_TYPE_0x20".
    std::snprintf(buffer, sizeof buffer, "REG_TYPE_0x%X", static_cast<unsigned>(type));
    return buffer;
}

// Two upper-case digits per byte, so {0x0A, 0xFF} gives "0AFF" and no data gives "".
std::string hexText(const std::vector<BYTE>& data)
{
    std::string out;
    char pair[3];
    for (BYTE b : data) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += pair;
    }
    return out;
}

std::string displayData(const RegValue& value)
{
    const auto& d = value.data;
    std::string bytes(d.begin(), d.end());
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Text up to the first NUL; with no NUL the whole data is shown.
        return bytes.substr(0, bytes.find('\0'));
    case REG_MULTI_SZ: {
        // The strings, shown joined by a literal \0 as the Windows tool does.
        std::string out;
        std::size_t start = 0;
        // Stops at the empty string that ends the list or at the end of the data, so a last string
        // without its NUL still shows. Example: "a", 0, "b", 0, 0 shows as a\0b.
        while (start < bytes.size() && bytes[start] != '\0') {
            std::size_t end = std::min(bytes.find('\0', start), bytes.size());
            if (!out.empty())
                out += "\\0";
            out += bytes.substr(start, end - start);
            start = end + 1;
        }
        return out;
    }
    case REG_DWORD:
        // Data of the wrong size is shown as raw hex instead of a number.
        if (d.size() == 4) {
            char buffer[16];
            // Little-endian: bytes 01 00 00 00 show as 0x1.
            DWORD n = DWORD(d[0]) | DWORD(d[1]) << 8 | DWORD(d[2]) << 16 | DWORD(d[3]) << 24;
            std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(n));
            return buffer;
        }
        return hexText(d);
    case REG_QWORD:
        if (d.size() == 8) {
            std::uint64_t n = 0;
            // Counts i from 7 down to 0, so d[7] ends in the highest byte, the little-endian order
            // encodeData writes.
            for (std::size_t i = 8; i-- > 0;)
                n = n << 8 | d[i];
            char buffer[24];
            std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(n));
            return buffer;
        }
        return hexText(d);
    default:
        return hexText(d);
    }
}

void printValue(std::ostream& out, const RegValue& value)
{
    out << "    " << (value.name.empty() ? "(Default)" : value.name) << "    " << typeName(value.type) << "    "
        << displayData(value) << "\n";
}

DWORD parseType(const std::optional<std::string>& text)
{
    // Without /t the type is REG_SZ.
    if (!text)
        return REG_SZ;
    std::string wanted = lower(*text);
    for (const TypeName& t : kTypeNames)
        if (wanted == lower(t.name))
            return t.type;
    syntaxError("Unknown value type " + *text + ".");
}

// DATA of a REG_DWORD or REG_QWORD: decimal, or hex with 0x; empty is 0.
std::uint64_t parseNumber(const std::string& data, std::uint64_t largest)
{
    // "0x" alone is too short to be hex, is tried as decimal and fails the digit check; "0x10"
    // gives 16.
    bool hex = data.size() > 2 && data[0] == '0' && (data[1] == 'x' || data[1] == 'X');
    std::string digits = hex ? data.substr(2) : data;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // 16 hex digits fill 64 bits exactly, while 20 decimal digits may go past
    // 18446744073709551615, which stoull reports as out_of_range. The digit check also shuts out
    // the signs and spaces stoull would accept.
    bool ok = digits.find_first_not_of(allowed) == std::string::npos && digits.size() <= (hex ? 16u : 20u);
    std::uint64_t n = 0;
    try {
        n = ok && !digits.empty() ? std::stoull(digits, nullptr, hex ? 16 : 10) : 0;
    } catch (const std::out_of_range&) {
        ok = false;
    }
    // For a REG_DWORD largest is 0xFFFFFFFF, so "4294967296" is refused with this message.
    if (!ok || n > largest)
        throw CommandError{"The data must be a number from 0 to " + std::to_string(largest) +
                           " (decimal or 0x hex)."};
    return n;
}

// DATA of `reg add` as the bytes stored for the type.
std::vector<BYTE> encodeData(DWORD type, const std::string& data)
{
    std::vector<BYTE> bytes;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // The text plus one NUL; empty data is stored as a single zero byte.
        bytes.assign(data.begin(), data.end());
        bytes.push_back(0);
        return bytes;
    case REG_MULTI_SZ: {
        // Strings separated by a literal \0; each keeps its NUL, then one more.
        std::size_t start = 0;
        // Empty data stores just the closing NUL. Example: a\0b gives 'a', 0, 'b', 0, 0, while a\0
        // ends in an empty part and is refused.
        while (!data.empty()) {
            std::size_t end = data.find("\\0", start);
            std::string part = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (part.empty())
                throw CommandError{"REG_MULTI_SZ data may not hold an empty string."};
            bytes.insert(bytes.end(), part.begin(), part.end());
            bytes.push_back(0);
            if (end == std::string::npos)
                break;
            // Steps over the two characters of the literal \0 separator.
            start = end + 2;
        }
        bytes.push_back(0);
        return bytes;
    }
    case REG_DWORD: {
        std::uint64_t n = parseNumber(data, 0xFFFFFFFFull);
        // Little-endian, the order displayData reads back.
        return {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    }
    case REG_QWORD: {
        std::uint64_t n = parseNumber(data, ~std::uint64_t{0});
        for (int shift = 0; shift < 64; shift += 8)
            bytes.push_back(BYTE(n >> shift));
        return bytes;
    }
    default: {
        // REG_BINARY, REG_NONE: hex digits, two per byte.
        if (data.size() % 2 != 0)
            throw CommandError{"Binary data must be an even number of hex digits."};
        for (std::size_t i = 0; i < data.size(); i += 2) {
            unsigned byte = 0;
            std::string pair = data.substr(i, 2);
            // The digit check shuts out text such as " 1" or "+1", which %x alone would accept.
            if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
                std::sscanf(pair.c_str(), "%2x", &byte) != 1)
                throw CommandError{"Binary data must be hex digits."};
            bytes.push_back(static_cast<BYTE>(byte));
        }
        return bytes;
    }
    }
}

// ---------------------------------------------------------------------------
// Walking a key tree

struct TreeEntry {
    std::string subKey;   // below the root
    std::string display;  // with the root's name
};

// Under the root (empty parent) the child's path is its bare name.
std::string childPath(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "\\" + name;
}

// Visits the key and everything below it, parents before children, each
// level in name order. Iterative, so a deep tree cannot exhaust the stack.
template <class Visit>
void walkTree(const KeyName& top, Visit&& visit)
{
    // A stack of keys still to visit. Popping from the back and pushing children in reverse makes
    // the first child listed the next visited, giving parent-before-children order.
    std::vector<TreeEntry> pending{{top.subKey, top.display()}};
    while (!pending.empty()) {
        TreeEntry entry = std::move(pending.back());
        pending.pop_back();
        const CallContext at{&top, Access::read};
        RegKey key;
        // Each key is opened again from its path and closed as `key` leaves scope. A key that is
        // gone by the time it is opened stops the whole walk through check.
        check(RegKey::open(top.root, entry.subKey, KEY_READ, key), at);
        visit(entry, key);
        std::vector<std::string> children;
        check(key.subKeyNames(children), at);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({childPath(entry.subKey, *it), entry.display + "\\" + *it});
    }
}

// ---------------------------------------------------------------------------
// The commands

void query(const Options& o, std::ostream& out)
{
    requirePositional(o, 1, "one key");
    KeyName top = keyArgument(o.positional[0]);
    // Checked before opening, so a missing hive file is reported as such rather than as a missing
    // key.
    requireHive(top);
    const CallContext at{&top, Access::read};
    RegKey key;
    check(RegKey::open(top.root, top.subKey, KEY_READ, key), at);

    if (o.valueName || o.defaultValue) {
        std::string name = o.valueName.value_or("");
        if (!o.recurse) {
            RegValue value;
            LONG rc = key.getValue(name, value);
            // A missing default value is shown as "(value not set)", not failed; a missing named
            // value fails with kNotFound.
            if (rc == ERROR_FILE_NOT_FOUND && name.empty())
                value = RegValue{"", REG_SZ, {}};
            else
                check(rc, {&top, Access::read, &name});
            out << "\n" << top.display() << "\n";
            if (rc == ERROR_SUCCESS)
                printValue(out, value);
            else
                out << "    (Default)    REG_SZ    (value not set)\n";
            out << "\n";
            return;
        }
        // With /s every key below is searched for the value. A key whose getValue fails for any
        // reason is skipped silently rather than failing the search.
        int matches = 0;
        walkTree(top, [&](const TreeEntry& entry, const RegKey& found) {
            RegValue value;
            if (found.getValue(name, value) != ERROR_SUCCESS)
                return;
            out << "\n" << entry.display << "\n";
            printValue(out, value);
            ++matches;
        });
        out << "\nEnd of search: " << matches << " match(es) found.\n";
        return;
    }

    // Prints the key line and then each value, in the order values() returns them.
    auto printValues = [&](const TreeEntry& entry, const RegKey& found) {
        std::vector<RegValue> values;
        check(found.values(values), at);
        out << "\n" << entry.display << "\n";
        for (const RegValue& value : values)
            printValue(out, value);
    };
    if (o.recurse) {
        walkTree(top, printValues);
        out << "\n";
        return;
    }
    // Without /s: the key's own values, then each immediate subkey's full name, with a blank line
    // before them only when there are any.
    printValues({top.subKey, top.display()}, key);
    std::vector<std::string> children;
    check(key.subKeyNames(children), at);
    if (!children.empty())
        out << "\n";
    for (const std::string& child : children)
        out << top.display() << "\\" << child << "\n";
}

void add(const Options& o, std::ostream& out, std::istream& in)
{
    requirePositional(o, 1, "one key");
    KeyName top = keyArgument(o.positional[0]);
    // Type and data are parsed before the key is created, so bad /t or /d input changes nothing in
    // the registry.
    DWORD type = parseType(o.type);
    std::vector<BYTE> data = encodeData(type, o.data.value_or(""));
    if (top.subKey.empty())
        throw CommandError{"Give a key below " + top.rootName + "."};

    const std::string name = o.valueName.value_or("");
    const CallContext at{&top, Access::write, &name, ValueShape{type, data.size()}};
    RegKey key;
    // Its context carries no value shape, so an invalid-parameter failure here can name only a key
    // limit.
    check(RegKey::create(top.root, top.subKey, KEY_ALL_ACCESS, key), {&top, Access::write});
    // Without /v, /ve, /d or /t add only makes the key; with /d or /t alone the empty name means
    // the default value is set.
    bool setsValue = o.valueName || o.defaultValue || o.data || o.type;
    if (setsValue) {
        RegValue existing;
        // Asks only when the value can be read and /f is absent; any failure to read it skips the
        // question.
        if (!o.force && key.getValue(name, existing) == ERROR_SUCCESS)
            confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite", out, in);
        // `at` carries the value name and shape, so an invalid-parameter failure names the broken
        // size or name limit.
        check(key.setBinary(name, data, type), at);
    }
    out << "The operation completed successfully.\n";
}

void remove(const Options& o, std::ostream& out, std::istream& in)
{
    requirePositional(o, 1, "one key");
    KeyName top = keyArgument(o.positional[0]);
    requireHive(top);
    const CallContext at{&top, Access::write};
    if (o.valueName || o.defaultValue || o.allValues) {
        RegKey key;
        // Needs only the rights to read and delete values, not to enumerate subkeys.
        check(RegKey::open(top.root, top.subKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key), at);
        std::vector<std::string> names;
        if (o.allValues) {
            // All names are listed before anything is deleted; the question is asked even when the
            // list is empty.
            check(key.valueNames(names), at);
            if (!o.force)
                confirm("Delete all values under the registry key " + top.display(), out, in);
        } else {
            names.push_back(o.valueName.value_or(""));
            RegValue existing;
            // The value is read first so that a missing one fails with kNotFound before any
            // question is asked.
            check(key.getValue(names[0], existing), {&top, Access::read, &names[0]});
            if (!o.force)
                confirm("Delete the registry value " + (names[0].empty() ? std::string("(Default)") : names[0]),
                        out, in);
        }
        // Each deletion is checked on its own, so a failure part way through leaves earlier values
        // already deleted.
        for (const std::string& name : names)
            check(key.deleteValue(name), {&top, Access::write, &name});
    } else {
        if (top.subKey.empty())
            throw CommandError{"Deleting a whole hive is not allowed."};
        RegKey key;
        // Opened only to prove the key exists, then closed before RegDeleteTree; a missing key
        // fails here, before the question.
        check(RegKey::open(top.root, top.subKey, KEY_READ, key), {&top, Access::read});
        key.close();
        if (!o.force)
            confirm("Permanently delete the registry key " + top.display(), out, in);
        check(RegDeleteTree(top.root, top.subKey.c_str()), at);
    }
    out << "The operation completed successfully.\n";
}

// The file an export may write: a new one, or a regular file that is neither
// a link nor one of the registry's own files. Returns whether it exists.
bool checkExportTarget(const std::string& file)
{
    auto refuse = [&file](const std::string& why) {
        throw CommandError{"Cannot export to " + file + ": " + why + "."};
    };
    // Refused by name before lstat, whether or not the hive file exists yet.
    if (isRegistryHiveFile(file))
        refuse("it is a file of the registry");
    struct stat st {};
    // Any lstat failure counts as a new file; a real problem with the path shows up when the file
    // is written.
    if (::lstat(file.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        refuse("it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        refuse("it is not a regular file");
    return true;
}

void exportKey(const Options& o, std::ostream& out, std::istream& in)
{
    requirePositional(o, 2, "a key and a file name");
    KeyName top = keyArgument(o.positional[0]);
    const std::string& file = o.positional[1];
    // Checked before the tree walk, so a refused target costs no registry reads; `exists` later
    // decides whether to ask.
    const bool exists = checkExportTarget(file);
    requireHive(top);

    std::vector<ExportedKey> keys;
    // Collects each key's values in walk order, so the file lists parents before children.
    walkTree(top, [&](const TreeEntry& entry, const RegKey& found) {
        ExportedKey exported{entry.display, {}};
        check(found.values(exported.values), {&top, Access::read});
        keys.push_back(std::move(exported));
    });
    std::string text;
    std::string error;
    if (!formatRegFile(keys, text, error))
        throw CommandError{"Cannot export: " + error + "."};
    // Bounded by maxFileBytes so that import, which refuses larger files, can read any export back
    // in.
    if (text.size() > maxFileBytes)
        throw CommandError{"Cannot export: the file would have " + std::to_string(text.size()) +
                           " bytes, and reg import reads files of at most " + std::to_string(maxFileBytes) +
                           " bytes. Export a key further down."};

    // Asked only after the whole text is built, so an export that fails to format never asks.
    if (!o.force && exists)
        confirm("File " + file + " already exists. Overwrite", out, in);
    // Written new beside its name and renamed into place: a write that fails
    // half way (a full disk, a file-size limit) leaves the earlier file whole.
    if (const std::error_code failed = ReplaceFileContents(file, text, 0666))
        throw CommandError{"Unable to write the file " + file + ": " + failed.message() + "." +
                           (exists ? " The earlier file is unchanged." : "")};
    out << "The operation completed successfully.\n";
}

std::string readImportFile(const std::string& file)
{
    struct stat st {};
    // Unlike an export target, stat follows links; directories, FIFOs and other non-regular files
    // are refused.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw CommandError{"Unable to open the file " + file + "."};
    // The size is known from stat before reading, so an oversized file is never loaded.
    if (static_cast<std::uintmax_t>(st.st_size) > maxFileBytes)
        throw CommandError{"The file " + file + " is too large to import."};
    std::ifstream stream(file, std::ios::binary);
    // The buffer is sized from stat; if the file shrank meanwhile, the resize to gcount trims it,
    // and any growth is not read.
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!stream.is_open() || stream.bad())
        throw CommandError{"Unable to read the file " + file + "."};
    text.resize(static_cast<std::size_t>(stream.gcount()));
    return text;
}

// Applies the steps of an import as they are read, all in one registry
// transaction: a malformed line, a failing step or a killed process leaves
// the registry as it was before the import.
class ImportApplier {
public:
    // Keeps a reference: `file` must outlive the applier, as importFile's o.positional[0] does.
    explicit ImportApplier(const std::string& file) : file_(file) {}

    CommandError lineError(int line, const std::string& message) const
    {
        return CommandError{"Line " + std::to_string(line) + " of " + file_ + ": " + message};
    }

    CommandError notImported(const std::string& message) const
    {
        return CommandError{"Nothing of " + file_ + " was imported: " + message};
    }

    void apply(const ImportStep& step)
    {
        auto key = parseKeyName(step.keyPath);
        if (!key)
            throw lineError(step.line, "invalid key name " + step.keyPath);
        // Built before the switch, so a failure of any step kind names the key, value name and
        // data shape.
        const CallContext at{&*key, Access::write, &step.valueName, ValueShape{step.type, step.data.size()}};
        LONG rc = ERROR_SUCCESS;
        switch (step.kind) {
        case ImportStep::Kind::CreateKey:
            // The key made here becomes current_, so the SetValue and DeleteValue steps that
            // follow act on the key the last CreateKey opened.
            rc = RegKey::create(key->root, key->subKey, KEY_ALL_ACCESS, current_);
            break;
        case ImportStep::Kind::DeleteKey:
            if (key->subKey.empty())
                throw lineError(step.line, "a whole hive cannot be deleted");
            rc = RegDeleteTree(key->root, key->subKey.c_str());
            // Deleting a key that is not there counts as done.
            rc = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
            break;
        case ImportStep::Kind::SetValue:
            rc = current_.setBinary(step.valueName, step.data, step.type);
            break;
        case ImportStep::Kind::DeleteValue:
            rc = current_.deleteValue(step.valueName);
            // Likewise deleting a value that is not there counts as done.
            rc = rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
            break;
        }
        if (rc == ERROR_SUCCESS)
            return;
        // A hive that fails (a full disk, a damaged file, another writer,
        // no memory) is no fault of the line that met it.
        if (rc == ERROR_BADDB || rc == ERROR_CANTOPEN || rc == ERROR_CANTREAD || rc == ERROR_CANTWRITE ||
            rc == ERROR_BUSY || rc == ERROR_NOT_ENOUGH_MEMORY)
            throw notImported(registryMessage(rc, at));
        // Any other failure, such as a broken name or size limit, is reported against the step's
        // line.
        throw lineError(step.line, registryMessage(rc, at));
    }

private:
    const std::string& file_;
    RegKey current_;
};

void importFile(const Options& o, std::ostream& out)
{
    requirePositional(o, 1, "one file name");
    const std::string& file = o.positional[0];
    std::string text = readImportFile(file);

    ImportApplier applier(file);
    // Made before parsing, so every step applied runs inside it; commit is reached only when every
    // line parsed and applied.
    RegistryTransaction transaction;
    int errorLine = 0;
    std::string error;
    // parseRegFile calls apply for each step as it reads; an exception from apply passes straight
    // out, and a false return names the parse error and its line.
    if (!parseRegFile(
            text, [&applier](const ImportStep& step) { applier.apply(step); }, errorLine, error))
        throw applier.lineError(errorLine, error);
    // A failed commit has no key to point at, so its message is built from an empty context.
    LONG rc = transaction.commit();
    if (rc != ERROR_SUCCESS)
        throw applier.notImported(registryMessage(rc, {}));
    out << "The operation completed successfully.\n";
}

}  // namespace

// Zero restores the default limit.
void setFileSizeLimitForTests(std::uintmax_t bytes) { maxFileBytes = bytes == 0 ? kDefaultMaxFileBytes : bytes; }

int runReg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in)
{
    try {
        if (args.empty())
            syntaxError("No operation given.");
        // Every argument is checked for NUL before anything else, help included.
        for (const std::string& arg : args)
            if (arg.find('\0') != std::string::npos)
                syntaxError("An argument holds a NUL character.");
        // Only the first argument is the operation, matched without regard to case.
        std::string operation = lower(args[0]);
        // Help is asked for anywhere on the line ("reg query /?"), as the
        // Windows tool takes it; nothing else is done then.
        const bool help = operation == "/h" || std::any_of(args.begin(), args.end(), [](const std::string& arg) {
                              return arg == "/?" || arg == "-?";
                          });
        if (help) {
            out << kUsage;
            // Even help fails with exit code 1 when its text cannot be written.
            return out.flush() ? 0 : 1;
        }
        if (operation == "query")
            query(parseOptions(args, {"v", "ve", "s"}), out);
        else if (operation == "add")
            add(parseOptions(args, {"v", "ve", "t", "d", "f"}), out, in);
        else if (operation == "delete")
            remove(parseOptions(args, {"v", "ve", "va", "f"}), out, in);
        else if (operation == "export")
            exportKey(parseOptions(args, {"y"}), out, in);
        else if (operation == "import")
            importFile(parseOptions(args, {}), out);
        else
            syntaxError("Unknown operation " + args[0] + ".");
        // What was asked for is worthless if it never arrived (a full disk,
        // a closed pipe): that is a failure, not a success.
        if (!out.flush())
            throw CommandError{"Unable to write the output."};
        return 0;
    } catch (const CommandError& e) {
        // Command failures carry their own text; any other std::exception, from the registry
        // wrapper or a stream, is shown by its what().
        err << "ERROR: " << e.message << "\n";
    } catch (const std::exception& e) {
        err << "ERROR: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace winplat::regtool
