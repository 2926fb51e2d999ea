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
#include "testsupport/files.h"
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
struct DemoRun {
    testsupport::TempFolder folder;
    std::unique_ptr<testsupport::PrivateXServer> display;
    std::string displayFailure;  // why the private X server did not start
    testsupport::ProcessResult setUp;
    testsupport::ProcessResult drive;
    fs::path pictures;  // where the driver puts its pictures and timings
    fs::path demo() const { return folder.path() / "demo"; }
    fs::path client() const { return demo() / "client"; }

    // The end of the program's own log, to tell where a run stopped.
    std::string programLogTail() const
    {
        std::string tail;
        for (const auto& entry : fs::directory_iterator(client() / "log")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("patch_", 0) == 0 || name.rfind("#patch", 0) == 0) continue;
            const std::string text = readText(entry.path());
            tail += "--- end of " + name + ":\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
        }
        return tail;
    }

    // The first cell of a query on the client database.
    std::string query(const std::string& sql) const
    {
        testsupport::ScopedEnv root("WINPLAT_ROOT", (demo() / "winplat-root").string());
        auto engine = winplat::openSqlEngine("(local)", winplat::SqlEngineKind::embedded);
        auto connection = engine->connect({"", "", true}, "cvd");
        const winplat::SqlResultSet rows = connection->executeWithResults(sql);
        if (rows.rows().empty() || rows.rows().front().empty() || !rows.rows().front().front()) return "(none)";
        return *rows.rows().front().front();
    }

    // Fails the test unless the installation was made and the drive ended
    // with the program's exit code 0.
    void requireDriven() const
    {
        ASSERT_TRUE(display) << displayFailure;
        ASSERT_EQ(setUp.exitCode, 0) << failureOf(setUp, "demo-setup", kSetUpSeconds);
        ASSERT_EQ(drive.exitCode, 0) << failureOf(drive, "demo-drive", kDriveSeconds) << programLogTail()
                                     << "pictures: " << pictures.string();
    }
};

// A demo installation (scripts/demo-setup) on a private X server, its patch
// replaced by `patch` unless that is empty, and the program worked by
// scripts/demo-drive, whose pictures go to `pictures` (a folder in the
// installation's temporary folder when empty). Nothing when there is no Xvfb
// and xdotool.
std::unique_ptr<DemoRun> driveDemo(const std::string& patch = {}, fs::path pictures = {})
{
    if (!testsupport::PrivateXServer::available()) return nullptr;
    auto run = std::make_unique<DemoRun>();
    run->pictures = pictures.empty() ? run->folder.path() / "pictures" : std::move(pictures);
    try {
        run->display = std::make_unique<testsupport::PrivateXServer>();
    } catch (const std::exception& error) {
        run->displayFailure = error.what();
        return run;
    }
    fs::remove_all(run->pictures);
    const std::string scripts = std::string(WINPLAT_SOURCE_DIR) + "/scripts/";
    const std::string build = testsupport::buildDir();
    run->setUp = testsupport::runProgram(bounded(kSetUpSeconds, {scripts + "demo-setup", build, run->demo().string()}));
    if (run->setUp.exitCode != 0) return run;
    if (!patch.empty()) testsupport::writeFile(run->client() / "#patch#" / "patch.sql", patch);
    // A private runtime folder of its own, as a desktop session gives
    // (Qt wants one).
    const fs::path runtime = run->folder.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    run->drive = testsupport::runProgram(
        bounded(kDriveSeconds, {scripts + "demo-drive", build, run->demo().string(), run->pictures.string()}), {},
        {{"LSAN_OPTIONS", leakOptions()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"DISPLAY", run->display->display()}});
    return run;
}

// The demo's own patch, driven once for the test program.
class DbmenderEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Kept in the build folder after the run, for a reader to look at.
        run_ = driveDemo({}, fs::path(testsupport::buildDir()) / "dbmender-e2e-pictures");
    }

    static void TearDownTestSuite() { run_.reset(); }

    void SetUp() override
    {
        if (!run_) GTEST_SKIP() << "no Xvfb and xdotool to drive the program with";
        run_->requireDriven();
    }

    static std::string query(const std::string& sql) { return run_->query(sql); }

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

    static std::unique_ptr<DemoRun> run_;
};

std::unique_ptr<DemoRun> DbmenderEndToEnd::run_;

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
        EXPECT_TRUE(fs::exists(run_->pictures / "login.png"));
        EXPECT_TRUE(fs::exists(run_->pictures / "progress.png"));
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
        const std::string hash = testsupport::runChecked({testsupport::toolPath("dbmender_login_hash")},
                                                         demoValue("DEMO_IDENTIFIER") + "\n\n",
                                                         {{"WINPLAT_ROOT", (run_->demo() / "winplat-root").string()}});
        ASSERT_EQ(hash.size(), 121u) << hash;
        int logs = 0;
        for (const auto& entry : fs::recursive_directory_iterator(run_->client() / "log")) {
            if (!entry.is_regular_file()) continue;
            ++logs;
            const std::string text = readText(entry.path());
            EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
            EXPECT_EQ(text.find(hash.substr(0, 120)), std::string::npos) << entry.path();
        }
        EXPECT_GT(logs, 0) << "the program wrote no log";
    }
}

// A patch as scripts/measure-patch-blocks writes one: blocks of one-row
// inserts, without the demo's counting block. The driver waits for nothing
// but the closing message, so that its time from the main window to that
// message is the patch run's.
TEST(DbmenderMeasuredPatch, TheDriveWaitsOnlyForTheClosingMessage)
{
    constexpr int kBlocks = 20;
    std::string patch = "--@@appver=DEMO_BLOCKS\r\nCREATE TABLE block_rows(n INTEGER);\r\n--<~###GO###~>--\r\n";
    for (int i = 2; i <= kBlocks; ++i)
        patch += "INSERT INTO block_rows VALUES (" + std::to_string(i) + ");\r\n--<~###GO###~>--\r\n";
    const std::unique_ptr<DemoRun> run = driveDemo(patch);
    if (!run) GTEST_SKIP() << "no Xvfb and xdotool to drive the program with";
    run->requireDriven();
    if (HasFatalFailure()) return;
    EXPECT_EQ(run->query("SELECT count(*) FROM block_rows"), std::to_string(kBlocks - 1));
    EXPECT_FALSE(fs::exists(run->pictures / "progress.png"));
    // The patch run takes seconds; a driver that waited for the counting
    // block would have waited a minute for it.
    const std::string timings = readText(run->pictures / "timings");
    const std::size_t at = timings.find("main_to_message_s=");
    ASSERT_NE(at, std::string::npos) << timings;
    EXPECT_LT(std::stod(timings.substr(at + 18)), 45.0) << timings << run->programLogTail();
}

}  // namespace
