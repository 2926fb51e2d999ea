// One engine interface for the SQL layer. An engine serves one data source
// ("(local)", "PC1\INST1", ...): it controls the server's service, opens
// connections as a login, runs batches, reads backup files and restores
// databases, and gives the dialect in which the program's own statements are
// written. Two engines implement it: the embedded engine (the default: each
// database a SQLite file under WINPLAT_ROOT) and the SQL Server engine over
// FreeTDS. The SQL-DMO objects, the ADO connection and the osql tool are thin
// faces over this interface.
//
// Every failure is a SqlError (winplat/sql_error.h). Row and column numbers
// of a result set are counted from 1, as SQL-DMO counts them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winplat/sql_dialect.h"
#include "winplat/sql_error.h"
#include "winplat/wintypes.h"

namespace winplat {

// The states of the server's service, with SQL-DMO's numbers.
enum class ServiceStatus : LONG {
    unknown = 0,
    running = 1,
    paused = 2,
    stopped = 3,
    starting = 4,
    stopping = 5,
    continuing = 6,
    pausing = 7,
};

// Who connects. An empty login with `trusted` set is a Windows-account
// (trusted) connection as the process's own account, "COMPUTER\user".
struct SqlCredentials {
    std::string login;
    std::string password;
    bool trusted = false;
};

// A result set. A NULL cell reads as the empty text through columnString.
class WINPLAT_API SqlResultSet {
public:
    SqlResultSet() = default;
    SqlResultSet(std::vector<std::string> columns, std::vector<std::vector<std::optional<std::string>>> rows);

    LONG rowCount() const noexcept { return static_cast<LONG>(rows_.size()); }
    LONG columnCount() const noexcept { return static_cast<LONG>(columns_.size()); }
    // Throws SqlError (invalidArgument) outside 1..rowCount / 1..columnCount.
    std::string columnString(LONG row, LONG column) const;
    std::optional<std::string> cell(LONG row, LONG column) const;
    const std::vector<std::string>& columns() const noexcept { return columns_; }
    const std::vector<std::vector<std::optional<std::string>>>& rows() const noexcept { return rows_; }

    // What a row of `columns` cells holds in memory, and what a cell's text of
    // `size` bytes adds to that: nothing when the text fits inside the cell,
    // as numbers and short texts do. An engine that holds a result set whole
    // counts each row by these to bound what it holds.
    static std::size_t rowBytes(std::size_t columns) noexcept;
    static std::size_t textBytes(std::size_t size) noexcept;

private:
    std::vector<std::string> columns_;
    std::vector<std::vector<std::optional<std::string>>> rows_;
};

// What one batch produced, statement by statement: result sets,
// rows-affected counts and messages, in the order the server sent them. A
// failing statement ends the batch: its message (severity above 10) is the
// last item and `error` holds it.
struct SqlBatchOutput {
    struct Item {
        std::optional<SqlResultSet> rows;     // a result set, or
        std::optional<LONG> rowsAffected;     // "(N rows affected)", or
        std::optional<SqlMessage> message;    // a message (information or error)
    };
    std::vector<Item> items;
    std::optional<SqlError> error;

    bool failed() const noexcept { return error.has_value(); }
};

// Takes the items of a batch one at a time, in the order the server sent them.
using SqlItemSink = std::function<void(SqlBatchOutput::Item&& item)>;

// Progress of a restore: the percentage done (a multiple of the notification
// step, ending with 100) and the server's message text.
using SqlProgressCallback = std::function<void(LONG percent, const std::string& message)>;

// Whole-database restore of one backup set, set up as SQL-DMO's restore object is.
struct SqlRestoreRequest {
    std::string database;                 // the database to restore into
    std::string backupFile;               // the backup file ("Files")
    LONG fileNumber = 1;                  // the backup set, counted from 1 ("FileNumber")
    // New locations: logical file name -> physical path ("RelocateFiles").
    std::vector<std::pair<std::string, std::string>> relocateFiles;
    bool replaceDatabase = false;         // replace an existing database
    LONG percentCompleteNotification = 0; // progress step in percent; 0 = no progress events
};

// A connection as one login. Not thread-safe; one per thread.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    // The login the server knows this connection as.
    virtual std::string loginName() const = 0;
    // The current database ("master" when no user database is current).
    virtual std::string currentDatabase() const = 0;

    // Runs one batch (a text without separator lines) statement by
    // statement and stops at the first failing statement. A statement error
    // does not throw: the output ends with it (see SqlBatchOutput). A failure
    // of the connection itself throws SqlError.
    virtual SqlBatchOutput executeBatch(std::string_view batch) = 0;
    // executeBatch for a batch of any size: each item goes to `sink` as soon
    // as its statement has ended and none is kept, so a batch of millions of
    // statements needs no memory for their items. Gives the error of the
    // failing statement (its message was the last item), else nothing.
    virtual std::optional<SqlError> executeBatchTo(std::string_view batch, const SqlItemSink& sink)
    {
        SqlBatchOutput output = executeBatch(batch);
        for (auto& item : output.items)
            sink(std::move(item));
        return std::move(output.error);
    }

    // SQL-DMO's ExecuteImmediate: runs a command text (batches separated by
    // lines that hold only "GO", see splitBatches) and throws the first
    // statement error as SqlError; what ran before it stays done.
    WINPLAT_API void executeImmediate(std::string_view commands);
    // SQL-DMO's ExecuteWithResults: runs a query text as executeImmediate does
    // and gives the first result set it produced (an empty one when none).
    WINPLAT_API SqlResultSet executeWithResults(std::string_view query);
    // Every result set the query text produced, in order (none when it
    // produced none).
    WINPLAT_API std::vector<SqlResultSet> executeWithResultSets(std::string_view query);

    // Rolls back a transaction that the connection's batches began and left
    // open (on SQL Server every level of @@TRANCOUNT); true when there was
    // one. A session that ends with its transaction open loses it unseen
    // when the connection closes: osql calls this at the end of its input to
    // say so. A failure of the connection throws SqlError.
    virtual bool rollBackOpenTransaction() = 0;

    // Sets or clears the "dbo use only" option of `database`.
    virtual void setDboUseOnly(std::string_view database, bool on) = 0;

    // Keeps the connection in its current database from now on: a USE of
    // another database fails, and so does every statement that names
    // another one (create, drop, back up, set an option), every change of
    // the server (logins, server roles) and every backup or restore (they
    // write files outside the database), so that a trial on a scratch copy
    // cannot change the database it was copied from nor the server.
    // Throws SqlError (configuration) where the engine cannot keep a
    // session in one database (the SQL Server engine).
    virtual void confineToCurrentDatabase()
    {
        throw SqlError(SqlErrorKind::configuration,
                       {0, 16, 1, 1, "This engine cannot keep a session in one database."});
    }

    // One row per backup set in `backupFile`, in order (RESTORE HEADERONLY):
    // its rowCount is the number of sets. Columns include BackupName,
    // DatabaseName, Position, BackupFinishDate.
    virtual SqlResultSet readBackupHeader(std::string_view backupFile) = 0;
    // The files of backup set `fileNumber` (RESTORE FILELISTONLY): row 1 the
    // data file, row 2 the log file; column 1 LogicalName, 2 PhysicalName, 3 Type ("D"/"L").
    virtual SqlResultSet readFileList(std::string_view backupFile, LONG fileNumber) = 0;
    // Restores as asked; returns when it is done. Progress goes to `progress`
    // (may be empty). Failures are SqlErrorKind::restoreFailed.
    virtual void restoreDatabase(const SqlRestoreRequest& request, const SqlProgressCallback& progress) = 0;

    // Ends the connection; later calls fail. Called by the destructor too.
    virtual void close() = 0;
};

// The engine of one data source.
class SqlEngine {
public:
    virtual ~SqlEngine() = default;

    virtual std::string dataSource() const = 0;
    virtual const SqlDialect& dialect() const = 0;

    // The service: its state, and the requests that change it. start()
    // throws alreadyRunning when it runs and serviceCannotStart when it
    // cannot; stop/pause/resume throw notRunning on a stopped service.
    virtual ServiceStatus status() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;

    // A connection as `credentials`, with `database` current (empty: the
    // login's default, master). Waits at most `loginTimeoutSeconds` (0: the
    // engine's default) for the server.
    virtual std::unique_ptr<SqlConnection> connect(const SqlCredentials& credentials, std::string_view database = {},
                                                   LONG loginTimeoutSeconds = 0) = 0;
};

// ---------------------------------------------------------------------------
// Which engine serves a data source.
//
// HKEY_LOCAL_MACHINE\SOFTWARE\Winplat\SqlServer\Engines holds the choice: a
// REG_SZ value named after the data source (compared without regard to case)
// with "embedded" or "sqlserver"; the key's default value (empty name) is the
// choice for every data source without a value of its own. Without either,
// the embedded engine serves it.

enum class SqlEngineKind { embedded, sqlServer };

inline constexpr const char* kSqlEnginesKey = "SOFTWARE\\Winplat\\SqlServer\\Engines";

// How long a batch may wait, per data source: a REG_SZ value named after the
// data source (else the key's default value) with decimal seconds, default
// 1800, "0" for no limit. The SQL Server engine gives up on a server that
// stays silent that long; the embedded engine waits that long for a lock
// that another connection holds, then fails the statement with 1222.
inline constexpr const char* kSqlQueryTimeoutsKey = "SOFTWARE\\Winplat\\SqlServer\\QueryTimeouts";

// The configured kind for `dataSource`; throws SqlError (configuration) when
// the value names no known engine.
WINPLAT_API SqlEngineKind configuredSqlEngineKind(std::string_view dataSource);

// The engine of `dataSource`, by configuration.
WINPLAT_API std::unique_ptr<SqlEngine> openSqlEngine(std::string_view dataSource);
// The engine of `dataSource` of the given kind; throws SqlError
// (configuration) when that engine is not built in.
WINPLAT_API std::unique_ptr<SqlEngine> openSqlEngine(std::string_view dataSource, SqlEngineKind kind);

// Engines make themselves known through a factory, registered once by a
// static object in the engine's own source (the SQL Server engine lives in
// the same library only when FreeTDS is there to build it).
using SqlEngineFactory = std::unique_ptr<SqlEngine> (*)(std::string_view dataSource);
WINPLAT_API void registerSqlEngineFactory(SqlEngineKind kind, SqlEngineFactory factory);

// Batches of a command text: split at lines that hold only "GO" (any case,
// blanks around it allowed); a trailing empty batch is dropped. A line ends
// at LF, at CR LF or at a lone CR. Each batch
// keeps the number of its first line in the text, counted from 1.
struct SqlBatch {
    std::string text;
    int firstLine = 1;
};
WINPLAT_API std::vector<SqlBatch> splitBatches(std::string_view commands);
// The same batches as parts of `commands`, which must outlive them (no copy
// of a large script).
struct SqlBatchView {
    std::string_view text;
    int firstLine = 1;
};
WINPLAT_API std::vector<SqlBatchView> splitBatchViews(std::string_view commands);

// The message of a batch that holds a NUL character or is not valid UTF-8
// text (the line of the first such byte), or nothing. Every engine refuses
// such a batch whole before any of it runs or is sent: a NUL would end the
// text early for the C libraries beneath (SQLite, FreeTDS), and text nobody
// can read back is never stored (a script in a code page is turned into UTF-8
// by its reader: osql, the script runner).
WINPLAT_API std::optional<SqlMessage> invalidTextMessage(std::string_view batch);

// Lone CR line ends. A line of a script may end with a lone CR (an old Mac
// editor's), but the SQL engines end a "--" comment at LF only: a comment on
// such a line would run on over the statements after it. Every engine
// therefore gives each batch, before it runs, CR LF in place of every lone CR
// outside quotes ('...', "...", [...]); a lone CR inside quotes is part of
// the text or name and stays. splitBatches ends lines at a lone CR as well.
// The lexical rules the engines differ in.
enum class ScriptSyntax {
    sqlite,  // "/*" inside a block comment opens nothing; "]" ends a [name]
    tsql,    // block comments nest; "]]" inside a [name] is a "]"
};
// Whether `text` holds a CR that no LF follows.
WINPLAT_API bool hasLoneCr(std::string_view text);
// `batch` with CR LF for every lone CR outside quotes.
WINPLAT_API std::string withCrLfLineEnds(std::string_view batch, ScriptSyntax syntax);

}  // namespace winplat
