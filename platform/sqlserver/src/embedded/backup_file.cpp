#include "embedded/backup_file.h"

#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "winplat/file_output.h"
#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr char kMark[8] = {'W', 'P', 'S', 'Q', 'L', 'B', 'A', 'K'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kMaxHeader = 64 * 1024;
constexpr std::uint64_t kDigestSize = 32;
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(LONG number, const std::string& text)
{
    throw SqlError(SqlErrorKind::restoreFailed, {number, 16, 1, 1, text});
}

[[noreturn]] void notABackup(const fs::path& file, const std::string& why)
{
    fail(3241, "The file \"" + file.string() + "\" is not a valid backup file (" + why + ").");
}

class Sha256 {
public:
    Sha256() { sha256_init(&ctx_); }
    void update(const void* data, std::size_t size) { sha256_update(&ctx_, size, static_cast<const std::uint8_t*>(data)); }
    std::array<unsigned char, kDigestSize> final()
    {
        std::array<unsigned char, kDigestSize> out{};
        sha256_digest(&ctx_, out.size(), out.data());
        return out;
    }

private:
    sha256_ctx ctx_{};
};

std::uint64_t readLittle(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

void appendLittle(std::string& out, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Header values are single lines: "%", CR and LF are written as %25, %0D, %0A.
std::string escapeValue(std::string_view value)
{
    std::string out;
    for (char c : value) {
        if (c == '%')
            out += "%25";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string unescapeValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const std::string_view code = value.substr(i + 1, 2);
            if (code == "25" || code == "0D" || code == "0A") {
                out += code == "25" ? '%' : code == "0D" ? '\r' : '\n';
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::string headerText(const BackupSet& set)
{
    std::string out;
    auto line = [&out](const char* key, std::string_view value) {
        out += key;
        out += '=';
        out += escapeValue(value);
        out += '\n';
    };
    line("database", set.database);
    line("name", set.name);
    line("finished", set.finished);
    line("data_logical", set.dataLogical);
    line("data_path", set.dataPath);
    line("log_logical", set.logLogical);
    line("log_path", set.logPath);
    line("dbo_use_only", set.dboUseOnly ? "1" : "0");
    return out;
}

void parseHeader(const fs::path& file, std::string_view text, BackupSet& set)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            notABackup(file, "a header line without a value");
        const std::string_view key = line.substr(0, equals);
        std::string value = unescapeValue(line.substr(equals + 1));
        if (key == "database")
            set.database = std::move(value);
        else if (key == "name")
            set.name = std::move(value);
        else if (key == "finished")
            set.finished = std::move(value);
        else if (key == "data_logical")
            set.dataLogical = std::move(value);
        else if (key == "data_path")
            set.dataPath = std::move(value);
        else if (key == "log_logical")
            set.logLogical = std::move(value);
        else if (key == "log_path")
            set.logPath = std::move(value);
        else if (key == "dbo_use_only")
            set.dboUseOnly = value == "1";
    }
    if (set.database.empty() || set.dataLogical.empty() || set.logLogical.empty())
        notABackup(file, "a backup set without a database or logical file names");
}

std::ifstream openForReading(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        fail(3201, "Cannot open the backup device \"" + file.string() + "\": no such file.");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        fail(3201, "Cannot open the backup device \"" + file.string() + "\".");
    return in;
}

bool readExactly(std::ifstream& in, void* out, std::size_t size)
{
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

std::vector<BackupSet> readBackupSets(const fs::path& file)
{
    std::ifstream in = openForReading(file);
    std::error_code ec;
    const std::uint64_t fileSize = fs::file_size(file, ec);
    if (ec)
        fail(3201, "Cannot read the backup device \"" + file.string() + "\": " + ec.message() + ".");
    std::vector<BackupSet> sets;
    std::uint64_t offset = 0;
    while (offset < fileSize) {
        BackupSet set;
        set.position = static_cast<LONG>(sets.size() + 1);
        unsigned char fixed[16];
        in.seekg(static_cast<std::streamoff>(offset));
        if (fileSize - offset < sizeof fixed || !readExactly(in, fixed, sizeof fixed) ||
            std::memcmp(fixed, kMark, sizeof kMark) != 0)
            notABackup(file, sets.empty() ? "no backup set at its start"
                                          : "damaged after backup set " + std::to_string(sets.size()));
        if (readLittle(fixed + 8, 4) != kVersion)
            notABackup(file, "an unknown backup format version");
        const std::uint64_t headerSize = readLittle(fixed + 12, 4);
        const std::uint64_t afterFixed = offset + sizeof fixed;
        if (headerSize > kMaxHeader || headerSize + 8 > fileSize - afterFixed)
            notABackup(file, "a backup set header of impossible length");
        std::string header(headerSize, '\0');
        unsigned char dataLength[8];
        if (!readExactly(in, header.data(), header.size()) || !readExactly(in, dataLength, sizeof dataLength))
            notABackup(file, "a truncated backup set");
        set.headerOffset = afterFixed;
        set.headerSize = static_cast<std::uint32_t>(headerSize);
        set.dataOffset = afterFixed + headerSize + 8;
        set.dataSize = readLittle(dataLength, 8);
        if (set.dataSize > fileSize - set.dataOffset || kDigestSize > fileSize - set.dataOffset - set.dataSize)
            notABackup(file, "a backup set longer than the file");
        parseHeader(file, header, set);
        offset = set.dataOffset + set.dataSize + kDigestSize;
        sets.push_back(std::move(set));
    }
    if (sets.empty())
        notABackup(file, "the file is empty");
    return sets;
}

void appendBackupSet(const fs::path& file, bool startOver, const BackupSet& set, const fs::path& databaseFile)
{
    std::error_code ec;
    std::ifstream data(databaseFile, std::ios::binary);
    const std::uint64_t dataSize = fs::file_size(databaseFile, ec);
    if (!data || ec)
        fail(3013, "BACKUP DATABASE cannot read the database file \"" + databaseFile.string() + "\".");
    // Never through a link at the device's name, never into a pipe.
    std::error_code refused;
    const winplat::UniqueFd out = winplat::OpenFileForOutput(
        file, startOver ? winplat::OutputStart::truncate : winplat::OutputStart::append, 0666, refused);
    if (!out)
        fail(3201, "Cannot open the backup device \"" + file.string() + "\" for writing: " + refused.message() + ".");
    struct stat opened {};
    const off_t keptSize = !startOver && ::fstat(out.get(), &opened) == 0 ? opened.st_size : 0;
    const auto put = [&](const char* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t written = ::write(out.get(), bytes, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) fail(3202, "Write on the backup device \"" + file.string() + "\" failed.");
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    };
    try {
        const std::string header = headerText(set);
        std::string fixed(kMark, sizeof kMark);
        appendLittle(fixed, kVersion, 4);
        appendLittle(fixed, header.size(), 4);
        std::string length;
        appendLittle(length, dataSize, 8);
        Sha256 digest;
        digest.update(header.data(), header.size());
        put(fixed.data(), fixed.size());
        put(header.data(), header.size());
        put(length.data(), length.size());
        std::vector<char> chunk(kChunk);
        std::uint64_t copied = 0;
        while (copied < dataSize) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, dataSize - copied));
            if (!readExactly(data, chunk.data(), want))
                fail(3013, "BACKUP DATABASE could not read the whole database file.");
            digest.update(chunk.data(), want);
            put(chunk.data(), want);
            copied += want;
        }
        const auto sum = digest.final();
        put(reinterpret_cast<const char*>(sum.data()), sum.size());
    } catch (...) {
        // Cut the half-written set off again, so the sets before it stay readable.
        [[maybe_unused]] const int cut = ::ftruncate(out.get(), keptSize);
        throw;
    }
}

void extractBackupSet(const fs::path& file, const BackupSet& set, ScratchFile& target,
                      const std::function<void(std::uint64_t done)>& progress)
{
    std::ifstream in = openForReading(file);
    if (!target)
        fail(3634, "The restore cannot write the file \"" + target.path().string() + "\".");
    Sha256 digest;
    std::string header(set.headerSize, '\0');
    in.seekg(static_cast<std::streamoff>(set.headerOffset));
    if (!readExactly(in, header.data(), header.size()))
        notABackup(file, "a truncated backup set");
    digest.update(header.data(), header.size());
    in.seekg(static_cast<std::streamoff>(set.dataOffset));
    std::vector<char> chunk(kChunk);
    std::uint64_t copied = 0;
    while (copied < set.dataSize) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, set.dataSize - copied));
        if (!readExactly(in, chunk.data(), want))
            notABackup(file, "a truncated backup set");
        digest.update(chunk.data(), want);
        if (!target.write(chunk.data(), want))
            fail(3634, "The restore could not write the file \"" + target.path().string() + "\".");
        copied += want;
        if (progress)
            progress(copied);
    }
    std::array<unsigned char, kDigestSize> stored{};
    if (!readExactly(in, stored.data(), stored.size()) || digest.final() != stored)
        fail(3183, "Backup set " + std::to_string(set.position) + " of \"" + file.string() +
                       "\" is damaged (its digest does not match).");
}

}  // namespace winplat::embedded
