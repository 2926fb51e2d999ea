// The SQL Server service on Linux: a systemd unit (mssql-server.service by
// default) driven through systemctl, with the states and errors the server
// object's Status, Start, Stop, Pause and Continue report. systemctl runs as
// a child process without a shell; a paused service is a frozen unit
// (systemctl freeze / thaw).
#pragma once

#include <string>
#include <string_view>

#include "winplat/sql_engine.h"

namespace winplat::mssql {

struct ServiceSettings {
    static constexpr const char* kDefaultUnit = "mssql-server.service";
    static constexpr const char* kDefaultSystemctl = "/usr/bin/systemctl";

    std::string unit = kDefaultUnit;
    std::string systemctl = kDefaultSystemctl;  // a test may point it at a stand-in
};

// Every failure is a SqlError: alreadyRunning, serviceCannotStart,
// notRunning, serverUnavailable (the unit is unknown or systemctl cannot
// tell), invalidArgument (a unit name that is not one).
class ServiceControl {
public:
    explicit ServiceControl(ServiceSettings settings = {});

    const ServiceSettings& settings() const { return settings_; }

    ServiceStatus status() const;
    // Starts a stopped unit. `wait`: returns once systemd has started it,
    // else once the start is queued. A running, starting or paused unit
    // gives alreadyRunning; a missing unit or a failed start serviceCannotStart.
    void start(bool wait) const;
    // Queues a stop of a running or paused unit.
    void stop() const;
    // Freezes a running unit / thaws a frozen one (a running one is left so).
    void pause() const;
    void resume() const;

private:
    void run(std::string_view verb, bool noBlock, SqlErrorKind failure) const;
    [[noreturn]] void fail(SqlErrorKind kind, const std::string& text) const;

    ServiceSettings settings_;
};

// A unit name systemctl takes as one unit: letters, digits and ":_.@\-",
// at most 255 characters, not starting with "-".
bool isValidUnitName(std::string_view unit);

// The state from `systemctl show` output (lines "LoadState=...",
// "ActiveState=...", "FreezerState=..."). `loaded` is false when systemd
// does not know the unit; unknown for states it does not map.
ServiceStatus statusFromShowOutput(std::string_view output, bool& loaded);

}  // namespace winplat::mssql
