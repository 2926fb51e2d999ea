// How what the server and the client library report becomes the SQL
// layer's error, and from there the numbers SQL-DMO and ADO callers test.
#include "tds_notices.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using winplat::SqlErrorKind;
using winplat::SqlMessage;
using winplat::mssql::TdsNotice;

TdsNotice server(LONG number, int severity, std::string text = "server says")
{
    return {TdsNotice::Origin::server, SqlMessage{number, severity, 1, 1, std::move(text)}};
}

TdsNotice client(LONG number, std::string text = "client says")
{
    return {TdsNotice::Origin::client, SqlMessage{number, 9, 1, 1, std::move(text)}};
}

struct ConnectCase {
    const char* name;
    std::vector<TdsNotice> notices;
    SqlErrorKind kind;
    LONG number;  // the native error the caller sees
    HRESULT ado;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailure : public testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectFailure, MapsToTheCallersNumbers)
{
    const winplat::SqlError error = winplat::mssql::connectError(GetParam().notices, "db1:1433");
    EXPECT_EQ(error.kind(), GetParam().kind);
    EXPECT_EQ(error.message().number, GetParam().number);
    EXPECT_EQ(error.adoNumber(), GetParam().ado);
}

constexpr HRESULT kAdoFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kAdoAuth = static_cast<HRESULT>(0x80040E4Du);

INSTANTIATE_TEST_SUITE_P(
    Login, ConnectFailure,
    testing::Values(
        // The server refuses the login, and the library adds that the connection failed.
        ConnectCase{"LoginFailed",
                    {server(18456, 14, "Login failed for user 'x'."), client(20002), client(20018)},
                    SqlErrorKind::loginFailed,
                    18456,
                    kAdoAuth},
        ConnectCase{"LoginAfterOtherMessages",
                    {server(5701, 0), client(20002), server(18456, 14)},
                    SqlErrorKind::loginFailed,
                    18456,
                    kAdoAuth},
        ConnectCase{"UntrustedWindowsAccount", {server(18452, 14)}, SqlErrorKind::loginFailed, 18452, kAdoAuth},
        ConnectCase{"PasswordExpired", {server(18487, 14)}, SqlErrorKind::loginFailed, 18487, kAdoAuth},
        ConnectCase{"ClientRefusedPassword", {client(20014)}, SqlErrorKind::loginFailed, 20014, kAdoAuth},
        // The server refuses the login after it could not open the database.
        ConnectCase{
            "UnknownDatabase", {server(4060, 11), server(18456, 14)}, SqlErrorKind::unknownDatabase, 4060, kAdoFail},
        ConnectCase{
            "OnlyUnknownDatabase", {server(4060, 11), client(20002)}, SqlErrorKind::unknownDatabase, 4060, kAdoFail},
        ConnectCase{"NoServer",
                    {client(20009, "Unable to connect: server unavailable (Connection refused)")},
                    SqlErrorKind::serverUnavailable,
                    20009,
                    kAdoFail},
        ConnectCase{"Timeout", {client(20003)}, SqlErrorKind::serverUnavailable, 20003, kAdoFail},
        ConnectCase{"ServerInSingleUserMode", {server(18461, 14)}, SqlErrorKind::serverUnavailable, 18461, kAdoFail},
        ConnectCase{"NothingSaid", {}, SqlErrorKind::serverUnavailable, 0, kAdoFail}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST(ConnectFailure, LoginRefusalIsTheDmoUnknownLogin)
{
    const winplat::SqlError error = winplat::mssql::connectError({server(18456, 14)}, "db1");
    EXPECT_EQ(error.dmoNumber(), static_cast<HRESULT>(0x80045510u));
}

TEST(ConnectFailure, UnreachedServerNamesTheServer)
{
    const winplat::SqlError error = winplat::mssql::connectError({client(20009, "Connection refused")}, "db1:1433");
    EXPECT_STREQ(error.what(), "The SQL Server db1:1433 was not reached: Connection refused");
}

TEST(BatchFailure, FirstFailingServerMessageWins)
{
    const winplat::SqlError error = winplat::mssql::batchError(
        {server(208, 16, "Invalid object name 'x'."), server(3013, 16), client(20018)}, SqlErrorKind::statement);
    EXPECT_EQ(error.kind(), SqlErrorKind::statement);
    EXPECT_EQ(error.message().number, 208);
    EXPECT_EQ(error.adoNumber(), static_cast<HRESULT>(0x80040E14u));
}

TEST(BatchFailure, KindsByWhatFailed)
{
    EXPECT_EQ(winplat::mssql::batchError({server(911, 16)}, SqlErrorKind::statement).kind(),
              SqlErrorKind::unknownDatabase);
    EXPECT_EQ(winplat::mssql::batchError({server(3201, 16), server(3013, 16)}, SqlErrorKind::restoreFailed).kind(),
              SqlErrorKind::restoreFailed);
    EXPECT_EQ(
        winplat::mssql::batchError({client(20004, "Read from the server failed")}, SqlErrorKind::statement).kind(),
        SqlErrorKind::serverUnavailable);
}

TEST(Notices, InformationIsNoFailure)
{
    EXPECT_FALSE(winplat::mssql::isFailure(server(5701, 0)));
    EXPECT_FALSE(winplat::mssql::isFailure(server(3211, 10)));
    EXPECT_TRUE(winplat::mssql::isFailure(server(50000, 11)));
    EXPECT_FALSE(winplat::mssql::isFailure(client(20018)));
    EXPECT_TRUE(winplat::mssql::isFailure(client(20009)));
}

TEST(Notices, RestorePercentages)
{
    const auto percent = [](LONG number, const char* text) {
        return winplat::mssql::percentProcessed(SqlMessage{number, 10, 1, 1, text});
    };
    EXPECT_EQ(percent(3211, "5 percent processed."), 5);
    EXPECT_EQ(percent(3211, "100 percent processed."), 100);
    EXPECT_EQ(percent(3211, "percent processed."), -1);
    EXPECT_EQ(percent(3211, "99999999999999999999 percent processed."), -1);
    EXPECT_EQ(percent(3014, "RESTORE DATABASE successfully processed 10 pages"), -1);
}

}  // namespace
