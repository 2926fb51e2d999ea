// The trial's guard where sessions cannot be kept in the scratch database:
// which scripts switch database, name the client database or change the
// server, as the server reads them (comments, nested block comments,
// literals, quoted names).
#include "trial_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(TrialScript, FindsTheFirstLineThatReachesBeyondTheScratchCopy)
{
    struct Case {
        const char* name;
        std::string script;
        std::optional<int> line;
    };
    const Case cases[] = {
        {"plain statements", "UPDATE t SET a = 1;\r\nSELECT x.cvd FROM t AS x WHERE x.cvd = 1;", std::nullopt},
        {"USE on the first line", "USE cvd\r\nUPDATE checkpoints SET chk_value = '8';", 1},
        {"USE of any database, any case", "update t set a = 1\nuse [master]", 2},
        {"a three-part name", "SELECT 1;\r\nINSERT INTO CVD..parameters VALUES (1)", 2},
        {"a bracketed qualifier", "SELECT * FROM [Cvd].dbo.t", 1},
        {"a quoted qualifier with blanks", "SELECT * FROM \"cvd\" . dbo.t", 1},
        {"a qualifier after a comment", "SELECT * FROM cvd /* x */ .dbo.t", 1},
        {"comments and literals", "-- USE cvd\r\n/* cvd.dbo.t */ SELECT 'USE cvd', N'cvd..t', 'it''s';", std::nullopt},
        {"nested block comments", "/* outer /* inner */ USE cvd */ SELECT 1", std::nullopt},
        {"a quote inside a nested comment", "/* a /* b */ ' */\nUSE cvd -- '", 2},
        {"names that only look alike", "SELECT [use], @cvd, cvd_old.x FROM cvd_old", std::nullopt},
        {"a lone CR ends a line comment", "-- a comment\rUSE cvd", 2},
        {"lines counted past literals and names", "SELECT N'x\r\ny' + [a]]\nb] FROM t\r\r\nuse cvd", 5},
        {"sp_dboption naming the client database",
         "UPDATE t SET a = 1;\r\nEXEC sp_dboption 'cvd', 'dbo use only', 'true'", 2},
        {"the client database's name as a literal", "SELECT 1;\nDBCC CHECKDB(N'Cvd')", 2},
        {"the name with trailing blanks, which the server ignores", "SELECT DB_ID('cvd  ')", 1},
        {"a new login", "CREATE LOGIN trial_made WITH PASSWORD = 'x'", 1},
        {"a login dropped by its procedure", "\r\n\r\nsp_droplogin 'demo'", 3},
        {"a login changed across a comment", "ALTER /* all of them */ LOGIN demo DISABLE", 1},
        {"a password", "exec SP_PASSWORD NULL, 'new', 'demo'", 1},
        {"a procedure in brackets and qualified", "EXEC master.dbo.[sp_addsrvrolemember] 'demo', 'sysadmin'", 1},
        {"a server role", "ALTER SERVER ROLE sysadmin ADD MEMBER demo", 1},
        {"a permission on any login", "GRANT ALTER ANY LOGIN TO demo", 1},
        {"a permission on a login", "GRANT IMPERSONATE ON LOGIN::sa TO demo", 1},
        {"a server-wide trigger", "CREATE TRIGGER t ON ALL SERVER FOR CREATE_LOGIN AS PRINT 1", 1},
        {"a database as a whole", "ALTER DATABASE CURRENT SET RECOVERY SIMPLE", 1},
        {"a new database", "SELECT 1\ncreate database old_copy", 2},
        {"a backup", "BACKUP LOG x TO DISK = 'f'", 1},
        {"the server's settings", "EXEC sp_configure 'show advanced options', 1", 1},
        {"a command of the system", "EXEC xp_cmdshell 'del x'", 1},
        {"a session ended", "KILL 53", 1},
        {"what stays in the scratch copy",
         "CREATE USER demo FOR LOGIN demo;\r\nCREATE TABLE logins ([server] int, [database] int, cvd_name int);\r\n"
         "EXECUTE AS LOGIN = 'demo'; SELECT @@SERVERNAME, SERVERPROPERTY('Edition'), 'sp_droplogin', 'cvd_old';",
         std::nullopt},
        {"SQL built at run time is text", "EXEC('sp_drop' + 'login ''demo''')", std::nullopt},
        // The client database named as a word of its own, not only as a qualifier or a literal.
        {"the owner of the client database", "SELECT 1;\nALTER AUTHORIZATION ON DATABASE::cvd TO evil", 2},
        {"a right on the client database", "GRANT CONNECT ON DATABASE::[CVD] TO evil", 1},
        {"a check that repairs the client database", "DBCC CHECKDB(cvd, REPAIR_ALLOW_DATA_LOSS)", 1},
        {"the client database as a bare word", "SELECT cvd FROM t", 1},
        {"a qualifier with blanks inside its brackets", "UPDATE [cvd  ]..t SET a = 1", 1},
        {"a quoted name with blanks inside its quotes", "DBCC OPENTRAN(\"cvd \")", 1},
        {"blanks before the name are part of it", "SELECT [ cvd].x FROM [ cvd]", std::nullopt},
        {"a column of that name, qualified", "UPDATE t SET a = 1 WHERE t.[cvd ] = 2", std::nullopt},
        // DBCC only where it reads.
        {"a shrink", "DBCC SHRINKDATABASE(0)", 1},
        {"a shrink of the client database", "dbcc shrinkdatabase(cvd)", 1},
        {"a global trace flag", "SELECT 1\r\nDBCC\r\nTRACEON(3604, -1)", 2},
        {"a trace flag of the session", "DBCC TRACEOFF(3604)", 1},
        {"the caches of the server", "DBCC FREEPROCCACHE", 1},
        {"an identity reseeded", "DBCC CHECKIDENT('t', RESEED, 0)", 1},
        {"DBCC that only reads",
         "DBCC SHOW_STATISTICS('t', ix);\nDBCC USEROPTIONS;\ndbcc TraceStatus(-1);\nDBCC OPENTRAN;\n"
         "DBCC INPUTBUFFER(53);\nDBCC SHOWCONTIG('t')",
         std::nullopt},
        // The server's own objects and settings.
        {"an endpoint", "CREATE ENDPOINT evil STATE = STARTED AS TCP (LISTENER_PORT = 4022) FOR TSQL()", 1},
        {"an endpoint changed", "\nALTER ENDPOINT evil STATE = STOPPED", 2},
        {"a right on an endpoint", "GRANT CONNECT ON ENDPOINT::evil TO demo", 1},
        {"a credential", "CREATE CREDENTIAL evil WITH IDENTITY = 'x', SECRET = 'y'", 1},
        {"a credential dropped", "DROP CREDENTIAL evil", 1},
        {"any endpoint or credential", "GRANT ALTER ANY CREDENTIAL TO demo", 1},
        {"a startup procedure", "EXEC sp_procoption 'p', 'startup', 'on'", 1},
        {"a message of the server", "EXEC sp_addmessage 50001, 16, N'x'", 1},
        {"a message changed", "EXEC sp_altermessage 50001, 'WITH_LOG', 'true'", 1},
        {"a message dropped", "EXEC sp_dropmessage 50001", 1},
        {"ordinary statements",
         "UPDATE t SET x = 1\r\nCREATE TABLE t2(a int)\r\nSELECT endpoint, credential, cvd_name FROM t2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dbmender::FirstLineReachingBeyondTrial(c.script, "CVD"), c.line);
    }
}

}  // namespace
