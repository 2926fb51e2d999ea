#include "embedded/embedded_connection.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include "embedded/backup_file.h"
#include "winplat/file_output.h"
#include "winplat/machine.h"
#include "winplat/registry.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kServerRoles = {"sysadmin",     "securityadmin", "serveradmin",
                                                          "setupadmin",   "processadmin",  "diskadmin",
                                                          "dbcreator",    "bulkadmin"};

[[noreturn]] void fail(SqlErrorKind kind, LONG number, std::string text, int severity = 16)
{
    throw SqlError(kind, {number, severity, 1, 1, std::move(text)});
}

// A result set is held whole before it is handed on: this much at most.
constexpr std::size_t kMaxResultBytes = std::size_t{256} << 20;

bool isMaster(std::string_view name) { return equalsNoCase(name, "master"); }

// What a confined connection refuses to do to the server's logins.
constexpr std::string_view kChangesLogins = "change the server's logins";

// Blanks, statement separators and comments before a statement.
std::size_t skipFiller(std::string_view text, std::size_t pos)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';') {
            ++pos;
        } else if (c == '-' && pos + 1 < text.size() && text[pos + 1] == '-') {
            const std::size_t newline = text.find('\n', pos);
            pos = newline == std::string_view::npos ? text.size() : newline + 1;
        } else if (c == '/' && pos + 1 < text.size() && text[pos + 1] == '*') {
            const std::size_t close = text.find("*/", pos + 2);
            pos = close == std::string_view::npos ? text.size() : close + 2;
        } else {
            break;
        }
    }
    return pos;
}

// Where a block comment opens that the batch never closes, by SQLite's own
// reading (quotes and line comments hide "/*"); npos when there is none.
// SQLite takes such a comment for the end of the text without an error, so
// whatever follows it, a block's closing COMMIT too, would never run.
std::size_t unclosedCommentAt(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            pos = text.find(c == '[' ? ']' : c, pos + 1);
            if (pos == std::string_view::npos)
                return pos;  // an open quote: SQLite refuses the text itself
        } else if (c == '-' && next == '-') {
            pos = text.find('\n', pos);
            if (pos == std::string_view::npos)
                return pos;
        } else if (c == '/' && next == '*') {
            const std::size_t close = text.find("*/", pos + 2);
            if (close == std::string_view::npos)
                return pos;
            pos = close + 1;
        }
    }
    return std::string_view::npos;
}

int lineAt(std::string_view text, std::size_t pos)
{
    int line = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '\n')
            ++line;
    return line;
}

// The keyword a statement begins with (its leading letters).
std::string_view firstWord(std::string_view sql)
{
    std::size_t end = 0;
    while (end < sql.size() && ((sql[end] >= 'A' && sql[end] <= 'Z') || (sql[end] >= 'a' && sql[end] <= 'z')))
        ++end;
    return sql.substr(0, end);
}

// Whether a statement changes rows, so that osql reports "(N rows affected)".
bool changesRows(std::string_view sql)
{
    const std::string_view word = firstWord(sql);
    return equalsNoCase(word, "INSERT") || equalsNoCase(word, "UPDATE") || equalsNoCase(word, "DELETE") ||
           equalsNoCase(word, "REPLACE");
}

// Whether `sql`, a statement that SQLite has read, begins a transaction
// without saying how (BEGIN [TRANSACTION [name]]), as T-SQL's BEGIN
// TRANSACTION does. SQLite would take the write lock only at the first
// write, and a transaction that has read by then cannot wait for it while
// another holds it: it would fail at once, and stay open.
bool beginsDeferredTransaction(std::string_view sql)
{
    if (!equalsNoCase(firstWord(sql), "BEGIN"))
        return false;
    const std::size_t next = skipFiller(sql, 5);
    const std::string_view mode = next < sql.size() ? firstWord(sql.substr(next)) : std::string_view();
    return !equalsNoCase(mode, "DEFERRED") && !equalsNoCase(mode, "IMMEDIATE") && !equalsNoCase(mode, "EXCLUSIVE");
}

std::optional<std::string> cellText(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_BLOB: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        // Made at its final length, so that it holds no more than textSize counts.
        std::string out(2 + 2 * static_cast<std::size_t>(size), '0');
        out[1] = 'x';
        for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) {
            out[2 + 2 * i] = kHex[bytes[i] >> 4];
            out[3 + 2 * i] = kHex[bytes[i] & 0xF];
        }
        return out;
    }
    default: {
        const auto* text = sqlite3_column_text(stmt, column);
        const int size = sqlite3_column_bytes(stmt, column);
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    }
    }
}

// The length of the text that cellText makes of a text or blob cell, found
// before it is made: a zeroblob() is not made until then.
std::size_t textSize(sqlite3_stmt* stmt, int column, int type)
{
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    return type == SQLITE_BLOB ? 2 + 2 * bytes : bytes;
}

[[noreturn]] void failResultTooLarge()
{
    fail(SqlErrorKind::statement, 701,
         "The result set is larger than the " + std::to_string(kMaxResultBytes >> 20) +
             " MB that a statement may give; select fewer rows or columns.",
         17);
}

// The current row as held text, with what it holds added to `held`
// (SqlResultSet::rowBytes, textBytes). A text or blob that would take
// `held` beyond the bound is refused before it is made; a number's text is
// short and counted once made.
std::vector<std::optional<std::string>> readRow(sqlite3_stmt* stmt, int columns, std::size_t& held)
{
    std::vector<std::optional<std::string>> row;
    row.reserve(static_cast<std::size_t>(columns));
    held += SqlResultSet::rowBytes(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const int type = sqlite3_column_type(stmt, c);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            held += SqlResultSet::textBytes(textSize(stmt, c, type));
            if (held > kMaxResultBytes)
                failResultTooLarge();
            row.push_back(cellText(stmt, c));
        } else {
            row.push_back(cellText(stmt, c));
            if (row.back())
                held += SqlResultSet::textBytes(row.back()->size());
        }
    }
    if (held > kMaxResultBytes)
        failResultTooLarge();
    return row;
}

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

void checkLoginName(std::string_view name)
{
    bool bad = name.empty() || name.size() > 128;
    for (char c : name)
        bad = bad || static_cast<unsigned char>(c) < 0x20;
    if (bad)
        fail(SqlErrorKind::invalidArgument, 15006, "'" + std::string(name) + "' is not a valid login name.");
}

void checkWindowsAccount(std::string_view name)
{
    checkLoginName(name);
    const std::size_t slash = name.find('\\');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == name.size())
        fail(SqlErrorKind::statement, 15401,
             "Windows NT user or group '" + std::string(name) + "' not found. Check the name again.");
}

std::int64_t integerArgument(const std::string& text, const char* procedure)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        fail(SqlErrorKind::statement, 8114,
             std::string("Error converting the argument '") + text + "' of " + procedure + " to int.");
    return value;
}

std::optional<std::string> valueText(sqlite3_value* value)
{
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return std::nullopt;
    const auto* bytes = sqlite3_value_text(value);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace

EmbeddedConnection::EmbeddedConnection(const Instance& instance, const SqlCredentials& credentials,
                                       std::string_view database, std::chrono::milliseconds lockTimeout)
    : instance_(instance), lockTimeout_(lockTimeout)
{
    if (const auto denied = instance_.unreadablePath())
        fail(SqlErrorKind::serverUnavailable, 17,
             "SQL Server does not exist or access denied (this account may not read the instance " + instance_.name() +
                 ": permission denied on " + denied->string() + ").");
    if (!instance_.exists())
        fail(SqlErrorKind::serverUnavailable, 17,
             "SQL Server does not exist or access denied (the instance " + instance_.name() + " is not installed).");
    switch (instance_.readStatus(SqlErrorKind::serverUnavailable)) {
    case ServiceStatus::running:
        break;
    case ServiceStatus::paused:
        fail(SqlErrorKind::serverUnavailable, 17142,
             "SQL Server " + instance_.name() + " is paused; no new connections will be allowed.", 14);
    default:
        fail(SqlErrorKind::serverUnavailable, 17,
             "SQL Server does not exist or access denied (the service of instance " + instance_.name() +
                 " is stopped).");
    }
    catalog_ = std::make_unique<Catalog>(instance_, SqlErrorKind::serverUnavailable);
    authenticate(credentials);
    useDatabase(database.empty() ? std::string_view("master") : database);
}

void EmbeddedConnection::close()
{
    db_.reset();
    catalog_.reset();
}

bool EmbeddedConnection::rollBackOpenTransaction()
{
    ensureOpen();
    if (!db_ || sqlite3_get_autocommit(db_.get()) != 0)
        return false;
    // No time-out left over from the last statement may stop the rollback.
    deadline_ = {std::chrono::steady_clock::time_point::max(), false};
    if (sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        throwSqlite(db_.get(), SqlErrorKind::statement);
    return true;
}

void EmbeddedConnection::ensureOpen() const
{
    if (!catalog_)
        fail(SqlErrorKind::serverUnavailable, 0, "The connection is closed.");
}

void EmbeddedConnection::authenticate(const SqlCredentials& credentials)
{
    const bool windows = credentials.login.empty() && credentials.trusted;
    const std::string name = windows ? samUserName() : credentials.login;
    const auto refuse = [&name]() {
        fail(SqlErrorKind::loginFailed, 18456, "Login failed for user '" + name + "'.", 14);
    };
    if (name.empty())
        refuse();
    const std::optional<LoginRecord> login = catalog_->findLogin(name);
    if (windows) {
        if (!login || login->kind != LoginKind::windows)
            refuse();
    } else {
        // A name that is no SQL login has its password checked all the same,
        // against a record that nothing matches, so that the time a refusal
        // takes does not tell which logins exist.
        const bool sqlLogin = login && login->kind == LoginKind::sql;
        const PasswordHash decoy{std::string(16, '\x5A'), std::string(32, '\0'), catalog_->passwordIterations()};
        const bool matches = verifyPassword(credentials.password, sqlLogin ? login->password : decoy);
        if (!sqlLogin || !matches)
            refuse();
    }
    login_ = login->name;
}

bool EmbeddedConnection::isSysadmin() { return catalog_->isRoleMember(login_, "sysadmin"); }

void EmbeddedConnection::requireSysadmin(SqlErrorKind kind)
{
    if (!isSysadmin())
        fail(kind, 15247, "User '" + login_ + "' does not have permission to perform this action.");
}

void EmbeddedConnection::confineToCurrentDatabase()
{
    ensureOpen();
    confined_ = true;
}

void EmbeddedConnection::requireReachable(std::string_view database, std::string_view what) const
{
    if (confined_ && !equalsNoCase(database, current_))
        fail(SqlErrorKind::statement, 916,
             std::string(what) + " cannot reach the database \"" + std::string(database) +
                 "\": this session is confined to the database \"" + current_ + "\".",
             14);
}

void EmbeddedConnection::requireUnconfined(std::string_view what, std::string_view change) const
{
    if (confined_)
        fail(SqlErrorKind::statement, 916,
             std::string(what) + " would " + std::string(change) + ": this session is confined to the database \"" +
                 current_ + "\".",
             14);
}

void EmbeddedConnection::useDatabase(std::string_view name)
{
    // Naming the current database keeps its connection, and with it an open
    // transaction: a script may wrap "USE cvd; ..." in BEGIN/COMMIT.
    if (db_ && equalsNoCase(name, current_))
        return;
    // Said before the transaction's refusal: the session could not leave
    // its database in any case.
    requireReachable(name, "USE");
    // Leaving a database would roll its open transaction back unseen.
    if (db_ && sqlite3_get_autocommit(db_.get()) == 0)
        fail(SqlErrorKind::statement, 3902,
             "USE cannot change the database inside an open transaction: COMMIT or ROLLBACK first.");
    if (isMaster(name)) {
        SqliteDb db = openSqlite(":memory:", true, SqlErrorKind::unknownDatabase);
        limitInMemoryDatabase(db.get());
        addServerFunctions(db.get());
        confineToLoginSql(db.get(), refusal_, deadline_);
        db_ = std::move(db);
        current_ = "master";
        return;
    }
    const std::optional<DatabaseRecord> record = catalog_->findDatabase(name);
    if (!record)
        fail(SqlErrorKind::unknownDatabase, 4060,
             "Cannot open database \"" + std::string(name) + "\" requested by the login. The login failed.", 11);
    if (record->dboUseOnly && !isSysadmin())
        fail(SqlErrorKind::unknownDatabase, 4060,
             "Cannot open database \"" + record->name + "\": it is set to \"dbo use only\".", 11);
    std::error_code ec;
    if (!fs::is_regular_file(record->dataPath, ec))
        fail(SqlErrorKind::unknownDatabase, 5120,
             "Cannot open database \"" + record->name + "\": its file \"" + record->dataPath + "\" is missing.");
    SqliteDb db = openSqlite(record->dataPath, false, SqlErrorKind::unknownDatabase);
    setLockTimeout(db.get(), lockTimeout_);
    // A damaged file shows itself on the first read of its schema; a file
    // that another connection holds locked is waited for, and is no damage.
    if (sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (isLockError(sqlite3_errcode(db.get())))
            throw SqlError(SqlErrorKind::unknownDatabase, lockTimeoutMessage());
        fail(SqlErrorKind::unknownDatabase, 824,
             "Cannot open database \"" + record->name + "\": its file is damaged (" + sqlite3_errmsg(db.get()) +
                 ").");
    }
    addServerFunctions(db.get());
    confineToLoginSql(db.get(), refusal_, deadline_);
    db_ = std::move(db);
    current_ = record->name;
}

bool EmbeddedConnection::maySeeLogin(std::string_view login)
{
    return equalsNoCase(login, login_) || isSysadmin();
}

void EmbeddedConnection::addServerFunctions(sqlite3* db)
{
    // The functions answer from the catalog of this connection; they are
    // for statements only (never for triggers or views that a database
    // brings along), and they give NULL for what this login may not see.
    static const auto suserId = [](sqlite3_context* context, int, sqlite3_value** args) {
        try {
            auto* self = static_cast<EmbeddedConnection*>(sqlite3_user_data(context));
            const auto name = valueText(args[0]);
            const auto id = name && self->maySeeLogin(*name) ? self->catalog_->loginId(*name) : std::nullopt;
            if (id)
                sqlite3_result_int64(context, *id);
            else
                sqlite3_result_null(context);
        } catch (...) {
            sqlite3_result_error(context, "SUSER_ID failed", -1);
        }
    };
    static const auto isRoleMember = [](sqlite3_context* context, int count, sqlite3_value** args) {
        try {
            auto* self = static_cast<EmbeddedConnection*>(sqlite3_user_data(context));
            const auto role = valueText(args[0]);
            const auto name = count > 1 ? valueText(args[1]) : std::optional<std::string>(self->login_);
            bool known = false;
            for (std::string_view serverRole : kServerRoles)
                known = known || (role && equalsNoCase(serverRole, *role));
            if (!known || !name || !self->maySeeLogin(*name) || !self->catalog_->findLogin(*name)) {
                sqlite3_result_null(context);
                return;
            }
            sqlite3_result_int(context, self->catalog_->isRoleMember(*name, *role) ? 1 : 0);
        } catch (...) {
            sqlite3_result_error(context, "IS_SRVROLEMEMBER failed", -1);
        }
    };
    constexpr int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
    bool added = sqlite3_create_function_v2(db, "SUSER_ID", 1, flags, this, suserId, nullptr, nullptr, nullptr) ==
                 SQLITE_OK;
    for (int count : {1, 2})
        added = added && sqlite3_create_function_v2(db, "IS_SRVROLEMEMBER", count, flags, this, isRoleMember, nullptr,
                                                    nullptr, nullptr) == SQLITE_OK;
    if (!added)
        throwSqlite(db, SqlErrorKind::unknownDatabase);
}

SqlBatchOutput EmbeddedConnection::executeBatch(std::string_view text)
{
    SqlBatchOutput output;
    // About one item per statement: growing the list once beats moving it
    // again and again on a batch of many statements.
    output.items.reserve(std::min<std::size_t>(std::count(text.begin(), text.end(), ';') + 1, 1u << 20));
    output.error = executeBatchTo(text, [&output](SqlBatchOutput::Item&& item) { output.items.push_back(std::move(item)); });
    return output;
}

std::optional<SqlError> EmbeddedConnection::executeBatchTo(std::string_view text, const SqlItemSink& sink)
{
    ensureOpen();
    // SQLite reads statements in place only from a text that ends in a NUL
    // (else it copies the rest of the batch for every statement). SQLite
    // ends a "--" comment at LF only: a lone CR becomes CR LF on the way.
    const std::string terminated =
        hasLoneCr(text) ? withCrLfLineEnds(text, ScriptSyntax::sqlite) : std::string(text);
    const std::string_view batch = terminated;
    // A NUL (SQLite would take it for the end of the text and stop short),
    // or text that is not UTF-8.
    if (const std::optional<SqlMessage> message = invalidTextMessage(batch)) {
        sink({std::nullopt, std::nullopt, *message});
        return SqlError(SqlErrorKind::statement, *message);
    }
    if (const std::size_t comment = unclosedCommentAt(batch); comment != std::string_view::npos) {
        const SqlMessage message{113, 15, 1, lineAt(batch, comment), "Missing end comment mark '*/'."};
        sink({std::nullopt, std::nullopt, message});
        return SqlError(SqlErrorKind::statement, message);
    }
    std::size_t pos = skipFiller(batch, 0);
    // Lines are counted as the statements go by, never from the start again.
    int line = 1;
    std::size_t counted = 0;
    while (pos < batch.size()) {
        line += lineAt(batch.substr(counted, pos - counted), pos - counted) - 1;
        counted = pos;
        try {
            if (const auto length = engineStatementLength(batch.substr(pos))) {
                runEngineStatement(parseEngineStatement(batch.substr(pos, *length)), sink);
                pos += *length;
            } else {
                pos = runSqlite(batch, pos, sink);
            }
        } catch (const SqlError& error) {
            SqlMessage message = error.message();
            message.line = line;
            sink({std::nullopt, std::nullopt, message});
            return SqlError(error.kind(), message);
        }
        pos = skipFiller(batch, pos);
    }
    return std::nullopt;
}

std::size_t EmbeddedConnection::runSqlite(std::string_view batch, std::size_t pos, const SqlItemSink& sink)
{
    const char* start = batch.data() + pos;
    const char* tail = nullptr;
    sqlite3_stmt* raw = nullptr;
    // The length counts the terminating NUL that executeBatch guarantees.
    const std::size_t length = batch.size() - pos + 1;
    if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw SqlError(SqlErrorKind::statement, {1105, 17, 1, 1, "The batch is too large to run (2 GB at most)."});
    // VACUUM would write a new copy of the database (INTO: anywhere).
    if (equalsNoCase(firstWord(std::string_view(start, batch.size() - pos)), "VACUUM"))
        throw SqlError(SqlErrorKind::statement, permissionDenied({"VACUUM", current_}, current_));
    refusal_ = {};
    deadline_ = {lockTimeout_.count() > 0 ? std::chrono::steady_clock::now() + lockTimeout_
                                          : std::chrono::steady_clock::time_point::max(),
                 false};
    // SQLite's recursion and its preparation are bounded by the guard; the
    // running statement by the progress handler as well.
    SqliteWorkGuard guard(deadline_.at);
    guard.watchDeadline(true);
    const int prepared = sqlite3_prepare_v2(db_.get(), start, static_cast<int>(length), &raw, &tail);
    guard.watchDeadline(false);
    if (prepared != SQLITE_OK)
        throwLoginSqlFailure(guard.tripped());
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
    std::size_t next = tail == nullptr ? batch.size() : static_cast<std::size_t>(tail - batch.data());
    if (next <= pos)
        next = batch.size();  // nothing consumed: never loop on the same place
    if (!stmt)
        return next;
    // A transaction takes the database's write lock as it begins, waiting
    // for it as long as the time-out allows (the busy timeout): sessions
    // whose transactions read and then write take turns instead of failing.
    // A database that this account may only read keeps SQLite's own.
    if (beginsDeferredTransaction(std::string_view(start, next - pos)) && sqlite3_db_readonly(db_.get(), "main") == 0) {
        stmt.reset();
        raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), "BEGIN IMMEDIATE", -1, &raw, nullptr) != SQLITE_OK)
            throwLoginSqlFailure(guard.tripped());
        stmt.reset(raw);
    }
    const int columns = sqlite3_column_count(stmt.get());
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::size_t held = 0;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throwLoginSqlFailure(guard.tripped());
        rows.push_back(readRow(stmt.get(), columns, held));
    }
    if (columns > 0) {
        std::vector<std::string> names;
        for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(stmt.get(), c);
            names.emplace_back(name != nullptr ? name : "");
        }
        sink({SqlResultSet(std::move(names), std::move(rows)), std::nullopt, std::nullopt});
    } else if (changesRows(std::string_view(start, next - pos))) {
        sink({std::nullopt, static_cast<LONG>(sqlite3_changes(db_.get())), std::nullopt});
    }
    return next;
}

void EmbeddedConnection::throwLoginSqlFailure(SqliteWorkGuard::Cause guarded)
{
    // The guard's refusals end a statement as out of memory; a statement that
    // got past one (SQLite does without some allocations) failed for its own
    // reason.
    const bool refused = (sqlite3_errcode(db_.get()) & 0xFF) == SQLITE_NOMEM;
    if (refused && guarded == SqliteWorkGuard::Cause::stack)
        throw SqlError(SqlErrorKind::statement, stackLimitReached());
    if (deadline_.passed || (refused && guarded == SqliteWorkGuard::Cause::deadline))
        throw SqlError(SqlErrorKind::statement, queryTimeoutExpired(lockTimeout_));
    if (!refusal_.permission.empty())
        throw SqlError(SqlErrorKind::statement, permissionDenied(refusal_, current_));
    throwSqlite(db_.get(), SqlErrorKind::statement);
}

void EmbeddedConnection::runEngineStatement(const EngineStatement& statement, const SqlItemSink& sink)
{
    using Kind = EngineStatement::Kind;
    switch (statement.kind) {
    case Kind::use:
        useDatabase(statement.name);
        break;
    case Kind::createDatabase:
        createDatabase(statement.name);
        break;
    case Kind::dropDatabase:
        dropDatabase(statement.name, statement.ifExists);
        break;
    case Kind::createSqlLogin:
        requireUnconfined("CREATE LOGIN", kChangesLogins);
        requireSysadmin();
        checkLoginName(statement.name);
        if (statement.name.find('\\') != std::string::npos)
            fail(SqlErrorKind::statement, 15006,
                 "'" + statement.name + "' is not a valid SQL login name: a backslash marks a Windows account.");
        if (catalog_->findLogin(statement.name))
            fail(SqlErrorKind::statement, 15025, "The server principal '" + statement.name + "' already exists.");
        catalog_->addSqlLogin(statement.name, statement.args.at(0));
        break;
    case Kind::createWindowsLogin:
        requireUnconfined("CREATE LOGIN", kChangesLogins);
        requireSysadmin();
        checkWindowsAccount(statement.name);
        if (catalog_->findLogin(statement.name))
            fail(SqlErrorKind::statement, 15025, "The server principal '" + statement.name + "' already exists.");
        catalog_->addWindowsLogin(statement.name);
        break;
    case Kind::dropLogin:
        requireUnconfined("DROP LOGIN", kChangesLogins);
        dropLogin(statement.name);
        break;
    case Kind::backupDatabase:
        backupDatabase(statement.name, statement.args.at(0), statement.init, sink);
        break;
    case Kind::print:
        sink({std::nullopt, std::nullopt, SqlMessage{0, 0, 1, 1, statement.args.at(0)}});
        break;
    case Kind::procedure:
        runProcedure(statement);
        break;
    case Kind::ifDatabase: {
        const bool exists = isMaster(statement.name) || catalog_->findDatabase(statement.name).has_value();
        if (exists != statement.whenNull && statement.then)
            runEngineStatement(*statement.then, sink);
        break;
    }
    }
}

void EmbeddedConnection::runProcedure(const EngineStatement& statement)
{
    const std::string& name = statement.name;
    const auto& args = statement.args;
    const auto expectArgs = [&](std::size_t count) {
        if (args.size() != count)
            fail(SqlErrorKind::statement, 8144,
                 "Procedure " + name + " expects " + std::to_string(count) + " argument(s), " +
                     std::to_string(args.size()) + " given.");
    };
    if (equalsNoCase(name, "sp_login_save_type")) {
        requireUnconfined(name, kChangesLogins);
        expectArgs(1);
        catalog_->saveLoginType(login_, integerArgument(args[0], "sp_login_save_type"));
        return;
    }
    if (equalsNoCase(name, "sp_grantlogin")) {
        requireUnconfined(name, kChangesLogins);
        requireSysadmin();
        expectArgs(1);
        checkWindowsAccount(args[0]);
        catalog_->addWindowsLogin(args[0]);
    } else if (equalsNoCase(name, "sp_revokelogin")) {
        requireUnconfined(name, kChangesLogins);
        requireSysadmin();
        expectArgs(1);
        checkWindowsAccount(args[0]);
        if (const auto login = catalog_->findLogin(args[0]); login && login->kind == LoginKind::windows) {
            refuseOwnLogin(login->name);
            catalog_->removeLogin(login->name);
        }
    } else if (equalsNoCase(name, "sp_droplogin")) {
        requireUnconfined(name, kChangesLogins);
        expectArgs(1);
        dropLogin(args[0]);
    } else if (equalsNoCase(name, "sp_addsrvrolemember") || equalsNoCase(name, "sp_dropsrvrolemember")) {
        requireUnconfined(name, "change the server's roles");
        requireSysadmin();
        expectArgs(2);
        bool known = false;
        for (std::string_view role : kServerRoles)
            known = known || equalsNoCase(role, args[1]);
        if (!known)
            fail(SqlErrorKind::statement, 15402, "'" + args[1] + "' is not a fixed server role.");
        const auto login = catalog_->findLogin(args[0]);
        if (!login)
            fail(SqlErrorKind::statement, 15007,
                 "'" + args[0] + "' is not a valid login or you do not have permission.");
        if (equalsNoCase(name, "sp_addsrvrolemember"))
            catalog_->addRoleMember(login->name, args[1]);
        else
            catalog_->removeRoleMember(login->name, args[1]);
    } else if (equalsNoCase(name, "sp_dboption")) {
        expectArgs(3);
        if (!equalsNoCase(args[1], "dbo use only"))
            fail(SqlErrorKind::statement, 15011,
                 "Database option '" + args[1] + "' does not exist. Specify a valid database option.");
        bool on = false;
        if (equalsNoCase(args[2], "ON") || equalsNoCase(args[2], "TRUE"))
            on = true;
        else if (!equalsNoCase(args[2], "OFF") && !equalsNoCase(args[2], "FALSE"))
            fail(SqlErrorKind::statement, 15241, "The value of a database option is ON or OFF, not '" + args[2] + "'.");
        setDboUseOnly(args[0], on);
    } else {
        fail(SqlErrorKind::statement, 2812, "Could not find stored procedure '" + name + "'.");
    }
}

void EmbeddedConnection::dropLogin(const std::string& name)
{
    requireSysadmin();
    if (!catalog_->findLogin(name))
        fail(SqlErrorKind::statement, 15151,
             "Cannot drop the login '" + name + "', because it does not exist or you do not have permission.");
    refuseOwnLogin(name);
    catalog_->removeLogin(name);
}

void EmbeddedConnection::refuseOwnLogin(const std::string& name)
{
    if (equalsNoCase(name, login_))
        fail(SqlErrorKind::statement, 15434, "Could not drop login '" + name + "' as the user is currently logged in.");
}

void EmbeddedConnection::createDatabase(const std::string& name)
{
    requireReachable(name, "CREATE DATABASE");
    requireSysadmin();
    checkDatabaseName(name);
    if (isMaster(name) || catalog_->findDatabase(name))
        fail(SqlErrorKind::statement, 1801, "Database '" + name + "' already exists. Choose a different database name.");
    std::error_code ec;
    fs::create_directories(instance_.dataFolder(), ec);
    const fs::path data = instance_.dataFolder() / (name + ".mdf");
    // The database's file is made here, new (an empty file is an empty
    // SQLite database), and goes again when the catalog cannot take it.
    NewFile file(data, 0644);
    if (!file && file.error() == std::errc::file_exists)
        fail(SqlErrorKind::statement, 1802,
             "CREATE DATABASE failed: the file \"" + data.string() + "\" already exists.");
    if (!file)
        fail(SqlErrorKind::statement, 5123,
             "CREATE FILE encountered operating system error while attempting to open or create the physical file \"" +
                 data.string() + "\": " + file.error().message() + ".");
    catalog_->addDatabase({name, data.string(), (instance_.dataFolder() / (name + "_log.ldf")).string(), false,
                           regularFileIdentity(data)});
    file.keep();
}

void EmbeddedConnection::dropDatabase(const std::string& name, bool ifExists)
{
    requireReachable(name, "DROP DATABASE");
    requireSysadmin();
    const std::optional<DatabaseRecord> record = catalog_->findDatabase(name);
    if (!record) {
        if (ifExists)
            return;
        fail(SqlErrorKind::statement, 3701,
             "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.");
    }
    if (equalsNoCase(record->name, current_))
        fail(SqlErrorKind::statement, 3702, "Cannot drop database \"" + record->name + "\" because it is currently in use.");
    catalog_->removeDatabase(record->name);
    removeOwnDatabaseFiles(*record);
}

void EmbeddedConnection::setDboUseOnly(std::string_view database, bool on)
{
    ensureOpen();
    requireReachable(database, "sp_dboption");
    requireSysadmin();
    const std::optional<DatabaseRecord> record = catalog_->findDatabase(database);
    if (!record)
        fail(SqlErrorKind::statement, 15010,
             "The database '" + std::string(database) + "' does not exist. Use sp_helpdb to show available databases.");
    catalog_->setDboUseOnly(record->name, on);
}

GuardedFiles EmbeddedConnection::guardedFiles(std::string_view exceptDatabase)
{
    GuardedFiles guarded;
    guarded.add(instance_.catalogPath(), "the instance");
    guarded.add(instance_.folder() / "service.state", "the instance");
    guarded.addScratchNames(instance_.folder(), kBackupSnapshotStem, "the instance");
    for (const DatabaseRecord& database : catalog_->databases())
        if (!equalsNoCase(database.name, exceptDatabase))
            guarded.add(database.dataPath, "the instance");
    for (const std::string& hive : registryHiveFiles())
        guarded.add(hive, "the registry");
    // The instances beside this one (same account, same root): their
    // catalogs, states and the databases in their data folders.
    std::error_code ec;
    for (const fs::directory_entry& other : fs::directory_iterator(instance_.folder().parent_path(), ec)) {
        if (other.path().filename() == instance_.folder().filename() || !other.is_directory(ec))
            continue;
        guarded.addInstanceFolder(other.path(), "instance " + other.path().filename().string());
    }
    return guarded;
}

// A backup is never written over a file of the instance or the registry,
// nor at the name of one that SQLite would take for part of a database (see
// GuardedFiles), nor through a link that the statement names.
void EmbeddedConnection::checkBackupTarget(const fs::path& target)
{
    const auto refuse = [&target](const std::string& why) {
        fail(SqlErrorKind::statement, 3201, "Cannot open the backup device \"" + target.string() + "\": " + why + ".");
    };
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        refuse("it is a symbolic link");
    if (const std::optional<std::string> owner = guardedFiles().ownerOf(target))
        refuse("it is a file of " + *owner);
}

void EmbeddedConnection::backupDatabase(const std::string& name, const std::string& file, bool init,
                                        const SqlItemSink& sink)
{
    requireReachable(name, "BACKUP DATABASE");
    requireUnconfined("BACKUP DATABASE", "write a file outside the database");
    requireSysadmin();
    const std::optional<DatabaseRecord> record = catalog_->findDatabase(name);
    if (!record)
        fail(SqlErrorKind::statement, 911,
             "Database '" + name + "' does not exist. Make sure that the name is entered correctly.");
    const fs::path target = instance_.backupPath(file);
    checkBackupTarget(target);
    std::error_code ec;
    if (target.parent_path() == instance_.backupFolder())
        fs::create_directories(target.parent_path(), ec);
    // A consistent copy first (another connection may be writing), then the
    // set. The copy needs no journal: a failed one is thrown away, and one
    // that a kill left behind goes at the next BACKUP or start. It is locked
    // for as long as this BACKUP needs it, so that no other removes it.
    instance_.removeLeftoverSnapshots();
    const ScratchFile snapshot(instance_.folder(), kBackupSnapshotStem);
    const auto noSnapshot = [&](const std::string& why) {
        fail(SqlErrorKind::statement, 3201,
             "Cannot open the backup device \"" + target.string() + "\": no copy of the database can be made in \"" +
                 instance_.folder().string() + "\" (" + why + ").");
    };
    if (!snapshot)
        noSnapshot(snapshot.error().message());
    if (::flock(snapshot.fd(), LOCK_EX | LOCK_NB) != 0 || !snapshot.intact())
        noSnapshot("another process took it away");
    {
        SqliteDb source = openSqlite(record->dataPath, false, SqlErrorKind::statement);
        // A database that another connection holds locked is waited for as
        // long as any statement of this connection waits.
        setLockTimeout(source.get(), lockTimeout_);
        SqliteDb copy = openSqlite(snapshot.path().string(), false, SqlErrorKind::statement);
        if (sqlite3_exec(copy.get(), "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
            throwSqlite(copy.get(), SqlErrorKind::statement, "BACKUP DATABASE");
        sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
        if (backup == nullptr)
            throwSqlite(copy.get(), SqlErrorKind::statement, "BACKUP DATABASE");
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            throwSqlite(copy.get(), SqlErrorKind::statement, "BACKUP DATABASE");
    }
    if (!snapshot.intact())
        fail(SqlErrorKind::statement, 3013,
             "BACKUP DATABASE lost its copy of the database: \"" + snapshot.path().string() + "\" was replaced.");
    BackupSet set;
    set.database = record->name;
    set.name = record->name + "-Full Database Backup";
    set.finished = timestampNow();
    set.dataLogical = record->name;
    set.dataPath = record->dataPath;
    set.logLogical = record->name + "_log";
    set.logPath = record->logPath;
    set.dboUseOnly = record->dboUseOnly;
    try {
        appendBackupSet(target, init, set, snapshot.path(), instance_.backupFileMode());
    } catch (const SqlError& error) {
        throw SqlError(SqlErrorKind::statement, error.message());
    }
    sink({std::nullopt, std::nullopt,
          SqlMessage{3014, 0, 1, 1, "BACKUP DATABASE successfully processed database '" + record->name + "'."}});
}

}  // namespace winplat::embedded
