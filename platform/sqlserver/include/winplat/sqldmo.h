// The SQL-DMO subset the patch program drives: the server object and the
// restore object (in-process COM classes of libsqldmo.so, registered by
// regsvr), and the objects they hand out. Each serves the engine that the
// data source's configuration names (winplat/sql_engine.h).
//
// Failures come back as the method's HRESULT with SQL-DMO's numbers
// (winplat/sql_error.h): SQLDMO_E_LOGINFAILED 0x80045510,
// SQLDMO_E_SERVICESTART 0x800706BA, SQLDMO_E_ALREADYRUNNING 0x80070420,
// SQLDMO_E_RESTORE 0x800400AA, SQLDMO_E_STATEMENT for a failing statement.
// GetLastErrorInfo gives the description and the server's native error of
// the object's last failure (the runtime has no error objects).
//
// Texts cross the interfaces as BSTRs (UTF-16); numbers are 32-bit.
#pragma once

#include "winplat/unknwn.h"
#include "winplat/wintypes.h"

// CLSIDs and ProgIDs of the two creatable classes.
inline constexpr CLSID CLSID_SQLServer = {0x10020200, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}};
inline constexpr CLSID CLSID_Restore = {0x10023200, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}};
inline constexpr const char16_t* kSqlServerProgId = u"SQLDMO.SQLServer";
inline constexpr const char16_t* kRestoreProgId = u"SQLDMO.Restore";

// A call that needs a connection on an object that has none.
inline constexpr HRESULT SQLDMO_E_NOTCONNECTED = static_cast<HRESULT>(0x800708CAu);

// Service states (Status) and restore kinds (Action).
enum SQLDMO_SVCSTATUS_TYPE : LONG {
    SQLDMOSvc_Unknown = 0,
    SQLDMOSvc_Running = 1,
    SQLDMOSvc_Paused = 2,
    SQLDMOSvc_Stopped = 3,
    SQLDMOSvc_Starting = 4,
    SQLDMOSvc_Stopping = 5,
    SQLDMOSvc_Continuing = 6,
    SQLDMOSvc_Pausing = 7,
};
enum SQLDMO_RESTORE_TYPE : LONG { SQLDMORestore_Database = 0 };
enum SQLDMO_EXEC_TYPE : LONG { SQLDMOExec_Default = 0 };

// The result sets of one query: rows and columns counted from 1. Rows,
// Columns, GetColumnString and ColumnName read the current result set, the
// first one until CurrentResultSet chooses another.
struct QueryResults : IDispatch {
    static constexpr IID iid = {0x2A7455E8, 0xFBDE, 0x45C0, {0xA4, 0x7F, 0xA7, 0x6C, 0xE6, 0x55, 0x4D, 0x06}};
    virtual HRESULT get_Rows(LONG* pVal) = 0;                                  // 7
    virtual HRESULT get_Columns(LONG* pVal) = 0;                               // 8
    // The cell as text; a NULL cell is the empty text. E_INVALIDARG outside the set.
    virtual HRESULT GetColumnString(LONG Row, LONG Column, BSTR* pVal) = 0;    // 9
    virtual HRESULT get_ColumnName(LONG Column, BSTR* pVal) = 0;              // 10
    // How many result sets the query gave (0 when it gave none: the current
    // set is then empty).
    virtual HRESULT get_ResultSets(LONG* pVal) = 0;                            // 11
    // The current result set, counted from 1 (0 when there is none); setting
    // it outside 1..ResultSets is E_INVALIDARG.
    virtual HRESULT get_CurrentResultSet(LONG* pVal) = 0;                      // 12
    virtual HRESULT put_CurrentResultSet(LONG Value) = 0;                      // 13

protected:
    ~QueryResults() = default;
};

// A database's options (Database.DBOption).
struct DBOption : IDispatch {
    static constexpr IID iid = {0x58984D5E, 0x0EB2, 0x440E, {0xB5, 0x04, 0xE6, 0x92, 0xA3, 0x4F, 0x77, 0xAC}};
    virtual HRESULT put_DBOUseOnly(VARIANT_BOOL Value) = 0;                    // 7

protected:
    ~DBOption() = default;
};

// One database of a connected server (SQLServer.Databases(name)).
struct Database : IDispatch {
    static constexpr IID iid = {0xE4D4040C, 0xCC4C, 0x4705, {0xB0, 0x06, 0x65, 0x06, 0xB7, 0x54, 0x0B, 0x7F}};
    virtual HRESULT get_Name(BSTR* pVal) = 0;                                  // 7
    virtual HRESULT get_DBOption(DBOption** ppVal) = 0;                        // 8

protected:
    ~Database() = default;
};

// The server object: the service of one data source and one connection.
struct _SQLServer : IDispatch {
    static constexpr IID iid = {0x10020206, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}};
    virtual HRESULT get_LoginTimeout(LONG* pVal) = 0;                          // 7
    virtual HRESULT put_LoginTimeout(LONG Value) = 0;                          // 8
    // The data source the object serves ("" until set by Name, Start or Connect).
    virtual HRESULT get_Name(BSTR* pVal) = 0;                                  // 9
    virtual HRESULT put_Name(BSTR Value) = 0;                                  // 10
    virtual HRESULT get_Status(LONG* pVal) = 0;                                // 11
    // Starts the service of Server (empty: Name). With StartMode true it
    // then connects as Login/Password (an empty Login: the Windows account).
    virtual HRESULT Start(VARIANT_BOOL StartMode, BSTR Server, BSTR Login, BSTR Password) = 0;  // 12
    virtual HRESULT Stop() = 0;                                                // 13
    virtual HRESULT Pause() = 0;                                               // 14
    virtual HRESULT Continue() = 0;                                            // 15
    virtual HRESULT Connect(BSTR ServerName, BSTR Login, BSTR Password) = 0;   // 16
    virtual HRESULT DisConnect() = 0;                                          // 17
    // Runs a command text (batches split at "GO" lines); Length 0: all of it.
    virtual HRESULT ExecuteImmediate(BSTR Command, LONG ExecutionType, LONG Length) = 0;         // 18
    virtual HRESULT ExecuteWithResults(BSTR Command, LONG Length, QueryResults** ppResults) = 0;  // 19
    // The database by name (SQLServer.Databases(name)); needs a connection.
    virtual HRESULT get_Databases(BSTR Name, Database** ppVal) = 0;            // 20
    virtual HRESULT GetLastErrorInfo(BSTR* Description, LONG* NativeError) = 0;  // 21

protected:
    ~_SQLServer() = default;
};

// Not a member of SQL-DMO: the server object also answers QueryInterface
// for this interface, through which a trial keeps the object's connection
// in its scratch database.
struct SessionConfinement : IUnknown {
    static constexpr IID iid = {0xEC100DF4, 0xF3FF, 0x4871, {0xAA, 0x89, 0x7B, 0xBF, 0x0D, 0xE8, 0x84, 0x10}};
    // Makes Database the connection's current database and keeps the
    // connection there from now on (SqlConnection::confineToCurrentDatabase):
    // a statement that would reach another database or change the server
    // fails. Fails without a connection, and where the engine cannot keep a
    // session in one database (the SQL Server engine).
    virtual HRESULT ConfineToDatabase(BSTR Database) = 0;                      // 3

protected:
    ~SessionConfinement() = default;
};

// Events of a restore: a progress step with its message and percentage, a
// request for the next medium, the end.
struct RestoreSink : IUnknown {
    static constexpr IID iid = {0x31C81C23, 0xDFF3, 0x42F2, {0xB2, 0xF5, 0x5E, 0x04, 0x76, 0xB7, 0x1C, 0x0C}};
    virtual HRESULT PercentComplete(BSTR Message, LONG Percent) = 0;           // 3
    virtual HRESULT NextMedia(BSTR Message) = 0;                               // 4
    virtual HRESULT Complete(BSTR Message) = 0;                                // 5

protected:
    ~RestoreSink() = default;
};

// The restore object, set up by its properties and run by SQLRestore.
struct _Restore : IDispatch {
    static constexpr IID iid = {0x10023203, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}};
    virtual HRESULT get_Action(LONG* pVal) = 0;                                // 7
    virtual HRESULT put_Action(LONG Value) = 0;                                // 8: only SQLDMORestore_Database
    virtual HRESULT get_Files(BSTR* pVal) = 0;                                 // 9
    virtual HRESULT put_Files(BSTR Value) = 0;                                 // 10: the backup file
    virtual HRESULT get_FileNumber(LONG* pVal) = 0;                            // 11
    virtual HRESULT put_FileNumber(LONG Value) = 0;                            // 12: the backup set, from 1
    virtual HRESULT get_Database(BSTR* pVal) = 0;                              // 13
    virtual HRESULT put_Database(BSTR Value) = 0;                              // 14
    virtual HRESULT get_RelocateFiles(BSTR* pVal) = 0;                         // 15
    // "[logical],[path],[logical],[path]": pairs of a logical file name and its new path.
    virtual HRESULT put_RelocateFiles(BSTR Value) = 0;                         // 16
    virtual HRESULT get_ReplaceDatabase(VARIANT_BOOL* pVal) = 0;               // 17
    virtual HRESULT put_ReplaceDatabase(VARIANT_BOOL Value) = 0;               // 18
    virtual HRESULT get_PercentCompleteNotification(LONG* pVal) = 0;           // 19
    virtual HRESULT put_PercentCompleteNotification(LONG Value) = 0;           // 20: 0 to 100
    virtual HRESULT ReadBackupHeader(_SQLServer* Server, QueryResults** ppResults) = 0;  // 21
    virtual HRESULT ReadFileList(_SQLServer* Server, QueryResults** ppResults) = 0;      // 22
    // Restores through the connected Server; returns when it is done.
    virtual HRESULT SQLRestore(_SQLServer* Server) = 0;                        // 23
    // The one sink that receives the events (NULL: none).
    virtual HRESULT putref_EventSink(RestoreSink* Sink) = 0;                   // 24
    virtual HRESULT GetLastErrorInfo(BSTR* Description, LONG* NativeError) = 0;  // 25

protected:
    ~_Restore() = default;
};
