#include "tds_session.h"

#include <sybdb.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace winplat::mssql {

namespace {

// Where the handlers put what they are told: the session's collector, or
// during a login (before the session owns its DBPROCESS) the one of the
// login under way on this thread.
struct Collector {
    std::vector<TdsNotice> notices;  // every failure; every message while a batch runs
    SqlBatchOutput* output = nullptr;
    const TdsMessageObserver* observer = nullptr;
    std::exception_ptr observerError;
};

thread_local Collector* tlsLoginCollector = nullptr;

Collector* collectorFor(DBPROCESS* dbproc)
{
    if (dbproc != nullptr) {
        if (auto* collector = reinterpret_cast<Collector*>(dbgetuserdata(dbproc))) return collector;
    }
    return tlsLoginCollector;
}

std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

// db-lib calls these from inside its own functions: nothing may escape them.
int onServerMessage(DBPROCESS* dbproc, DBINT number, int state, int severity, char* message, char*, char*,
                    int line) noexcept
{
    Collector* collector = collectorFor(dbproc);
    if (collector == nullptr) return 0;
    try {
        TdsNotice notice;
        notice.origin = TdsNotice::Origin::server;
        notice.message = SqlMessage{number, severity, state, line > 0 ? line : 1, text(message)};
        if (collector->output != nullptr) {
            collector->output->items.push_back({std::nullopt, std::nullopt, notice.message});
        }
        if (collector->observer != nullptr && *collector->observer && !collector->observerError) {
            try {
                (*collector->observer)(notice.message);
            } catch (...) {
                collector->observerError = std::current_exception();
            }
        }
        if (isFailure(notice)) collector->notices.push_back(std::move(notice));
    } catch (...) {
        // Out of memory while recording a message: the message is lost, the
        // batch's own result still tells whether it failed.
    }
    return 0;
}

int onClientError(DBPROCESS* dbproc, int severity, int number, int osError, char* message, char* osMessage) noexcept
{
    Collector* collector = collectorFor(dbproc);
    if (collector != nullptr) {
        try {
            TdsNotice notice;
            notice.origin = TdsNotice::Origin::client;
            std::string description = text(message);
            if (osError != 0 && osMessage != nullptr) description += " (" + text(osMessage) + ")";
            notice.message = SqlMessage{number, severity, 1, 1, std::move(description)};
            if (isFailure(notice)) collector->notices.push_back(std::move(notice));
        } catch (...) {
        }
    }
    // Never INT_EXIT (that would end the process); give up the operation.
    return INT_CANCEL;
}

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        dbinit();
        dbmsghandle(onServerMessage);
        dberrhandle(onClientError);
    });
}

struct LoginDeleter {
    void operator()(LOGINREC* login) const { dbloginfree(login); }
};

bool isTextType(int type)
{
    switch (type) {
        case SYBCHAR:
        case SYBVARCHAR:
        case SYBTEXT:
        case SYBNTEXT:
        case SYBNVARCHAR:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> cellText(DBPROCESS* dbproc, int column)
{
    BYTE* data = dbdata(dbproc, column);
    const DBINT length = dbdatlen(dbproc, column);
    if (data == nullptr) return std::nullopt;
    if (length <= 0) return std::string();
    const int type = dbcoltype(dbproc, column);
    if (isTextType(type)) return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    // Numbers, dates and binary values as db-lib writes them as text.
    std::string buffer(static_cast<std::size_t>(length) * 2 + 64, '\0');
    const DBINT written = dbconvert(dbproc, type, data, length, SYBCHAR, reinterpret_cast<BYTE*>(buffer.data()),
                                    static_cast<DBINT>(buffer.size()));
    if (written < 0) return std::string();
    buffer.resize(std::min(static_cast<std::size_t>(written), buffer.size()));
    while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
    return buffer;
}

SqlResultSet readRows(DBPROCESS* dbproc)
{
    const int columns = dbnumcols(dbproc);
    std::vector<std::string> names;
    for (int c = 1; c <= columns; ++c) names.push_back(text(dbcolname(dbproc, c)));
    std::vector<std::vector<std::optional<std::string>>> rows;
    for (;;) {
        const STATUS status = dbnextrow(dbproc);
        if (status == NO_MORE_ROWS || status == FAIL) break;
        if (status != REG_ROW) continue;  // compute rows are not part of the result set
        std::vector<std::optional<std::string>> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 1; c <= columns; ++c) row.push_back(cellText(dbproc, c));
        rows.push_back(std::move(row));
    }
    return SqlResultSet(std::move(names), std::move(rows));
}

}  // namespace

struct TdsSession::State {
    DBPROCESS* dbproc = nullptr;
    Collector collector;
};

TdsSession::TdsSession(const TdsLogin& settings) : state_(std::make_unique<State>())
{
    initialiseLibrary();
    std::unique_ptr<LOGINREC, LoginDeleter> login(dblogin());
    if (!login) {
        throw SqlError(SqlErrorKind::serverUnavailable, SqlMessage{0, 16, 1, 1, "The client library has no memory."});
    }
    DBSETLAPP(login.get(), "winplat");
    DBSETLCHARSET(login.get(), "UTF-8");
    // SQL Server speaks TDS 7; left to "auto", FreeTDS would fall back to
    // Sybase's 5.0 against a server that does not answer, and its clean-up
    // of that attempt can wait forever on a silent peer.
    DBSETLVERSION(login.get(), DBVERSION_74);
    if (settings.trusted) {
        DBSETLNETWORKAUTH(login.get(), 1);
    } else {
        DBSETLUSER(login.get(), settings.user.c_str());
        DBSETLPWD(login.get(), settings.password.c_str());
    }
    if (!settings.database.empty()) DBSETLDBNAME(login.get(), settings.database.c_str());
    dbsetlogintime(settings.loginTimeoutSeconds > 0 ? settings.loginTimeoutSeconds : 15);

    Collector loginCollector;
    tlsLoginCollector = &loginCollector;
    DBPROCESS* dbproc = dbopen(login.get(), settings.server.c_str());
    tlsLoginCollector = nullptr;
    if (dbproc == nullptr) throw connectError(loginCollector.notices, settings.server);
    state_->dbproc = dbproc;
    dbsetuserdata(dbproc, reinterpret_cast<BYTE*>(&state_->collector));
    if (settings.queryTimeoutSeconds > 0) {
        dbsetopt(dbproc, DBSETTIME, std::to_string(settings.queryTimeoutSeconds).c_str(), 0);
    }
}

TdsSession::~TdsSession() { close(); }

void TdsSession::close()
{
    if (state_->dbproc != nullptr) {
        dbclose(state_->dbproc);
        state_->dbproc = nullptr;
    }
}

bool TdsSession::isOpen() const { return state_->dbproc != nullptr && !dbdead(state_->dbproc); }

std::string TdsSession::currentDatabase() const
{
    return state_->dbproc == nullptr ? std::string() : text(dbname(state_->dbproc));
}

TdsBatchResult TdsSession::run(std::string_view batch, const TdsMessageObserver& observer)
{
    TdsBatchResult result;
    if (!isOpen()) {
        result.failures.push_back({TdsNotice::Origin::client, SqlMessage{0, 16, 1, 1, "The connection is closed."}});
        return result;
    }
    DBPROCESS* dbproc = state_->dbproc;
    Collector& collector = state_->collector;
    collector = Collector{};
    collector.output = &result.output;
    collector.observer = &observer;

    // db-lib takes the text as a C string: a NUL would cut the rest off
    // unseen, so such a text is never sent (executeBatch has refused a
    // user's batch with a message already).
    // It fails as a statement the server refused would.
    if (batch.find('\0') != std::string_view::npos) {
        const SqlMessage refused{102, 15, 1, 1, "Incorrect syntax: the batch holds a NUL character."};
        result.output.items.push_back({std::nullopt, std::nullopt, refused});
        result.failures.push_back({TdsNotice::Origin::server, refused});
        return result;
    }
    const std::string command(batch);
    // A failing first statement makes dbsqlexec fail, yet the rest of the
    // batch still runs and answers: read on unless the connection is gone.
    bool failed = false;
    bool sent = dbcmd(dbproc, command.c_str()) == SUCCEED;
    if (!sent) {
        dbfreebuf(dbproc);
        failed = true;
    } else if (dbsqlexec(dbproc) == FAIL) {
        failed = true;
    }
    int failedInARow = 0;
    while (sent && !dbdead(dbproc)) {
        const RETCODE rc = dbresults(dbproc);
        if (rc == NO_MORE_RESULTS) break;
        if (collector.observerError) {
            dbcancel(dbproc);
            break;
        }
        if (rc != SUCCEED) {
            // A failed statement. db-lib moves on to the next one; should it
            // keep failing in place, the batch is given up.
            failed = true;
            if (++failedInARow > 1) {
                dbcancel(dbproc);
                break;
            }
            continue;
        }
        failedInARow = 0;
        if (dbnumcols(dbproc) > 0) result.output.items.push_back({readRows(dbproc), std::nullopt, std::nullopt});
        if (dbiscount(dbproc)) result.output.items.push_back({std::nullopt, DBCOUNT(dbproc), std::nullopt});
    }
    collector.output = nullptr;
    collector.observer = nullptr;
    result.failures = std::move(collector.notices);
    collector.notices.clear();
    if (result.failures.empty() && (failed || dbdead(dbproc))) {
        const char* why = dbdead(dbproc) ? "The SQL Server closed the connection." : "The batch failed.";
        result.failures.push_back({TdsNotice::Origin::client, SqlMessage{0, 16, 1, 1, why}});
    }
    if (collector.observerError) std::rethrow_exception(std::exchange(collector.observerError, nullptr));
    return result;
}

}  // namespace winplat::mssql
