/*
 * Lets the tests reach the server: a private-registry registration, text queries over the
 * recording logger's lines, and one registration for the whole program, made when this file's
 * statics are initialized.
 */
#include "support/server.h"

void PrintTo(const GUID& guid, std::ostream* out) { *out << winplat::guidToString(guid); }

namespace cryptalon_test {

// With registerNow false the base gets an empty library list, so it sets up only the registry.
RegisteredServer::RegisteredServer(bool registerNow)
    : testsupport::RegisteredServers(registerNow ? std::vector<std::string>{"libcryptalon.so"}
                                                 : std::vector<std::string>{})
{
}

ProcessResult RegisteredServer::regsvr(const std::vector<std::string>& extra) const
{
    return RegisteredServers::regsvr(cryptalonLibraryPath(), extra);
}

std::vector<std::string> ModuleLog::texts() const
{
    std::vector<std::string> texts;
    for (const auto& line : log_.lines)
        texts.push_back(line.text);
    return texts;
}

// Returns at the first line that contains part; an empty log gives false.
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
[[maybe_unused]] const auto* const programRegistration = testsupport::registerServersForProgram({"libcryptalon.so"});

}  // namespace

}  // namespace cryptalon_test
