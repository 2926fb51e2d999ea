// Which engine serves a data source, and the table of engine factories.
// The SQL Server engine lives in its own module (it pulls FreeTDS, GnuTLS,
// Kerberos...): it is loaded only when a data source asks for it, so tools
// on the embedded engine start without paying for it.
#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>

#include "winplat/regkey.h"
#include "winplat/sql_engine.h"

namespace winplat {

namespace {

struct FactoryTable {
    std::mutex lock;
    std::array<SqlEngineFactory, 2> factories{};
};

FactoryTable& factoryTable()
{
    static FactoryTable table;
    return table;
}

std::size_t slot(SqlEngineKind kind) { return kind == SqlEngineKind::embedded ? 0 : 1; }

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

[[noreturn]] void throwConfiguration(std::string text)
{
    throw SqlError(SqlErrorKind::configuration, {0, 16, 1, 1, std::move(text)});
}

// Beside this library; the module registers its factory when it loads.
constexpr const char* kSqlServerModuleName = "libwinplat_sqlserver_mssql.so";

std::filesystem::path sqlServerModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&registerSqlEngineFactory), &info) == 0 || info.dli_fname == nullptr)
        return kSqlServerModuleName;
    return std::filesystem::path(info.dli_fname).parent_path() / kSqlServerModuleName;
}

// Loads the SQL Server engine's module (kept loaded for the life of the
// process); throws a configuration error naming the module when it cannot.
void loadSqlServerModule()
{
    static std::mutex loading;
    std::lock_guard guard(loading);
    const std::filesystem::path path = sqlServerModulePath();
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr)
        return;
    const char* why = dlerror();
    throwConfiguration("The SQL Server engine cannot be loaded from \"" + path.string() + "\": " +
                       (why != nullptr ? why : "unknown error") + ".");
}

SqlEngineFactory registeredFactory(SqlEngineKind kind)
{
    auto& table = factoryTable();
    std::lock_guard guard(table.lock);
    return table.factories[slot(kind)];
}

}  // namespace

void registerSqlEngineFactory(SqlEngineKind kind, SqlEngineFactory factory)
{
    auto& table = factoryTable();
    std::lock_guard guard(table.lock);
    table.factories[slot(kind)] = factory;
}

SqlEngineKind configuredSqlEngineKind(std::string_view dataSource)
{
    RegKey key;
    if (RegKey::open(HKEY_LOCAL_MACHINE, kSqlEnginesKey, KEY_READ, key) != ERROR_SUCCESS)
        return SqlEngineKind::embedded;
    // Value names compare without regard to case, as the registry does.
    std::string choice;
    LONG rc = key.getString(std::string(dataSource), choice);
    if (rc != ERROR_SUCCESS && rc != ERROR_INVALID_DATA)
        rc = key.getString("", choice);
    // A value that is not text is refused, not passed over for the default.
    if (rc == ERROR_INVALID_DATA)
        throwConfiguration("The engine configured for the data source \"" + std::string(dataSource) +
                           "\" (HKEY_LOCAL_MACHINE\\" + kSqlEnginesKey + ") is not text (REG_SZ).");
    if (rc != ERROR_SUCCESS)
        return SqlEngineKind::embedded;
    const std::string kind = lowerAscii(choice);
    if (kind.empty() || kind == "embedded")
        return SqlEngineKind::embedded;
    if (kind == "sqlserver")
        return SqlEngineKind::sqlServer;
    throwConfiguration("The engine \"" + choice + "\" configured for the data source \"" + std::string(dataSource) +
                       "\" is unknown (HKEY_LOCAL_MACHINE\\" + kSqlEnginesKey +
                       "): use \"embedded\" or \"sqlserver\".");
}

std::unique_ptr<SqlEngine> openSqlEngine(std::string_view dataSource)
{
    return openSqlEngine(dataSource, configuredSqlEngineKind(dataSource));
}

std::unique_ptr<SqlEngine> openSqlEngine(std::string_view dataSource, SqlEngineKind kind)
{
    SqlEngineFactory factory = registeredFactory(kind);
    if (factory == nullptr && kind == SqlEngineKind::sqlServer) {
        loadSqlServerModule();
        factory = registeredFactory(kind);
    }
    if (factory == nullptr)
        throwConfiguration(std::string("The ") + (kind == SqlEngineKind::embedded ? "embedded" : "SQL Server") +
                           " engine is not built into this installation.");
    return factory(dataSource);
}

}  // namespace winplat
