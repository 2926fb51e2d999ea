#include "winplat/mssql/service_control.h"

#include <algorithm>
#include <vector>

#include "text_util.h"
#include "winplat/process.h"

namespace winplat::mssql {

namespace {

// Why a run of `program` failed, in one line; empty when it succeeded.
std::string failureOf(const winplat::ChildOutput& child, const std::string& program)
{
    if (!child.exit.started) return "cannot start " + printable(program) + ": " + child.exit.startError.message();
    if (child.exit.exitCode != 0) return firstLine(child.err, child.exit.exitCode);
    return {};
}

// The value of "key=value" in `systemctl show` output; "" when absent.
std::string_view showValue(std::string_view output, std::string_view key)
{
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
        pos = end + 1;
    }
    return {};
}

}  // namespace

bool isValidUnitName(std::string_view unit)
{
    if (unit.empty() || unit.size() > 255 || unit.front() == '-') return false;
    return std::all_of(unit.begin(), unit.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view(":_.@\\-").find(c) != std::string_view::npos;
    });
}

ServiceStatus statusFromShowOutput(std::string_view output, bool& loaded)
{
    loaded = showValue(output, "LoadState") == "loaded";
    if (!loaded) return ServiceStatus::unknown;

    const std::string_view freezer = showValue(output, "FreezerState");
    if (freezer == "frozen") return ServiceStatus::paused;
    if (freezer == "freezing") return ServiceStatus::pausing;
    if (freezer == "thawing") return ServiceStatus::continuing;

    const std::string_view active = showValue(output, "ActiveState");
    if (active == "active" || active == "reloading") return ServiceStatus::running;
    if (active == "activating") return ServiceStatus::starting;
    if (active == "deactivating") return ServiceStatus::stopping;
    if (active == "inactive" || active == "failed" || active == "maintenance") return ServiceStatus::stopped;
    return ServiceStatus::unknown;
}

ServiceControl::ServiceControl(ServiceSettings settings) : settings_(std::move(settings)) {}

void ServiceControl::fail(SqlErrorKind kind, const std::string& text) const
{
    SqlMessage message;
    message.text = text;
    throw SqlError(kind, std::move(message));
}

ServiceStatus ServiceControl::status() const
{
    if (!isValidUnitName(settings_.unit)) {
        fail(SqlErrorKind::invalidArgument,
             "The SQL Server service unit name \"" + printable(settings_.unit) + "\" is not valid.");
    }
    const winplat::ChildOutput child = winplat::runAndCapture(
        {settings_.systemctl, "show", "--property=LoadState,ActiveState,FreezerState", "--", settings_.unit});
    if (const std::string why = failureOf(child, settings_.systemctl); !why.empty()) {
        fail(SqlErrorKind::serverUnavailable,
             "The state of the SQL Server service " + settings_.unit + " cannot be read: " + why);
    }
    bool loaded = false;
    const ServiceStatus state = statusFromShowOutput(child.out, loaded);
    if (!loaded)
        fail(SqlErrorKind::serverUnavailable, "The SQL Server service " + settings_.unit + " is not installed.");
    return state;
}

void ServiceControl::run(std::string_view verb, bool noBlock, SqlErrorKind failure) const
{
    std::vector<std::string> argv{settings_.systemctl, std::string(verb)};
    if (noBlock) argv.emplace_back("--no-block");
    argv.emplace_back("--");
    argv.push_back(settings_.unit);
    const winplat::ChildOutput child = winplat::runAndCapture(argv);
    if (const std::string why = failureOf(child, settings_.systemctl); !why.empty())
        fail(failure, "systemctl " + std::string(verb) + " " + settings_.unit + " failed: " + why);
}

void ServiceControl::start(bool wait) const
{
    ServiceStatus state = ServiceStatus::unknown;
    try {
        state = status();
    } catch (const SqlError& error) {
        if (error.kind() != SqlErrorKind::serverUnavailable) throw;
        fail(SqlErrorKind::serviceCannotStart, error.what());
    }
    switch (state) {
        case ServiceStatus::running:
        case ServiceStatus::paused:
        case ServiceStatus::starting:
        case ServiceStatus::continuing:
        case ServiceStatus::pausing:
            fail(SqlErrorKind::alreadyRunning, "The SQL Server service " + settings_.unit + " is already running.");
        default:
            break;
    }
    run("start", !wait, SqlErrorKind::serviceCannotStart);
    if (wait && status() != ServiceStatus::running) {
        fail(SqlErrorKind::serviceCannotStart, "The SQL Server service " + settings_.unit + " did not start.");
    }
}

void ServiceControl::stop() const
{
    if (status() == ServiceStatus::stopped) {
        fail(SqlErrorKind::notRunning, "The SQL Server service " + settings_.unit + " is not running.");
    }
    run("stop", true, SqlErrorKind::serverUnavailable);
}

void ServiceControl::pause() const
{
    const ServiceStatus state = status();
    if (state == ServiceStatus::paused) return;
    if (state != ServiceStatus::running) {
        fail(SqlErrorKind::notRunning, "The SQL Server service " + settings_.unit + " is not running.");
    }
    run("freeze", false, SqlErrorKind::serverUnavailable);
}

void ServiceControl::resume() const
{
    const ServiceStatus state = status();
    if (state == ServiceStatus::running) return;
    if (state != ServiceStatus::paused) {
        fail(SqlErrorKind::notRunning, "The SQL Server service " + settings_.unit + " is not paused.");
    }
    run("thaw", false, SqlErrorKind::serverUnavailable);
}

}  // namespace winplat::mssql
