#include "zip_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <stdexcept>

namespace archive {

namespace {

struct ZipDiscarder {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscarder>;

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void requireReadableFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        throw std::runtime_error("soubor nelze cist: " + path);
    }
}

}  // namespace

void writeZip(const std::string& archivePath, const std::vector<std::string>& files)
{
    for (const std::string& file : files) requireReadableFile(file);

    int error = 0;
    ZipPtr zip(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!zip) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string text = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw std::runtime_error("archiv nelze vytvorit: " + archivePath + ": " + text);
    }
    for (const std::string& file : files) {
        zip_source_t* source = zip_source_file(zip.get(), file.c_str(), 0, -1);
        if (source == nullptr)
            throw std::runtime_error("soubor nelze pridat: " + file + ": " + zip_strerror(zip.get()));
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
