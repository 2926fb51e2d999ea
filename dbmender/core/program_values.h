// The patch program's program-wide values, set up by the start-up and read
// by every part of the program, the program's version, its command line, the
// command-line reader through which every switch is read, and the small
// machine and file services the program asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cls_user.h"

namespace dbmender {

// The client folder (normally without a trailing slash).
extern std::string gstrAppPath;
// The install folder: the registry value InstallDir, else gstrAppPath.
extern std::string gstrInstallDir;
// The SQL Server data source.
extern std::string gstrDataSource;
// The ADO connection string (made by SqlConnectionString).
extern std::string gstrConnection;
// The database login name and password of the logged-in user (set after the
// login). The password never reaches a log: the logging facade masks it.
extern std::string gstrUID;
extern std::string gstrPWD;
// The user's language: 1029 Czech, 1033 English; 0 until the login.
extern std::int16_t gintLanguage;
// The logged-in user; empty until the login.
extern std::shared_ptr<clsUser> gobjUser;

// The ADO connection string of the program's connections: "Provider=
// SQLOLEDB.1;Persist Security Info=False;User ID=...;Password=...;Initial
// Catalog=...;Data Source=...", each value quoted by ADO's rules, so that a
// login or a data source holding ";" or a quote stays what it is.
std::string SqlConnectionString(std::string_view login, std::string_view password, std::string_view catalog,
                                std::string_view dataSource);

// The language ids.
inline constexpr std::int32_t kLanguageCzech = 1029;
inline constexpr std::int32_t kLanguageEnglish = 1033;

// The program's version and its version comments.
struct ProgramVersion {
    int major;
    int minor;
    int revision;
    const char* comments;
};
inline constexpr ProgramVersion kProgramVersion{1, 6, 135, "/SP=SQL2KSP2 /Run=\"fullupgrade\" /DBVER=\"1521;1900\""};

// The process's command line: its arguments without the program path, as
// one text. Main sets it from argv (SetCommandLineFromArguments); tests set
// it directly.
const std::string& ProgramCommandLine();
void SetProgramCommandLine(std::string commandLine);
// Joins argv[1..] with blanks, an argument that holds a blank in double
// quotes, the way the arguments stood on a Windows command line.
void SetCommandLineFromArguments(int argc, const char* const argv[]);

// The value of the switch `name` in `commandLine`, or "": the command line is
// cut at every "/", the first piece that contains `name` (without regard to
// case) counts, and the value is the rest of that piece from the second
// character after the name, without double quotes, trimmed of blanks.
std::string GetCommandLineParam(std::string_view commandLine, std::string_view name);

// True when a piece of `commandLine` (cut at every "/") begins with the
// switch `name` (without regard to case, blanks before it allowed) followed
// by its end, "=", ":" or a blank: "/SP=" and "/SP" are there, "/SPX" is not.
bool HasCommandLineSwitch(std::string_view commandLine, std::string_view name);

// The computer's name in NetBIOS form; "" on failure.
std::string GetComputerName();
// The user's name as "COMPUTER\user"; "" on failure.
std::string fnGetUserName();
// True when the user has administrator rights.
bool fnIsNTAdmin();

// True when `path` names an existing regular file (or a link to one).
bool FileExists(std::string_view path);
// Creates every missing folder level of the folder part of `path` (the text
// up to its last "/"); True when nothing but "already exists" went wrong.
bool MakeDir(std::string_view path);
// The short form of an existing path: the path itself (there are no 8.3
// names here); "" when it does not exist or is longer than 255 characters.
std::string GetShortPath(std::string_view path);

}  // namespace dbmender
