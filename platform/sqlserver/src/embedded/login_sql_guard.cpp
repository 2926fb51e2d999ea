#include "embedded/login_sql_guard.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>

#include "embedded/instance.h"
#include "embedded/bounded_text_functions.h"
#include "embedded/sqlite_work_guard.h"
#include "winplat/regkey.h"
#include "winplat/sql_engine.h"

namespace winplat::embedded {

namespace {

constexpr std::chrono::seconds kDefaultLockTimeout{1800};
// How many virtual machine steps a statement runs between looks at the clock.
constexpr int kDeadlineCheckInterval = 1000;
// What SQLite may allocate in a process that runs a login's SQL. Without
// it, one row of zeroblob(1000000000) columns takes a GB per column.
constexpr sqlite3_int64 kMaxSqliteHeap = sqlite3_int64{512} << 20;
// 64 MB of pages of the default size 4096.
constexpr int kMaxInMemoryPages = 16384;
// The longest LIKE or GLOB pattern. One comparison runs to its end whatever
// the time-out, and takes time in proportion to the text's length times the
// pattern's: about 4 s for a text of 1 MB at this length.
constexpr int kMaxLikePatternLength = 1000;

// Pragmas that only read, whatever their argument (a table or index name).
constexpr std::array<std::string_view, 16> kReadingPragmas = {
    "table_info",       "table_xinfo",       "table_list",      "index_list",     "index_info",    "index_xinfo",
    "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",    "database_list", "collation_list",
    "function_list",    "module_list",       "pragma_list",     "compile_options"};

// Pragmas that may be read without an argument, and only read.
constexpr std::array<std::string_view, 12> kQueryOnlyPragmas = {
    "schema_version", "user_version", "data_version", "application_id", "page_count",         "page_size",
    "freelist_count", "encoding",     "journal_mode", "foreign_keys",   "defer_foreign_keys", "recursive_triggers"};

// Checks of this connection alone that a script may switch.
constexpr std::array<std::string_view, 3> kConnectionPragmas = {"foreign_keys", "defer_foreign_keys",
                                                                "recursive_triggers"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(),
                       [name](std::string_view known) { return equalsNoCase(known, name); });
}

bool allowedPragma(const char* name, const char* argument)
{
    if (name == nullptr)
        return false;
    if (listed(kReadingPragmas, name) || listed(kConnectionPragmas, name))
        return true;
    return argument == nullptr && listed(kQueryOnlyPragmas, name);
}

int refuse(LoginSqlRefusal& refusal, std::string_view permission, const char* object) noexcept
{
    try {
        refusal.permission = permission;
        refusal.object = object != nullptr ? object : "";
    } catch (...) {
        // The refusal stands without its text.
    }
    return SQLITE_DENY;
}

// SQLite's authorizer callback: runs inside SQLite, so it never throws.
int authorize(void* data, int action, const char* first, const char* second, const char* /*database*/,
              const char* /*trigger*/) noexcept
{
    auto& refusal = *static_cast<LoginSqlRefusal*>(data);
    switch (action) {
    case SQLITE_ATTACH:
        return refuse(refusal, "ATTACH", first);
    case SQLITE_DETACH:
        return refuse(refusal, "DETACH", first);
    case SQLITE_PRAGMA:
        return allowedPragma(first, second) ? SQLITE_OK : refuse(refusal, "PRAGMA", first);
    case SQLITE_FUNCTION:
        return second != nullptr && equalsNoCase(second, "load_extension") ? refuse(refusal, "EXECUTE", second)
                                                                            : SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// SQLite's progress handler: non-zero stops the running statement.
int checkDeadline(void* data) noexcept
{
    auto& deadline = *static_cast<StatementDeadline*>(data);
    if (std::chrono::steady_clock::now() < deadline.at)
        return 0;
    deadline.passed = true;
    return 1;
}

void configure(sqlite3* db, int option, int value)
{
    if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK)
        throw SqlError(SqlErrorKind::statement,
                       {50000, 16, 1, 1,
                        "The connection cannot be protected (option " + std::to_string(option) + ")."});
}

void runSetting(sqlite3* db, const std::string& pragma)
{
    if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw SqlError(SqlErrorKind::statement, {50000, 16, 1, 1, "The connection cannot be protected (size)."});
}

}  // namespace

void confineToLoginSql(sqlite3* db, LoginSqlRefusal& refusal, StatementDeadline& deadline)
{
    configure(db, SQLITE_DBCONFIG_DEFENSIVE, 1);
    configure(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0);
    configure(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    configure(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
    configure(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxLikePatternLength);
    addBoundedTextFunctions(db, deadline);
    // TEMP tables, indexes and SQLite's own scratch tables stay in memory
    // (within the process's bound) instead of a file of the system's
    // temporary folder, and TEMP objects take 64 MB at most, as master does.
    runSetting(db, "PRAGMA temp_store = MEMORY");
    runSetting(db, "PRAGMA temp.max_page_count = " + std::to_string(kMaxInMemoryPages));
    if (!SqliteWorkGuard::installed())
        throw SqlError(SqlErrorKind::statement, {50000, 16, 1, 1, "The connection cannot be protected (stack)."});
    // Process-wide: only ever lowered to the bound, never raised.
    if (const sqlite3_int64 heap = sqlite3_hard_heap_limit64(-1); heap == 0 || heap > kMaxSqliteHeap)
        sqlite3_hard_heap_limit64(kMaxSqliteHeap);
    if (sqlite3_set_authorizer(db, &authorize, &refusal) != SQLITE_OK)
        throw SqlError(SqlErrorKind::statement, {50000, 16, 1, 1, "The connection cannot be protected (authorizer)."});
    sqlite3_progress_handler(db, kDeadlineCheckInterval, &checkDeadline, &deadline);
}

void limitInMemoryDatabase(sqlite3* db) { runSetting(db, "PRAGMA max_page_count = " + std::to_string(kMaxInMemoryPages)); }

SqlMessage queryTimeoutExpired(std::chrono::milliseconds timeout)
{
    return {0, 16, 1, 1,
            "Query timeout expired: the statement ran longer than the query time-out of " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s."};
}

SqlMessage stackLimitReached()
{
    return {8631, 17, 1, 1,
            "Internal error: Server stack limit has been reached. Please look for potentially deep nesting in your "
            "query, and try to simplify it."};
}

SqlMessage permissionDenied(const LoginSqlRefusal& refusal, std::string_view database)
{
    return {229, 14, 5, 1,
            "The " + refusal.permission + " permission was denied on the object '" + refusal.object + "', database '" +
                std::string(database) + "'."};
}

std::chrono::milliseconds lockTimeoutFor(std::string_view dataSource)
{
    RegKey key;
    if (RegKey::open(HKEY_LOCAL_MACHINE, kSqlQueryTimeoutsKey, KEY_READ, key) != ERROR_SUCCESS)
        return kDefaultLockTimeout;
    std::string value;
    LONG rc = key.getString(std::string(dataSource), value);
    if (rc != ERROR_INVALID_DATA && (rc != ERROR_SUCCESS || value.empty()))
        rc = key.getString("", value);
    // A value that is not text is refused as a bad text is, not passed over.
    if (rc == ERROR_INVALID_DATA)
        throw SqlError(SqlErrorKind::configuration,
                       {0, 16, 1, 1,
                        "The query time-out of the data source \"" + std::string(dataSource) + "\" (HKEY_LOCAL_MACHINE\\" +
                            kSqlQueryTimeoutsKey + ") is not text (REG_SZ) holding a number of seconds."});
    if (rc != ERROR_SUCCESS || value.empty())
        return kDefaultLockTimeout;
    long long seconds = -1;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 0)
        throw SqlError(SqlErrorKind::configuration,
                       {0, 16, 1, 1,
                        "The query time-out \"" + value + "\" of the data source \"" + std::string(dataSource) +
                            "\" (HKEY_LOCAL_MACHINE\\" + kSqlQueryTimeoutsKey + ") is not a number of seconds."});
    // Beyond what the busy timeout can hold, the wait has no limit anyway.
    return std::chrono::milliseconds(std::min<long long>(seconds, INT_MAX / 1000 + 1) * 1000);
}

void setLockTimeout(sqlite3* db, std::chrono::milliseconds timeout)
{
    const long long ms = timeout.count();
    sqlite3_busy_timeout(db, ms <= 0 || ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

}  // namespace winplat::embedded
