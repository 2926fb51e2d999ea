// The SQL-DMO classes: the two creatable ones (server, restore) and the
// objects they hand out (query results, database, database options).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dmo_support.h"
#include "winplat/comptr.h"
#include "winplat/objectkit.h"

namespace winplat::dmo {

// Holds the result sets of one query. Callers choose a set with put_CurrentResultSet, counted from
// 1, and every reader works on current(). The index is kept in current_, counted from 0.
class QueryResultsObject : public ComClass<QueryResults> {
public:
    static constexpr bool aggregatable = false;
    // The sets are moved in and current_ starts at 0, so the first set is current from the start.
    explicit QueryResultsObject(std::vector<SqlResultSet> sets) : sets_(std::move(sets)) {}

    HRESULT get_Rows(LONG* pVal) override;
    HRESULT get_Columns(LONG* pVal) override;
    HRESULT GetColumnString(LONG Row, LONG Column, BSTR* pVal) override;
    HRESULT get_ColumnName(LONG Column, BSTR* pVal) override;
    HRESULT get_ResultSets(LONG* pVal) override;
    HRESULT get_CurrentResultSet(LONG* pVal) override;
    HRESULT put_CurrentResultSet(LONG Value) override;

private:
    // The current set; an empty one when the query gave none.
    const SqlResultSet& current() const noexcept;

    // May be empty. In that case current() falls back to none_, and put_CurrentResultSet refuses
    // every value.
    std::vector<SqlResultSet> sets_;
    // Counted from 0. It changes only through put_CurrentResultSet, which keeps it below
    // sets_.size(). When sets_ is empty it stays 0.
    std::size_t current_ = 0;
    // Never filled. It gives the readers a set to read when sets_ is empty, so none of them needs
    // an empty case of its own.
    SqlResultSet none_;
};

// Database and its options share the server's connection, which lives as
// long as the last of them.
class DBOptionObject : public ComClass<DBOption> {
public:
    static constexpr bool aggregatable = false;
    // The shared pointer keeps the connection alive after the server object disconnects or
    // reconnects, because those only drop the server's own share.
    DBOptionObject(std::shared_ptr<SqlConnection> connection, std::string database)
        : connection_(std::move(connection)), database_(std::move(database))
    {
    }
    // Any value other than VARIANT_FALSE counts as true.
    HRESULT put_DBOUseOnly(VARIANT_BOOL Value) override;

private:
    std::shared_ptr<SqlConnection> connection_;
    std::string database_;
};

// Handed out by SQLServerObject::get_Databases with the name as the caller gave it. Nothing checks
// that the database exists.
class DatabaseObject : public ComClass<Database> {
public:
    static constexpr bool aggregatable = false;
    DatabaseObject(std::shared_ptr<SqlConnection> connection, std::string name)
        : connection_(std::move(connection)), name_(std::move(name))
    {
    }
    HRESULT get_Name(BSTR* pVal) override;
    // Makes a new options object on each call. It shares this object's connection and name.
    HRESULT get_DBOption(DBOption** ppVal) override;

private:
    std::shared_ptr<SqlConnection> connection_;
    std::string name_;
};

// Commands go through connected(), which throws the "not connected" failure when connection_ is
// empty. engine() picks the engine from name_. ServerConnection lets a RestoreObject of this
// library reach the connection.
class SQLServerObject : public ComClass<_SQLServer, ServerConnection, SessionConfinement> {
public:
    HRESULT get_LoginTimeout(LONG* pVal) override;
    HRESULT put_LoginTimeout(LONG Value) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR Value) override;
    HRESULT get_Status(LONG* pVal) override;
    HRESULT Start(VARIANT_BOOL StartMode, BSTR Server, BSTR Login, BSTR Password) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Continue() override;
    HRESULT Connect(BSTR ServerName, BSTR Login, BSTR Password) override;
    HRESULT DisConnect() override;
    HRESULT ExecuteImmediate(BSTR Command, LONG ExecutionType, LONG Length) override;
    HRESULT ExecuteWithResults(BSTR Command, LONG Length, QueryResults** ppResults) override;
    HRESULT get_Databases(BSTR Name, Database** ppVal) override;
    HRESULT GetLastErrorInfo(BSTR* Description, LONG* NativeError) override;

    // Gives a raw pointer and no share of ownership. It is nullptr after DisConnect, after Stop,
    // or before any Connect.
    SqlConnection* connection() noexcept override { return connection_.get(); }
    HRESULT ConfineToDatabase(BSTR Database) override;

private:
    SqlEngine& engine();
    void connectAs(const std::string& login, const std::string& password);
    SqlConnection& connected();

    std::string name_;
    // Never negative: put_LoginTimeout stores -1 as 0. It is passed to the engine on each connect.
    LONG loginTimeout_ = 0;
    // Replaced by engine() when the data source named by name_ changes.
    std::unique_ptr<SqlEngine> engine_;
    // Shared with the DatabaseObject and DBOptionObject instances handed out while connected.
    std::shared_ptr<SqlConnection> connection_;
    LastError error_;
};

// Keeps its settings in properties. Each operation is given a connected server object of this
// library and runs on that object's connection.
class RestoreObject : public ComClass<_Restore> {
public:
    HRESULT get_Action(LONG* pVal) override;
    HRESULT put_Action(LONG Value) override;
    HRESULT get_Files(BSTR* pVal) override;
    HRESULT put_Files(BSTR Value) override;
    HRESULT get_FileNumber(LONG* pVal) override;
    HRESULT put_FileNumber(LONG Value) override;
    HRESULT get_Database(BSTR* pVal) override;
    HRESULT put_Database(BSTR Value) override;
    HRESULT get_RelocateFiles(BSTR* pVal) override;
    HRESULT put_RelocateFiles(BSTR Value) override;
    HRESULT get_ReplaceDatabase(VARIANT_BOOL* pVal) override;
    HRESULT put_ReplaceDatabase(VARIANT_BOOL Value) override;
    HRESULT get_PercentCompleteNotification(LONG* pVal) override;
    HRESULT put_PercentCompleteNotification(LONG Value) override;
    HRESULT ReadBackupHeader(_SQLServer* Server, QueryResults** ppResults) override;
    HRESULT ReadFileList(_SQLServer* Server, QueryResults** ppResults) override;
    HRESULT SQLRestore(_SQLServer* Server) override;
    HRESULT putref_EventSink(RestoreSink* Sink) override;
    HRESULT GetLastErrorInfo(BSTR* Description, LONG* NativeError) override;

private:
    std::string files_;
    // Starts at 1. put_FileNumber refuses values below 1.
    LONG fileNumber_ = 1;
    std::string database_;
    std::string relocateFiles_;
    bool replaceDatabase_ = false;
    // Starts at 10. put_PercentCompleteNotification keeps it within 0..100.
    LONG percentCompleteNotification_ = 10;
    // May be null. SQLRestore then sends no events.
    ComPtr<RestoreSink> sink_;
    LastError error_;
};

// The pairs of a RelocateFiles text ("[logical],[path],..."; "]]" inside an
// item stands for "]"). Throws DmoFailure (E_INVALIDARG) for any other form.
std::vector<std::pair<std::string, std::string>> parseRelocateFiles(std::string_view text);

// Hands a new result-set object out through `out`: one set, or every set of
// a query (the first current).
void handOut(SqlResultSet results, QueryResults** out);
// Throws DmoFailure when the object cannot be made, so the caller's guard records the failure.
// *out is written only on success.
void handOut(std::vector<SqlResultSet> sets, QueryResults** out);

}  // namespace winplat::dmo
