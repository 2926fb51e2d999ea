// The ADO subset: connection strings, opening with a login, executing, and
// the numbers of its failures.
#include <gtest/gtest.h>

#include "sqltest/sql_instance.h"
#include "winplat/ado.h"
#include "winplat/sql_embedded.h"

namespace {

using sqltest::SqlInstanceFixture;
using winplat::AdoConnection;

std::string connectionString(const std::string& catalog, const std::string& dataSource = "(local)")
{
    return "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=" + std::string(SqlInstanceFixture::adminLogin) +
           ";Password=" + SqlInstanceFixture::adminPassword + ";Initial Catalog=" + catalog +
           ";Data Source=" + dataSource;
}

TEST(AdoConnectionString, ReadsTheKeysInAnyCaseAndQuotedValues)
{
    const auto parts = winplat::parseAdoConnectionString(
        "Provider=SQLOLEDB.1; user id = Bob ;PASSWORD=\"a;b=c\";Initial Catalog=CVD;Data Source=PC1\\INST1;;");
    EXPECT_EQ(parts.provider, "SQLOLEDB.1");
    EXPECT_EQ(parts.userId, "Bob");
    EXPECT_EQ(parts.password, "a;b=c");
    EXPECT_EQ(parts.initialCatalog, "CVD");
    EXPECT_EQ(parts.dataSource, "PC1\\INST1");
    EXPECT_FALSE(parts.integratedSecurity);
    EXPECT_TRUE(winplat::parseAdoConnectionString("Integrated Security=SSPI").integratedSecurity);
    for (const char* bad : {"novalue", "Password='open"})
        EXPECT_THROW(winplat::parseAdoConnectionString(bad), winplat::SqlError) << bad;
}

// Values as a certificate identifier, a password hash or a data source may
// hold them: built and read back by the same rules, each stays itself.
TEST(AdoConnectionString, BuiltValuesReadBackAsTheyWere)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"id;1", "User ID=\"id;1\""},
        {"say \"hi\"", "User ID='say \"hi\"'"},
        {"O'Brien", "User ID=\"O'Brien\""},
        {"both ' and \";", "User ID=\"both ' and \"\";\""},
        {"\"starts", "User ID='\"starts'"},
        {" padded ", "User ID=\" padded \""},
        {"a=b", "User ID=a=b"},
        {"=b", "User ID=\"=b\""},
        {"", "User ID="},
    };
    for (const auto& [value, written] : cases) {
        const std::string text = winplat::buildAdoConnectionString(
            {{"Provider", "SQLOLEDB.1"}, {"User ID", value}, {"Password", value}, {"Data Source", value}});
        EXPECT_NE(text.find(written), std::string::npos) << text;
        const auto parts = winplat::parseAdoConnectionString(text);
        EXPECT_EQ(parts.provider, "SQLOLEDB.1");
        EXPECT_EQ(parts.userId, value) << text;
        EXPECT_EQ(parts.password, value) << text;
        EXPECT_EQ(parts.dataSource, value) << text;
    }
    EXPECT_EQ(winplat::buildAdoConnectionString({{"odd=key", "v"}}), "odd==key=v");
}

TEST(AdoConnectionString, ReadsByAdosRules)
{
    const auto parts = winplat::parseAdoConnectionString(
        "Provider=first;Provider=second; User ID = 'it''s' ;Password=\"a\"\"b\";Data Source=one;Data Source=two");
    EXPECT_EQ(parts.provider, "first");
    EXPECT_EQ(parts.userId, "it's");
    EXPECT_EQ(parts.password, "a\"b");
    EXPECT_EQ(parts.dataSource, "two");
    for (const char* bad : {"User ID=\"a\"b;Password=x", "Password=\"open;Data Source=x"})
        EXPECT_THROW(winplat::parseAdoConnectionString(bad), winplat::SqlError) << bad;
}

TEST(Ado, OpensExecutesAndCloses)
{
    sqltest::sqlInstance();
    AdoConnection connection;
    ASSERT_EQ(connection.open(connectionString("cvd")), S_OK);
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.execute("exec sp_login_save_type 2"), S_OK);
    winplat::SqlResultSet rows;
    EXPECT_EQ(connection.executeQuery("select par_value from parameters where param_id = 64", rows), S_OK);
    EXPECT_EQ(rows.columnString(1, 1), SqlInstanceFixture::goIgnoreTag);
    EXPECT_EQ(connection.execute("select * from nosuch"), winplat::ADO_E_ERRORSINCOMMAND);
    ASSERT_EQ(connection.errors().size(), 1u);
    EXPECT_EQ(connection.errors()[0].nativeError, 208);
    connection.close();
    EXPECT_EQ(connection.execute("select 1"), winplat::ADO_E_FAIL);
}

TEST(Ado, ExplicitLoginAndPasswordTakeThePlaceOfTheStrings)
{
    sqltest::sqlInstance();
    AdoConnection connection;
    EXPECT_EQ(connection.open("Provider=SQLOLEDB.1;User ID=nobody;Password=x;Data Source=(local)",
                              SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword),
              S_OK);
}

struct OpenFailure {
    const char* name;
    std::string connection;
    HRESULT number;
    LONG native;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class AdoOpenFails : public testing::TestWithParam<OpenFailure> {};

TEST_P(AdoOpenFails, WithADONumbersAndTheNativeError)
{
    sqltest::sqlInstance();
    winplat::createEmbeddedInstance("(local)\\ADOSTOP", 1000);
    if (auto engine = winplat::openSqlEngine("(local)\\ADOSTOP"); engine->status() == winplat::ServiceStatus::running)
        engine->stop();
    const auto& c = GetParam();
    AdoConnection connection;
    EXPECT_EQ(connection.open(c.connection), c.number);
    EXPECT_FALSE(connection.isOpen());
    ASSERT_EQ(connection.errors().size(), 1u);
    EXPECT_EQ(connection.errors()[0].nativeError, c.native);
    EXPECT_EQ(connection.errors()[0].description.find(SqlInstanceFixture::adminPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdoOpenFails,
    testing::Values(
        OpenFailure{"WrongPassword", "User ID=patcher;Password=wrong;Data Source=(local)", winplat::ADO_E_AUTHFAILED,
                    18456},
        OpenFailure{"UnknownCatalog", connectionString("nosuch"), winplat::ADO_E_FAIL, 4060},
        OpenFailure{"StoppedServer", connectionString("cvd", "(local)\\ADOSTOP"), winplat::ADO_E_FAIL, 17},
        OpenFailure{"MissingInstance", connectionString("cvd", "PC1\\NOSUCH"), winplat::ADO_E_FAIL, 17},
        OpenFailure{"MalformedString", "Provider", winplat::ADO_E_FAIL, 0}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

}  // namespace
