// The SQL Server service through systemctl: state parsing, and the commands
// sent, checked against a stand-in systemctl that keeps the unit's state in
// a file and records every call.
#include "winplat/mssql/service_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "sql_error_of.h"
#include "testsupport/files.h"
#include "testsupport/temp_folder.h"

namespace {

using winplat::ServiceStatus;
using winplat::SqlError;
using winplat::SqlErrorKind;
using winplat::mssql::ServiceControl;
using winplat::mssql::ServiceSettings;

struct ShowCase {
    const char* name;
    const char* output;
    ServiceStatus expected;
    bool loaded;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class ShowOutput : public testing::TestWithParam<ShowCase> {};

TEST_P(ShowOutput, GivesTheServiceState)
{
    bool loaded = !GetParam().loaded;
    EXPECT_EQ(winplat::mssql::statusFromShowOutput(GetParam().output, loaded), GetParam().expected);
    EXPECT_EQ(loaded, GetParam().loaded);
}

INSTANTIATE_TEST_SUITE_P(
    States, ShowOutput,
    testing::Values(
        ShowCase{"Active", "LoadState=loaded\nActiveState=active\nFreezerState=running\n", ServiceStatus::running,
                 true},
        ShowCase{"Reloading", "LoadState=loaded\nActiveState=reloading\n", ServiceStatus::running, true},
        ShowCase{"Frozen", "ActiveState=active\nLoadState=loaded\nFreezerState=frozen\n", ServiceStatus::paused, true},
        ShowCase{"Freezing", "LoadState=loaded\nActiveState=active\nFreezerState=freezing", ServiceStatus::pausing,
                 true},
        ShowCase{"Thawing", "LoadState=loaded\nActiveState=active\nFreezerState=thawing", ServiceStatus::continuing,
                 true},
        ShowCase{"Inactive", "LoadState=loaded\r\nActiveState=inactive\r\n", ServiceStatus::stopped, true},
        ShowCase{"Failed", "LoadState=loaded\nActiveState=failed\n", ServiceStatus::stopped, true},
        ShowCase{"Activating", "LoadState=loaded\nActiveState=activating\n", ServiceStatus::starting, true},
        ShowCase{"Deactivating", "LoadState=loaded\nActiveState=deactivating\n", ServiceStatus::stopping, true},
        ShowCase{"StrangeState", "LoadState=loaded\nActiveState=sideways\n", ServiceStatus::unknown, true},
        ShowCase{"NotFound", "LoadState=not-found\nActiveState=inactive\n", ServiceStatus::unknown, false},
        ShowCase{"KeyAsPrefixOnly", "LoadStateX=loaded\nActiveState=active\n", ServiceStatus::unknown, false},
        ShowCase{"Empty", "", ServiceStatus::unknown, false}),
    [](const testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST(UnitName, OnlyPlainUnitNamesPass)
{
    for (const char* good : {"mssql-server.service", "mssql-server", "sql@inst1.service", "a:b_c.d\\x"}) {
        EXPECT_TRUE(winplat::mssql::isValidUnitName(good)) << good;
    }
    for (const char* bad : {"", "-H", "--host=x", "unit name", "unit;reboot", "unit\n", "uni$t"}) {
        EXPECT_FALSE(winplat::mssql::isValidUnitName(bad)) << bad;
    }
    EXPECT_FALSE(winplat::mssql::isValidUnitName(std::string(256, 'a')));
}

// A systemctl stand-in: "show" reports the state kept in the file "state"
// (active, inactive, frozen, missing); start/stop/freeze/thaw change it;
// the file "fail" makes every change fail. Every call is appended to
// "calls" as its arguments joined by blanks.
constexpr const char* kStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
state=$(cat "$dir/state")
if [ "$1" != show ] && [ -e "$dir/fail" ]; then
  echo "Job for mssql-server.service failed because the control process exited with error code." >&2
  echo "See \"systemctl status mssql-server.service\" for details." >&2
  exit 1
fi
case "$1" in
  show)
    case "$state" in
      missing) printf 'LoadState=not-found\nActiveState=inactive\nFreezerState=running\n' ;;
      frozen) printf 'LoadState=loaded\nActiveState=active\nFreezerState=frozen\n' ;;
      *) printf 'LoadState=loaded\nActiveState=%s\nFreezerState=running\n' "$state" ;;
    esac ;;
  start) echo active > "$dir/state" ;;
  stop) echo inactive > "$dir/state" ;;
  freeze) echo frozen > "$dir/state" ;;
  thaw) echo active > "$dir/state" ;;
esac
)";

class ServiceControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::writeFile(folder_ / "systemctl", kStandIn);
        ::chmod(folder_.file("systemctl").c_str(), 0755);
        setState("inactive");
    }

    void setState(const std::string& state) { testsupport::writeFile(folder_ / "state", state + "\n"); }
    std::string state() const { return testsupport::readFile(folder_ / "state"); }
    std::string calls() const { return testsupport::readFile(folder_ / "calls"); }
    void failChanges() { testsupport::writeFile(folder_ / "fail", ""); }

    ServiceControl control(const std::string& unit = ServiceSettings::kDefaultUnit) const
    {
        return ServiceControl(ServiceSettings{unit, folder_.file("systemctl")});
    }

    testsupport::TempFolder folder_;
};

constexpr const char* kShow = "show --property=LoadState,ActiveState,FreezerState -- mssql-server.service\n";

TEST_F(ServiceControlTest, StatusAsksForTheUnitsState)
{
    EXPECT_EQ(control().status(), ServiceStatus::stopped);
    setState("frozen");
    EXPECT_EQ(control().status(), ServiceStatus::paused);
    EXPECT_EQ(calls(), std::string(kShow) + kShow);
}

TEST_F(ServiceControlTest, StartWaitsForTheStoppedUnit)
{
    control().start(true);
    EXPECT_EQ(state(), "active\n");
    EXPECT_EQ(calls(), std::string(kShow) + "start -- mssql-server.service\n" + kShow);
}

TEST_F(ServiceControlTest, StartWithoutWaitingQueuesTheJob)
{
    control().start(false);
    EXPECT_EQ(calls(), std::string(kShow) + "start --no-block -- mssql-server.service\n");
}

TEST_F(ServiceControlTest, StartOfARunningOrPausedUnitIsAlreadyRunning)
{
    for (const char* running : {"active", "frozen", "activating"}) {
        setState(running);
        EXPECT_EQ(tdstest::sqlErrorOf([&] { control().start(true); }).kind(), SqlErrorKind::alreadyRunning) << running;
    }
    EXPECT_EQ(calls().find("start"), std::string::npos);
}

TEST_F(ServiceControlTest, StartThatSystemdRefusesCannotStart)
{
    failChanges();
    try {
        control().start(true);
        FAIL() << "started";
    } catch (const SqlError& error) {
        EXPECT_EQ(error.kind(), SqlErrorKind::serviceCannotStart);
        EXPECT_EQ(error.dmoNumber(), static_cast<HRESULT>(0x800706BAu));
        EXPECT_NE(std::string(error.what()).find("Job for mssql-server.service failed"), std::string::npos)
            << error.what();
    }
}

TEST_F(ServiceControlTest, StartOfAMissingUnitCannotStart)
{
    setState("missing");
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control().start(true); }).kind(), SqlErrorKind::serviceCannotStart);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control().status(); }).kind(), SqlErrorKind::serverUnavailable);
}

TEST_F(ServiceControlTest, StopPauseAndContinue)
{
    setState("active");
    control().pause();
    EXPECT_EQ(state(), "frozen\n");
    control().resume();
    EXPECT_EQ(state(), "active\n");
    control().stop();
    EXPECT_EQ(state(), "inactive\n");
    EXPECT_NE(calls().find("freeze -- mssql-server.service\n"), std::string::npos);
    EXPECT_NE(calls().find("thaw -- mssql-server.service\n"), std::string::npos);
    EXPECT_NE(calls().find("stop --no-block -- mssql-server.service\n"), std::string::npos);
}

TEST_F(ServiceControlTest, ChangesOfAStoppedUnitAreNotRunning)
{
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control().stop(); }).kind(), SqlErrorKind::notRunning);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control().pause(); }).kind(), SqlErrorKind::notRunning);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control().resume(); }).kind(), SqlErrorKind::notRunning);
}

TEST_F(ServiceControlTest, ConfiguredUnitIsPassedAsOneArgument)
{
    control("sql@inst1.service").status();
    EXPECT_EQ(calls(), "show --property=LoadState,ActiveState,FreezerState -- sql@inst1.service\n");
}

TEST_F(ServiceControlTest, BadUnitNameNeverReachesSystemctl)
{
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control("--host=evil").status(); }).kind(), SqlErrorKind::invalidArgument);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { control("x;reboot").start(true); }).kind(), SqlErrorKind::invalidArgument);
    EXPECT_EQ(calls(), "");
}

TEST_F(ServiceControlTest, MissingSystemctlIsAnUnavailableServer)
{
    const ServiceControl missing(ServiceSettings{ServiceSettings::kDefaultUnit, folder_.file("no-such-systemctl")});
    EXPECT_EQ(tdstest::sqlErrorOf([&] { missing.status(); }).kind(), SqlErrorKind::serverUnavailable);
    EXPECT_EQ(tdstest::sqlErrorOf([&] { missing.start(true); }).kind(), SqlErrorKind::serviceCannotStart);
}

}  // namespace
