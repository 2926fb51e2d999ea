// Environment variables for one scope, and a private WINPLAT_ROOT (registry
// hives, data-protection keys) for one scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testsupport/temp_folder.h"

namespace testsupport {

// Sets (or, with nullopt, unsets) an environment variable; the previous state
// comes back when the object goes.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// WINPLAT_ROOT pointed at a fresh temporary folder for the life of the
// object: an empty registry, from which the ANSI code page is read afresh.
// The registry's open hives and the cached code page are dropped when the
// root is set and again when it goes; the previous WINPLAT_ROOT comes back
// afterwards, so roots may nest.
class WinplatRootScope {
public:
    WinplatRootScope();
    ~WinplatRootScope();
    WinplatRootScope(const WinplatRootScope&) = delete;
    WinplatRootScope& operator=(const WinplatRootScope&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::string file(std::string_view name) const { return folder_.file(name); }
    // Makes this root the current WINPLAT_ROOT again (after another one).
    void activate() const;

private:
    TempFolder folder_;
    ScopedEnv env_;
};

}  // namespace testsupport
