// sqlsetup: installs an embedded SQL instance, as a SQL Server set-up does:
// its folders, an empty catalog with the calling account as a sysadmin
// Windows login, and the service running. An existing instance stays as it
// is; one that has no administrator left, or that is damaged or unreadable
// (its catalog, its service state), is reported, with exit code 1.
//
//   sqlsetup [-S data source] [-I iterations]
//   sqlsetup -?                              (or /?: prints the usage)
//
// -I sets the PBKDF2 iteration count of the instance's SQL-login hashes.
// Logins and databases are then made with osql -E. Exit code: 0 installed
// (or already there, or the usage asked for), 1 a bad switch, a failure or
// a damaged instance.
#include <charconv>
#include <iostream>
#include <string>

#include "winplat/sql_embedded.h"
#include "winplat/sql_error.h"

namespace {

constexpr const char* kUsage =
    "usage: sqlsetup [-S data source] [-I iterations] [-?]\n"
    "  -S  the data source whose instance to install (default \"(local)\": MSSQLSERVER)\n"
    "  -I  the PBKDF2 iteration count of the instance's SQL-login hashes\n"
    "  -?  this text\n";

}  // namespace

int main(int argc, char** argv)
{
    std::string dataSource = "(local)";
    int iterations = winplat::kDefaultPasswordIterations;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-?" || arg == "/?") {
            std::cout << kUsage;
            return std::cout.flush() ? 0 : 1;
        }
        if ((arg == "-S" || arg == "-I") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "-S") {
                dataSource = value;
                continue;
            }
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), iterations);
            if (ec == std::errc() && end == value.data() + value.size() && iterations > 0)
                continue;
        }
        std::cerr << kUsage;
        return 1;
    }
    try {
        winplat::createEmbeddedInstance(dataSource, iterations);
        if (winplat::embeddedInstanceAdministrators(dataSource).empty()) {
            std::cerr << "sqlsetup: The instance " << winplat::embeddedInstanceName(dataSource) << " in "
                      << winplat::embeddedInstanceFolder(dataSource).string()
                      << " has no administrator: no login is a member of sysadmin, so nobody can administer it.\n";
            return 1;
        }
        std::cout << "The instance " << winplat::embeddedInstanceName(dataSource) << " is installed in "
                  << winplat::embeddedInstanceFolder(dataSource).string() << ".\n";
        return 0;
    } catch (const winplat::SqlError& error) {
        std::cerr << "sqlsetup: " << error.what() << '\n';
        return 1;
    }
}
