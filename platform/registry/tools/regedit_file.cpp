#include "regedit_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "winplat/text.h"
#include "winplat/text_file.h"

namespace winplat::regtool {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kEol = "\r\n";
// regedit keeps hex lines within 80 columns.
constexpr std::size_t kHexLineWidth = 77;

// ---------------------------------------------------------------------------
// Code pages

// `text` from one code page to another; nothing when it is not valid in the
// first or holds a character the second lacks (no stand-in is ever put in).
std::optional<std::string> convert(std::string_view text, UINT from, UINT to)
{
    if (text.empty())
        return std::string();
    if (text.size() > INT_MAX / 2)
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0)
        return std::nullopt;
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units) != units)
        return std::nullopt;
    BOOL usedDefault = FALSE;
    BOOL* checkDefault = to == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int bytes = WideCharToMultiByte(to, flags, wide.data(), units, nullptr, 0, nullptr, checkDefault);
    if (bytes <= 0 || usedDefault)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(to, flags, wide.data(), units, out.data(), bytes, nullptr, checkDefault) != bytes ||
        usedDefault)
        return std::nullopt;
    return out;
}

std::string codePageName() { return "the ANSI code page (" + std::to_string(GetACP()) + ")"; }

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// ---------------------------------------------------------------------------
// Writing

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// What a name cannot hold in this form: a line break would end its line, and
// a NUL is refused on import (the registry functions would cut the name
// short there).
const char* unwritableInName(std::string_view name)
{
    if (hasLineBreak(name))
        return "a line break";
    if (name.find('\0') != std::string_view::npos)
        return "a NUL character";
    return nullptr;
}

// A REG_SZ that the quoted form carries exactly: one NUL, at the end, and
// no line break before it.
std::optional<std::string_view> plainString(const RegValue& value)
{
    const auto& d = value.data;
    if (value.type != REG_SZ || d.empty() || d.back() != 0)
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
    if (text.find('\0') != std::string_view::npos || hasLineBreak(text))
        return std::nullopt;
    return text;
}

std::string hexData(const std::string& prefix, const std::vector<BYTE>& data)
{
    std::string out;
    std::string line = prefix;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char piece[4];
        std::snprintf(piece, sizeof piece, i + 1 < data.size() ? "%02x," : "%02x", data[i]);
        if (line.size() + 3 > kHexLineWidth) {
            out += line + "\\";
            out += kEol;
            line = "  ";
        }
        line += piece;
    }
    return out + line;
}

std::string valueLine(const RegValue& value)
{
    std::string lead = value.name.empty() ? "@=" : quoted(value.name) + "=";
    if (auto text = plainString(value))
        return lead + quoted(*text);
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD n = DWORD(value.data[0]) | DWORD(value.data[1]) << 8 | DWORD(value.data[2]) << 16 |
                  DWORD(value.data[3]) << 24;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(n));
        return lead + "dword:" + digits;
    }
    if (value.type == REG_BINARY)
        return hexData(lead + "hex:", value.data);
    char kind[24];
    std::snprintf(kind, sizeof kind, "hex(%x):", static_cast<unsigned>(value.type));
    return hexData(lead + kind, value.data);
}

// ---------------------------------------------------------------------------
// Reading

struct ParseError {
    std::string message;
};

std::string_view trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (a != prefix[i])
            return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number of 1 to 8 hex digits, the whole of `s`.
DWORD hexNumber(std::string_view s, const char* what)
{
    if (s.empty() || s.size() > 8)
        throw ParseError{std::string("bad ") + what};
    DWORD n = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0)
            throw ParseError{std::string("bad ") + what};
        n = n << 4 | static_cast<DWORD>(d);
    }
    return n;
}

// Reads a quoted string at the start of `s` (which begins with '"'),
// undoing \\ and \" , and moves `s` past it.
std::string readQuoted(std::string_view& s)
{
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                throw ParseError{"bad escape in a quoted string (only \\\\ and \\\" are allowed)"};
            c = s[++i];
        }
        out += c;
    }
    throw ParseError{"unterminated quoted string"};
}

std::vector<BYTE> hexBytes(std::string_view list)
{
    std::vector<BYTE> bytes;
    list = trim(list);
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = trim(list.substr(0, comma));
        if (item.empty() || item.size() > 2)
            throw ParseError{"bad hex byte list"};
        bytes.push_back(static_cast<BYTE>(hexNumber(item, "hex byte")));
        if (comma == std::string_view::npos)
            break;
        list = trim(list.substr(comma + 1));  // a trailing comma ends the list
    }
    return bytes;
}

// The text one line at a time (CR LF or LF), without keeping the lines:
// a file of a million blank lines costs no more than its bytes.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    // The next line, or false at the end of the text.
    bool next(std::string_view& line)
    {
        if (rest_.empty())
            return false;
        std::size_t nl = rest_.find('\n');
        line = rest_.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
        ++number_;
        return true;
    }

    // The number of the line last read (1 for the first).
    int number() const { return number_; }

private:
    std::string_view rest_;
    int number_ = 0;
};

// UTF-16LE bytes as UTF-8; nothing for an odd length or a broken surrogate.
std::optional<std::string> utf8FromUtf16le(std::string_view bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (units.empty())
        return std::string();
    int count = static_cast<int>(units.size());
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), count, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), count, out.data(), size, nullptr,
                            nullptr) != size)
        return std::nullopt;
    return out;
}

void refuseNul(std::string_view name, const char* what)
{
    if (name.find('\0') != std::string_view::npos)
        throw ParseError{std::string(what) + " holds a NUL character"};
}

class Parser {
public:
    // `ansiFile`: the file was text in the ANSI code page.
    Parser(std::string_view text, bool ansiFile, const ImportStepHandler& onStep)
        : lines_(text), onStep_(onStep), ansiFile_(ansiFile)
    {
    }

    void parse()
    {
        std::string_view header;
        lines_.next(header);
        header = trim(header);
        if (header == kHeaderVersion5)
            version5_ = true;
        else if (header != kHeader)
            throw ParseError{"the file does not start with REGEDIT4 or \"" + std::string(kHeaderVersion5) + "\""};
        std::string_view raw;
        while (lines_.next(raw)) {
            std::string_view line = trim(raw);
            if (line.empty() || line[0] == ';')
                continue;
            if (line[0] == '[')
                keyLine(line);
            else if (line[0] == '@' || line[0] == '"')
                valueLine(line);
            else
                throw ParseError{"expected [key], @=... or \"name\"=..."};
        }
    }

    int lineNumber() const { return std::max(lines_.number(), 1); }

private:
    void keyLine(std::string_view line)
    {
        if (line.size() < 2 || line.back() != ']')
            throw ParseError{"key line must end with ]"};
        std::string_view path = line.substr(1, line.size() - 2);
        bool remove = !path.empty() && path[0] == '-';
        if (remove)
            path.remove_prefix(1);
        if (path.empty())
            throw ParseError{"empty key name"};
        refuseNul(path, "the key name");
        ImportStep step;
        step.kind = remove ? ImportStep::Kind::DeleteKey : ImportStep::Kind::CreateKey;
        step.line = lines_.number();
        step.keyPath = std::string(path);
        currentKey_ = remove ? std::nullopt : std::optional<std::string>(step.keyPath);
        onStep_(step);
    }

    void valueLine(std::string_view line)
    {
        if (!currentKey_)
            throw ParseError{"value outside a [key] section"};
        ImportStep step;
        step.line = lines_.number();
        step.keyPath = *currentKey_;
        if (line[0] == '@')
            line.remove_prefix(1);
        else
            step.valueName = readQuoted(line);
        refuseNul(step.valueName, "the value name");
        line = trim(line);
        if (line.empty() || line[0] != '=')
            throw ParseError{"expected = after the value name"};
        line = trim(line.substr(1));
        valueData(line, step);
        onStep_(step);
    }

    void valueData(std::string_view data, ImportStep& step)
    {
        step.kind = ImportStep::Kind::SetValue;
        if (data == "-") {
            step.kind = ImportStep::Kind::DeleteValue;
        } else if (!data.empty() && data[0] == '"') {
            std::string text = readQuoted(data);
            if (!trim(data).empty())
                throw ParseError{"unexpected text after the quoted string"};
            step.type = REG_SZ;
            step.data.assign(text.begin(), text.end());
            step.data.push_back(0);
        } else if (startsWithNoCase(data, "dword:")) {
            DWORD n = hexNumber(trim(data.substr(6)), "dword value");
            step.type = REG_DWORD;
            step.data = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
        } else if (startsWithNoCase(data, "hex:")) {
            step.type = REG_BINARY;
            step.data = hexBytes(continued(data.substr(4)));
        } else if (startsWithNoCase(data, "hex(")) {
            std::size_t close = data.find("):");
            if (close == std::string_view::npos)
                throw ParseError{"expected hex(type):"};
            step.type = hexNumber(data.substr(4, close - 4), "value type");
            step.data = hexBytes(continued(data.substr(close + 2)));
            if (step.type == REG_QWORD && step.data.size() != 8)
                throw ParseError{"hex(b) data must be 8 bytes"};
            if (isStringType(step.type))
                step.data = version5_ ? storedString(step.data) : storedAnsiString(step.data);
        } else {
            throw ParseError{"unrecognised value data"};
        }
    }

    // Version 5 string data is UTF-16LE; the registry keeps UTF-8.
    static std::vector<BYTE> storedString(const std::vector<BYTE>& utf16)
    {
        auto text = utf8FromUtf16le(std::string_view(reinterpret_cast<const char*>(utf16.data()), utf16.size()));
        if (!text)
            throw ParseError{"string data is not UTF-16LE text"};
        return std::vector<BYTE>(text->begin(), text->end());
    }

    // REGEDIT4 string data is in the file's code page: the ANSI code page,
    // or UTF-8 in a file that is UTF-8 (as earlier exports were). In a file
    // of plain ASCII text the bytes themselves tell, by the rule of the text:
    // valid UTF-8 is UTF-8, anything else the ANSI code page.
    std::vector<BYTE> storedAnsiString(const std::vector<BYTE>& bytes) const
    {
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!ansiFile_ && winplat::firstInvalidUtf8(text) == std::string_view::npos)
            return bytes;
        auto utf8 = convert(text, CP_ACP, CP_UTF8);
        if (!utf8)
            throw ParseError{"string data is not text in " + codePageName()};
        return std::vector<BYTE>(utf8->begin(), utf8->end());
    }

    // Hex data continues on the next lines while a line ends with a backslash.
    std::string continued(std::string_view first)
    {
        std::string all(trim(first));
        std::string_view next;
        while (!all.empty() && all.back() == '\\') {
            all.pop_back();
            if (!lines_.next(next))
                throw ParseError{"the file ends inside a continued hex line"};
            all += trim(next);
        }
        return all;
    }

    LineReader lines_;
    const ImportStepHandler& onStep_;
    bool ansiFile_ = false;
    bool version5_ = false;
    std::optional<std::string> currentKey_;
};

}  // namespace

bool formatRegFile(const std::vector<ExportedKey>& keys, std::string& text, std::string& error)
{
    const auto cannotHold = [&error](const std::string& what) {
        error = what + " holds text that " + codePageName() + " cannot hold";
        return false;
    };
    text = std::string(kHeader) + std::string(kEol);
    for (const ExportedKey& key : keys) {
        if (const char* what = unwritableInName(key.path)) {
            error = std::string("a key name holds ") + what + ", which REGEDIT4 cannot carry";
            return false;
        }
        const auto path = convert(key.path, CP_UTF8, CP_ACP);
        if (!path)
            return cannotHold("the key name " + key.path);
        text += std::string(kEol) + "[" + *path + "]" + std::string(kEol);
        for (const RegValue& value : key.values) {
            if (const char* what = unwritableInName(value.name)) {
                error = "a value name under " + key.path + " holds " + what + ", which REGEDIT4 cannot carry";
                return false;
            }
            const auto name = convert(value.name, CP_UTF8, CP_ACP);
            if (!name)
                return cannotHold("the name of a value under " + key.path);
            RegValue written{*name, value.type, {}};
            if (isStringType(value.type)) {
                const auto data = convert(std::string_view(reinterpret_cast<const char*>(value.data.data()),
                                                           value.data.size()),
                                          CP_UTF8, CP_ACP);
                if (!data)
                    return cannotHold("the value \"" + value.name + "\" under " + key.path);
                written.data.assign(data->begin(), data->end());
            } else {
                written.data = value.data;
            }
            text += valueLine(written) + std::string(kEol);
        }
    }
    text += kEol;
    return true;
}

bool parseRegFile(std::string_view text, const ImportStepHandler& onStep, int& errorLine, std::string& error)
{
    // The file's text by the rule of winplat/text_file.h; UTF-8 as it
    // stands is read in place, never copied (an import may be 64 MB).
    std::optional<std::string> decoded;
    bool ansiFile = false;
    const bool utf8 = winplat::firstInvalidUtf8(text) == std::string_view::npos;  // a UTF-16 mark is not
    if (utf8 && startsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    } else if (!utf8) {
        try {
            winplat::DecodedText file = winplat::decodeText(text);
            ansiFile = file.encoding == winplat::TextEncoding::ansi;
            decoded = std::move(file.utf8);
        } catch (const winplat::TextDecodeError& e) {
            errorLine = 1;
            error = std::string("the file is not valid text: ") + e.what();
            return false;
        }
        text = *decoded;
    }
    Parser parser(text, ansiFile, onStep);
    try {
        parser.parse();
        return true;
    } catch (const ParseError& e) {
        errorLine = parser.lineNumber();
        error = e.message;
        return false;
    }
}

bool parseRegFile(std::string_view text, std::vector<ImportStep>& steps, int& errorLine, std::string& error)
{
    steps.clear();
    bool parsed = parseRegFile(
        text, [&steps](const ImportStep& step) { steps.push_back(step); }, errorLine, error);
    if (!parsed)
        steps.clear();
    return parsed;
}

}  // namespace winplat::regtool
