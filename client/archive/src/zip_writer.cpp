#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace archive {

namespace {

struct ZipDiscarder {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens a listed file for reading: a regular file only (a pipe or a device
// is never opened), never through a link at its name. libzip reads this
// handle, so the file checked is the file zipped, even if the name is
// swapped meanwhile.
FilePtr openRegularFile(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("soubor nelze cist: " + path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("soubor nelze cist: " + path);
    std::FILE* file = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fcntl(fd, F_SETFL, 0) == 0) file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw std::runtime_error("soubor nelze cist: " + path);
    }
    return FilePtr(file);
}

}  // namespace

void writeZip(const std::string& archivePath, const std::vector<std::string>& files)
{
    std::vector<FilePtr> opened;
    for (const std::string& file : files) opened.push_back(openRegularFile(file));

    int error = 0;
    ZipPtr zip(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string text = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw std::runtime_error("archiv nelze vytvorit: " + archivePath + ": " + text);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        zip_source_t* source = zip_source_filep(zip.get(), opened[i].get(), 0, -1);
        if (source == nullptr)
            throw std::runtime_error("soubor nelze pridat: " + file + ": " + zip_strerror(zip.get()));
        (void)opened[i].release();  // the source closes it
        if (zip_file_add(zip.get(), fileNameOf(file).c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            throw std::runtime_error("soubor nelze pridat: " + file + ": " + zip_strerror(zip.get()));
        }
    }
    if (zip_close(zip.get()) != 0) {
        throw std::runtime_error("archiv nelze zapsat: " + archivePath + ": " + zip_strerror(zip.get()));
    }
    (void)zip.release();  // zip_close freed it
}

}  // namespace archive
