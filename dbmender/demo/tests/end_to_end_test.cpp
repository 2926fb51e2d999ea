// The patch program end to end: the real dbmender binary on a demo client
// installation (scripts/demo-setup), on a real X display, worked through real
// X input by scripts/demo-drive: a login with the certificate file, the patch
// applied block by block, the closing message confirmed and the program
// ending by itself. It runs on a private X server of its own (Xvfb), never
// on a display shared with anything else; without Xvfb and xdotool the test
// is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/environment.h"
#include "testsupport/process.h"
#include "testsupport/temp_folder.h"
#include "testsupport/x_server.h"
#include "winplat/sql_engine.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}


// Under LeakSanitizer, the leaks of the system's X libraries are not the
// program's (the options already set are kept).
std::string leakOptions()
{
    const char* current = std::getenv("LSAN_OPTIONS");
    const std::string own = "suppressions=" WINPLAT_SOURCE_DIR "/dbmender/demo/tests/x11-leaks.supp";
    return current && *current ? std::string(current) + ":" + own : own;
}

// Time limits of the two scripts. The driver bounds each of its own waits
// (about 400 s in all); these limits end a script that hangs all the same,
// together with everything it started, within CTest's 600 s.
constexpr int kSetUpSeconds = 120;
constexpr int kDriveSeconds = 440;

// argv run for at most `seconds` (then TERM, and KILL 10 s later) by
// `timeout`, which ends the whole process group it leads.
std::vector<std::string> bounded(int seconds, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"timeout", "--kill-after=10", std::to_string(seconds)});
    return argv;
}

// What a failed script run says: that it ran out of time, or its outputs.
std::string failureOf(const testsupport::ProcessResult& result, const char* script, int seconds)
{
    // timeout gives 124 when it ended the script, 137 when it had to kill it.
    const std::string limit = result.exitCode == 124 || result.exitCode == 137
                                  ? std::string(script) + " did not finish within " + std::to_string(seconds) + " s\n"
                                  : std::string();
    return limit + result.out + result.err;
}

// One demo installation and one run of the program, in a temporary folder.
class DbmenderEndToEnd : public ::testing::Test {
protected:
    struct Run {
        testsupport::TempFolder folder;
        std::unique_ptr<testsupport::PrivateXServer> display;
        std::string displayFailure;  // why the private X server did not start
        testsupport::ProcessResult setUp;
        testsupport::ProcessResult drive;
        fs::path demo() const { return folder.path() / "demo"; }
        fs::path client() const { return demo() / "client"; }
        // Kept in the build folder after the run, for a reader to look at.
        fs::path pictures() const { return fs::path(testsupport::buildDir()) / "dbmender-e2e-pictures"; }
    };

    static void SetUpTestSuite()
    {
        if (!testsupport::PrivateXServer::available())
            return;
        run_ = std::make_unique<Run>();
        try {
            run_->display = std::make_unique<testsupport::PrivateXServer>();
        } catch (const std::exception& error) {
            run_->displayFailure = error.what();
            return;
        }
        fs::remove_all(run_->pictures());
        const std::string scripts = std::string(WINPLAT_SOURCE_DIR) + "/scripts/";
        const std::string build = testsupport::buildDir();
        run_->setUp =
            testsupport::runProgram(bounded(kSetUpSeconds, {scripts + "demo-setup", build, run_->demo().string()}));
        // A runtime folder of its own, so that the program's single-instance
        // lock meets no other run of it on this machine.
        const fs::path runtime = run_->folder.path() / "runtime";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (run_->setUp.exitCode == 0)
            run_->drive = testsupport::runProgram(
                bounded(kDriveSeconds,
                        {scripts + "demo-drive", build, run_->demo().string(), run_->pictures().string()}),
                {},
                {{"LSAN_OPTIONS", leakOptions()},
                 {"XDG_RUNTIME_DIR", runtime.string()},
                 {"DISPLAY", run_->display->display()}});
    }

    static void TearDownTestSuite() { run_.reset(); }

    void SetUp() override
    {
        if (!run_)
            GTEST_SKIP() << "no Xvfb and xdotool to drive the program with";
        ASSERT_TRUE(run_->display) << run_->displayFailure;
        ASSERT_EQ(run_->setUp.exitCode, 0) << failureOf(run_->setUp, "demo-setup", kSetUpSeconds);
        ASSERT_EQ(run_->drive.exitCode, 0) << failureOf(run_->drive, "demo-drive", kDriveSeconds) << programLogTail()
                                           << "pictures: " << run_->pictures().string();
    }

    // The first cell of a query on the client database.
    static std::string query(const std::string& sql)
    {
        testsupport::ScopedEnv root("WINPLAT_ROOT", (run_->demo() / "winplat-root").string());
        auto engine = winplat::openSqlEngine("(local)", winplat::SqlEngineKind::embedded);
        auto connection = engine->connect({"", "", true}, "cvd");
        const winplat::SqlResultSet rows = connection->executeWithResults(sql);
        if (rows.rows().empty() || rows.rows().front().empty() || !rows.rows().front().front())
            return "(none)";
        return *rows.rows().front().front();
    }

    // The end of the program's own log, to tell where a run stopped.
    static std::string programLogTail()
    {
        std::string tail;
        for (const auto& entry : fs::directory_iterator(run_->client() / "log")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("patch_", 0) == 0 || name.rfind("#patch", 0) == 0)
                continue;
            const std::string text = readText(entry.path());
            tail += "--- end of " + name + ":\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
        }
        return tail;
    }

    // A value of the installation's demo.env (NAME='value' lines).
    static std::string demoValue(const std::string& name)
    {
        std::istringstream lines(readText(run_->demo() / "demo.env"));
        const std::string prefix = name + "='";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line.back() == '\'')
                return line.substr(prefix.size(), line.size() - prefix.size() - 1);
        return {};
    }

    static std::unique_ptr<Run> run_;
};

std::unique_ptr<DbmenderEndToEnd::Run> DbmenderEndToEnd::run_;

// One test, since CTest runs each test in a process of its own and the run
// of the program is the expensive part.
TEST_F(DbmenderEndToEnd, CertificateFileLoginAppliesThePatchAndTheProgramEndsByItself)
{
    {
        SCOPED_TRACE("the client database");
        // The last GO block raised the version checkpoint, and the program
        // recorded the patch under the version named in the script's first line.
        EXPECT_EQ(query("SELECT chk_value FROM checkpoints WHERE chk_id = 'ts_pat'"), "8");
        EXPECT_EQ(query("SELECT count(*) FROM appversion WHERE version = 'DEMO_2026.12' AND type = 3"), "1");
        // Every GO block ran, also the one after the failing GO_IGNORE block.
        EXPECT_EQ(query("SELECT count(*) FROM demo_notes WHERE note LIKE '% (patched)'"), "2");
        // The patch is written in windows-1250; its Czech text is stored as written.
        EXPECT_EQ(query("SELECT note FROM demo_notes WHERE id = 2"),
                  "Příliš žluťoučký kůň úpěl ďábelské ódy (patched)");
    }
    {
        SCOPED_TRACE("the client folder");
        EXPECT_TRUE(fs::exists(run_->client() / "patch.sql"));
        EXPECT_TRUE(fs::is_empty(run_->client() / "#patch#"));
        EXPECT_TRUE(fs::exists(run_->pictures() / "login.png"));
        EXPECT_TRUE(fs::exists(run_->pictures() / "progress.png"));
    }
    {
        SCOPED_TRACE("the error logs hold the failing GO_IGNORE block, and only that");
        const std::string script = readText(run_->client() / "log" / "#patch-ErrScript.log");
        EXPECT_NE(script.find("### SQL ERROR IGNORE ### TAG NUMBER 4 ###"), std::string::npos) << script;
        EXPECT_NE(script.find("missing_table"), std::string::npos) << script;
        EXPECT_EQ(script.find("### SQL ERROR ### TAG"), std::string::npos) << script;
        const std::string log = readText(run_->client() / "log" / "#patch-ErrLog.log");
        EXPECT_NE(log.find("### SQL ERROR IGNORE ### TAG NUMBER 4 ###"), std::string::npos) << log;
    }
    {
        SCOPED_TRACE("no log holds the password or the login's hash");
        const std::string password = readText(run_->demo() / "secrets" / "cert-password");
        ASSERT_FALSE(password.empty());
        // The certificate user's database password, derived as the program does.
        const std::string hash = testsupport::runChecked(
            {testsupport::toolPath("dbmender_login_hash")}, demoValue("DEMO_IDENTIFIER") + "\n\n",
            {{"WINPLAT_ROOT", (run_->demo() / "winplat-root").string()}});
        ASSERT_EQ(hash.size(), 121u) << hash;
        int logs = 0;
        for (const auto& entry : fs::recursive_directory_iterator(run_->client() / "log")) {
            if (!entry.is_regular_file())
                continue;
            ++logs;
            const std::string text = readText(entry.path());
            EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
            EXPECT_EQ(text.find(hash.substr(0, 120)), std::string::npos) << entry.path();
        }
        EXPECT_GT(logs, 0) << "the program wrote no log";
    }
}

}  // namespace
