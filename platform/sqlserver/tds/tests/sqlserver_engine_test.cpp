// The SQL Server engine without a server: its settings, the RESTORE
// statement it sends, its place in the engine table, and what it reports
// when no SQL Server answers, through the real client library.
#include "winplat/mssql/sqlserver_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/environment.h"
#include "winplat/regkey.h"

namespace {

using winplat::SqlError;
using winplat::SqlErrorKind;
using winplat::SqlRestoreRequest;
using winplat::mssql::restoreDatabaseStatement;

TEST(RestoreStatement, CarriesSetMovesReplaceAndStats)
{
    SqlRestoreRequest request;
    request.database = "_tmp";
    request.backupFile = "/var/opt/client/backup/backup.bak";
    request.fileNumber = 3;
    request.relocateFiles = {{"cvd_Data", "/srv/client/DataDB/_tmp.mdf"}, {"cvd_Log", "/srv/client/DataDB/_tmp.ldf"}};
    request.replaceDatabase = true;
    request.percentCompleteNotification = 5;
    EXPECT_EQ(restoreDatabaseStatement(request, "/var/opt/mssql/data/"),
              "RESTORE DATABASE [_tmp] FROM DISK = N'/var/opt/client/backup/backup.bak' WITH FILE = 3, "
              "MOVE N'cvd_Data' TO N'/srv/client/DataDB/_tmp.mdf', MOVE N'cvd_Log' TO N'/srv/client/DataDB/_tmp.ldf', "
              "REPLACE, STATS = 5");
}

TEST(RestoreStatement, BareFileNamesGoToTheServersDataFolder)
{
    SqlRestoreRequest request;
    request.database = "_tmp";
    request.backupFile = "b.bak";
    request.relocateFiles = {{"d", "_tmp.mdf"}, {"l", "_tmp.ldf"}};
    EXPECT_EQ(
        restoreDatabaseStatement(request, "/var/opt/mssql/data"),
        "RESTORE DATABASE [_tmp] FROM DISK = N'b.bak' WITH FILE = 1, MOVE N'd' TO N'/var/opt/mssql/data/_tmp.mdf', "
        "MOVE N'l' TO N'/var/opt/mssql/data/_tmp.ldf'");
    EXPECT_NE(restoreDatabaseStatement(request, "C:\\SQL\\DATA").find("TO N'C:\\SQL\\DATA\\_tmp.mdf'"),
              std::string::npos);
    EXPECT_NE(restoreDatabaseStatement(request, "").find("TO N'_tmp.mdf'"), std::string::npos);
}

TEST(RestoreStatement, NamesAndPathsStayLiterals)
{
    SqlRestoreRequest request;
    request.database = "a]b";
    request.backupFile = "/tmp/x'; shutdown--.bak";
    request.relocateFiles = {{"o'd", "/d/o'k.mdf"}};
    EXPECT_EQ(restoreDatabaseStatement(request, ""),
              "RESTORE DATABASE [a]]b] FROM DISK = N'/tmp/x''; shutdown--.bak' WITH FILE = 1, "
              "MOVE N'o''d' TO N'/d/o''k.mdf'");
}

TEST(RestoreStatement, RefusesBadSetAndStep)
{
    SqlRestoreRequest request;
    request.database = "d";
    request.fileNumber = 0;
    EXPECT_THROW(restoreDatabaseStatement(request, ""), SqlError);
    request.fileNumber = 1;
    request.percentCompleteNotification = 101;
    EXPECT_THROW(restoreDatabaseStatement(request, ""), SqlError);
}

class EngineSettings : public testing::Test {
protected:
    static void setValue(const char* key, const std::string& name, const std::string& value)
    {
        winplat::RegKey handle;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, key, KEY_WRITE, handle), ERROR_SUCCESS);
        ASSERT_EQ(handle.setString(name, value), ERROR_SUCCESS);
    }

    testsupport::WinplatRootScope root_;
};

TEST_F(EngineSettings, DataSourceItselfAndTheDefaultUnit)
{
    const auto settings = winplat::mssql::sqlServerSettingsFor("PC1\\CORVANTA");
    EXPECT_EQ(settings.server, "PC1\\CORVANTA");
    EXPECT_EQ(settings.service.unit, "mssql-server.service");
    EXPECT_EQ(settings.service.systemctl, "/usr/bin/systemctl");
}

TEST_F(EngineSettings, RegistryRedirectsPerDataSourceOrForAll)
{
    setValue(winplat::mssql::kSqlServerAddressesKey, "", "dbhost,1433");
    setValue(winplat::mssql::kSqlServerAddressesKey, "pc1\\corvanta", "(local),14330");
    setValue(winplat::mssql::kSqlServerServicesKey, "PC1\\CORVANTA", "mssql-corvanta.service");
    const auto named = winplat::mssql::sqlServerSettingsFor("PC1\\CORVANTA");
    EXPECT_EQ(named.server, "localhost:14330");
    EXPECT_EQ(named.service.unit, "mssql-corvanta.service");
    const auto other = winplat::mssql::sqlServerSettingsFor("(local)");
    EXPECT_EQ(other.server, "dbhost:1433");
    EXPECT_EQ(other.service.unit, "mssql-server.service");
    EXPECT_EQ(other.queryTimeoutSeconds, 1800);
    setValue(winplat::mssql::kSqlServerQueryTimeoutsKey, "", "0");
    EXPECT_EQ(winplat::mssql::sqlServerSettingsFor("(local)").queryTimeoutSeconds, 0);
}

TEST_F(EngineSettings, BadConfiguredUnitAddressOrTimeoutIsRefused)
{
    setValue(winplat::mssql::kSqlServerServicesKey, "", "--force");
    EXPECT_THROW(winplat::mssql::sqlServerSettingsFor("(local)"), SqlError);
    setValue(winplat::mssql::kSqlServerServicesKey, "", "mssql-server");
    setValue(winplat::mssql::kSqlServerAddressesKey, "", "db1;x");
    EXPECT_THROW(winplat::mssql::sqlServerSettingsFor("(local)"), SqlError);
    setValue(winplat::mssql::kSqlServerAddressesKey, "", "db1");
    setValue(winplat::mssql::kSqlServerQueryTimeoutsKey, "", "10 minutes");
    EXPECT_THROW(winplat::mssql::sqlServerSettingsFor("(local)"), SqlError);
}

// A value that is not text (a number, as an administrator may well write a
// time-out) is refused, never passed over for the default value or setting.
TEST_F(EngineSettings, AValueThatIsNotTextIsRefused)
{
    for (const char* key : {winplat::mssql::kSqlServerAddressesKey, winplat::mssql::kSqlServerServicesKey,
                            winplat::mssql::kSqlServerQueryTimeoutsKey}) {
        winplat::RegKey handle;
        ASSERT_EQ(winplat::RegKey::create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, handle), ERROR_SUCCESS);
        ASSERT_EQ(handle.setDword("(local)", 5), ERROR_SUCCESS);
        EXPECT_THROW(winplat::mssql::sqlServerSettingsFor("(local)"), SqlError) << key;
        ASSERT_EQ(handle.deleteValue("(local)"), ERROR_SUCCESS);
        EXPECT_NO_THROW(winplat::mssql::sqlServerSettingsFor("(local)")) << key;
    }
}

TEST_F(EngineSettings, EngineTableKnowsTheSqlServerEngine)
{
    const auto engine = winplat::openSqlEngine("(local)", winplat::SqlEngineKind::sqlServer);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->dataSource(), "(local)");
    EXPECT_EQ(engine->dialect().databaseVersionQuery(),
              "select chk_value from CVD..checkpoints where chk_id = 'ts_pat' ");
}

// A TCP port on the loopback that answers in a set way: refused (nothing
// listens), silent (listens, never speaks) or garbage (says nonsense).
class LoopbackPort {
public:
    enum class Mode { refused, silent, garbage };

    explicit LoopbackPort(Mode mode) : mode_(mode)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback port";
        }
        port_ = ntohs(address.sin_port);
        if (mode == Mode::refused) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::listen(fd_, 4);
        if (mode == Mode::garbage) {
            server_ = std::thread([this] {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;
                std::string junk(600, '\0');
                for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
                junk[0] = 0x04;  // looks like a server reply packet at first
                [[maybe_unused]] const ssize_t sent = ::send(peer, junk.data(), junk.size(), MSG_NOSIGNAL);
                ::close(peer);
            });
        }
    }

    ~LoopbackPort()
    {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    Mode mode_;
    int fd_ = -1;
    unsigned port_ = 0;
    std::thread server_;
};

struct NoServerCase {
    const char* name;
    LoopbackPort::Mode mode;
};

void PrintTo(const NoServerCase& c, std::ostream* os) { *os << c.name; }

class NoServer : public testing::TestWithParam<NoServerCase> {};

TEST_P(NoServer, ConnectFailsAsServerUnavailableWithoutThePassword)
{
    LoopbackPort port(GetParam().mode);
    winplat::mssql::SqlServerEngineSettings settings;
    settings.server = port.server();
    winplat::mssql::SqlServerEngine engine("(local)", settings);

    const auto started = std::chrono::steady_clock::now();
    try {
        engine.connect({"sa", "Secret-Pass-42", false}, "CVD", 1);
        FAIL() << "connected";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.kind(), SqlErrorKind::serverUnavailable) << error.what();
        EXPECT_EQ(error.adoNumber(), static_cast<HRESULT>(0x80004005u));
        EXPECT_EQ(std::string(error.what()).find("Secret-Pass-42"), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Loopback, NoServer,
                         testing::Values(NoServerCase{"Refused", LoopbackPort::Mode::refused},
                                         NoServerCase{"Silent", LoopbackPort::Mode::silent},
                                         NoServerCase{"Garbage", LoopbackPort::Mode::garbage}),
                         [](const testing::TestParamInfo<NoServerCase>& info) { return std::string(info.param.name); });

}  // namespace
