// A connection to an embedded instance: one login, one current database
// (a SQLite file; an empty in-memory database while master is current).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "embedded/catalog.h"
#include "embedded/engine_statements.h"
#include "embedded/guarded_files.h"
#include "embedded/instance.h"
#include "embedded/login_sql_guard.h"
#include "embedded/sqlite_util.h"
#include "embedded/sqlite_work_guard.h"
#include "winplat/sql_engine.h"

namespace winplat::embedded {

class EmbeddedConnection final : public SqlConnection {
public:
    // Connects to `instance` as `credentials`, with `database` current. The
    // login's statements wait up to `lockTimeout` (0: no limit) for a lock.
    // Throws SqlError: serverUnavailable, loginFailed, unknownDatabase.
    EmbeddedConnection(const Instance& instance, const SqlCredentials& credentials, std::string_view database,
                       std::chrono::milliseconds lockTimeout);
    EmbeddedConnection(const EmbeddedConnection&) = delete;
    EmbeddedConnection& operator=(const EmbeddedConnection&) = delete;
    ~EmbeddedConnection() override { close(); }

    std::string loginName() const override { return login_; }
    std::string currentDatabase() const override { return current_; }
    SqlBatchOutput executeBatch(std::string_view batch) override;
    std::optional<SqlError> executeBatchTo(std::string_view batch, const SqlItemSink& sink) override;
    bool rollBackOpenTransaction() override;
    void setDboUseOnly(std::string_view database, bool on) override;
    void confineToCurrentDatabase() override;
    SqlResultSet readBackupHeader(std::string_view backupFile) override;
    SqlResultSet readFileList(std::string_view backupFile, LONG fileNumber) override;
    void restoreDatabase(const SqlRestoreRequest& request, const SqlProgressCallback& progress) override;
    void close() override;

private:
    void ensureOpen() const;
    void authenticate(const SqlCredentials& credentials);
    bool isSysadmin();
    void requireSysadmin(SqlErrorKind kind = SqlErrorKind::statement);
    void useDatabase(std::string_view name);
    // Throws unless the connection may reach `database` (see
    // confineToCurrentDatabase); `what` names the statement.
    void requireReachable(std::string_view database, std::string_view what) const;
    // Throws unless the connection may make a change beyond its database
    // (see confineToCurrentDatabase): `what` names the statement, `change`
    // says what it would do.
    void requireUnconfined(std::string_view what, std::string_view change) const;
    // SUSER_ID(login) and IS_SRVROLEMEMBER(role [, login]) in the SQL of `db`.
    void addServerFunctions(sqlite3* db);
    // Whether this connection may see the server rights of `login`: its own,
    // or any login's for a member of sysadmin.
    bool maySeeLogin(std::string_view login);

    // One statement of a batch from `pos`; returns where the next begins.
    std::size_t runSqlite(std::string_view batch, std::size_t pos, const SqlItemSink& sink);
    // The error of the login's statement that just failed on db_: the
    // server's stack limit or the time-out when `guarded` stopped it, 229
    // for what the authorizer refused, else SQLite's own reason.
    [[noreturn]] void throwLoginSqlFailure(SqliteWorkGuard::Cause guarded);
    void runEngineStatement(const EngineStatement& statement, const SqlItemSink& sink);
    void runProcedure(const EngineStatement& statement);
    void createDatabase(const std::string& name);
    void dropLogin(const std::string& name);
    // Throws 15434 when `name` is this connection's own login, which no
    // statement of it may remove.
    void refuseOwnLogin(const std::string& name);
    void dropDatabase(const std::string& name, bool ifExists);
    // The files of the instance (but those of database `exceptDatabase`) and
    // of the registry, which BACKUP and RESTORE never write.
    GuardedFiles guardedFiles(std::string_view exceptDatabase = {});
    // Throws unless a backup may be written to `target` (see the definition).
    void checkBackupTarget(const std::filesystem::path& target);
    void backupDatabase(const std::string& name, const std::string& file, bool init, const SqlItemSink& sink);
    void restore(const SqlRestoreRequest& request, const SqlProgressCallback& progress);
    // Throws (1834) unless a restore may put the database `request` names at
    // `dataTarget`, replacing `existing`; the identity of the file there now.
    std::optional<FileIdentity> checkRestoreTarget(const std::filesystem::path& dataTarget,
                                                   const SqlRestoreRequest& request,
                                                   const std::optional<DatabaseRecord>& existing,
                                                   const std::filesystem::path& backupFile);

    Instance instance_;
    std::unique_ptr<Catalog> catalog_;
    std::string login_;
    std::string current_ = "master";
    bool confined_ = false;  // kept in current_ (confineToCurrentDatabase)
    std::chrono::milliseconds lockTimeout_;
    // Written by db_'s authorizer and progress handler, so declared before
    // it (and outlive it).
    LoginSqlRefusal refusal_;
    StatementDeadline deadline_;
    // Runs the login's SQL and nothing else (see confineToLoginSql).
    SqliteDb db_;
};

}  // namespace winplat::embedded
