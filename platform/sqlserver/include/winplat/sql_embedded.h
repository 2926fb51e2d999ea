// The embedded engine: the default engine of every data source. Each
// instance lives in a folder of its own:
//
//   $WINPLAT_ROOT/sqlserver/<INSTANCE>/      (/var/lib/winplat/sqlserver/<INSTANCE>/ without WINPLAT_ROOT)
//     master.db       the catalog: databases, logins (salted PBKDF2-HMAC-SHA256
//                     hashes, never the password), server roles, settings
//     service.state   "running", "paused" or "stopped"; survives the process
//     Data/           database files, one SQLite file per database (<name>.mdf)
//     Backup/         where relative backup file names point
//
// The instance of a data source is the part after its backslash ("PC1\INST1"
// -> INST1), else MSSQLSERVER ("(local)", ".", a bare computer name); the
// computer part is not checked, the engine serves this machine only.
//
// Its language is SQLite's, plus statements of its own, each ending at ";" or
// at the end of its line (keywords in any case; names bare, [bracketed] or
// "quoted"; values as 'literals' with doubled apostrophes):
//
//   USE name                                  current database ("master": none)
//   CREATE DATABASE name                      a new empty database in Data/
//   DROP DATABASE [IF EXISTS] name
//   CREATE LOGIN name WITH PASSWORD = 'pw'    a SQL login
//   CREATE LOGIN [COMPUTER\user] FROM WINDOWS a Windows-account login
//   DROP LOGIN name
//   BACKUP DATABASE name TO DISK = 'file' [WITH INIT]
//                                             appends a backup set (INIT: the file starts over);
//                                             without INIT a file that is no backup is refused (3266)
//                                             never over a file of the instance or a registry hive,
//                                             nor at their -journal, -wal, -shm names, nor through a link (3201)
//   PRINT 'text'                              an information message
//   IF DB_ID('name') IS [NOT] NULL statement  runs the statement when the test holds
//   [EXEC[UTE]] sp_grantlogin 'COMPUTER\user' | sp_revokelogin 'COMPUTER\user'
//   [EXEC[UTE]] sp_addsrvrolemember 'login', 'role' | sp_dropsrvrolemember 'login', 'role'
//   [EXEC[UTE]] sp_dboption 'database', 'dbo use only', 'ON' | 'OFF'
//   [EXEC[UTE]] sp_login_save_type N          records the current login's login type
//
// and, inside SQLite's statements, SUSER_ID('login') and
// IS_SRVROLEMEMBER('role' [, 'login']), which give NULL for another login's
// rights unless the caller is a member of sysadmin.
//
// Everything but USE, PRINT and sp_login_save_type needs a member of the
// sysadmin role; no login drops or revokes itself (15434), and the last
// member of sysadmin stays one (15405). A database with "dbo use only" set refuses every other login.
// A login's SQL reaches its current database only: ATTACH, DETACH, VACUUM,
// load_extension and every pragma but the reading ones and the connection's
// own checks are refused (229). A statement waits for a lock that another connection holds
// up to the data source's query time-out (kSqlQueryTimeoutsKey in
// winplat/sql_engine.h), then fails with 1222; nor does it run longer than
// that time-out ("Query timeout expired").
// The instance's creator (samUserName) is a sysadmin Windows login from the
// start, so set-up needs no other tool (osql -E).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/wintypes.h"

namespace winplat {

// PBKDF2 iterations for new SQL-login hashes when the instance sets none.
inline constexpr int kDefaultPasswordIterations = 10000;

// The instance that serves `dataSource` (upper case). Throws SqlError
// (invalidArgument) for an instance name that is not a plain name.
WINPLAT_API std::string embeddedInstanceName(std::string_view dataSource);

// The folder of the instance that serves `dataSource`.
WINPLAT_API std::filesystem::path embeddedInstanceFolder(std::string_view dataSource);

// Whether `path`, by any spelling or link, names a file of an embedded
// instance under the instances' root: a catalog, a service state, a file in
// a data folder, or the files SQLite keeps beside one of these (-journal,
// -wal, -shm). True when it cannot be told (out of memory).
WINPLAT_API bool isEmbeddedInstanceFile(const std::filesystem::path& path) noexcept;

// Creates the instance that serves `dataSource` when it does not exist yet:
// its folders, an empty catalog with the calling account as a sysadmin
// Windows login, and the service running. `passwordIterations` (> 0) is the
// PBKDF2 iteration count of its SQL-login hashes. An existing instance is
// left as it is. Throws SqlError on failure, and for an existing instance
// that this account may not read or whose service state cannot be read, with
// a text that names the file and the cause.
WINPLAT_API void createEmbeddedInstance(std::string_view dataSource,
                                        int passwordIterations = kDefaultPasswordIterations);

// The logins of the instance that serves `dataSource` that are members of
// sysadmin, in name order: none means that nobody can administer it. Throws
// SqlError when the instance has no sound catalog.
WINPLAT_API std::vector<std::string> embeddedInstanceAdministrators(std::string_view dataSource);

}  // namespace winplat
