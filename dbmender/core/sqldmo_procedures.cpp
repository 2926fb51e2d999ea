#include "sqldmo_procedures.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "log_facade.h"
#include "messages.h"
#include "program_error.h"
#include "program_values.h"
#include "registry_access.h"
#include "shell.h"
#include "sqldmo_object.h"
#include "user_interface.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/process.h"
#include "winplat/sql_dialect.h"
#include "winplat/sql_engine.h"
#include "winplat/sqldmo.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

constexpr const char* kTagRunDMOScript = "[mdlSQLDMO](RunDMOScript)";
constexpr const char* kTagRunRestoreDMO = "[frmMain](RunRestoreDMO)";
constexpr const char* kTagDropDBDMO = "[frmMain](DropDBDMO)";
constexpr const char* kTagGetInitialCatalog = "[mdlLibrary](GetInitialCatalog)";
constexpr const char* kTagGetDataSource = "[mdlLibrary](GetDataSource)";
constexpr const char* kTagGetParam = "[mdlMain](GetParam)";
constexpr const char* kTagRunMDOScript = "";

constexpr const char* kDefaultCatalog = "CVD";

winplat::BStr bstr(std::string_view text) { return winplat::BStr(winplat::utf8ToUtf16(text)); }

std::string text(BSTR value) { return value ? winplat::utf16ToUtf8(winplat::bstrView(value)) : std::string(); }

// The folder of the running program ("" when it cannot be told).
std::filesystem::path programFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// One SQL-DMO server object and its connection, ended when it goes.
class DmoServer {
public:
    DmoServer() : server_(createDmoObject<_SQLServer>(CLSID_SQLServer)) {}
    ~DmoServer() { disconnect(); }
    DmoServer(const DmoServer&) = delete;
    DmoServer& operator=(const DmoServer&) = delete;

    // The data source's engine is known before the connection is tried, so
    // that the error paths' clean-up statements can be made (and then fail
    // on the server object that is not connected) when it is refused.
    void connect(std::string_view dataSource, std::string_view login, std::string_view password)
    {
        engine_ = winplat::openSqlEngine(dataSource);
        checkDmo(server_->Connect(bstr(dataSource).get(), bstr(login).get(), bstr(password).get()), server_.get());
    }
    // The dialect of the data source's engine; an error before connect().
    const winplat::SqlDialect& dialect() const
    {
        if (!engine_)
            throw ProgramError(SQLDMO_E_NOTCONNECTED, "The SQL-DMO object is not connected to a server.",
                               kErrorSourceDmo);
        return engine_->dialect();
    }

    // Keeps the connection in `catalog` from now on; an error where it
    // cannot be kept there.
    void confineTo(std::string_view catalog)
    {
        winplat::ComPtr<SessionConfinement> confinement;
        if (FAILED(server_->QueryInterface(SessionConfinement::iid, confinement.putVoid())) || !confinement)
            throw ProgramError(E_NOINTERFACE, "This SQL-DMO cannot keep a session in one database.", kErrorSourceDmo);
        checkDmo(confinement->ConfineToDatabase(bstr(catalog).get()), server_.get());
    }

    void execute(std::string_view commands)
    {
        checkDmo(server_->ExecuteImmediate(bstr(commands).get(), SQLDMOExec_Default, 0), server_.get());
    }
    // Row 1, column 1 of the query's result; an error when it has no row.
    std::string firstCell(std::string_view query)
    {
        winplat::ComPtr<QueryResults> results;
        checkDmo(server_->ExecuteWithResults(bstr(query).get(), 0, results.put()), server_.get());
        winplat::BStr cell;
        const HRESULT hr = results->GetColumnString(1, 1, cell.put());
        if (FAILED(hr))
            throw ProgramError(hr, "The query returned no row", kErrorSourceDmo);
        return text(cell.get());
    }
    void setDboUseOnlyOff(std::string_view database)
    {
        winplat::ComPtr<Database> db;
        checkDmo(server_->get_Databases(bstr(database).get(), db.put()), server_.get());
        winplat::ComPtr<DBOption> option;
        checkDmo(db->get_DBOption(option.put()), server_.get());
        checkDmo(option->put_DBOUseOnly(VARIANT_FALSE), server_.get());
    }
    void disconnect() noexcept
    {
        if (server_)
            server_->DisConnect();
    }
    // Ends the connection; an error when the commands left a transaction
    // open, which the disconnection rolled back.
    void disconnectChecked() { checkDmo(server_->DisConnect(), server_.get()); }
    _SQLServer* get() const noexcept { return server_.get(); }

private:
    winplat::ComPtr<_SQLServer> server_;
    std::unique_ptr<winplat::SqlEngine> engine_;
};

// Receives the restore's events for as long as the restore runs; it lives on
// the stack of the restore, so it counts no references.
class RestoreProgress final : public RestoreSink {
public:
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, RestoreSink::iid)) {
            *ppvObject = static_cast<RestoreSink*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT PercentComplete(BSTR /*Message*/, LONG Percent) override
    {
        // A callback from the restore: nothing may leave it as an exception.
        try {
            GetUserInterface().showRestoreProgress(Percent);
        } catch (...) {
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT NextMedia(BSTR /*Message*/) override { return S_OK; }
    HRESULT Complete(BSTR /*Message*/) override { return S_OK; }
};

// A new location for every file of the backup set's file list, each a name
// of its own beside `base` (the scratch data folder and the catalog): the
// first data file base.mdf, the first log file base.ldf (a backup of two
// files gets just these), any further file base_<row>.ndf, or .ldf for a
// log. A file left out would be restored over the place the backed-up
// database had it. Each name in brackets with its "]" doubled, as the list
// reads them.
std::string relocation(QueryResults& files, const std::string& base, _Restore* restore)
{
    LONG rows = 0;
    checkDmo(files.get_Rows(&rows), restore);
    bool dataTaken = false;
    bool logTaken = false;
    std::string list;
    for (LONG row = 1; row <= rows; ++row) {
        winplat::BStr logicalName, type;
        checkDmo(files.GetColumnString(row, 1, logicalName.put()), restore);
        checkDmo(files.GetColumnString(row, 3, type.put()), restore);
        const bool log = text(type.get()) == "L";
        bool& taken = log ? logTaken : dataTaken;
        std::string path = base;
        if (taken)
            path += "_" + std::to_string(row) + (log ? ".ldf" : ".ndf");
        else
            path += log ? ".ldf" : ".mdf";
        taken = true;
        if (!list.empty())
            list += ",";
        list += winplat::bracketIdentifier(text(logicalName.get())) + "," + winplat::bracketIdentifier(path);
    }
    return list;
}

// The short form of the client folder's "DataDB" folder with a trailing
// slash, or "" when it does not exist.
std::string scratchDataFolder()
{
    const std::string folder = GetShortPath(gstrAppPath + "/DataDB");
    return folder.empty() ? std::string() : folder + "/";
}

// The work of RunRestoreDMO on its connected server.
void restoreInto(DmoServer& server, std::string_view catalog, const std::string& backupFile)
{
    const winplat::SqlDialect& dialect = server.dialect();
    const std::string killBatch = dialect.restoreKillConnectionsBatch(catalog);
    LogProcEntry(kTagRunRestoreDMO, {"oSvr.ExecuteImmediate SQL", killBatch});
    server.execute(dialect.useMasterStatement());
    if (!killBatch.empty())
        server.execute(killBatch);
    server.execute(dialect.dropDatabaseIfExists(catalog));

    auto restore = createDmoObject<_Restore>(CLSID_Restore);
    _SQLServer* svr = server.get();
    checkDmo(restore->put_Action(SQLDMORestore_Database), restore.get());
    checkDmo(restore->put_Files(bstr(backupFile).get()), restore.get());
    winplat::ComPtr<QueryResults> header;
    checkDmo(restore->ReadBackupHeader(svr, header.put()), restore.get());
    LONG sets = 0;
    checkDmo(header->get_Rows(&sets), restore.get());
    checkDmo(restore->put_FileNumber(sets), restore.get());
    LogProcEntry(kTagRunRestoreDMO, {".strRestorFileName", backupFile});
    checkDmo(restore->put_Database(bstr(catalog).get()), restore.get());
    winplat::ComPtr<QueryResults> files;
    checkDmo(restore->ReadFileList(svr, files.put()), restore.get());
    const std::string base = scratchDataFolder() + std::string(catalog);
    checkDmo(restore->put_RelocateFiles(bstr(relocation(*files.get(), base, restore.get())).get()), restore.get());
    checkDmo(restore->put_ReplaceDatabase(VARIANT_TRUE), restore.get());
    checkDmo(restore->put_PercentCompleteNotification(5), restore.get());

    LogProcEntry(kTagRunRestoreDMO, {".SQLRestore oSvr"});
    RestoreProgress progress;
    checkDmo(restore->putref_EventSink(&progress), restore.get());
    const HRESULT restored = restore->SQLRestore(svr);
    restore->putref_EventSink(nullptr);
    checkDmo(restored, restore.get());
    restore.reset();

    LogProcEntry(kTagRunRestoreDMO, {"oSvr.Databases(strCatalog).DBOption.DBOUseOnly = False"});
    server.setDboUseOnlyOff(catalog);
}

}  // namespace

bool IsDefaultMarker(std::string_view text)
{
    const auto found = std::search(text.begin(), text.end(), kDefaultMarker.begin(), kDefaultMarker.end(),
                                   [](char a, char b) {
                                       return std::tolower(static_cast<unsigned char>(a)) ==
                                              std::tolower(static_cast<unsigned char>(b));
                                   });
    return found != text.end();
}

std::string RestoreProgressText(long percent)
{
    std::string progress = LangText("Probíhá obnova databaze  0% ...", "Database restore in progress 0% ...");
    const std::size_t at = progress.find("0%");
    return progress.replace(at, 2, std::to_string(percent) + "%");
}

void RepairSqlDmoRegistration()
{
    const std::filesystem::path folder = programFolder();
    std::string library = GetSettingNew(kClientKey, "SqlDmoLibrary", HKEY_LOCAL_MACHINE);
    if (library.empty())
        library = (folder.parent_path() / "lib" / "libsqldmo.so").string();
    const std::string regsvr = winplat::quoteArgument((folder / "regsvr").string());
    const std::string quotedLibrary = winplat::quoteArgument(library);
    ExecShellProcess(regsvr + " -s -u " + quotedLibrary);
    ExecShellProcess(regsvr + " -s " + quotedLibrary);
}

bool RunDMOScript(std::string_view script, std::string& result, std::string& catalog, std::string& login,
                  std::string& password, std::string& dataSource, std::int16_t hide, std::string& commandLine,
                  DmoSession session, const std::function<bool()>& started)
{
    bool repaired = false;
    for (;;) {
        try {
            LogProcEntry(kTagRunDMOScript, {hide != 0 ? std::string("*****") : std::string(script)});
            if (IsDefaultMarker(commandLine))
                commandLine = ProgramCommandLine();
            if (IsDefaultMarker(login))
                login = gstrUID;
            if (IsDefaultMarker(password))
                password = gstrPWD;
            if (IsDefaultMarker(catalog))
                catalog = GetInitialCatalog(commandLine);
            if (IsDefaultMarker(dataSource)) {
                dataSource = GetCommandLineParam(commandLine, "DataSource");
                if (dataSource.empty())
                    dataSource = GetDataSource(commandLine, "");
            }
            LogProcEntry(kTagRunDMOScript, {"oSvr.Connect m_DataSRC, strGUID, strGPSW", dataSource, login});
            DmoServer server;
            server.connect(dataSource, login, password);
            if (session == DmoSession::confined)
                server.confineTo(catalog);
            if (started && !started())
                throw ProgramError(kErrorPathFileAccess, "The script was not handed to the session.");
            if (IsDefaultMarker(result))
                server.execute(server.dialect().useDatabaseBatch(catalog, script));
            else
                result = server.firstCell(script);
            // A script whose transaction is still open was not applied.
            server.disconnectChecked();
            return true;
        } catch (const std::exception&) {
            const PendingError error = CurrentError();
            if (error.number == kErrorCannotCreateObject && !repaired) {
                repaired = true;
                // The repair's own failures do not count: the retry tells.
                try {
                    RepairSqlDmoRegistration();
                } catch (const std::exception&) {
                }
                continue;
            }
            LogError(kTagRunDMOScript, error.description);
            return false;
        }
    }
}

bool RunMDOScript(std::string_view script, std::string& result)
{
    try {
        DmoServer server;
        LogProcEntry(kTagRunMDOScript, {"oSvr.Connect strDataSource, gstrUID, gstrPWD, m_DataSrc, strGUID",
                                        gstrDataSource, gstrUID});
        server.connect(gstrDataSource, gstrUID, gstrPWD);
        if (IsDefaultMarker(result))
            server.execute(script);
        else
            result = server.firstCell(script);
        return true;
    } catch (const std::exception&) {
        LogError(kTagRunMDOScript);
        return false;
    }
}

bool RunRestoreDMO(std::string_view catalog)
{
    std::unique_ptr<DmoServer> server;
    try {
        const std::string backupFile =
            GetShortPath(gstrAppPath + "/" + GetCommandLineParam(ProgramCommandLine(), "Backup"));
        LogProcEntry(kTagRunRestoreDMO, {"strRestorFileName", backupFile});
        server = std::make_unique<DmoServer>();
        LogProcEntry(kTagRunRestoreDMO, {"oSvr.Connect m_DataSRC, strGUID, strGPSW"});
        server->connect(gstrDataSource, gstrUID, gstrPWD);
        restoreInto(*server, catalog, backupFile);
        return true;
    } catch (const std::exception&) {
        const PendingError error = CurrentError();
        // The clean-up runs on a connection that may be gone; its own failure
        // reaches the caller.
        if (server)
            server->execute(server->dialect().restoreCleanupStatement(catalog));
        if (error.number == static_cast<std::int32_t>(0x800400AAu))
            throw ProgramError(error.number, error.description, error.source);
        LogError(kTagRunRestoreDMO);
        return false;
    }
}

bool DropDBDMO(std::string_view catalog)
{
    std::unique_ptr<DmoServer> server;
    try {
        LogProcEntry(kTagDropDBDMO, {std::string(catalog)});
        server = std::make_unique<DmoServer>();
        server->connect(gstrDataSource, gstrUID, gstrPWD);
        const winplat::SqlDialect& dialect = server->dialect();
        // The login's default database may be the one dropped: a session
        // inside it cannot drop it.
        server->execute(dialect.useMasterStatement());
        const std::string killBatch = dialect.dropKillConnectionsBatch(catalog);
        if (!killBatch.empty())
            server->execute(killBatch);
        server->execute(dialect.dropDatabaseIfExists(catalog));
        return true;
    } catch (const std::exception&) {
        if (server)
            server->execute(server->dialect().dropCleanupStatement(catalog));
        LogError(kTagDropDBDMO);
        return false;
    }
}

std::string GetInitialCatalog(std::string_view commandLine)
{
    try {
        LogProcEntry(kTagGetInitialCatalog, {std::string(commandLine)});
        std::string catalog = GetCommandLineParam(commandLine, "InitialCatalog");
        return catalog.empty() ? std::string(kDefaultCatalog) : catalog;
    } catch (const std::exception&) {
        LogError(kTagGetInitialCatalog);
        return {};
    }
}

std::string GetDataSource(std::string_view commandLine, std::string_view registryKey)
{
    try {
        LogProcEntry(kTagGetDataSource, {std::string(commandLine), std::string(registryKey)});
        const std::string key = registryKey.empty() ? std::string(kClientKey) : std::string(registryKey);
        std::string dataSource;
        const std::string instance = GetSettingNew(key, "InstanceName", HKEY_LOCAL_MACHINE);
        const std::string computer = GetComputerName();
        if (!instance.empty() && !computer.empty())
            dataSource = computer + "\\" + instance;
        else
            dataSource = GetSettingNew(key, "ServerName", HKEY_LOCAL_MACHINE);
        if (dataSource.empty())
            dataSource = "(local)";
        const std::string fromCommandLine = GetCommandLineParam(commandLine, "DataSource");
        return fromCommandLine.empty() ? dataSource : fromCommandLine;
    } catch (const std::exception&) {
        LogError(kTagGetDataSource);
        return {};
    }
}

bool GetParam(std::string_view id, std::string& value, std::string_view note)
{
    try {
        LogProcEntry(kTagGetParam, {std::string(id), value, std::string(note)});
        const auto engine = winplat::openSqlEngine(gstrDataSource);
        std::string cell;
        value = RunMDOScript(engine->dialect().parameterQuery(id), cell) ? cell : std::string();
        return true;
    } catch (const std::exception&) {
        LogError(kTagGetParam);
        return false;
    }
}

}  // namespace dbmender
