// The embedded SQL engine's readers of outside input: backup files (the
// first byte 0), its own statements and batch splitting (1), connection
// strings (2). Backup files go through a file of their own per run, as the
// reader takes a path, and a set that reads is also extracted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "embedded/backup_file.h"
#include "embedded/engine_statements.h"
#include "winplat/ado.h"
#include "winplat/sql_engine.h"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own, removed again when the fuzzer ends.
struct WorkFolder {
    fs::path path = fs::temp_directory_path() / ("fuzz_embedded_sql." + std::to_string(getpid()));
    WorkFolder() { fs::create_directories(path); }
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& workFolder()
{
    static const WorkFolder folder;
    return folder.path;
}

void readBackup(std::string_view bytes)
{
    const fs::path file = workFolder() / "input.bak";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    try {
        const auto sets = winplat::embedded::readBackupSets(file);
        winplat::ScratchFile output(workFolder(), "output");
        winplat::embedded::extractBackupSet(file, sets.front(), output, {});
    } catch (const winplat::SqlError&) {
    }
}

void readStatements(std::string_view text)
{
    for (const auto& batch : winplat::splitBatches(text)) {
        std::string_view rest = batch.text;
        while (!rest.empty()) {
            const auto length = winplat::embedded::engineStatementLength(rest);
            if (!length) {
                rest.remove_prefix(1);
                continue;
            }
            try {
                (void)winplat::embedded::parseEngineStatement(rest.substr(0, *length));
            } catch (const winplat::SqlError&) {
            }
            rest.remove_prefix(*length == 0 ? 1 : *length);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        readBackup(rest);
        break;
    case 1:
        readStatements(rest);
        break;
    default:
        try {
            (void)winplat::parseAdoConnectionString(rest);
        } catch (const winplat::SqlError&) {
        }
        break;
    }
    return 0;
}
