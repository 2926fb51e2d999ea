// Feeds arbitrary bytes to the ADO connection-string reader, and, cut into
// four values at NUL bytes, to the writer: reading must not crash, and what
// the writer makes must read back as the values it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "winplat/ado.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        (void)winplat::parseAdoConnectionString(input);
    } catch (const winplat::SqlError&) {
    }
    std::string_view values[4];
    std::string_view rest = input;
    for (std::string_view& value : values) {
        const std::size_t nul = rest.find('\0');
        value = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    const std::string built = winplat::buildAdoConnectionString({{"Provider", "SQLOLEDB.1"},
                                                                 {"User ID", values[0]},
                                                                 {"Password", values[1]},
                                                                 {"Initial Catalog", values[2]},
                                                                 {"Data Source", values[3]}});
    const winplat::AdoConnectionString parts = winplat::parseAdoConnectionString(built);
    if (parts.userId != values[0] || parts.password != values[1] || parts.initialCatalog != values[2] ||
        parts.dataSource != values[3])
        std::abort();
    return 0;
}
