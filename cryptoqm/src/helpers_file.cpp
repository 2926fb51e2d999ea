// File status and whole-file reading by UTF-8 path, and narrow text to UTF-16.
#include <iconv.h>
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cryptoqm/helpers.h"
#include "widetext.h"

namespace CryptoQM {

using CryptoPP::SecByteBlock;

namespace detail {

namespace {

// Maps the library's code page number to an iconv encoding name: the ANSI page is taken as CP1250,
// and any other number n becomes "CPn", so 1252 gives "CP1252".
std::string iconvName(int codePage)
{
    if (codePage == kCodePageUtf8)
        return "UTF-8";
    if (codePage == kCodePageAnsi)
        return "CP1250";
    return "CP" + std::to_string(codePage);
}

struct IconvCloser {
    // Lets a unique_ptr close the conversion descriptor on every return path.
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

}  // namespace

WideResult narrowToWide(int codePage, const char* text, char16_t*& out, std::size_t& units)
{
    // Cleared first, so every failure leaves a null buffer and zero units.
    out = nullptr;
    units = 0;
    // UTF-16 in the host byte order, with no byte-order mark.
    const char* target = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(target, iconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return WideResult::conversionFailed;
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> closer(cd);

    // Every code page this library meets gives at most one UTF-16 unit per
    // input byte (a four-byte UTF-8 sequence gives two).
    const std::size_t length = std::strlen(text);
    // One unit more than the output limit below, left free for the terminating zero.
    const std::size_t capacity = length + 1;
    auto* buffer = static_cast<char16_t*>(std::malloc(capacity * sizeof(char16_t)));
    if (buffer == nullptr)
        return WideResult::noMemory;

    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* outPtr = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = length * sizeof(char16_t);
    // An empty text skips iconv and yields an empty, terminated buffer. Otherwise the conversion
    // fails on an iconv error, on input left unconverted, or when the final flush call, which
    // writes any pending shift state, fails.
    if (length != 0 && (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
                        iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))) {
        std::free(buffer);
        return WideResult::conversionFailed;
    }
    // Units are the bytes iconv wrote divided by two; the buffer comes from malloc, so the caller
    // releases it with free.
    units = (length * sizeof(char16_t) - outLeft) / sizeof(char16_t);
    buffer[units] = 0;
    out = buffer;
    return WideResult::ok;
}

}  // namespace detail

char16_t* multiByteToWide(int codePage, const char* text)
{
    // A null text returns null without printing anything; the printed messages carry no newline.
    if (text == nullptr)
        return nullptr;
    char16_t* wide = nullptr;
    std::size_t units = 0;
    switch (detail::narrowToWide(codePage, text, wide, units)) {
    case detail::WideResult::ok:
        return wide;
    case detail::WideResult::noMemory:
        std::printf("Internal error - nomemory");
        return nullptr;
    case detail::WideResult::conversionFailed:
        break;
    }
    std::printf("Error converting native str -> wchar_t, see windows error before");
    return nullptr;
}

char16_t* utf8ToWide(const char* text)
{
    return multiByteToWide(kCodePageUtf8, text);
}

// Returns 1 for a null path, the errno value when stat fails and 0 on success; info is written
// only on success.
int statFile(const char* path, struct stat& info)
{
    if (path == nullptr) {
        std::printf("Stat on NULL file ...");
        return 1;
    }
    // The file system takes the UTF-8 name as it is.
    struct stat status {};
    if (::stat(path, &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            std::printf("error stat %s: not existing", path);
        else
            std::printf("internal error during %s verification", path);
        return error;
    }
    info = status;
    return 0;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool readFile(const std::string& path, SecByteBlock& out)
{
    struct stat info {};
    if (statFile(path.c_str(), info) != 0 || info.st_size == -1)
        return false;
    // Only a regular file has the content its size states; opening a FIFO
    // would wait for a writer without end.
    if (!S_ISREG(info.st_mode))
        return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    try {
        // resize may throw when the size cannot be allocated; that is reported as false instead of
        // escaping.
        out.resize(size);
    } catch (const std::exception& e) {
        std::printf("Can't resize output buffer, exception: %s.", e.what());
        return false;
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    // An empty file needs no read, but it still has to open.
    if (size == 0)
        return true;
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = std::fread(out.data() + done, 1, size - done, file.get());
        // A short read ends the loop, so a file that shrank after stat gives false; the FILE is
        // closed on every return.
        if (got == 0)
            break;
        done += got;
    }
    return done == size;
}

}  // namespace CryptoQM
