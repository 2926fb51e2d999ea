#include "testsupport/fixture_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "testsupport/build_paths.h"
#include "testsupport/files.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// An exclusive lock on a file for the life of the object; the lock goes with
// the descriptor, also when the program dies.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
            }
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

const fs::path& programFile()
{
    static const fs::path self = fs::read_symlink("/proc/self/exe");
    return self;
}

// What tells one build of a file from another ("" when it is missing).
std::string fileStamp(const fs::path& file)
{
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0) return {};
    return file.string() + " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + "\n";
}

}  // namespace

fs::path cachedFolder(std::string_view name, const std::function<bool(const fs::path& folder)>& make,
                      const std::vector<fs::path>& inputs)
{
    const fs::path area = fs::path(buildDir()) / "test-cache" / programFile().filename();
    fs::create_directories(area);
    const fs::path folder = area / name;
    const fs::path stampFile = area / (std::string(name) + ".stamp");
    std::string stamp = fileStamp(programFile());
    for (const fs::path& input : inputs) stamp += fileStamp(input);

    const FileLock lock(area / (std::string(name) + ".lock"));
    if (fs::is_directory(folder) && readFile(stampFile) == stamp) return folder;

    // Made in place (files may name their own paths); the stamp, written
    // last, is what marks the folder complete.
    fs::remove(stampFile);
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (!make(folder)) {
        fs::remove_all(folder);
        return {};
    }
    writeFile(stampFile, stamp);
    return folder;
}

void copyFolderContent(const fs::path& from, const fs::path& to)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(from))
        fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
}

}  // namespace testsupport
