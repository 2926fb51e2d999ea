// Data sources as SQL Server clients write them, as FreeTDS server names.
#include "server_address.h"

#include <gtest/gtest.h>

#include "winplat/sql_error.h"

namespace {

struct AddressCase {
    const char* dataSource;
    const char* expected;  // nullptr: refused
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.dataSource << '"'; }

class DataSource : public testing::TestWithParam<AddressCase> {};

TEST_P(DataSource, GivesTheFreeTdsServerName)
{
    if (GetParam().expected != nullptr) {
        EXPECT_EQ(winplat::mssql::freetdsServerName(GetParam().dataSource), GetParam().expected);
        return;
    }
    try {
        winplat::mssql::freetdsServerName(GetParam().dataSource);
        FAIL() << "accepted";
    } catch (const winplat::SqlError& error) {
        EXPECT_EQ(error.kind(), winplat::SqlErrorKind::invalidArgument);
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DataSource,
    testing::Values(AddressCase{"(local)", "localhost"}, AddressCase{"(LOCAL)", "localhost"},
                    AddressCase{".", "localhost"}, AddressCase{"  db1  ", "db1"},
                    AddressCase{"PC1\\INST1", "PC1\\INST1"}, AddressCase{"(local)\\CORVANTA", "localhost\\CORVANTA"},
                    AddressCase{"db1.example.org,1433", "db1.example.org:1433"},
                    AddressCase{"tcp:db1,14330", "db1:14330"}, AddressCase{"TCP:db1", "db1"},
                    AddressCase{"db1\\INST1,1500", "db1:1500"}, AddressCase{"[::1],1433", "[::1]:1433"},
                    AddressCase{"[::1]", "[::1]:1433"}, AddressCase{"", nullptr}, AddressCase{"   ", nullptr},
                    AddressCase{"db1,0", nullptr}, AddressCase{"db1,65536", nullptr}, AddressCase{"db1,14x", nullptr},
                    AddressCase{"db1,", nullptr}, AddressCase{"db 1", nullptr}, AddressCase{"db1\\", nullptr},
                    AddressCase{"db1\\in st", nullptr}, AddressCase{"-db1", nullptr}, AddressCase{"db1:1433", nullptr},
                    AddressCase{"db1\n,1433", nullptr}, AddressCase{"db1;Password=x", nullptr},
                    AddressCase{"[::1]\\INST", nullptr}));

}  // namespace
