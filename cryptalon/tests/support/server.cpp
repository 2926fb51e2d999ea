#include "support/server.h"

#include <cstdlib>
#include <memory>

#include "winplat/registry.h"

void PrintTo(const GUID& guid, std::ostream* out) { *out << winplat::guidToString(guid); }

namespace cryptalon_test {

RegisteredServer::RegisteredServer(bool registerNow)
{
    if (const char* previous = std::getenv("WINPLAT_ROOT")) {
        previousRoot_ = previous;
        hadPreviousRoot_ = true;
    }
    ::setenv("WINPLAT_ROOT", root_.path().c_str(), 1);
    winplat::registryResetForTests();
    if (registerNow) {
        const ProcessResult result = regsvr();
        EXPECT_EQ(result.exitCode, 0) << "regsvr " << cryptalonLibraryPath() << ": " << result.out << result.err;
    }
}

RegisteredServer::~RegisteredServer()
{
    if (hadPreviousRoot_)
        ::setenv("WINPLAT_ROOT", previousRoot_.c_str(), 1);
    else
        ::unsetenv("WINPLAT_ROOT");
    winplat::registryResetForTests();
}

ProcessResult RegisteredServer::regsvr(const std::vector<std::string>& extra) const
{
    std::vector<std::string> argv{toolPath("regsvr")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(cryptalonLibraryPath());
    return runProgram(argv);
}

std::string RegisteredServer::regExport(const std::string& key) const
{
    static int exports = 0;
    const std::string file = root_.file("export-" + std::to_string(++exports) + ".reg");
    const ProcessResult result = runProgram({toolPath("reg"), "export", key, file, "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.out << result.err;
    return readFile(file);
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

std::vector<std::string> ModuleLog::texts() const
{
    std::vector<std::string> texts;
    for (const auto& line : log_.lines)
        texts.push_back(line.text);
    return texts;
}

bool ModuleLog::contains(std::string_view part) const
{
    for (const auto& line : log_.lines) {
        if (line.text.find(part) != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// The registration every test of the program runs against.
class ProgramRegistration : public ::testing::Environment {
public:
    void SetUp() override { server_ = std::make_unique<RegisteredServer>(); }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<RegisteredServer> server_;
};

[[maybe_unused]] const auto* const programRegistration =
    ::testing::AddGlobalTestEnvironment(new ProgramRegistration);

}  // namespace

}  // namespace cryptalon_test
