// One connection to a SQL Server through FreeTDS db-lib: log in, run one
// batch at a time, read its result sets, row counts and messages. The
// db-lib header stays inside tds_session.cpp (it clashes with unixODBC's).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tds_notices.h"
#include "winplat/sql_engine.h"

namespace winplat::mssql {

struct TdsLogin {
    std::string server;  // FreeTDS server name: "host", "host:port", "host\instance" or a freetds.conf entry
    std::string user;
    std::string password;
    bool trusted = false;  // Kerberos (integrated) login instead of user and password
    std::string database;  // empty: the login's default database
    int loginTimeoutSeconds = 15;
    // How long the server may stay silent while a batch runs before the
    // batch is given up and the connection counts as lost; 0: no limit.
    int queryTimeoutSeconds = 0;
};

// What one batch produced, in order (every server message among it), and
// the failures it reported (server errors and client library errors).
struct TdsBatchResult {
    SqlBatchOutput output;  // its `error` is left to the caller
    std::vector<TdsNotice> failures;
};

// Called for every server message while a batch runs (a restore's progress).
using TdsMessageObserver = std::function<void(const SqlMessage&)>;

class TdsSession {
public:
    // Logs in; throws the SqlError of connectError() when the server refuses
    // or is not reached.
    explicit TdsSession(const TdsLogin& login);
    ~TdsSession();
    TdsSession(const TdsSession&) = delete;
    TdsSession& operator=(const TdsSession&) = delete;

    // Runs one batch (no "GO" lines) and reads all it returns. Failures of
    // statements are reported in the result, not thrown; an exception from
    // `observer` cancels the batch and is thrown once the batch is over.
    TdsBatchResult run(std::string_view batch, const TdsMessageObserver& observer = {});

    std::string currentDatabase() const;
    // False once closed or after the server dropped the connection.
    bool isOpen() const;
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace winplat::mssql
