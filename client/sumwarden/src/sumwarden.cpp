/*
 * Computes a file's CRC-32 as hexadecimal text. GetFileCRC checks the buffer first, then the path,
 * and only then hands the path to crcOfFile. crcOfFile opens the file, refuses anything but a
 * regular file, and feeds the bytes through zlib's crc32 in 64 KiB chunks. The caller's buffer is
 * written only after the whole file has been read.
 */
#include "sumwarden/sumwarden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "winplat/unique_fd.h"

namespace {

constexpr LONG kDigits = 8;

// O_NONBLOCK keeps a pipe or device from blocking the open; only regular
// files are read.
LONG crcOfFile(const char* path, uLong& crc)
{
    const winplat::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return SUMWARDEN_CANNOT_OPEN;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return SUMWARDEN_CANNOT_OPEN;
    std::vector<Bytef> buffer(1 << 16);
    // crc32 called with a null buffer gives the starting value that later chunks build on.
    crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        // A read cut short by a signal is retried rather than reported as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SUMWARDEN_READ_FAILED;
        if (got == 0) return SUMWARDEN_OK;
        crc = ::crc32(crc, buffer.data(), static_cast<uInt>(got));
    }
}

}  // namespace

extern "C" LONG GetFileCRC(const char* path, char* buffer, LONG length)
{
    if (buffer == nullptr || length < kDigits + 1) return SUMWARDEN_BUFFER_TOO_SMALL;
    if (path == nullptr || *path == '\0') return SUMWARDEN_CANNOT_OPEN;
    try {
        uLong crc = 0;
        const LONG result = crcOfFile(path, crc);
        if (result != SUMWARDEN_OK) return result;
        // The size limit of 9 and the mask keep the text to 8 digits where uLong is 64 bits; %08lX
        // pads with zeros, so 0xABCDEF becomes "00ABCDEF".
        std::snprintf(buffer, static_cast<std::size_t>(kDigits + 1), "%08lX",
                      static_cast<unsigned long>(crc & 0xFFFFFFFFu));
        return SUMWARDEN_OK;
    } catch (...) {
        // Keeps any exception, such as the vector failing to allocate, from leaving the C
        // function.
        return SUMWARDEN_READ_FAILED;
    }
}
