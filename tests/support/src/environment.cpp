#include "testsupport/environment.h"

#include <stdlib.h>

#include <cstdlib>
#include <utility>

#include "winplat/registry.h"
#include "winplat/text.h"

namespace testsupport {

namespace {

// The registry and the code-page layer read WINPLAT_ROOT again at their next use.
void forgetRoot()
{
    winplat::registryResetForTests();
    winplat::textResetForTests();
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

WinplatRootScope::WinplatRootScope() : env_("WINPLAT_ROOT", folder_.path().string()) { forgetRoot(); }

WinplatRootScope::~WinplatRootScope()
{
    // The previous WINPLAT_ROOT comes back right after this body (env_), and
    // is read again at the next use.
    forgetRoot();
}

void WinplatRootScope::activate() const
{
    ::setenv("WINPLAT_ROOT", folder_.path().c_str(), 1);
    forgetRoot();
}

}  // namespace testsupport
