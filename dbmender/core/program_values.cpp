#include "program_values.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "log_facade.h"
#include "winplat/ado.h"
#include "winplat/machine.h"

namespace dbmender {

std::string gstrAppPath;
std::string gstrInstallDir;
std::string gstrDataSource;
std::string gstrConnection;
std::string gstrUID;
std::string gstrPWD;
std::int16_t gintLanguage = 0;
std::shared_ptr<clsUser> gobjUser;

std::string SqlConnectionString(std::string_view login, std::string_view password, std::string_view catalog,
                                std::string_view dataSource)
{
    return winplat::buildAdoConnectionString({{"Provider", "SQLOLEDB.1"},
                                              {"Persist Security Info", "False"},
                                              {"User ID", login},
                                              {"Password", password},
                                              {"Initial Catalog", catalog},
                                              {"Data Source", dataSource}});
}

namespace {

constexpr const char* kTagGetCommandLineParam = "[mdlLibrary](GetCommandLineParam)";
constexpr const char* kTagGetComputerName = "[mdlLibrary](GetComputerName)";
constexpr const char* kTagGetUserName = "[mdlLibrary](fnGetUserName)";
constexpr const char* kTagIsNTAdmin = "[mdlLibrary](fnIsNTAdmin)";
constexpr const char* kTagFileExists = "[mdlMain](FileExists)";
constexpr const char* kTagMakeDir = "[mdlMain](MakeDir)";

// The longest path the short-path call hands back.
constexpr std::size_t kShortPathBuffer = 255;
// The computer-name buffer holds 15 characters and the terminator.
constexpr std::size_t kComputerNameLength = 15;

std::string& commandLine()
{
    static std::string line;
    return line;
}

// The diagnostic text of a name the system returned: "##" + name + "##:" +
// the code of its last character.
std::string nameDiagnostic(const std::string& name)
{
    return "##" + name + "##:" + std::to_string(static_cast<unsigned char>(name.back()));
}

std::string beforeFirstNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// Blanks (and only blanks) trimmed from both ends.
std::string_view trimBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Upper case for the comparison of switch names: ASCII letters only, so
// that byte positions stay as they are in the original text.
std::string upperAscii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// Where `name` occurs in `piece` (0-based), as a text search does: an empty
// name is found at the start of any piece that is not empty.
std::optional<std::size_t> findName(const std::string& piece, const std::string& name)
{
    if (piece.empty())
        return std::nullopt;
    const std::size_t at = piece.find(name);
    if (at == std::string::npos)
        return std::nullopt;
    return at;
}

std::string withoutQuotes(std::string_view text)
{
    std::string result;
    for (char c : text)
        if (c != '"')
            result += c;
    return result;
}

// An argument with a blank goes in double quotes, as it stood on a Windows
// command line; quotes inside it stay as they are (the reader drops them).
std::string commandLineArgument(std::string_view argument)
{
    if (argument.find_first_of(" \t") == std::string_view::npos)
        return std::string(argument);
    return "\"" + std::string(argument) + "\"";
}

// The file's attributes as the Windows attribute bits (1 read-only, 16
// folder, 32 archive); none when it cannot be read.
std::optional<std::int32_t> fileAttributes(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    std::int32_t attributes = S_ISDIR(info.st_mode) ? 16 : 32;
    if ((info.st_mode & S_IWUSR) == 0)
        attributes |= 1;
    return attributes;
}

// Creates one folder; true when it was made or already exists.
bool createFolder(const std::string& folder)
{
    return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace

const std::string& ProgramCommandLine() { return commandLine(); }

void SetProgramCommandLine(std::string line) { commandLine() = std::move(line); }

void SetCommandLineFromArguments(int argc, const char* const argv[])
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += commandLineArgument(argv[i] ? argv[i] : "");
    }
    SetProgramCommandLine(std::move(line));
}

std::string GetCommandLineParam(std::string_view commandLine, std::string_view name)
{
    try {
        LogProcEntry(kTagGetCommandLineParam, {commandLine, name});
        const std::string_view line = trimBlanks(commandLine);
        if (line.empty())
            return {};
        const std::string upperName = upperAscii(name);
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = line.find('/', start);
            const std::string_view piece =
                line.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (const auto at = findName(upperAscii(piece), upperName)) {
                // One character after the name is skipped: the "=" of /NAME=value.
                const std::size_t valueAt = *at + name.size() + 1;
                if (valueAt >= piece.size())
                    return {};
                return std::string(trimBlanks(withoutQuotes(piece.substr(valueAt))));
            }
            if (slash == std::string_view::npos)
                return {};
            start = slash + 1;
        }
    } catch (...) {
        LogError(kTagGetCommandLineParam);
        return {};
    }
}

bool HasCommandLineSwitch(std::string_view commandLine, std::string_view name)
{
    if (name.empty())
        return false;
    const std::string upperName = upperAscii(name);
    std::size_t start = 0;
    while (start <= commandLine.size()) {
        const std::size_t slash = commandLine.find('/', start);
        const std::size_t length = slash == std::string_view::npos ? std::string_view::npos : slash - start;
        const std::string_view piece = commandLine.substr(start, length);
        const std::size_t first = piece.find_first_not_of(' ');
        if (first != std::string_view::npos && upperAscii(piece.substr(first, name.size())) == upperName) {
            const std::size_t after = first + name.size();
            if (after == piece.size() || std::string_view("=: \t").find(piece[after]) != std::string_view::npos)
                return true;
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return false;
}

std::string GetComputerName()
{
    try {
        const std::string name = winplat::computerName();
        if (name.empty() || name.size() > kComputerNameLength) {
            LogError(kTagGetComputerName, "Error while retrieving the GetComputerName");
            return {};
        }
        LogError(kTagGetComputerName, nameDiagnostic(name));
        return beforeFirstNul(name);
    } catch (...) {
        LogError(kTagGetComputerName);
        return {};
    }
}

std::string fnGetUserName()
{
    try {
        std::string result;
        const std::string name = winplat::samUserName();
        if (name.empty()) {
            LogError(kTagGetUserName, "Error while retrieving the username");
        } else {
            LogError(kTagGetUserName, nameDiagnostic(name));
            result = beforeFirstNul(name);
        }
        LogProcEntry(std::string(kTagGetUserName) + result);
        return result;
    } catch (...) {
        LogError(kTagGetUserName);
        return {};
    }
}

bool fnIsNTAdmin()
{
    try {
        const bool admin = winplat::isAdministrator();
        LogProcEntry(std::string(kTagIsNTAdmin) + "fnIsNTAdmin=" + (admin ? "True" : "False"));
        return admin;
    } catch (...) {
        LogError(kTagIsNTAdmin);
        return false;
    }
}

bool FileExists(std::string_view path)
{
    // Runs with errors ignored: no failure is logged, none escapes.
    try {
        LogProcEntry(kTagFileExists, {path});
        const std::string file(path);
        if (const auto attributes = fileAttributes(file))
            LogProcEntry(kTagFileExists, {*attributes});
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    } catch (...) {
        return false;
    }
}

bool MakeDir(std::string_view path)
{
    try {
        LogProcEntry(kTagMakeDir, {path});
        const std::size_t lastSlash = path.rfind('/');
        const std::string folder(lastSlash == std::string_view::npos ? std::string_view{} : path.substr(0, lastSlash + 1));
        if (folder.empty())
            return true;
        bool ok = true;
        // The root itself is never created: the first level starts after it.
        for (std::size_t s = folder.find('/', 1); s != std::string::npos; s = folder.find('/', s + 1)) {
            if (!createFolder(folder.substr(0, s + 1))) {
                ok = false;
                break;
            }
        }
        if (!createFolder(folder))
            ok = false;
        return ok;
    } catch (...) {
        return false;
    }
}

std::string GetShortPath(std::string_view path)
{
    try {
        std::string shortPath = winplat::shortPathName(path);
        // A short form that does not fit the call's buffer is no short form.
        return shortPath.size() <= kShortPathBuffer ? shortPath : std::string();
    } catch (...) {
        return {};
    }
}

}  // namespace dbmender
