// The ADO subset the login logic and the script runner use: a connection
// opened with a connection string (the SQLOLEDB form: "Provider=...;User
// ID=...;Password=...;Initial Catalog=...;Data Source=..."), a login and a
// password, a command executed on it, and the Errors collection of the last
// failure. It serves the engine of the data source (winplat/sql_engine.h).
//
// Failures come back as ADO's numbers: ADO_E_AUTHFAILED 0x80040E4D (login
// refused), ADO_E_FAIL 0x80004005 (server not reached, database not opened,
// a malformed connection string), ADO_E_ERRORSINCOMMAND 0x80040E14 (a failing
// statement); the error record carries the server's native error.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winplat/sql_engine.h"

namespace winplat {

// Connection strings follow ADO's rules, in both directions: "key=value"
// parts separated by ";"; keys compare without regard to case, and a "=" in
// a key is written "=="; blanks around keys and unquoted values do not count;
// a value may be enclosed in double or single quotes, and then holds
// anything, its enclosing quote written twice inside it; a key given twice
// takes its last value, except Provider, which keeps its first.
// buildAdoConnectionString quotes a value when it holds ";", a quote,
// blanks at its ends or a leading "=": in double quotes, or in single quotes
// when it holds a double quote and no single one.

// The parts of a connection string the connection uses.
struct AdoConnectionString {
    std::string provider;
    std::string userId;
    std::string password;
    std::string initialCatalog;
    std::string dataSource;
    bool integratedSecurity = false;  // "Integrated Security=SSPI" or "Trusted_Connection=yes"
};

// Throws SqlError (invalidArgument) for a string that is not "key=value;..." pairs.
WINPLAT_API AdoConnectionString parseAdoConnectionString(std::string_view text);

// One key and its value, as buildAdoConnectionString writes them.
struct AdoConnectionPart {
    std::string_view key;
    std::string_view value;
};

// "key=value;key=value" of `parts` in their order, each key and value
// written so that parseAdoConnectionString reads them back as they are.
WINPLAT_API std::string buildAdoConnectionString(std::initializer_list<AdoConnectionPart> parts);

class WINPLAT_API AdoConnection {
public:
    struct ErrorRecord {
        HRESULT number = 0;
        LONG nativeError = 0;
        std::string description;
    };

    AdoConnection() = default;
    ~AdoConnection();
    AdoConnection(const AdoConnection&) = delete;
    AdoConnection& operator=(const AdoConnection&) = delete;

    // Connection.Open: non-empty `userId` and `password` take the place of the
    // string's. S_OK, or the failure's number (see errors()).
    HRESULT open(std::string_view connectionString, std::string_view userId = {}, std::string_view password = {});
    // Connection.Execute of a command text (batches split at "GO" lines).
    HRESULT execute(std::string_view commandText);
    // Execute of a query: its last result set through `results`.
    HRESULT executeQuery(std::string_view commandText, SqlResultSet& results);
    void close() noexcept;
    bool isOpen() const noexcept { return connection_ != nullptr; }

    // The Errors collection: the records of the last failing call (empty after a success).
    const std::vector<ErrorRecord>& errors() const noexcept { return errors_; }

private:
    HRESULT fail(const SqlError& error);

    std::unique_ptr<SqlEngine> engine_;
    std::unique_ptr<SqlConnection> connection_;
    std::vector<ErrorRecord> errors_;
};

}  // namespace winplat
