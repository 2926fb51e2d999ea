#include "file_utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log_facade.h"
#include "program_error.h"
#include "program_values.h"
#include "text_lines.h"
#include "user_interface.h"
#include "winplat/file_output.h"
#include "winplat/process_list.h"
#include "winplat/unique_fd.h"

namespace dbmender {

std::int32_t gFolderCounter = 0;

namespace {

namespace fs = std::filesystem;

constexpr const char* kTagKillFileCache = "[mdlMain](KillFileCache)";
constexpr const char* kTagCheckDir = "[mdlMain](CheckDir)";
constexpr const char* kTagMoveFiles = "[mdlMain](MoveFiles)";  // DeleteFiles writes under it too
constexpr const char* kTagSaveToDisk = "[mdlMain](SaveToDisk)";
constexpr const char* kTagReadFromFile = "[mdlMain](ReadFromFile)";
constexpr const char* kTagIsProcessRunning = "";

constexpr std::size_t kSaveToDiskPreview = 20;
constexpr std::chrono::seconds kProcessSearchLimit{10};

class SteadyRetryClock final : public RetryClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// The run-time error number and text a file failure is reported with.
struct FileErrorNumber {
    std::int32_t number;
    const char* description;
};

FileErrorNumber fileErrorOf(const std::error_code& error)
{
    switch (static_cast<std::errc>(error.value())) {
    case std::errc::no_such_file_or_directory: return {53, "File not found"};
    case std::errc::not_a_directory: return {76, "Path not found"};
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::read_only_file_system:
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy: return {70, "Permission denied"};
    case std::errc::file_exists: return {58, "File already exists"};
    case std::errc::no_space_on_device: return {61, "Disk full"};
    case std::errc::io_error: return {57, "Device I/O error"};
    default: return {kErrorPathFileAccess, "Path/File access error"};
    }
}

ProgramError fileError(const std::error_code& error)
{
    const FileErrorNumber known = fileErrorOf(error);
    return ProgramError(known.number, std::string(known.description) + " (" + error.message() + ")");
}

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// An error line whose text is the error's number and description run
// together with `context`; the error is the pending one of the line.
void logFileFailure(std::string_view tag, const std::error_code& error, std::string_view context) noexcept
{
    try {
        const ProgramError pending = fileError(error);
        try {
            throw pending;
        } catch (const ProgramError& e) {
            LogError(tag, std::to_string(e.number()) + e.description() + std::string(context));
        }
    } catch (...) {
        LogError(tag);
    }
}

bool entryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A link at the folder's own place: a walk given it as its folder would
// otherwise follow it, its trailing "/" making every call look through it.
bool isLinkedFolder(std::string_view folder)
{
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return isLink(path);
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "Attributes to normal": a regular file becomes writable by its owner,
// through a handle of its own (a link's target never changes mode). A file
// with other names (hard links) keeps its mode: it is theirs too, and
// deleting this name needs no write right. A missing file is no error.
void resetToNormal(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;  // never a device opened
    const winplat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        (info.st_mode & S_IWUSR) == 0) {
        ::fchmod(fd.get(), (info.st_mode & 07777) | S_IWUSR);
    }
}

// "Attributes to normal" for a folder: a read-only folder becomes writable
// by its owner, as nothing keeps the files of a read-only folder from being
// deleted where the tree came from. A link is left as it is.
void resetFolderToNormal(const std::string& folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
        ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

// A real folder, not a link to one.
bool isRealFolder(const std::string& path)
{
    std::string entry = path;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    struct stat info {};
    return ::lstat(entry.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string asFolder(std::string_view folder)
{
    std::string text(folder);
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

struct FolderEntry {
    std::string name;
    bool folder = false;  // a real folder, not a link to one
};

// The folder's entries, or an error. Links are listed as what they are.
std::vector<FolderEntry> listFolder(const std::string& folder, std::error_code& error)
{
    std::vector<FolderEntry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        entries.push_back(
            {it->path().filename().string(), it->symlink_status(typeError).type() == fs::file_type::directory});
    }
    return entries;
}

void showFolderProgress(std::int32_t done)
{
    // Without a count (or with a count that the walk overtakes) the bar
    // stays within its width instead of dividing by zero.
    if (gFolderCounter <= 0) return;
    const std::int64_t width = std::min<std::int64_t>(
        static_cast<std::int64_t>(done) * kProgressBarFullWidth / gFolderCounter, kProgressBarFullWidth);
    GetUserInterface().setProgressBarWidth(static_cast<int>(width));
}

void removeEmptiedFolder(const std::string& folder, std::string_view context)
{
    if (::rmdir(folder.c_str()) != 0) logFileFailure(kTagMoveFiles, lastError(), context);
}

// The first `count` characters of UTF-8 text.
std::string_view firstCharacters(std::string_view text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        const bool startsCharacter = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
        if (startsCharacter && seen++ == count) break;
    }
    return text.substr(0, end);
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw fileError(lastError());
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end)
{
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What is left to read of `from`, written to `to`.
std::error_code copyContent(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lastError();
        if (got == 0) return {};
        for (std::string_view rest(buffer.data(), static_cast<std::size_t>(got)); !rest.empty();) {
            const ssize_t written = ::write(to, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return written < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

// This program's scratch copies, made beside one of the client's files to
// be renamed over it, are named "~dbmender-copy.<random>" whatever the
// file's name: the name fits wherever the file's name fits, and a leftover
// is told from the client's files by its name. A copy is locked while it is
// written, so that a run's clean-up never takes the copy another run is
// making. Without a lock (a file system that has none) the copy is made
// all the same: its rename into place checks that it is still the file made.
void lockWhileWritten(const winplat::ScratchFile& copy)
{
    if (copy) ::flock(copy.fd(), LOCK_EX | LOCK_NB);
}

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Puts a copy of the regular file `from` (never through a link, whatever
// stands there by now) in place of `to`: the copy is written beside `to`
// under a scratch name and renamed into place once it is complete, so whatever
// stood at `to` stays whole until then and a failed write leaves it as it
// was. The copy has the source's read, write and run rights only:
// set-user-ID, set-group-ID and sticky bits are no attributes of a normal
// file, and would make the copy, owned by this program's user, run as that
// user. A link at `to` is replaced, never written through.
std::error_code putCopyInPlace(const std::string& from, const std::string& to)
{
    const winplat::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in) return lastError();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return lastError();
    if (!S_ISREG(source.st_mode)) return std::make_error_code(std::errc::permission_denied);
    const fs::path target(to);
    winplat::ScratchFile copy(folderOf(target), kScratchCopyStem);
    lockWhileWritten(copy);
    if (!copy) return copy.error();
    if (const std::error_code error = copyContent(in.get(), copy.fd())) return error;
    if (::fchmod(copy.fd(), source.st_mode & 0777) != 0 || ::fsync(copy.fd()) != 0 || !copy.renameTo(target))
        return lastError();
    return {};
}

// A name as a file system that ignores the case of ASCII letters compares
// it. The client's files were made on one, so the patch's "BIN/Tool.DLL"
// replaces "bin/tool.dll" instead of standing beside it while the old file
// stays in use.
std::string foldedName(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Where the entries of one source folder go in their target folder. A name
// collides when another entry of the source has it but for case (one would
// take the other's place), or when several target entries have it (which one
// the client uses cannot be told).
class TargetNames {
public:
    TargetNames(const std::string& source, const std::string& target)
        : sourceFolder_(source), targetFolder_(target), sources_(source), targets_(target)
    {
    }

    // The entries that the source entry `name` collides with, as "path,
    // path"; "" when it collides with none.
    std::string collision(const std::string& name) const
    {
        if (std::vector<std::string> found = sources_.matching(name); found.size() > 1)
            return joinedPaths(sourceFolder_, found);
        if (std::vector<std::string> found = targets_.matching(name); found.size() > 1)
            return joinedPaths(targetFolder_, found);
        return {};
    }
    // The target entry's name for a source entry without a collision.
    std::string nameFor(const std::string& name) const
    {
        const std::vector<std::string> found = targets_.matching(name);
        return found.empty() ? name : found.front();
    }

private:
    static std::string joinedPaths(const std::string& folder, const std::vector<std::string>& names)
    {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ", ") + folder + name;
        return text;
    }

    std::string sourceFolder_;
    std::string targetFolder_;
    FolderNamesIgnoringCase sources_;
    FolderNamesIgnoringCase targets_;
};

// The first conflict that `check` finds in moving the tree `from` into
// `to`: check(names, entry, from, to) gives the conflicting paths, or "".
template <class Check>
std::string findConflict(const std::string& from, const std::string& to, const Check& check)
{
    std::error_code error;
    const TargetNames names(from, to);
    for (const FolderEntry& entry : listFolder(from, error)) {
        if (std::string found = check(names, entry, from, to); !found.empty()) return found;
        if (!entry.folder) continue;
        if (std::string found = findConflict(from + entry.name + "/", to + names.nameFor(entry.name) + "/", check);
            !found.empty())
            return found;
    }
    return {};
}

// Whether the target entry is of another kind than the source entry that
// would take its place: a folder (or a link to one, as an installation
// links a folder kept elsewhere) where a file goes, or anything but a folder
// where a folder goes. Nothing there is no conflict.
bool kindsDiffer(bool sourceIsFolder, const std::string& target)
{
    return entryExists(target) && sourceIsFolder != isFolder(target);
}

// Moves (or, when `keep`, copies) one file into its place; false after an
// error line when it is not in place or was not taken out of the source.
bool moveFile(const std::string& source, const std::string& target, const std::string& name,
              const std::string& targetEntry, bool keep)
{
    const std::string from = source + name;
    const std::string to = target + targetEntry;
    const std::string context = source + name + to;
    // A link is refused, never carried over: what reached the target would
    // be written, appended to and made writable through later.
    if (isLink(from)) {
        logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::too_many_symbolic_link_levels), context);
        return false;
    }
    resetToNormal(from);
    if (kindsDiffer(false, to)) {
        // A folder where the file should go is not a file that someone
        // holds: the file stays, and no wait can change that.
        logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::is_a_directory), context);
        return false;
    }
    if (!isFolder(target)) {
        MakeDir(target);
        if (!isFolder(target)) {
            logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::not_a_directory), context);
            return false;
        }
    }
    if (const std::error_code error = putCopyInPlace(from, to)) {
        logFileFailure(kTagMoveFiles, error, context);
        return false;
    }
    if (keep) return true;
    KillFileCache(from);
    return !entryExists(from);
}

}  // namespace

ProgramError FileAccessError(const std::error_code& error) { return fileError(error); }

winplat::UniqueFd OpenFileForWriting(const std::string& path, WriteStart start, ReadOnly readOnly)
{
    constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Nothing but a regular file is opened at all (a device could act on
    // its opening); the checks on the opened handle below close the races.
    if (struct stat entry {}; ::lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
        throw fileError(std::make_error_code(S_ISLNK(entry.st_mode) ? std::errc::too_many_symbolic_link_levels
                                                                    : std::errc::permission_denied));
    // A read-only file gets its owner's write right through a handle of its
    // own, never through a name that a link could turn elsewhere.
    struct stat before {};
    bool existed = false;
    if (const winplat::UniqueFd probe(::open(path.c_str(), O_RDONLY | kNoFollow)); probe) {
        if (::fstat(probe.get(), &before) != 0) throw fileError(lastError());
        if (!S_ISREG(before.st_mode)) throw fileError(std::make_error_code(std::errc::permission_denied));
        if (readOnly == ReadOnly::makeWritable && (before.st_mode & S_IWUSR) == 0 &&
            ::fchmod(probe.get(), (before.st_mode & 07777) | S_IWUSR) != 0)
            throw fileError(lastError());
        existed = true;
    } else if (errno == ELOOP) {
        throw fileError(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const int flags = O_WRONLY | O_CREAT | kNoFollow | (start == WriteStart::append ? O_APPEND : 0);
    winplat::UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd)
        throw fileError(errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : lastError());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fileError(lastError());
    // Not a regular file, or not the file whose right was just given.
    if (!S_ISREG(info.st_mode) || (existed && !sameFile(before, info)))
        throw fileError(std::make_error_code(std::errc::permission_denied));
    if (start == WriteStart::empty && ::ftruncate(fd.get(), 0) != 0) throw fileError(lastError());
    return fd;
}

void AppendByReplacing(const std::string& path, std::string_view tail)
{
    const winplat::UniqueFd old(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!old)
        throw fileError(errno == ELOOP ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : lastError());
    struct stat before {};
    if (::fstat(old.get(), &before) != 0) throw fileError(lastError());
    if (!S_ISREG(before.st_mode)) throw fileError(std::make_error_code(std::errc::permission_denied));
    const std::filesystem::path target(path);
    winplat::ScratchFile replacement(folderOf(target), kScratchCopyStem);
    lockWhileWritten(replacement);
    // The script's rights (read, write and run only, as a moved file keeps
    // them), given before its text is copied.
    if (!replacement || !replacement.takeRightsOf(before))
        throw fileError(replacement ? lastError() : replacement.error());
    if (const std::error_code error = copyContent(old.get(), replacement.fd())) throw fileError(error);
    writeAll(replacement.fd(), tail);
    if (::fsync(replacement.fd()) != 0) throw fileError(lastError());
    // The name must still be the file that was copied.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !sameFile(before, now))
        throw fileError(std::make_error_code(std::errc::permission_denied));
    if (!replacement.renameTo(target)) throw fileError(lastError());
}

RetryClock& SystemRetryClock()
{
    static SteadyRetryClock clock;
    return clock;
}

void KillFileCache(std::string_view path)
{
    KillFileCache(path, SystemRetryClock());
}

void KillFileCache(std::string_view path, RetryClock& clock)
{
    try {
        LogProcEntry(kTagKillFileCache, {path});
        const std::string file(path);
        if (file.empty() || !entryExists(file)) return;
        if (isRealFolder(file)) {
            logFileFailure(kTagKillFileCache, std::make_error_code(std::errc::is_a_directory), file);
            return;
        }
        const auto start = clock.now();
        std::error_code failure;
        for (;;) {
            resetToNormal(file);
            const bool deleted = ::unlink(file.c_str()) == 0 || errno == ENOENT;
            if (!deleted) failure = lastError();
            GetUserInterface().processPendingMessages();
            if (deleted || clock.now() - start >= kKillFileCacheLimit) break;
            clock.sleep(kKillFileCacheRetryPause);
        }
        if (entryExists(file)) logFileFailure(kTagKillFileCache, failure, file);
    } catch (...) {
        LogError(kTagKillFileCache);
    }
}

void CheckDir(std::string_view folder)
{
    const std::string base = asFolder(folder);
    std::error_code error;
    const std::vector<FolderEntry> entries = listFolder(base, error);
    if (error) logFileFailure(kTagCheckDir, error, base);
    for (const FolderEntry& entry : entries) {
        if (!entry.folder) continue;
        ++gFolderCounter;
        CheckDir(base + entry.name + "/");
    }
}

void DeleteFiles(std::string_view folder, std::int32_t& done)
{
    const std::string base = asFolder(folder);
    // A link is never walked: emptying it would empty what it points at.
    if (isLinkedFolder(base)) {
        logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::too_many_symbolic_link_levels), base);
        return;
    }
    resetFolderToNormal(base);
    std::error_code error;
    const std::vector<FolderEntry> entries = listFolder(base, error);
    if (error) logFileFailure(kTagMoveFiles, error, base);
    for (const FolderEntry& entry : entries) {
        GetUserInterface().processPendingMessages();
        const std::string path = base + entry.name;
        if (entry.folder) {
            ++done;
            showFolderProgress(done);
            DeleteFiles(path + "/", done);
            removeEmptiedFolder(path, path);
        } else {
            resetToNormal(path);
            KillFileCache(path);
        }
    }
}

bool MoveFiles(std::string_view source, std::string_view target, std::int32_t& done, std::string_view kept)
{
    const std::string from = asFolder(source);
    const std::string to = asFolder(target);
    // Nor is a linked source: its files would be taken from where it points.
    if (isLinkedFolder(from)) {
        logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::too_many_symbolic_link_levels), from + to);
        return false;
    }
    std::error_code error;
    const std::vector<FolderEntry> entries = listFolder(from, error);
    // A source that is not there holds nothing that could stay behind.
    bool moved = !error || error == std::errc::no_such_file_or_directory;
    if (error) logFileFailure(kTagMoveFiles, error, from + to);
    const TargetNames names(from, to);
    for (const FolderEntry& entry : entries) {
        GetUserInterface().processPendingMessages();
        if (entry.folder) {
            ++done;
            showFolderProgress(done);
        }
        // No entry of a collision is moved: it would take another's place,
        // or land in a place the client may not use.
        if (const std::string clash = names.collision(entry.name); !clash.empty()) {
            logFileFailure(kTagMoveFiles, std::make_error_code(std::errc::file_exists), clash);
            moved = false;
        } else if (entry.folder) {
            moved = MoveFiles(from + entry.name + "/", to + names.nameFor(entry.name) + "/", done) && moved;
            removeEmptiedFolder(from + entry.name, from + entry.name + to + entry.name);
        } else {
            const bool keep = !kept.empty() && foldedName(entry.name) == foldedName(std::string(kept));
            moved = moveFile(from, to, entry.name, names.nameFor(entry.name), keep) && moved;
        }
    }
    return moved;
}

namespace {

// The walk of RemoveLeftoverCopies: through folders opened one inside the
// other without following a link (a folder swapped for a link on the way is
// not entered), each leftover checked and removed through its own handle
// and its folder's, never through a path that a link could turn elsewhere.
class LeftoverSweep {
public:
    explicit LeftoverSweep(std::string_view skipped)
    {
        std::string path(skipped);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat info {};
        if (!path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) skipped_ = info;
    }

    void sweep(std::string_view folder)
    {
        std::string path(folder);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const winplat::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            // A client folder that is missing holds no leftover.
            if (errno != ENOENT) notWalked(path);
            return;
        }
        sweep(fd.get(), asFolder(path), 0);
    }

private:
    void sweep(int folder, const std::string& path, int depth)
    {
        std::vector<std::string> names;
        if (!listNames(folder, names)) {
            notWalked(path);
            return;
        }
        for (const std::string& name : names) {
            if (++entries_ > kLeftoverWalkEntries) {
                if (!cutShort_)
                    LogMessage(kTagMoveFiles, "Hledani zbytku preruseneho behu skoncilo na mezi: " + path, kLogInfo);
                cutShort_ = true;
                return;
            }
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(info.st_mode)) {
                if ((skipped_ && sameFile(info, *skipped_)) || depth >= kLeftoverWalkDepth) continue;
                const winplat::UniqueFd inner(
                    ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner) {
                    sweep(inner.get(), path + name + "/", depth + 1);
                } else {
                    notWalked(path + name);
                }
            } else if (S_ISREG(info.st_mode) && winplat::ScratchFile::isNameOf(name, kScratchCopyStem)) {
                removeIfLeftover(folder, path, name);
            }
        }
    }

    // A file of the scratch copies' name is removed only when it is what a
    // run of this program left: a regular file of this user with no other
    // name, that no living run holds locked.
    static void removeIfLeftover(int folder, const std::string& path, const std::string& name)
    {
        const winplat::UniqueFd file(
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened {};
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
            opened.st_nlink != 1 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named)) return;
        if (::unlinkat(folder, name.c_str(), 0) != 0) {
            logFileFailure(kTagMoveFiles, lastError(), path + name);
            return;
        }
        LogMessage(kTagMoveFiles, "Odstranena kopie, kterou zanechal preruseny beh: " + path + name, kLogInfo);
    }

    static bool listNames(int folder, std::vector<std::string>& names)
    {
        const int listed = ::dup(folder);
        if (listed < 0) return false;
        DIR* const dir = ::fdopendir(listed);
        if (dir == nullptr) {
            ::close(listed);
            return false;
        }
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        const bool complete = errno == 0;
        ::closedir(dir);
        return complete;
    }

    static void notWalked(const std::string& path)
    {
        LogMessage(kTagMoveFiles, "Slozku nelze projit pri hledani zbytku preruseneho behu: " + path, kLogInfo);
    }

    std::optional<struct stat> skipped_;
    std::size_t entries_ = 0;
    bool cutShort_ = false;
};

}  // namespace

void RemoveLeftoverCopies(std::string_view folder, std::string_view skipped)
{
    try {
        LeftoverSweep(skipped).sweep(folder);
    } catch (...) {
        LogError(kTagMoveFiles);
    }
}

std::string FindEntryNotAFileOrFolder(std::string_view folder)
{
    // The folder itself first: the walk below would follow a link there.
    if (isLinkedFolder(folder)) return std::string(folder);
    std::error_code error;
    fs::recursive_directory_iterator it(std::string(folder), error);
    if (error) return error == std::errc::no_such_file_or_directory ? std::string() : std::string(folder);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        const fs::file_type type = it->symlink_status(error).type();
        if (error) break;
        if (type != fs::file_type::regular && type != fs::file_type::directory) return it->path().string();
    }
    // A tree that cannot be walked to its end cannot be vouched for.
    return error ? std::string(folder) : std::string();
}

FolderNamesIgnoringCase::FolderNamesIgnoringCase(std::string_view folder)
{
    std::error_code error;
    for (const FolderEntry& entry : listFolder(asFolder(folder), error))
        byFoldedName_.emplace(foldedName(entry.name), entry.name);
}

std::vector<std::string> FolderNamesIgnoringCase::matching(std::string_view name) const
{
    std::vector<std::string> names;
    const auto [first, last] = byFoldedName_.equal_range(foldedName(std::string(name)));
    for (auto it = first; it != last; ++it) names.push_back(it->second);
    std::sort(names.begin(), names.end());  // the listing's order is no order
    return names;
}

std::optional<std::string> FindEntryIgnoringCase(std::string_view folder, std::string_view name)
{
    const std::vector<std::string> matches = FolderNamesIgnoringCase(folder).matching(name);
    if (matches.size() > 1) return std::nullopt;
    return asFolder(folder) + (matches.empty() ? std::string(name) : matches.front());
}

std::string FindNameCollision(std::string_view source, std::string_view target)
{
    // A linked source is never walked (MoveFiles refuses it as it is).
    if (isLinkedFolder(source)) return {};
    return findConflict(asFolder(source), asFolder(target),
                        [](const TargetNames& names, const FolderEntry& entry, const std::string&, const std::string&) {
                            return names.collision(entry.name);
                        });
}

std::string FindKindConflict(std::string_view source, std::string_view target)
{
    if (isLinkedFolder(source)) return {};
    return findConflict(
        asFolder(source), asFolder(target),
        [](const TargetNames& names, const FolderEntry& entry, const std::string& from, const std::string& to) {
            const std::string place = to + names.nameFor(entry.name);
            return kindsDiffer(entry.folder, place) ? from + entry.name + ", " + place : std::string();
        });
}

bool SaveToDisk(std::string_view path, std::string_view text, bool append)
{
    try {
        LogProcEntry(kTagSaveToDisk, {path, firstCharacters(text, kSaveToDiskPreview)});
        const std::string file(path);
        MakeDir(file);
        const winplat::UniqueFd fd =
            OpenFileForWriting(file, append ? WriteStart::append : WriteStart::empty, ReadOnly::makeWritable);
        writeAll(fd.get(), text);
        writeAll(fd.get(), "\r\n");
        return true;
    } catch (...) {
        LogError(kTagSaveToDisk);
        return false;
    }
}

std::string ReadFromFile(std::string_view path)
{
    try {
        LogProcEntry(kTagReadFromFile, {path});
        LineReader lines{std::string(path)};
        std::string result;
        for (std::string line; lines.next(line);) result.append(line).append("\r\n");
        return result;
    } catch (...) {
        LogError(kTagReadFromFile);
        return {};
    }
}

bool IsProcessRunning(std::string_view imageName)
{
    bool result = false;
    try {
        LogMessage(kTagIsProcessRunning, "delka hledaneho jmena: " + std::to_string(imageName.size()), kLogDetail);
        const std::vector<std::string> names = winplat::processImageNames();
        LogMessage(kTagIsProcessRunning, "snapshot procesu: " + std::to_string(names.size()), kLogDetail);
        if (names.empty()) return false;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& name : names) {
            if (std::chrono::steady_clock::now() - start >= kProcessSearchLimit) break;
            LogMessage(kTagIsProcessRunning, "proces: " + name, kLogDetail);
            const std::size_t zero = name.find('\0');
            LogMessage(kTagIsProcessRunning,
                       "pozice nuly: " + std::to_string(zero == std::string::npos ? 0 : zero + 1), kLogDetail);
            const std::string_view cut = std::string_view(name).substr(0, zero);
            LogMessage(kTagIsProcessRunning, "jmeno: " + std::string(cut), kLogDetail);
            if (cut.size() >= imageName.size()) {
                LogMessage(kTagIsProcessRunning, "delka: " + std::to_string(cut.size()), kLogDetail);
                if (endsWithIgnoringCase(cut, imageName)) {
                    result = true;
                    break;
                }
            }
        }
        return result;
    } catch (...) {
        LogError(kTagIsProcessRunning);
        return result;
    }
}

}  // namespace dbmender
