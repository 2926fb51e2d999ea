// The SQL-DMO COM server: registration (and its loss and repair), the server
// object over the embedded engine, and the restore object with its events.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "sqltest/sql_instance.h"
#include "testsupport/build_paths.h"
#include "testsupport/com_server.h"
#include "winplat/combase.h"
#include "winplat/comutil.h"
#include "winplat/sql_embedded.h"
#include "winplat/sqldmo.h"
#include "winplat/text.h"

namespace {

namespace fs = std::filesystem;
using sqltest::SqlInstanceFixture;
using winplat::BStr;
using winplat::ComPtr;

// Builds an owned BSTR from UTF-8 text by way of UTF-16, so tests can pass string literals and
// std::string values where the COM interfaces take BSTR.
BStr bstr(std::string_view text) { return BStr(winplat::utf8ToUtf16(text)); }
// A null BSTR reads as the empty string, so a null result compares equal to "" instead of being
// dereferenced.
std::string text(BSTR value) { return value ? winplat::utf16ToUtf8(winplat::bstrView(value)) : std::string(); }

// Registers libsqldmo.so once for the program, in the fixture's registry.
class SqlDmo : public testing::Test {
protected:
    // Touches the shared SQL instance before registering, as the registration goes into the
    // fixture's registry; registerServer yields an empty string when it succeeds, and the
    // assertion prints whatever it returns otherwise.
    static void SetUpTestSuite()
    {
        sqltest::sqlInstance();
        ASSERT_EQ(testsupport::registerServer(library()), "");
    }
    static std::string library() { return testsupport::libraryPath("libsqldmo.so"); }

    // When hr is given it receives the creation result; a failed creation gives an empty pointer,
    // which the unregistration test relies on.
    static ComPtr<_SQLServer> server(HRESULT* hr = nullptr)
    {
        return testsupport::createObject<_SQLServer>(kSqlServerProgId, hr);
    }
    // Logs in to the local engine as the admin. The checks are EXPECTs because gtest's ASSERT
    // macros only return from void functions, so on failure the caller still gets the object back,
    // possibly null or unconnected.
    static ComPtr<_SQLServer> connectedServer()
    {
        auto svr = server();
        EXPECT_TRUE(svr);
        EXPECT_EQ(svr->Connect(bstr("(local)").get(), bstr(SqlInstanceFixture::adminLogin).get(),
                               bstr(SqlInstanceFixture::adminPassword).get()),
                  S_OK);
        return svr;
    }
    // Reads the server's last error text, and its native number into native when asked; tests
    // search the text for the name that caused the error and compare the number, such as 18456 for
    // the refused login and 208 for the unknown table below.
    static std::string lastError(_SQLServer* svr, LONG* native = nullptr)
    {
        BStr description;
        LONG number = 0;
        svr->GetLastErrorInfo(description.put(), &number);
        if (native)
            *native = number;
        return text(description.get());
    }
};

// Unregistering removes both lookups: creation by name fails with CO_E_CLASSSTRING and by CLSID
// with REGDB_E_CLASSNOTREG. Registering again brings both back, which later tests in the suite
// need.
TEST_F(SqlDmo, AnUnregisteredServerIsNotThereUntilRegisteredAgain)
{
    ASSERT_TRUE(server());
    ASSERT_EQ(testsupport::unregisterServer(library()), "");
    HRESULT hr = S_OK;
    EXPECT_FALSE(server(&hr));
    EXPECT_EQ(hr, CO_E_CLASSSTRING);  // the ProgID went with the class
    ComPtr<_SQLServer> byClsid;
    EXPECT_EQ(CoCreateInstance(CLSID_SQLServer, nullptr, CLSCTX_INPROC_SERVER, _SQLServer::iid, byClsid.putVoid()),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(testsupport::registerServer(library()), "");
    EXPECT_TRUE(server(&hr));
    EXPECT_EQ(CoCreateInstance(CLSID_SQLServer, nullptr, CLSCTX_INPROC_SERVER, _SQLServer::iid, byClsid.putVoid()),
              S_OK);
    // The restore class comes from the same library, so re-registration must bring it back as
    // well; hr is printed in hex on failure.
    EXPECT_TRUE(testsupport::createObject<_Restore>(kRestoreProgId, &hr)) << std::hex << hr;
}

// Start on a service that already runs still tries the given login: a bad one fails with the login
// error and native 18456 naming the user, a good one reports already running and leaves the object
// connected, as the query afterward shows.
TEST_F(SqlDmo, StartOnARunningServiceChecksTheLoginAndSaysItRuns)
{
    auto svr = server();
    ASSERT_EQ(svr->put_LoginTimeout(60), S_OK);
    ASSERT_EQ(svr->put_Name(bstr("(LOCAL)").get()), S_OK);
    LONG status = 0;
    ASSERT_EQ(svr->get_Status(&status), S_OK);
    EXPECT_EQ(status, SQLDMOSvc_Running);
    EXPECT_EQ(svr->Start(VARIANT_TRUE, bstr("(local)").get(), bstr("nobody").get(), bstr("x").get()),
              winplat::SQLDMO_E_LOGINFAILED);
    LONG native = 0;
    EXPECT_NE(lastError(svr.get(), &native).find("nobody"), std::string::npos);
    EXPECT_EQ(native, 18456);
    EXPECT_EQ(svr->Start(VARIANT_TRUE, bstr("(local)").get(), bstr(SqlInstanceFixture::adminLogin).get(),
                         bstr(SqlInstanceFixture::adminPassword).get()),
              winplat::SQLDMO_E_ALREADYRUNNING);
    ComPtr<QueryResults> results;
    EXPECT_EQ(svr->ExecuteWithResults(bstr("select 1").get(), 0, results.put()), S_OK);
}

// Scripts may hold GO separators and several statements; query cells are read as (row, column),
// both counting from 1.
TEST_F(SqlDmo, ExecutesCommandsAndQueries)
{
    auto svr = connectedServer();
    ASSERT_EQ(svr->ExecuteImmediate(bstr("USE cvd\r\nGO\r\ncreate table if not exists dmo(x);\r\n"
                                         "insert into dmo values ('a'), (NULL);")
                                        .get(),
                                    SQLDMOExec_Default, 0),
              S_OK);
    ComPtr<QueryResults> results;
    ASSERT_EQ(svr->ExecuteWithResults(bstr("USE cvd; select x, 'y' as second from dmo order by x desc").get(), 0,
                                      results.put()),
              S_OK);
    LONG rows = 0, columns = 0;
    results->get_Rows(&rows);
    results->get_Columns(&columns);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 2);
    BStr cell;
    // Descending order puts 'a' in row 1 and the NULL in row 2, which reads back as an empty
    // string; row 3 is past the two rows and is refused with E_INVALIDARG.
    EXPECT_EQ(results->GetColumnString(1, 1, cell.put()), S_OK);
    EXPECT_EQ(text(cell.get()), "a");
    EXPECT_EQ(results->GetColumnString(2, 1, cell.put()), S_OK);
    EXPECT_EQ(text(cell.get()), "");
    EXPECT_EQ(results->GetColumnString(3, 1, cell.put()), E_INVALIDARG);

    ComPtr<QueryResults> none;
    // The condition 0 is always false, so the query succeeds and gives zero rows rather than
    // failing.
    ASSERT_EQ(svr->ExecuteWithResults(bstr("USE cvd; select x from dmo where 0").get(), 0, none.put()), S_OK);
    none->get_Rows(&rows);
    EXPECT_EQ(rows, 0);

    // An unknown table fails the statement with native 208 and the table's name in the message.
    EXPECT_EQ(svr->ExecuteImmediate(bstr("select * from nosuch").get(), 0, 0), winplat::SQLDMO_E_STATEMENT);
    LONG native = 0;
    EXPECT_NE(lastError(svr.get(), &native).find("nosuch"), std::string::npos);
    EXPECT_EQ(native, 208);
    EXPECT_EQ(svr->ExecuteImmediate(bstr("USE cvd\r\nGO\r\ndrop table dmo").get(), 0, 0), S_OK);

    // After DisConnect the object does not reconnect on its own; executing reports not connected.
    ASSERT_EQ(svr->DisConnect(), S_OK);
    EXPECT_EQ(svr->ExecuteImmediate(bstr("select 1").get(), 0, 0), SQLDMO_E_NOTCONNECTED);
}

// Commands that leave their transaction open lose it when the connection
// closes: DisConnect rolls it back and says so, so that they never pass for
// applied. Without an open transaction it succeeds as before.
TEST_F(SqlDmo, DisConnectRollsBackATransactionLeftOpenAndFails)
{
    auto svr = connectedServer();
    ASSERT_EQ(svr->ExecuteImmediate(bstr("USE cvd\r\nGO\r\ncreate table left_open_dmo(x);\r\n").get(), 0, 0), S_OK);
    ASSERT_EQ(svr->ExecuteImmediate(
                  bstr("USE cvd\r\nGO\r\nBEGIN TRANSACTION;\r\ninsert into left_open_dmo values (1);\r\n").get(), 0, 0),
              S_OK);
    // The insert was left in an open transaction, so DisConnect fails with the statement error yet
    // still closes the connection; the admin's count of 0 shows the row was rolled back.
    EXPECT_EQ(svr->DisConnect(), winplat::SQLDMO_E_STATEMENT);
    EXPECT_NE(lastError(svr.get()).find("transaction still open"), std::string::npos) << lastError(svr.get());
    EXPECT_EQ(svr->ExecuteImmediate(bstr("select 1").get(), 0, 0), SQLDMO_E_NOTCONNECTED);
    EXPECT_EQ(sqltest::sqlInstance()
                  .admin("cvd")
                  ->executeWithResults("select count(*) from left_open_dmo")
                  .columnString(1, 1),
              "0");

    // With the transaction committed DisConnect succeeds, and a second DisConnect on the closed
    // connection succeeds too.
    svr = connectedServer();
    ASSERT_EQ(svr->ExecuteImmediate(
                  bstr("USE cvd\r\nGO\r\nBEGIN TRANSACTION;\r\ninsert into left_open_dmo values (2);\r\nCOMMIT;").get(),
                  0, 0),
              S_OK);
    EXPECT_EQ(svr->DisConnect(), S_OK);
    EXPECT_EQ(svr->DisConnect(), S_OK);
    // Only 2 remains, since the row holding 1 was rolled back above.
    EXPECT_EQ(sqltest::sqlInstance().admin("cvd")->executeWithResults("select x from left_open_dmo").columnString(1, 1),
              "2");
}

// A query of several result sets starts at the first; the others stay
// reachable through CurrentResultSet.
TEST_F(SqlDmo, QueryResultsStartAtTheFirstResultSet)
{
    auto svr = connectedServer();
    ComPtr<QueryResults> results;
    // Three result sets: two from the semicolon-separated statements before GO and one from the
    // batch after it. The second set has two columns, which get_Columns reports once it is
    // current.
    ASSERT_EQ(svr->ExecuteWithResults(
                  bstr("select 'first' as a; select 'second' as b, 2 as c\r\nGO\r\nselect 'third' as d").get(), 0,
                  results.put()),
              S_OK);
    const auto cell = [&results] {
        BStr value;
        EXPECT_EQ(results->GetColumnString(1, 1, value.put()), S_OK);
        return text(value.get());
    };
    LONG sets = 0, current = 0, columns = 0;
    EXPECT_EQ(results->get_ResultSets(&sets), S_OK);
    EXPECT_EQ(sets, 3);
    EXPECT_EQ(results->get_CurrentResultSet(&current), S_OK);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(cell(), "first");
    EXPECT_EQ(results->put_CurrentResultSet(2), S_OK);
    EXPECT_EQ(cell(), "second");
    results->get_Columns(&columns);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(results->put_CurrentResultSet(3), S_OK);
    EXPECT_EQ(cell(), "third");
    // Index 0, one past the last set, and a negative index are all refused, and the current set
    // stays at 3.
    for (const LONG outside : {0, 4, -1})
        EXPECT_EQ(results->put_CurrentResultSet(outside), E_INVALIDARG) << outside;
    results->get_CurrentResultSet(&current);
    EXPECT_EQ(current, 3);

    ComPtr<QueryResults> none;
    // A script with no select gives zero sets, current set 0 and zero rows, and no set can be made
    // current.
    ASSERT_EQ(svr->ExecuteWithResults(bstr("USE cvd").get(), 0, none.put()), S_OK);
    none->get_ResultSets(&sets);
    none->get_CurrentResultSet(&current);
    LONG rows = -1;
    none->get_Rows(&rows);
    EXPECT_EQ(sets, 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(none->put_CurrentResultSet(1), E_INVALIDARG);
}

// Sets dbo use only through the stored procedure, then clears it through the DBOption object; the
// plain login's later connect to cvd shows the option is off. For an unknown database,
// get_Databases and get_DBOption still succeed and only setting the option fails.
TEST_F(SqlDmo, ClearsTheDboUseOnlyOptionOfADatabase)
{
    auto svr = connectedServer();
    ASSERT_EQ(svr->ExecuteImmediate(bstr("sp_dboption 'cvd', 'dbo use only', 'ON'").get(), 0, 0), S_OK);
    ComPtr<Database> database;
    ASSERT_EQ(svr->get_Databases(bstr("cvd").get(), database.put()), S_OK);
    ComPtr<DBOption> options;
    ASSERT_EQ(database->get_DBOption(options.put()), S_OK);
    EXPECT_EQ(options->put_DBOUseOnly(VARIANT_FALSE), S_OK);
    EXPECT_NO_THROW(sqltest::sqlInstance().engine()->connect({SqlInstanceFixture::plainLogin, SqlInstanceFixture::plainPassword},
                                                "cvd"));
    ComPtr<Database> missing;
    ASSERT_EQ(svr->get_Databases(bstr("nosuch").get(), missing.put()), S_OK);
    ASSERT_EQ(missing->get_DBOption(options.put()), S_OK);
    EXPECT_TRUE(FAILED(options->put_DBOUseOnly(VARIANT_FALSE)));
}

// A trial's server object is kept in its scratch database: what would reach
// another database or change the server's logins fails there with 916, and
// the live database and the logins stay as they were.
TEST_F(SqlDmo, AConfinedServerObjectLeavesOtherDatabasesAndTheLoginsAlone)
{
    sqltest::sqlInstance().admin()->executeImmediate("CREATE DATABASE dmo_scratch");
    ComPtr<SessionConfinement> confinement;
    ASSERT_EQ(server()->QueryInterface(SessionConfinement::iid, confinement.putVoid()), S_OK);
    // Confinement needs a live session: before Connect it fails with not connected.
    EXPECT_EQ(confinement->ConfineToDatabase(bstr("dmo_scratch").get()), SQLDMO_E_NOTCONNECTED);

    auto svr = connectedServer();
    ASSERT_EQ(svr->QueryInterface(SessionConfinement::iid, confinement.putVoid()), S_OK);
    ASSERT_EQ(confinement->ConfineToDatabase(bstr("dmo_scratch").get()), S_OK);
    // Work inside the scratch database is allowed once confined.
    EXPECT_EQ(svr->ExecuteImmediate(bstr("USE [dmo_scratch]\r\nGO\r\ncreate table kept(x);").get(), 0, 0), S_OK);
    const std::string plain = SqlInstanceFixture::plainLogin;
    // Each command reaches outside the scratch database or changes logins: an option of cvd, a
    // switch to cvd, a new login and dropping the plain login. Each must fail with native 916 and
    // a message naming the confining database.
    for (const std::string& command : {std::string("sp_dboption 'cvd', 'dbo use only', 'true'"), std::string("USE cvd"),
                                       std::string("CREATE LOGIN dmo_made WITH PASSWORD = 'Dmo-made-1'"),
                                       "sp_droplogin '" + plain + "'"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(svr->ExecuteImmediate(bstr(command).get(), 0, 0), winplat::SQLDMO_E_STATEMENT);
        LONG native = 0;
        EXPECT_NE(lastError(svr.get(), &native).find("confined to the database \"dmo_scratch\""), std::string::npos);
        EXPECT_EQ(native, 916);
    }
    // After disconnecting, the plain login still connects to cvd and the new login does not exist,
    // so none of the refused commands took effect.
    EXPECT_EQ(svr->DisConnect(), S_OK);
    const auto engine = sqltest::sqlInstance().engine();
    EXPECT_NO_THROW(engine->connect({plain, SqlInstanceFixture::plainPassword}, "cvd"));
    EXPECT_THROW(engine->connect({"dmo_made", "Dmo-made-1"}), winplat::SqlError);
    sqltest::sqlInstance().admin()->executeImmediate("DROP DATABASE dmo_scratch");
}

TEST_F(SqlDmo, ControlsTheServiceOfItsDataSource)
{
    // A separate named instance, so the service calls here act on it and not on the (local)
    // instance the other tests share.
    winplat::createEmbeddedInstance("(local)\\DMOSVC", 1000);
    auto svr = server();
    ASSERT_EQ(svr->put_Name(bstr("(LOCAL)\\DMOSVC").get()), S_OK);
    const auto status = [&] {
        LONG value = 0;
        svr->get_Status(&value);
        return value;
    };
    // Stop, Start, Pause and Continue each move Status to the matching state.
    EXPECT_EQ(svr->Stop(), S_OK);
    EXPECT_EQ(status(), SQLDMOSvc_Stopped);
    EXPECT_EQ(svr->Start(VARIANT_FALSE, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(status(), SQLDMOSvc_Running);
    EXPECT_EQ(svr->Pause(), S_OK);
    EXPECT_EQ(status(), SQLDMOSvc_Paused);
    EXPECT_EQ(svr->Continue(), S_OK);
    EXPECT_EQ(status(), SQLDMOSvc_Running);

    // With master.db removed from the instance's folder, Stop still succeeds but the next Start
    // fails with the service-start error.
    fs::remove(winplat::embeddedInstanceFolder("(local)\\DMOSVC") / "master.db");
    EXPECT_EQ(svr->Stop(), S_OK);
    EXPECT_EQ(svr->Start(VARIANT_TRUE, nullptr, nullptr, nullptr), winplat::SQLDMO_E_SERVICESTART);
}

// Records the restore's events.
class RecordingSink final : public RestoreSink {
public:
    // Hands out only IUnknown and RestoreSink, both as the RestoreSink base, adding a reference as
    // COM requires; any other interface gets a null pointer and E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, RestoreSink::iid)) {
            AddRef();
            *ppv = static_cast<RestoreSink*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // refs_ starts at 1 for the owning test; Release never deletes, so the count only tracks
    // references and the sink lives as long as the test's scope.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }  // lives on the test's stack
    // Records each progress event in call order, so percents and messages stay aligned by index.
    HRESULT PercentComplete(BSTR Message, LONG Percent) override
    {
        percents.push_back(Percent);
        messages.push_back(text(Message));
        return S_OK;
    }
    HRESULT NextMedia(BSTR) override { return S_OK; }
    // Counts completion events; a successful restore is expected to give exactly one.
    HRESULT Complete(BSTR) override
    {
        ++completed;
        return S_OK;
    }

    std::vector<LONG> percents;
    std::vector<std::string> messages;
    int completed = 0;

private:
    std::atomic<ULONG> refs_{1};
};

TEST_F(SqlDmo, RestoresTheLastSetOfABackupWithProgressEvents)
{
    auto svr = connectedServer();
    auto restore = testsupport::createObject<_Restore>(kRestoreProgId);
    ASSERT_TRUE(restore);
    const fs::path dataDb = fs::path(sqltest::sqlInstance().scratch()) / "DmoDataDB";
    fs::create_directories(dataDb);

    // Set up in the order the patch program uses.
    ASSERT_EQ(restore->put_Action(SQLDMORestore_Database), S_OK);
    ASSERT_EQ(restore->put_Files(bstr(sqltest::sqlInstance().backupFile()).get()), S_OK);
    ComPtr<QueryResults> header;
    // The backup holds three sets; FileNumber is set to the count, so the restore takes the last
    // set, which the checkpoint value "set 3" later confirms.
    ASSERT_EQ(restore->ReadBackupHeader(svr.get(), header.put()), S_OK);
    LONG sets = 0;
    header->get_Rows(&sets);
    ASSERT_EQ(sets, 3);
    ASSERT_EQ(restore->put_FileNumber(sets), S_OK);
    ASSERT_EQ(restore->put_Database(bstr("_tmp").get()), S_OK);
    ComPtr<QueryResults> files;
    // The file list gives the logical data name in row 1 and the log name in row 2, both in column
    // 1.
    ASSERT_EQ(restore->ReadFileList(svr.get(), files.put()), S_OK);
    BStr data, log;
    files->GetColumnString(1, 1, data.put());
    files->GetColumnString(2, 1, log.put());
    ASSERT_EQ(restore->put_ReplaceDatabase(VARIANT_TRUE), S_OK);
    // RelocateFiles takes bracketed logical and physical names in pairs separated by commas, e.g.
    // [data],[dir/_tmp.mdf],[log],[dir/_tmp.ldf], here moving both files into the scratch
    // DmoDataDB folder.
    const std::string relocate = "[" + text(data.get()) + "],[" + (dataDb / "_tmp.mdf").string() + "],[" +
                                 text(log.get()) + "],[" + (dataDb / "_tmp.ldf").string() + "]";
    ASSERT_EQ(restore->put_RelocateFiles(bstr(relocate).get()), S_OK);
    ASSERT_EQ(restore->put_PercentCompleteNotification(5), S_OK);
    RecordingSink sink;
    ASSERT_EQ(restore->putref_EventSink(&sink), S_OK);
    ASSERT_EQ(restore->SQLRestore(svr.get()), S_OK);

    // A notification every 5 percent gives 5, 10, up to 100, which is 20 events; index 6 is the
    // seventh, 7 × 5 = 35.
    ASSERT_EQ(sink.percents.size(), 20u);
    EXPECT_EQ(sink.percents.front(), 5);
    EXPECT_EQ(sink.percents.back(), 100);
    EXPECT_EQ(sink.messages[6], "35 percent processed.");
    EXPECT_EQ(sink.completed, 1);
    EXPECT_TRUE(fs::exists(dataDb / "_tmp.mdf"));
    EXPECT_EQ(sqltest::sqlInstance().admin("_tmp")->executeWithResults("select chk_value from checkpoints").columnString(1, 1),
              "set 3");
    // Detaching the sink keeps its counts fixed for the failing restores below, and the restore no
    // longer holds a pointer to the stack object.
    restore->putref_EventSink(nullptr);

    // A file that is no backup: the restore's own number.
    const std::string bogus = sqltest::sqlInstance().scratch() + "/bogus.bak";
    std::ofstream(bogus) << "not a backup";
    ASSERT_EQ(restore->put_Files(bstr(bogus).get()), S_OK);
    // Both SQLRestore and ReadBackupHeader report a file that is not a backup with the restore
    // error.
    EXPECT_EQ(restore->SQLRestore(svr.get()), winplat::SQLDMO_E_RESTORE);
    EXPECT_EQ(restore->ReadBackupHeader(svr.get(), header.put()), winplat::SQLDMO_E_RESTORE);
    // Drops the database restored above so it does not outlive the test.
    EXPECT_EQ(svr->ExecuteImmediate(bstr("DROP DATABASE _tmp").get(), 0, 0), S_OK);

    auto unconnected = server();
    // A server that never connected gives not connected, and a null server gives E_POINTER.
    EXPECT_EQ(restore->SQLRestore(unconnected.get()), SQLDMO_E_NOTCONNECTED);
    EXPECT_EQ(restore->SQLRestore(nullptr), E_POINTER);
}

TEST_F(SqlDmo, RefusesRelocationsThatAreNotPairsInBrackets)
{
    auto restore = testsupport::createObject<_Restore>(kRestoreProgId);
    // Accepted: the empty string, and bracketed names in pairs separated by commas; a doubled ]]
    // inside a bracket and spaces in a path are accepted too.
    for (const char* good : {"", "[a],[b]", "[a]]x],[/p/a b.mdf],[l],[/p/l.ldf]"})
        EXPECT_EQ(restore->put_RelocateFiles(bstr(good).get()), S_OK) << good;
    // Refused: a lone name, names without brackets, a trailing comma, an unclosed bracket, two
    // brackets with no comma between, and an odd number of names.
    for (const char* bad : {"[a]", "a,b", "[a],[b],", "[a],[b", "[a][b]", "[a],[b],[c]"})
        EXPECT_EQ(restore->put_RelocateFiles(bstr(bad).get()), E_INVALIDARG) << bad;
    // A notification interval above 100 and an action value of 1 are both refused with
    // E_INVALIDARG.
    EXPECT_EQ(restore->put_PercentCompleteNotification(101), E_INVALIDARG);
    EXPECT_EQ(restore->put_Action(1), E_INVALIDARG);
}

}  // namespace
