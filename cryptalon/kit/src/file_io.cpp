#include "certkit/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "certkit/error_codes.h"
#include "winplat/file_output.h"
#include "openssl_util.h"

namespace certkit {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~FileDescriptor()
    {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes now, so that a failing close (a write the disk refused) is seen.
    int close()
    {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result;
    }

private:
    int descriptor_;
};

[[noreturn]] void throwFileError(const std::filesystem::path& path, const std::string& what, int errorNumber)
{
    std::string text = what + " \"" + path.string() + "\"";
    if (errorNumber != 0) text += std::string(": ") + std::strerror(errorNumber);
    detail::throwKitError(error::kFileError, text);
}

}  // namespace

Bytes readFile(const std::filesystem::path& path, std::size_t maxSize)
{
    if (path.empty()) throwFileError(path, "no file name given for reading", 0);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular
    // files are read anyway.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) throwFileError(path, "cannot open the file", errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throwFileError(path, "cannot examine the file", errno);
    if (S_ISDIR(status.st_mode)) throwFileError(path, "a folder, not a file:", 0);
    if (!S_ISREG(status.st_mode)) throwFileError(path, "not a regular file:", 0);
    if (static_cast<std::uintmax_t>(status.st_size) > maxSize)
        throwFileError(path, "the file is larger than " + std::to_string(maxSize) + " bytes:", 0);

    Bytes data(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // The file may have grown since fstat: look for more, within the limit.
            if (data.size() >= maxSize) {
                unsigned char probe = 0;
                const ssize_t more = ::read(file.get(), &probe, 1);
                if (more == 0) break;
                if (more < 0 && errno == EINTR) continue;
                if (more < 0) throwFileError(path, "cannot read the file", errno);
                throwFileError(path, "the file is larger than " + std::to_string(maxSize) + " bytes:", 0);
            }
            data.resize(std::min(maxSize, std::max<std::size_t>(data.size() * 2, 4096)));
        }
        const ssize_t got = ::read(file.get(), data.data() + filled, data.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throwFileError(path, "cannot read the file", errno);
        }
        filled += static_cast<std::size_t>(got);
    }
    data.resize(filled);
    return data;
}

void writeFile(const std::filesystem::path& path, ByteView data)
{
    if (path.empty()) throwFileError(path, "no file name given for writing", 0);
    // Written new and renamed into place: a failed write leaves the earlier
    // file whole, and a link or device at the name is refused.
    const std::error_code error = winplat::ReplaceFileContents(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), 0666);
    if (error) throwFileError(path, "cannot write the file", error.value());
}

}  // namespace certkit
