#include "winplat/mssql/sqlserver_engine.h"

#include <charconv>
#include <utility>

#include "server_address.h"
#include "tds_session.h"
#include "text_util.h"
#include "winplat/regkey.h"

namespace winplat::mssql {

namespace {

[[noreturn]] void invalidArgument(std::string text)
{
    throw SqlError(SqlErrorKind::invalidArgument, SqlMessage{0, 16, 1, 1, std::move(text)});
}

// The REG_SZ value named after the data source under `key`, else the key's
// default value, else "". A value that is not text is refused, not passed
// over for another one.
std::string configuredValue(const char* keyName, std::string_view dataSource)
{
    RegKey key;
    if (RegKey::open(HKEY_LOCAL_MACHINE, keyName, KEY_READ, key) != ERROR_SUCCESS) return {};
    std::string value;
    for (const std::string& name : {std::string(dataSource), std::string()}) {
        const LONG rc = key.getString(name, value);
        if (rc == ERROR_INVALID_DATA) {
            invalidArgument("The value \"" + printable(name) + "\" of HKEY_LOCAL_MACHINE\\" + keyName +
                            " is not text (REG_SZ).");
        }
        if (rc == ERROR_SUCCESS && (!value.empty() || name.empty())) return value;
    }
    return {};
}

bool hasFolder(std::string_view path) { return path.find_first_of("/\\") != std::string_view::npos; }

// `name` inside `folder`, joined with the separator the folder uses.
std::string inFolder(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    const bool windowsFolder =
        folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos;
    if (path.back() != '/' && path.back() != '\\') path += windowsFolder ? '\\' : '/';
    return path + std::string(name);
}

class SqlServerConnection final : public SqlConnection {
public:
    explicit SqlServerConnection(const TdsLogin& login) : session_(login), loginName_(login.user)
    {
        if (login.trusted) loginName_ = firstCell(query("SELECT SUSER_SNAME()", SqlErrorKind::statement));
    }

    std::string loginName() const override { return loginName_; }

    std::string currentDatabase() const override { return session_.currentDatabase(); }

    // The server, not the client, decides whether a batch goes on after a
    // failing statement; the output shows all it did, and its error is the
    // first failure. A lost connection throws. A batch with a NUL or text
    // that is not UTF-8 is refused before any of it is sent; a lone CR
    // outside quotes goes as CR LF (sql_engine.h). osql, SQL-DMO and ADO
    // all come here.
    SqlBatchOutput executeBatch(std::string_view batch) override
    {
        std::string crLf;
        if (hasLoneCr(batch)) {
            crLf = withCrLfLineEnds(batch, ScriptSyntax::tsql);
            batch = crLf;
        }
        if (std::optional<SqlMessage> message = invalidTextMessage(batch)) {
            SqlBatchOutput refused;
            refused.items.push_back({std::nullopt, std::nullopt, *message});
            refused.error = SqlError(SqlErrorKind::statement, std::move(*message));
            return refused;
        }
        return run(batch, SqlErrorKind::statement, {});
    }

    bool rollBackOpenTransaction() override
    {
        // One batch, so that nothing can come between the count and the rollback.
        const SqlResultSet open =
            query("DECLARE @open int = @@TRANCOUNT; IF @open > 0 ROLLBACK TRANSACTION; SELECT @open AS [open]",
                  SqlErrorKind::statement);
        const std::string count = firstCell(open);
        return !count.empty() && count != "0";
    }

    void setDboUseOnly(std::string_view database, bool on) override
    {
        runChecked("ALTER DATABASE " + bracketIdentifier(database) + (on ? " SET RESTRICTED_USER" : " SET MULTI_USER"),
                   SqlErrorKind::statement, {});
    }

    SqlResultSet readBackupHeader(std::string_view backupFile) override
    {
        return query("RESTORE HEADERONLY FROM DISK = " + unicodeLiteral(backupFile), SqlErrorKind::restoreFailed);
    }

    SqlResultSet readFileList(std::string_view backupFile, LONG fileNumber) override
    {
        if (fileNumber < 1) invalidArgument("The backup set number must be 1 or more.");
        return query("RESTORE FILELISTONLY FROM DISK = " + unicodeLiteral(backupFile) +
                         " WITH FILE = " + std::to_string(fileNumber),
                     SqlErrorKind::restoreFailed);
    }

    void restoreDatabase(const SqlRestoreRequest& request, const SqlProgressCallback& progress) override
    {
        const std::string statement = restoreDatabaseStatement(request, defaultDataFolder());
        const LONG step = request.percentCompleteNotification;
        LONG reported = 0;
        std::string lastText;
        const TdsMessageObserver observer = [&](const SqlMessage& message) {
            const int percent = percentProcessed(message);
            if (percent < 0 || step <= 0 || !progress) return;
            const LONG due = percent / step * step;
            if (due <= reported) return;
            reported = due;
            lastText = message.text;
            progress(due, message.text);
        };
        runChecked(statement, SqlErrorKind::restoreFailed, observer);
        if (step > 0 && progress && reported < 100)
            progress(100, lastText.empty() ? "100 percent processed." : lastText);
    }

    void close() override { session_.close(); }

private:
    SqlBatchOutput run(std::string_view batch, SqlErrorKind failureKind, const TdsMessageObserver& observer)
    {
        TdsBatchResult result = session_.run(batch, observer);
        if (!result.failures.empty()) {
            SqlError error = batchError(result.failures, failureKind);
            if (error.kind() == SqlErrorKind::serverUnavailable) throw error;
            result.output.error = std::move(error);
        }
        return std::move(result.output);
    }

    // One batch that must work: its first failure is thrown.
    SqlBatchOutput runChecked(std::string_view batch, SqlErrorKind failureKind, const TdsMessageObserver& observer)
    {
        SqlBatchOutput output = run(batch, failureKind, observer);
        if (output.error) throw *output.error;
        return output;
    }

    // The last result set of one batch that must work.
    SqlResultSet query(std::string_view batch, SqlErrorKind failureKind)
    {
        SqlBatchOutput output = runChecked(batch, failureKind, {});
        for (auto it = output.items.rbegin(); it != output.items.rend(); ++it) {
            if (it->rows) return std::move(*it->rows);
        }
        return {};
    }

    // Where the server keeps new database files; "" when it does not say.
    std::string defaultDataFolder()
    {
        try {
            const SqlResultSet rows = query("SELECT CONVERT(nvarchar(4000), SERVERPROPERTY('InstanceDefaultDataPath'))",
                                            SqlErrorKind::statement);
            return firstCell(rows);
        } catch (const SqlError& error) {
            if (error.kind() == SqlErrorKind::serverUnavailable) throw;
            return {};
        }
    }

    static std::string firstCell(const SqlResultSet& rows)
    {
        return rows.rowCount() > 0 && rows.columnCount() > 0 ? rows.columnString(1, 1) : std::string();
    }

    TdsSession session_;
    std::string loginName_;
};

}  // namespace

SqlServerEngineSettings sqlServerSettingsFor(std::string_view dataSource)
{
    SqlServerEngineSettings settings;
    const std::string address = configuredValue(kSqlServerAddressesKey, dataSource);
    settings.server = freetdsServerName(address.empty() ? dataSource : std::string_view(address));
    const std::string unit = configuredValue(kSqlServerServicesKey, dataSource);
    if (!unit.empty()) settings.service.unit = unit;
    if (!isValidUnitName(settings.service.unit)) {
        invalidArgument("The SQL Server service unit name \"" + printable(settings.service.unit) + "\" is not valid.");
    }
    if (const std::string timeout = configuredValue(kSqlServerQueryTimeoutsKey, dataSource); !timeout.empty()) {
        LONG seconds = -1;
        const auto [end, ec] = std::from_chars(timeout.data(), timeout.data() + timeout.size(), seconds);
        if (ec != std::errc() || end != timeout.data() + timeout.size() || seconds < 0) {
            invalidArgument("The SQL Server query timeout \"" + printable(timeout) + "\" is not a number of seconds.");
        }
        settings.queryTimeoutSeconds = seconds;
    }
    return settings;
}

std::string restoreDatabaseStatement(const SqlRestoreRequest& request, std::string_view defaultDataFolder)
{
    if (request.fileNumber < 1) invalidArgument("The backup set number must be 1 or more.");
    if (request.percentCompleteNotification < 0 || request.percentCompleteNotification > 100) {
        invalidArgument("The progress step must be from 0 to 100 percent.");
    }
    std::string statement = "RESTORE DATABASE " + bracketIdentifier(request.database) +
                            " FROM DISK = " + unicodeLiteral(request.backupFile) +
                            " WITH FILE = " + std::to_string(request.fileNumber);
    for (const auto& [logicalName, path] : request.relocateFiles) {
        const std::string target =
            hasFolder(path) || defaultDataFolder.empty() ? path : inFolder(defaultDataFolder, path);
        statement += ", MOVE " + unicodeLiteral(logicalName) + " TO " + unicodeLiteral(target);
    }
    if (request.replaceDatabase) statement += ", REPLACE";
    if (request.percentCompleteNotification > 0) {
        statement += ", STATS = " + std::to_string(request.percentCompleteNotification);
    }
    return statement;
}

SqlServerEngine::SqlServerEngine(std::string dataSource, SqlServerEngineSettings settings)
    : dataSource_(std::move(dataSource)), settings_(std::move(settings)), service_(settings_.service)
{
}

ServiceStatus SqlServerEngine::status() { return service_.status(); }
void SqlServerEngine::start() { service_.start(true); }
void SqlServerEngine::stop() { service_.stop(); }
void SqlServerEngine::pause() { service_.pause(); }
void SqlServerEngine::resume() { service_.resume(); }

std::unique_ptr<SqlConnection> SqlServerEngine::connect(const SqlCredentials& credentials, std::string_view database,
                                                        LONG loginTimeoutSeconds)
{
    TdsLogin login;
    login.server = settings_.server;
    login.user = credentials.login;
    login.password = credentials.password;
    login.trusted = credentials.trusted && credentials.login.empty();
    login.database = std::string(database);
    login.loginTimeoutSeconds = loginTimeoutSeconds > 0 ? loginTimeoutSeconds : settings_.loginTimeoutSeconds;
    login.queryTimeoutSeconds = settings_.queryTimeoutSeconds;
    return std::make_unique<SqlServerConnection>(login);
}

std::unique_ptr<SqlEngine> openSqlServerEngine(std::string_view dataSource)
{
    return std::make_unique<SqlServerEngine>(std::string(dataSource), sqlServerSettingsFor(dataSource));
}

}  // namespace winplat::mssql
