// The trial's guard where sessions cannot be kept in the scratch database:
// which scripts switch database or name the client database, as the server
// reads them (comments, nested block comments, literals, quoted names).
#include "trial_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(TrialScript, FindsTheFirstLineThatReachesTheClientDatabase)
{
    struct Case {
        const char* name;
        std::string script;
        std::optional<int> line;
    };
    const Case cases[] = {
        {"plain statements", "UPDATE t SET a = 1;\r\nSELECT cvd FROM t WHERE x.cvd = 1;", std::nullopt},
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dbmender::FirstLineReachingDatabase(c.script, "CVD"), c.line);
    }
}

}  // namespace
