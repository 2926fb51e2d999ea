// Errors of the SQL layer. Every engine reports a failure as one SqlError:
// what went wrong (its kind, which the SQL-DMO, ADO and osql faces map to
// their own numbers) and the server message behind it (number, severity,
// state, line and text, as osql prints them).
#pragma once

#include <stdexcept>
#include <string>

#include "winplat/wintypes.h"

namespace winplat {

// The numbers the SQL-DMO face reports (and its callers test).
inline constexpr HRESULT SQLDMO_E_LOGINFAILED = static_cast<HRESULT>(0x80045510u);    // login unknown or refused
inline constexpr HRESULT SQLDMO_E_SERVICESTART = static_cast<HRESULT>(0x800706BAu);   // the service cannot start
inline constexpr HRESULT SQLDMO_E_ALREADYRUNNING = static_cast<HRESULT>(0x80070420u); // the service already runs
inline constexpr HRESULT SQLDMO_E_NOTRUNNING = static_cast<HRESULT>(0x80070426u);     // the service is not running
inline constexpr HRESULT SQLDMO_E_RESTORE = static_cast<HRESULT>(0x800400AAu);        // a restore failed
inline constexpr HRESULT SQLDMO_E_STATEMENT = static_cast<HRESULT>(0x80044000u);      // a statement failed
// The numbers the ADO face reports.
inline constexpr HRESULT ADO_E_FAIL = static_cast<HRESULT>(0x80004005u);              // server not reached
inline constexpr HRESULT ADO_E_AUTHFAILED = static_cast<HRESULT>(0x80040E4Du);        // login refused
inline constexpr HRESULT ADO_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14u);   // a statement failed

// A server message: what osql prints as "Msg N, Level L, State S, Line L"
// followed by the text. Severity 10 and below is information.
struct SqlMessage {
    LONG number = 0;      // the native error number (18456 login failed, 4060 unknown database, ...)
    int severity = 16;
    int state = 1;
    int line = 1;         // the line inside the batch, counted from 1
    std::string text;
};

enum class SqlErrorKind {
    loginFailed,          // unknown login, wrong password, Windows account not granted
    serverUnavailable,    // the service is stopped or paused, or the instance does not exist
    serviceCannotStart,   // Start failed (damaged or missing catalog, ...)
    alreadyRunning,       // Start on a running service
    notRunning,           // Stop, Pause or Continue on a stopped service
    unknownDatabase,      // a database named on connect or in USE does not exist or cannot be opened
    restoreFailed,        // a backup file that is not one, a missing set, a failed restore
    statement,            // a statement of a batch failed
    invalidArgument,      // a bad name, option or connection string
    configuration,        // the data source names an engine that is not available
};

class WINPLAT_API SqlError : public std::runtime_error {
public:
    SqlError(SqlErrorKind kind, SqlMessage message);
    SqlErrorKind kind() const noexcept { return kind_; }
    const SqlMessage& message() const noexcept { return message_; }
    // The number the SQL-DMO face raises for this error.
    HRESULT dmoNumber() const noexcept;
    // The number the ADO face raises for this error.
    HRESULT adoNumber() const noexcept;

private:
    SqlErrorKind kind_;
    SqlMessage message_;
};

}  // namespace winplat
