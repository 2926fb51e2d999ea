#include "support/server.h"

#include <memory>

void PrintTo(const GUID& guid, std::ostream* out) { *out << winplat::guidToString(guid); }

namespace cryptalon_test {

RegisteredServer::RegisteredServer(bool registerNow)
{
    if (registerNow) {
        const ProcessResult result = regsvr();
        EXPECT_EQ(result.exitCode, 0) << "regsvr " << cryptalonLibraryPath() << ": " << result.out << result.err;
    }
}

ProcessResult RegisteredServer::regsvr(const std::vector<std::string>& extra) const
{
    std::vector<std::string> args(extra);
    args.push_back(cryptalonLibraryPath());
    return testsupport::runRegsvr(args);
}

std::string RegisteredServer::regExport(const std::string& key) const
{
    static int exports = 0;
    const std::string file = root_.file("export-" + std::to_string(++exports) + ".reg");
    const ProcessResult result = testsupport::runTool("reg", {"export", key, file, "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << ": " << result.out << result.err;
    return readFile(file);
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
