// The command-line tools as a new user first meets them: the usage on
// /? and -? (exit 0, on standard output) and a bad command line (exit 1,
// the error on standard error), the same way for reg, regsvr, osql and
// sqlsetup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"

namespace {

struct UsageCase {
    const char* label;
    const char* tool;
    std::vector<std::string> args;
    int exitCode;
    std::string text;  // the start of standard output (exit 0) or a part of standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.label; }

class ToolUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ToolUsage, ExitCodeAndWhereTheTextGoes)
{
    testsupport::WinplatRootScope root;  // nothing here may touch the machine's registry
    const UsageCase& c = GetParam();
    const testsupport::ProcessResult r = testsupport::runTool(c.tool, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode == 0) {
        EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolUsage,
    ::testing::Values(
        UsageCase{"reg_slash_question", "reg", {"/?"}, 0, "REG QUERY KEY"},
        UsageCase{"reg_dash_question", "reg", {"-?"}, 0, "REG QUERY KEY"},
        UsageCase{"reg_query_help", "reg", {"query", "/?"}, 0, "REG QUERY KEY"},
        UsageCase{"reg_export_help", "reg", {"export", "HKLM", "-?"}, 0, "REG QUERY KEY"},
        UsageCase{"reg_nothing", "reg", {}, 1, "ERROR: Invalid syntax. No operation given."},
        UsageCase{"reg_unknown", "reg", {"frob"}, 1, "ERROR: Invalid syntax. Unknown operation frob."},
        UsageCase{"regsvr_slash_question", "regsvr", {"/?"}, 0, "Usage: regsvr"},
        UsageCase{"regsvr_dash_question", "regsvr", {"-?"}, 0, "Usage: regsvr"},
        UsageCase{"regsvr_double_dash_help", "regsvr", {"--help"}, 0, "Usage: regsvr"},
        UsageCase{"regsvr_nothing", "regsvr", {}, 1, "Usage: regsvr"},
        UsageCase{"osql_dash_question", "osql", {"-?"}, 0, "usage: osql"},
        UsageCase{"osql_slash_question", "osql", {"/?"}, 0, "usage: osql"},
        UsageCase{"osql_unknown", "osql", {"-x"}, 1, "osql: unknown option '-x'"},
        UsageCase{"sqlsetup_dash_question", "sqlsetup", {"-?"}, 0, "usage: sqlsetup"},
        UsageCase{"sqlsetup_slash_question", "sqlsetup", {"/?"}, 0, "usage: sqlsetup"},
        UsageCase{"sqlsetup_unknown", "sqlsetup", {"-x"}, 1, "usage: sqlsetup"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
