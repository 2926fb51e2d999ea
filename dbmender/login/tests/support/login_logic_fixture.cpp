/*
 * Gives the login tests their shared setup. Once per suite the embedded SQL instance is started
 * and the login servers registered. Before each test, the connection string is set to master on
 * (local), a fresh registry path is chosen, and the temp folder becomes the program folder.
 * makeLogin records every login it creates so TearDown can drop it. login resets user_ and calls
 * clsLogin::Login with language 1033 and automatic replication on. savedLoginType reads the
 * recorded login type straight from the instance's master.db, and olderHash gets the older hash
 * form from the hash component.
 */
#include "support/login_logic_fixture.h"

#include <sqlite3.h>

#include "program_values.h"
#include "sqltest/sql_instance.h"
#include "support/login_servers.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_embedded.h"
#include "winplat/text.h"

namespace dbmender_test {

namespace {

// Counts for the whole program run, so no two tests or cases share a registry path and every one
// starts with no last-login values.
int registryPaths = 0;

}  // namespace

std::string olderHash(const std::string& userId, const std::string& password)
{
    winplat::ComPtr<_ICCryptoUtil> hasher;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Hashwell.clsCrypto", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, _ICCryptoUtil::iid, hasher.putVoid()), S_OK);
    winplat::BStr hash;
    EXPECT_EQ(hasher->HashPasswordOld(winplat::BStr(winplat::utf8ToUtf16(userId)).get(),
                                      winplat::BStr(winplat::utf8ToUtf16(password)).get(), hash.put()),
              S_OK);
    return winplat::utf16ToUtf8(hash.view());
}

void LoginLogic::SetUpTestSuite()
{
    sqltest::sqlInstance();
    registerLoginServers();
}

void LoginLogic::SetUp()
{
    dbmender::gstrConnection =
        "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=;Password=;"
        "Initial Catalog=master;Data Source=(local)";
    login_.setADOConnectionString(dbmender::gstrConnection);
    useNewRegistryPath();
    login_.setProgramFolder(folder_.path().string());
}

void LoginLogic::TearDown()
{
    // Only names still in made_ are dropped; a test that drops a login itself must clear made_, or
    // the second drop fails the ASSERT in admin.
    for (const std::string& name : made_) admin("DROP LOGIN " + winplat::bracketIdentifier(name));
}

void LoginLogic::useNewRegistryPath()
{
    login_.setRegistryPath("SOFTWARE\\Tellaris\\corvanta-test-" + std::to_string(++registryPaths));
}

void LoginLogic::admin(const std::string& statement)
{
    const winplat::SqlBatchOutput output = sqltest::sqlInstance().admin()->executeBatch(statement);
    ASSERT_FALSE(output.failed()) << statement << ": " << output.error->what();
}

void LoginLogic::makeLogin(const std::string& name, const std::string& password)
{
    // The name is bracketed and the password quoted as a literal, so names such as the IDDI: form
    // and hashes with quotes go through intact.
    admin("CREATE LOGIN " + winplat::bracketIdentifier(name) + " WITH PASSWORD = " + winplat::quoteLiteral(password));
    made_.push_back(name);
}

int LoginLogic::savedLoginType(const std::string& loginName)
{
    const std::string catalog = (winplat::embeddedInstanceFolder("(local)") / "master.db").string();
    sqlite3* db = nullptr;
    int type = -1;
    // type stays -1 when the catalog does not open or no row matches the login.
    if (sqlite3_open_v2(catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT type FROM login_types WHERE login = ?", -1, &query, nullptr);
        sqlite3_bind_text(query, 1, loginName.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query) == SQLITE_ROW) type = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return type;
}

std::int32_t LoginLogic::login(std::int32_t type, const std::string& name, const std::string& password)
{
    user_.reset();
    // user_ is reset first, so after a failed Login it is empty rather than left over from an
    // earlier call.
    return login_.Login(type, name, password, 1033, true, user_, message_);
}

}  // namespace dbmender_test
