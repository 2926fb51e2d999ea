// The restore object: set up by its properties, run through a connected
// server object, progress events to its sink.
#include "objects.h"

namespace winplat::dmo {

namespace {

// Reaches the connection through the private ServerConnection interface. A server object from
// anywhere else fails QueryInterface and gives E_INVALIDARG. The reference comes from the server
// object's shared pointer and stays valid while that object keeps its connection.
SqlConnection& connectionOf(_SQLServer* server)
{
    if (server == nullptr)
        throw DmoFailure(E_POINTER, "No server object was given.");
    ComPtr<ServerConnection> inner;
    if (FAILED(server->QueryInterface(ServerConnection::iid, inner.putVoid())))
        throw DmoFailure(E_INVALIDARG, "The server object does not come from this library.");
    SqlConnection* connection = inner->connection();
    if (connection == nullptr)
        throwNotConnected();
    return *connection;
}

[[noreturn]] void badRelocation(std::string_view text)
{
    throw DmoFailure(E_INVALIDARG, "RelocateFiles \"" + std::string(text) +
                                       "\" is not a list of [logical name],[path] pairs.");
}

// Writes `value` through `out`. A null `out` gives E_POINTER.
template <class T>
HRESULT getValue(const T& value, T* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

// Reads bracketed items separated by commas and pairs them in order. "[a],[/d/a.mdf]" gives one
// pair (a, /d/a.mdf), "[a]]b],[p]" gives (a]b, p), and empty text gives no pairs.
std::vector<std::pair<std::string, std::string>> parseRelocateFiles(std::string_view text)
{
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '[')
            badRelocation(text);
        std::string item;
        std::size_t i = pos + 1;
        for (;; ++i) {
            if (i >= text.size())
                badRelocation(text);
            if (text[i] == ']') {
                // "]]" adds one "]" to the item and skips both characters. A single "]" ends the
                // item.
                if (i + 1 < text.size() && text[i + 1] == ']') {
                    item += ']';
                    ++i;
                    continue;
                }
                break;
            }
            item += text[i];
        }
        items.push_back(std::move(item));
        pos = i + 1;
        if (pos < text.size()) {
            // Something other than a comma after "]", or a comma at the very end such as in
            // "[a],", is refused.
            if (text[pos] != ',' || pos + 1 == text.size())
                badRelocation(text);
            ++pos;
        }
    }
    // An odd count such as "[a],[b],[c]" leaves a logical name without a path.
    if (items.size() % 2 != 0)
        badRelocation(text);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t k = 0; k < items.size(); k += 2)
        pairs.emplace_back(std::move(items[k]), std::move(items[k + 1]));
    return pairs;
}

HRESULT RestoreObject::get_Action(LONG* pVal) { return getValue<LONG>(SQLDMORestore_Database, pVal); }

// The only action accepted is a database restore, and it is also the only one get_Action reports.
HRESULT RestoreObject::put_Action(LONG Value) { return Value == SQLDMORestore_Database ? S_OK : E_INVALIDARG; }

HRESULT RestoreObject::get_Files(BSTR* pVal) { return toBstr(files_, pVal); }

HRESULT RestoreObject::put_Files(BSTR Value)
{
    return error_.guard([&] { files_ = toUtf8(Value); });
}

HRESULT RestoreObject::get_FileNumber(LONG* pVal) { return getValue(fileNumber_, pVal); }

HRESULT RestoreObject::put_FileNumber(LONG Value)
{
    if (Value < 1)
        return E_INVALIDARG;
    fileNumber_ = Value;
    return S_OK;
}

HRESULT RestoreObject::get_Database(BSTR* pVal) { return toBstr(database_, pVal); }

HRESULT RestoreObject::put_Database(BSTR Value)
{
    return error_.guard([&] { database_ = toUtf8(Value); });
}

HRESULT RestoreObject::get_RelocateFiles(BSTR* pVal) { return toBstr(relocateFiles_, pVal); }

HRESULT RestoreObject::put_RelocateFiles(BSTR Value)
{
    return error_.guard([&] {
        std::string text = toUtf8(Value);
        // Parsing only checks the text. Bad text throws before the assignment, so the previous
        // value stays and the stored text always parses again in SQLRestore.
        parseRelocateFiles(text);
        relocateFiles_ = std::move(text);
    });
}

HRESULT RestoreObject::get_ReplaceDatabase(VARIANT_BOOL* pVal)
{
    return getValue<VARIANT_BOOL>(replaceDatabase_ ? VARIANT_TRUE : VARIANT_FALSE, pVal);
}

HRESULT RestoreObject::put_ReplaceDatabase(VARIANT_BOOL Value)
{
    replaceDatabase_ = Value != VARIANT_FALSE;
    return S_OK;
}

HRESULT RestoreObject::get_PercentCompleteNotification(LONG* pVal)
{
    return getValue(percentCompleteNotification_, pVal);
}

HRESULT RestoreObject::put_PercentCompleteNotification(LONG Value)
{
    if (Value < 0 || Value > 100)
        return E_INVALIDARG;
    percentCompleteNotification_ = Value;
    return S_OK;
}

HRESULT RestoreObject::ReadBackupHeader(_SQLServer* Server, QueryResults** ppResults)
{
    // A null pointer is refused before the guard, so it does not replace the last error.
    if (ppResults == nullptr)
        return E_POINTER;
    *ppResults = nullptr;
    return error_.guard([&] { handOut(connectionOf(Server).readBackupHeader(files_), ppResults); });
}

HRESULT RestoreObject::ReadFileList(_SQLServer* Server, QueryResults** ppResults)
{
    if (ppResults == nullptr)
        return E_POINTER;
    *ppResults = nullptr;
    // Reads the file list of the backup set fileNumber_ within files_.
    return error_.guard([&] { handOut(connectionOf(Server).readFileList(files_, fileNumber_), ppResults); });
}

HRESULT RestoreObject::SQLRestore(_SQLServer* Server)
{
    return error_.guard([&] {
        SqlConnection& connection = connectionOf(Server);
        // relocateFiles_ is parsed again here. It starts empty, and empty text gives no pairs.
        const SqlRestoreRequest request{database_, files_, fileNumber_, parseRelocateFiles(relocateFiles_),
                                        replaceDatabase_, percentCompleteNotification_};
        // The sink is the caller's: its failures do not stop the restore.
        const ComPtr<RestoreSink> sink = sink_;
        // The sink's return values are ignored, and a message that cannot be converted skips only
        // that event.
        connection.restoreDatabase(request, [&sink](LONG percent, const std::string& message) {
            if (!sink)
                return;
            BSTR text = nullptr;
            if (SUCCEEDED(toBstr(message, &text))) {
                const BStr owned = BStr::adopt(text);
                sink->PercentComplete(owned.get(), percent);
            }
        });
        // Complete is sent only after restoreDatabase returns. A thrown failure skips it and goes
        // to the guard.
        if (sink) {
            BSTR text = nullptr;
            if (SUCCEEDED(toBstr("RESTORE DATABASE successfully processed '" + database_ + "'.", &text))) {
                const BStr owned = BStr::adopt(text);
                sink->Complete(owned.get());
            }
        }
    });
}

HRESULT RestoreObject::putref_EventSink(RestoreSink* Sink)
{
    // A null Sink clears the sink, so later restores send no events.
    sink_ = ComPtr<RestoreSink>(Sink);
    return S_OK;
}

HRESULT RestoreObject::GetLastErrorInfo(BSTR* Description, LONG* NativeError)
{
    return error_.get(Description, NativeError);
}

}  // namespace winplat::dmo
