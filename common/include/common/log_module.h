// The identity of the server that the logging module is compiled into: its
// module name, which opens every log line and names the module on the logger,
// and the date and time of the server's own build, for its build line.
//
// Every server (and every program that links common/) states it once, in one
// of its own source files, at namespace scope:
//
//   COMMON_LOG_MODULE("Cryptalon");
//
// The build stamp comes from that file's __DATE__ and __TIME__ ("Jan  6 2016",
// "11:12:04"), so it is the server's build, not common/'s.
#pragma once

namespace common {

struct LogModuleIdentity {
    const char* name;
    const char* buildDate;
    const char* buildTime;
};

// Defined by COMMON_LOG_MODULE in the server; a link error names a server
// that forgot it.
const LogModuleIdentity& logModuleIdentity() noexcept;

}  // namespace common

#define COMMON_LOG_MODULE(moduleName)                                               \
    const ::common::LogModuleIdentity& ::common::logModuleIdentity() noexcept       \
    {                                                                               \
        static constexpr ::common::LogModuleIdentity identity{moduleName, __DATE__, __TIME__}; \
        return identity;                                                            \
    }                                                                               \
    static_assert(true, "")
