#include "embedded/backup_file.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <system_error>

#include "winplat/file_output.h"
#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

namespace fs = std::filesystem;

constexpr char kMark[8] = {'W', 'P', 'S', 'Q', 'L', 'B', 'A', 'K'};
constexpr char kPendingMark[8] = {'W', 'P', 'S', 'Q', 'L', 'T', 'M', 'P'};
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

bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

[[noreturn]] void damagedAfter(const fs::path& file, std::size_t sets)
{
    notABackup(file, sets == 0 ? "no backup set at its start" : "damaged after backup set " + std::to_string(sets));
}

struct ScannedFile {
    std::vector<BackupSet> sets;  // the complete sets
    std::uint64_t end = 0;        // where they end: a torn set may follow
    std::uint64_t size = 0;       // the file's size
};

// Whether the `size` bytes at the end of a file are the start of a set being
// appended: a beginning of the pending mark.
bool isPendingStart(const unsigned char* bytes, std::size_t size)
{
    return std::memcmp(bytes, kPendingMark, std::min(size, sizeof kPendingMark)) == 0;
}

// Reads the sets of the open file `fd` (named `file` in messages) up to the
// end or to a torn set being appended; throws SqlError (3241) for anything else.
ScannedFile scanBackupFile(int fd, const fs::path& file)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(3201, "Cannot read the backup device \"" + file.string() + "\": " + std::strerror(errno) + ".");
    ScannedFile scanned;
    scanned.size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t fileSize = scanned.size;
    std::uint64_t offset = 0;
    while (offset < fileSize) {
        BackupSet set;
        set.position = static_cast<LONG>(scanned.sets.size() + 1);
        unsigned char fixed[16];
        const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof fixed, fileSize - offset));
        if (!readAt(fd, offset, fixed, available))
            notABackup(file, "a truncated backup set");
        if (available < sizeof fixed) {
            if (isPendingStart(fixed, available))
                break;
            damagedAfter(file, scanned.sets.size());
        }
        const bool pending = std::memcmp(fixed, kPendingMark, sizeof kPendingMark) == 0;
        if (!pending && std::memcmp(fixed, kMark, sizeof kMark) != 0)
            damagedAfter(file, scanned.sets.size());
        if (readLittle(fixed + 8, 4) != kVersion)
            notABackup(file, "an unknown backup format version");
        const std::uint64_t headerSize = readLittle(fixed + 12, 4);
        const std::uint64_t afterFixed = offset + sizeof fixed;
        if (headerSize > kMaxHeader)
            notABackup(file, "a backup set header of impossible length");
        // A set being appended ends the file, whatever of it was written.
        if (headerSize + 8 > fileSize - afterFixed) {
            if (pending)
                break;
            notABackup(file, "a backup set header of impossible length");
        }
        std::string header(headerSize, '\0');
        unsigned char dataLength[8];
        if (!readAt(fd, afterFixed, header.data(), header.size()) ||
            !readAt(fd, afterFixed + headerSize, dataLength, sizeof dataLength))
            notABackup(file, "a truncated backup set");
        set.headerOffset = afterFixed;
        set.headerSize = static_cast<std::uint32_t>(headerSize);
        set.dataOffset = afterFixed + headerSize + 8;
        set.dataSize = readLittle(dataLength, 8);
        const std::uint64_t rest = fileSize - set.dataOffset;
        const bool pastTheEnd = set.dataSize > rest || kDigestSize > rest - set.dataSize;
        if (pending) {
            if (pastTheEnd || set.dataSize + kDigestSize == rest)
                break;
            damagedAfter(file, scanned.sets.size());
        }
        if (pastTheEnd)
            notABackup(file, "a backup set longer than the file");
        parseHeader(file, header, set);
        offset = set.dataOffset + set.dataSize + kDigestSize;
        scanned.sets.push_back(std::move(set));
        scanned.end = offset;
    }
    return scanned;
}

// The backup file that a BACKUP appends to: made new when nothing stands at
// its name, else the regular file there (never a link, never a pipe); locked
// against other appends, and still the file at its name once locked.
class LockedBackupFile {
public:
    // A file made new gets `mode` (less the umask).
    LockedBackupFile(const fs::path& file, mode_t mode) : file_(file), mode_(mode)
    {
        constexpr int kAttempts = 10;
        for (int attempt = 0; attempt < kAttempts && open() && lock(); ++attempt) {
            if (stillAtItsName())
                return;
            close();
        }
        fail(3201, "Cannot open the backup device \"" + file_.string() + "\" for writing: " + error_.message() + ".");
    }
    LockedBackupFile(const LockedBackupFile&) = delete;
    LockedBackupFile& operator=(const LockedBackupFile&) = delete;

    int fd() const { return made_ ? made_->fd() : existing_.get(); }
    int reader() const { return made_ ? made_->fd() : reader_.get(); }
    // The file stays, also if this statement made it.
    void keep()
    {
        if (made_)
            made_->keep();
    }
    // Takes from the file every right beyond the owner's and those of the
    // mode it would be made with (a file that stood there may have more),
    // before a backup's data goes in.
    void narrowRights() const
    {
        struct stat info {};
        if (::fstat(fd(), &info) != 0)
            cannotNarrow();
        const mode_t rights = info.st_mode & 07777;
        const mode_t narrowed = rights & (S_IRWXU | (mode_ & (S_IRWXG | S_IRWXO)));
        if (narrowed != rights && ::fchmod(fd(), narrowed) != 0)
            cannotNarrow();
    }
    // A file made new lasts once its folder is flushed too.
    void syncFolder() const
    {
        if (!made_)
            return;
        const UniqueFd folder(::open(file_.has_parent_path() ? file_.parent_path().c_str() : ".",
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            ::fsync(folder.get());
    }

private:
    bool open()
    {
        made_.emplace(file_, mode_);
        if (*made_)
            return true;
        error_ = made_->error();
        made_.reset();
        if (error_ != std::errc::file_exists)
            return false;
        existing_ = OpenFileForOutput(file_, OutputStart::append, 0666, error_);
        if (!existing_)
            return false;
        // Writes go where the set begins (see appendBackupSet), not always to the end.
        const int flags = ::fcntl(existing_.get(), F_GETFL);
        reader_.reset(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (flags < 0 || ::fcntl(existing_.get(), F_SETFL, flags & ~O_APPEND) != 0 || !reader_ ||
            identity(reader_.get()) != identity(existing_.get())) {
            error_ = std::error_code(errno, std::generic_category());
            return false;
        }
        return true;
    }

    bool lock()
    {
        while (::flock(fd(), LOCK_EX) != 0)
            if (errno != EINTR) {
                error_ = std::error_code(errno, std::generic_category());
                return false;
            }
        return true;
    }

    // Another BACKUP that failed may have removed the file it made while
    // this one waited for the lock.
    bool stillAtItsName()
    {
        struct stat entry {};
        if (::lstat(file_.c_str(), &entry) == 0 && std::pair(entry.st_dev, entry.st_ino) == identity(fd()))
            return true;
        error_ = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }

    void close()
    {
        made_.reset();
        existing_.reset();
        reader_.reset();
    }

    [[noreturn]] void cannotNarrow() const
    {
        const int error = errno;
        fail(3201, "Cannot open the backup device \"" + file_.string() +
                       "\": its rights cannot be narrowed to the owner's (" + std::strerror(error) + ").");
    }

    static std::pair<dev_t, ino_t> identity(int fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return {0, 0};
        return {info.st_dev, info.st_ino};
    }

    fs::path file_;
    mode_t mode_;
    std::optional<NewFile> made_;
    UniqueFd existing_;
    UniqueFd reader_;
    std::error_code error_;
};

}  // namespace

std::vector<BackupSet> readBackupSets(const fs::path& file)
{
    const UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    const int openError = errno;
    struct stat info {};
    if (!in && openError != ENOENT && openError != ENOTDIR)
        fail(3201, "Cannot open the backup device \"" + file.string() + "\": " + std::strerror(openError) + ".");
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        fail(3201, "Cannot open the backup device \"" + file.string() + "\": no such file.");
    ScannedFile scanned = scanBackupFile(in.get(), file);
    if (scanned.sets.empty())
        notABackup(file, scanned.end == scanned.size ? "the file is empty" : "it holds no complete backup set");
    return std::move(scanned.sets);
}

void appendBackupSet(const fs::path& file, bool startOver, const BackupSet& set, const fs::path& databaseFile,
                     mode_t mode)
{
    std::error_code ec;
    std::ifstream data(databaseFile, std::ios::binary);
    const std::uint64_t dataSize = fs::file_size(databaseFile, ec);
    if (!data || ec)
        fail(3013, "BACKUP DATABASE cannot read the database file \"" + databaseFile.string() + "\".");
    LockedBackupFile device(file, mode);
    std::uint64_t keep = 0;
    std::size_t setsBefore = 0;
    if (!startOver) {
        try {
            const ScannedFile scanned = scanBackupFile(device.reader(), file);
            keep = scanned.end;
            setsBefore = scanned.sets.size();
        } catch (const SqlError& error) {
            fail(3266, "The backup device \"" + file.string() + "\" cannot be appended to: " + error.message().text +
                           " WITH INIT writes it anew.");
        }
    }
    if (keep > 0)
        device.keep();  // it holds sets, whoever made it
    device.narrowRights();
    const auto writeFailed = [&file] {
        const int error = errno;
        fail(3202, "Write on the backup device \"" + file.string() + "\" failed: " + std::strerror(error) + ".");
    };
    const int out = device.fd();
    const auto put = [&](const void* bytes, std::size_t size) {
        if (!writeAll(out, bytes, size))
            writeFailed();
    };
    try {
        // A torn set that an earlier append left goes first.
        if (::ftruncate(out, static_cast<off_t>(keep)) != 0 || ::lseek(out, static_cast<off_t>(keep), SEEK_SET) < 0)
            writeFailed();
        const std::string header = headerText(set);
        std::string fixed(kPendingMark, sizeof kPendingMark);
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
        put(sum.data(), sum.size());
        // The set counts from here on: once all of it is on the disk.
        if (::fsync(out) != 0)
            writeFailed();
        if (::pwrite(out, kMark, sizeof kMark, static_cast<off_t>(keep)) != static_cast<ssize_t>(sizeof kMark))
            writeFailed();
        if (::fsync(out) != 0)
            writeFailed();
        const ScannedFile written = scanBackupFile(device.reader(), file);
        if (written.sets.size() != setsBefore + 1 || written.end != written.size)
            fail(3202, "The backup device \"" + file.string() + "\" does not read back as written.");
    } catch (...) {
        // Cut the half-written set off again, so the sets before it stay readable.
        [[maybe_unused]] const int cut = ::ftruncate(out, static_cast<off_t>(keep));
        throw;
    }
    device.keep();
    device.syncFolder();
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
