// The server object: the service of its data source and one connection.
#include "objects.h"

#include "winplat/sql_dialect.h"

namespace winplat::dmo {

namespace {

constexpr const char* kDefaultServer = "(local)";

// A length of 0 or less, or one not below the text's size, keeps the whole command. "SELECT 1"
// with length 6 becomes "SELECT".
std::string_view truncated(std::string_view text, LONG length)
{
    return length > 0 && static_cast<std::size_t>(length) < text.size() ? text.substr(0, static_cast<std::size_t>(length))
                                                                         : text;
}

}  // namespace

SqlEngine& SQLServerObject::engine()
{
    // An empty name_ means "(local)". After put_Name("SRV2"), the next call opens a new engine for
    // SRV2 and leaves connection_ as it was.
    const std::string server = name_.empty() ? kDefaultServer : name_;
    if (!engine_ || engine_->dataSource() != server)
        engine_ = openSqlEngine(server);
    return *engine_;
}

void SQLServerObject::connectAs(const std::string& login, const std::string& password)
{
    // Resetting first means a failing connect leaves the object not connected, rather than on its
    // previous connection.
    connection_.reset();
    // The unique_ptr from the engine is moved into a shared one so that database objects can share
    // it. The third value is true when the login is empty.
    connection_ = std::shared_ptr<SqlConnection>(
        engine().connect({login, password, login.empty()}, {}, loginTimeout_).release());
}

SqlConnection& SQLServerObject::connected()
{
    if (!connection_)
        throwNotConnected();
    return *connection_;
}

HRESULT SQLServerObject::get_LoginTimeout(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = loginTimeout_;
    return S_OK;
}

HRESULT SQLServerObject::put_LoginTimeout(LONG Value)
{
    if (Value < -1)
        return E_INVALIDARG;
    // -1 is stored as 0, and any other negative value is refused.
    loginTimeout_ = Value < 0 ? 0 : Value;
    return S_OK;
}

HRESULT SQLServerObject::get_Name(BSTR* pVal) { return toBstr(name_, pVal); }

HRESULT SQLServerObject::put_Name(BSTR Value)
{
    return error_.guard([&] { name_ = toUtf8(Value); });
}

HRESULT SQLServerObject::get_Status(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = SQLDMOSvc_Unknown;
    return error_.guard([&] { *pVal = static_cast<LONG>(engine().status()); });
}

HRESULT SQLServerObject::Start(VARIANT_BOOL StartMode, BSTR Server, BSTR Login, BSTR Password)
{
    return error_.guard([&] {
        // An empty Server keeps the current name.
        if (const std::string server = toUtf8(Server); !server.empty())
            name_ = server;
        try {
            engine().start();
        } catch (const SqlError& error) {
            // A running service still answers for the login, so that an
            // unknown login shows itself here and not only later.
            if (error.kind() == SqlErrorKind::alreadyRunning && StartMode != VARIANT_FALSE)
                connectAs(toUtf8(Login), toUtf8(Password));
            // The alreadyRunning failure is still reported. If connectAs throws first, its failure
            // is reported in its place.
            throw;
        }
        if (StartMode != VARIANT_FALSE)
            connectAs(toUtf8(Login), toUtf8(Password));
    });
}

HRESULT SQLServerObject::Stop()
{
    return error_.guard([&] {
        // The connection is dropped before the service stops.
        connection_.reset();
        engine().stop();
    });
}

HRESULT SQLServerObject::Pause()
{
    return error_.guard([&] { engine().pause(); });
}

HRESULT SQLServerObject::Continue()
{
    return error_.guard([&] { engine().resume(); });
}

HRESULT SQLServerObject::Connect(BSTR ServerName, BSTR Login, BSTR Password)
{
    return error_.guard([&] {
        if (const std::string server = toUtf8(ServerName); !server.empty())
            name_ = server;
        connectAs(toUtf8(Login), toUtf8(Password));
    });
}

// Closing the connection would roll back a transaction that the commands
// began and never ended, unseen: it is rolled back here and DisConnect
// fails with the reason, so that commands whose COMMIT never ran do not pass
// for applied. A connection that is gone has nothing left to roll back.
HRESULT SQLServerObject::DisConnect()
{
    // Moved out before the guard, so the object counts as disconnected whatever the outcome.
    // Database objects keep their own share.
    const std::shared_ptr<SqlConnection> connection = std::move(connection_);
    return error_.guard([&] {
        bool leftOpen = false;
        try {
            leftOpen = connection && connection->rollBackOpenTransaction();
        } catch (const SqlError& error) {
            // A server that is gone has nothing to roll back, so this is no failure.
            if (error.kind() != SqlErrorKind::serverUnavailable)
                throw;
        }
        // Thrown as SqlError so that the guard records the description and the native error
        // through fail(error).
        if (leftOpen)
            throw SqlError(SqlErrorKind::statement,
                           {0, 16, 1, 1,
                            "The commands ended with a transaction still open (its COMMIT or ROLLBACK never ran): "
                            "it was rolled back, and nothing that it did stays in the database."});
    });
}

HRESULT SQLServerObject::ExecuteImmediate(BSTR Command, LONG ExecutionType, LONG Length)
{
    // Only the default type is accepted. It is checked before the guard, so it leaves the last
    // error alone.
    if (ExecutionType != SQLDMOExec_Default)
        return E_INVALIDARG;
    return error_.guard([&] {
        const std::string command = toUtf8(Command);
        connected().executeImmediate(truncated(command, Length));
    });
}

HRESULT SQLServerObject::ExecuteWithResults(BSTR Command, LONG Length, QueryResults** ppResults)
{
    if (ppResults == nullptr)
        return E_POINTER;
    *ppResults = nullptr;
    return error_.guard([&] {
        const std::string command = toUtf8(Command);
        handOut(connected().executeWithResultSets(truncated(command, Length)), ppResults);
    });
}

HRESULT SQLServerObject::get_Databases(BSTR Name, Database** ppVal)
{
    if (ppVal == nullptr)
        return E_POINTER;
    *ppVal = nullptr;
    return error_.guard([&] {
        // Called only for its throw when not connected.
        connected();
        DatabaseObject* object = nullptr;
        // The name is not checked against the server.
        const HRESULT hr = createObject(&object, connection_, toUtf8(Name));
        if (FAILED(hr))
            throw DmoFailure(hr, "The database object could not be made.");
        *ppVal = object;
    });
}

HRESULT SQLServerObject::ConfineToDatabase(BSTR Database)
{
    return error_.guard([&] {
        SqlConnection& connection = connected();
        // bracketIdentifier doubles closing brackets, so "a]b" becomes "USE [a]]b]".
        // confineToCurrentDatabase runs only after USE succeeds.
        connection.executeImmediate("USE " + bracketIdentifier(toUtf8(Database)));
        connection.confineToCurrentDatabase();
    });
}

HRESULT SQLServerObject::GetLastErrorInfo(BSTR* Description, LONG* NativeError)
{
    return error_.get(Description, NativeError);
}

}  // namespace winplat::dmo
