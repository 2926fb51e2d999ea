// Helpers shared by the registry tests, on top of the shared test support: a
// private WINPLAT_ROOT per test with its two hive files, and running the `reg`
// tool of this build as a child process.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "reg_command.h"
#include "winplat/regkey.h"

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

namespace winplat::test {

using testsupport::ProcessResult;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::writeFile;

// A fresh WINPLAT_ROOT for the life of the object (testsupport::WinplatRootScope)
// and where its hives live.
class TempRoot : public testsupport::WinplatRootScope {
public:
    std::filesystem::path machineHive() const { return path() / "machine.hive"; }
    std::filesystem::path userHive() const { return path() / "user.hive"; }
};

// `reg args...`.
inline ProcessResult runRegTool(const std::vector<std::string>& args) { return testsupport::runTool("reg", args); }

// The `reg` command run in this process, answering its questions from `answers`.
struct InProcess {
    int exitCode;
    std::string out;
    std::string err;
};

inline InProcess reg(const std::vector<std::string>& args, const std::string& answers = "")
{
    std::ostringstream out, err;
    std::istringstream in(answers);
    int rc = winplat::regtool::runReg(args, out, err, in);
    return {rc, out.str(), err.str()};
}

// Makes the key HKEY_CURRENT_USER\`name` (one level) and gives it `count`
// subkeys ("k000000", "k000001" ...) and `count` REG_DWORD values
// ("v000000" ...). They are written into the user hive `hive` with one SQL
// statement each: a registry call per entry would take seconds for tens of
// thousands of them in a sanitizer build. Empty when done, else why not.
inline std::string makeWideKey(const std::filesystem::path& hive, const std::string& name, int count)
{
    RegKey key;
    if (RegKey::create(HKEY_CURRENT_USER, name, KEY_ALL_ACCESS, key) != ERROR_SUCCESS)
        return "the key could not be made";
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(hive.c_str(), &db) == SQLITE_OK) {
        const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                                    std::to_string(count) + ") ";
        const std::string wide = "(SELECT id FROM keys WHERE parent = 1 AND name = '" + name + "')";
        const std::string sql = "BEGIN; " + numbers + "INSERT INTO keys(parent, name) SELECT " + wide +
                                ", printf('k%06d', i) FROM n; " + numbers +
                                "INSERT INTO vals(key, name, type, data) SELECT " + wide +
                                ", printf('v%06d', i), 4, x'00000000' FROM n; COMMIT;";
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            error = message != nullptr ? message : "the rows could not be written";
        sqlite3_free(message);
    } else {
        error = "the hive could not be opened";
    }
    sqlite3_close(db);
    return error;
}

inline bool keyExists(HKEY root, const std::string& path)
{
    RegKey key;
    return RegKey::open(root, path, KEY_READ, key) == ERROR_SUCCESS;
}

}  // namespace winplat::test
