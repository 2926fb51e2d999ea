#include "support/servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "winplat/registry.h"

namespace sxtest {

RegisteredServers::RegisteredServers() : env_("WINPLAT_ROOT", root_.path().string())
{
    winplat::registryResetForTests();
    for (const char* library : {"libcryptalon.so", "libtokenfell.so", "libsignatrix.so"}) {
        const std::string path = libraryPath(library);
        if (!std::filesystem::exists(path))
            continue;
        const ProcessResult result = regsvr(path);
        EXPECT_EQ(result.exitCode, 0) << "regsvr " << library << ": " << result.out << result.err;
    }
}

RegisteredServers::~RegisteredServers()
{
    // The previous WINPLAT_ROOT comes back right after this body (env_); the
    // registry layer reads it again at its next use.
    winplat::registryResetForTests();
}

ProcessResult RegisteredServers::regsvr(const std::string& library, const std::vector<std::string>& extra) const
{
    std::vector<std::string> argv{toolPath("regsvr")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(library);
    return runProgram(argv);
}

HRESULT createByProgId(std::u16string_view progId, REFIID iid, void** object)
{
    *object = nullptr;
    CLSID clsid{};
    const std::u16string name(progId);
    if (const HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid); FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

namespace {

class ServersRegistered : public ::testing::Environment {
public:
    void SetUp() override { servers_ = std::make_unique<RegisteredServers>(); }
    void TearDown() override { servers_.reset(); }

private:
    std::unique_ptr<RegisteredServers> servers_;
};

[[maybe_unused]] const auto* const serversRegistered = ::testing::AddGlobalTestEnvironment(new ServersRegistered);

}  // namespace

}  // namespace sxtest
