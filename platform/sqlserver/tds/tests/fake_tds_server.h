// A SQL Server stand-in for tests: a loopback TCP server that speaks just
// enough TDS 7.4 for FreeTDS to log in and run batches, answering each batch
// with the tokens a test scripts. Logins named "refused" are refused
// (18456), a database named "nodb" cannot be opened (4060 then 18456).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tdsfake {

using Bytes = std::vector<std::uint8_t>;

// Token builders for a server's answer.
Bytes info(std::int32_t number, int severity, int state, int line, const std::string& text);
Bytes error(std::int32_t number, int severity, int state, int line, const std::string& text);
// A result set of nullable int and nvarchar columns: each column named,
// each cell an optional text (int columns hold decimal digits).
struct Column {
    std::string name;
    bool isInt = false;
};
Bytes resultSet(const std::vector<Column>& columns, const std::vector<std::vector<const char*>>& rows);
// DONE: `more` when another statement's answer follows; `count` when the
// statement affected rows; `failed` when it failed.
Bytes done(bool more, std::int64_t count = -1, bool failed = false);

class FakeTdsServer {
public:
    // Gives the answer to a batch (its text as ASCII).
    using Script = std::function<Bytes(const std::string& batch)>;

    explicit FakeTdsServer(Script script);
    ~FakeTdsServer();
    FakeTdsServer(const FakeTdsServer&) = delete;
    FakeTdsServer& operator=(const FakeTdsServer&) = delete;

    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Batches received so far, and the login names seen.
    std::vector<std::string> batches() const;

private:
    void serve();
    void converse(int peer);

    Script script_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> batches_;
};

}  // namespace tdsfake
