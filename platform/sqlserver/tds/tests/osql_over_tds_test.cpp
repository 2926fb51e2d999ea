// osql as a child process on a data source that the SQL Server engine
// serves, against the stand-in server: the batches that reach the server
// (lone CR line ends, a NUL character) and a session that ends with its
// transaction open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "fake_tds_server.h"
#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "winplat/mssql/sqlserver_engine.h"
#include "winplat/regkey.h"
#include "winplat/sql_engine.h"

namespace {

using tdsfake::Bytes;
using namespace std::string_literals;

constexpr const char* kDataSource = "FAKEHOST\\PATCH";

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

// A server that keeps @@TRANCOUNT as SQL Server would for the scripts here:
// BEGIN TRANSACTION opens one, COMMIT ends one, except in a batch that
// creates a procedure, whose body takes them in.
class TransactionServer {
public:
    TransactionServer() : server_([this](const std::string& batch) { return answer(batch); }) {}

    std::string address() const
    {
        std::string address = server_.server();
        address[address.rfind(':')] = ',';
        return address;
    }
    std::vector<std::string> batches() const { return server_.batches(); }
    int open() const { return open_; }

private:
    Bytes answer(const std::string& batch)
    {
        if (batch.find("@@TRANCOUNT") != std::string::npos) {
            const std::string before = std::to_string(open_.exchange(0));
            Bytes out = tdsfake::resultSet({{"open", true}}, {{before.c_str()}});
            const Bytes done = tdsfake::done(false, 1);
            out.insert(out.end(), done.begin(), done.end());
            return out;
        }
        if (!batch.starts_with("CREATE PROCEDURE")) {
            open_ += static_cast<int>(count(batch, "BEGIN TRANSACTION"));
            open_ -= std::min(open_.load(), static_cast<int>(count(batch, "COMMIT")));
        }
        return tdsfake::done(false);
    }

    std::atomic<int> open_{0};
    tdsfake::FakeTdsServer server_;
};

class OsqlOverTds : public testing::Test {
protected:
    void SetUp() override
    {
        winplat::RegKey key;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, winplat::kSqlEnginesKey, KEY_ALL_ACCESS, key), 0);
        ASSERT_EQ(key.setString(kDataSource, "sqlserver"), 0);
        key.close();
        ASSERT_EQ(
            winplat::RegKey::create(HKEY_LOCAL_MACHINE, winplat::mssql::kSqlServerAddressesKey, KEY_ALL_ACCESS, key),
            0);
        ASSERT_EQ(key.setString(kDataSource, server_.address()), 0);
    }

    // osql -b on the script `text`, as a file.
    testsupport::ProcessResult osql(const std::string& text) const
    {
        const std::string file = root_.file("script.sql");
        testsupport::writeFile(file, text);
        return testsupport::runProgram(
            {testsupport::toolPath("osql"), "-S", kDataSource, "-U", "tester", "-d", "CVD", "-b", "-i", file}, {},
            {{"OSQLPASSWORD", "Secret-Pass-42"}});
    }
    // The batches the server got from the script (the rest are osql's own).
    std::vector<std::string> scriptBatches() const
    {
        std::vector<std::string> batches;
        for (const std::string& batch : server_.batches())
            if (batch.find("@@TRANCOUNT") == std::string::npos) batches.push_back(batch);
        return batches;
    }

    testsupport::WinplatRootScope root_;
    TransactionServer server_;
};

// A "--" comment on a line that a lone CR ends must not
// hide the COMMIT after it, and a "go" line ended by a lone CR separates.
TEST_F(OsqlOverTds, ALoneCrEndsACommentAndAGoLineAndStaysInsideQuotes)
{
    const auto run = osql(
        "BEGIN TRANSACTION;\rINSERT INTO t1 VALUES(1); -- the row\rCOMMIT;\rgo\r"
        "INSERT INTO t1 VALUES('a\rb') -- a CR inside quotes\r");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(scriptBatches(),
              (std::vector<std::string>{"BEGIN TRANSACTION;\r\nINSERT INTO t1 VALUES(1); -- the row\r\nCOMMIT;\r\n",
                                        "INSERT INTO t1 VALUES('a\rb') -- a CR inside quotes\r\n"}));
    EXPECT_EQ(server_.open(), 0);
}

// A block whose last batch creates a procedure takes the end text's COMMIT
// into the procedure's body: the session ends with the block's transaction
// open, which osql rolls back and reports, and -b makes it a failure.
TEST_F(OsqlOverTds, ASessionEndingWithItsTransactionOpenIsRolledBackAndFails)
{
    const auto run = osql(
        "BEGIN TRANSACTION;\r\nINSERT INTO t1 VALUES(1);\r\nGO\r\n"
        "CREATE PROCEDURE p AS SELECT 1\r\n\r\nCOMMIT;\r\n\r\n");
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("transaction still open"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("rolled back"), std::string::npos) << run.out;
    const std::vector<std::string> batches = server_.batches();
    ASSERT_FALSE(batches.empty());
    EXPECT_NE(batches.back().find("ROLLBACK TRANSACTION"), std::string::npos) << batches.back();
    EXPECT_EQ(server_.open(), 0);

    const auto committed = osql("BEGIN TRANSACTION;\r\nINSERT INTO t1 VALUES(1);\r\nCOMMIT;\r\n");
    EXPECT_EQ(committed.exitCode, 0) << committed.out << committed.err;
    EXPECT_EQ(committed.out.find("transaction"), std::string::npos) << committed.out;
}

// FreeTDS takes a batch as a C string: the text after a NUL would be cut off
// and the rest committed. The batch is refused before anything is sent.
TEST_F(OsqlOverTds, ABatchWithANulIsRefusedBeforeAnythingIsSent)
{
    const auto run = osql("UPDATE accounts SET balance = 0\0 WHERE id = 5\r\n"s);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Msg 102, Level 15"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("NUL character"), std::string::npos) << run.out;
    EXPECT_TRUE(scriptBatches().empty());
}

}  // namespace
