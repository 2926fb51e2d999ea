// The SQL Server engine's readers of outside text: a data source (from the
// registry or the command line) and systemctl's answer about the service.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server_address.h"
#include "winplat/mssql/service_control.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)winplat::mssql::freetdsServerName(text);
    } catch (const winplat::SqlError&) {
    }
    bool loaded = false;
    (void)winplat::mssql::statusFromShowOutput(text, loaded);
    (void)winplat::mssql::isValidUnitName(text);
    return 0;
}
