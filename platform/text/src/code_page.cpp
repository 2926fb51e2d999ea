/*
 * Builds and caches converters between code-page bytes and UTF-16, one per Windows code-page
 * number. codePageFor looks the number up in a process-wide map guarded by a mutex and, on first
 * use, makeCodePage picks a kind: 65001 gets the UTF-8 converter, and any other number is mapped
 * to an iconv name and probed one byte at a time. If any byte starts a longer sequence, the page
 * is multi-byte and goes through iconv on every call. Otherwise the 256 decoded units become a
 * fixed table, with a reverse map for encoding.
 */
#include "code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "utf8.h"

namespace winplat::text {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// iconv writes UTF-16 in the machine's own byte order, so toUtf16 can copy byte pairs straight
// into char16_t units.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One iconv conversion descriptor.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    // iconv_open gives (iconv_t)-1 on failure, so the destructor closes only a descriptor that
    // opened.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false with errno set where it
    // stopped (EILSEQ, EINVAL), true when all input is consumed and flushed.
    bool convert(const char*& in, std::size_t& inLeft, std::string& out)
    {
        while (true) {
            char chunk[1024];
            char* next = chunk;
            std::size_t room = sizeof chunk;
            // While input remains it is converted; once all of it is consumed, a call with null
            // input flushes any pending shift sequence into the chunk.
            std::size_t rc = inLeft > 0 ? iconv(cd_, const_cast<char**>(&in), &inLeft, &next, &room)
                                        : iconv(cd_, nullptr, nullptr, &next, &room);
            // errno is kept right after iconv, so the value reported is iconv's own and not one
            // left by later calls.
            int error = errno;
            out.append(chunk, static_cast<std::size_t>(next - chunk));
            if (rc != static_cast<std::size_t>(-1)) {
                // Done only when the input is used up and a flush produced nothing; otherwise the
                // loop goes on to flush again.
                if (inLeft == 0 && next == chunk)
                    return true;
                continue;
            }
            // E2BIG only means the 1024-byte chunk filled up; it has already been appended, so the
            // loop continues.
            if (error == E2BIG)
                continue;
            errno = error;
            return false;
        }
    }
    // Forgets any shift state after an error.
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

std::u16string toUtf16(const std::string& bytes)
{
    // Pairs of bytes become native-order units; an odd trailing byte is dropped by the integer
    // division.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        std::memcpy(&out[i], bytes.data() + 2 * i, 2);
    return out;
}

class Utf8CodePage final : public CodePage {
public:
    CodePageKind kind() const override { return CodePageKind::Utf8; }
    bool decode(std::string_view in, bool strict, std::u16string& out) const override
    {
        return decodeUtf8(in, strict, out);
    }
    bool encode(std::u16string_view in, bool strict, char, bool&, std::string& out) const override
    {
        return encodeUtf8(in, strict, out);
    }
};

class SingleByteCodePage final : public CodePage {
public:
    explicit SingleByteCodePage(const std::array<char16_t, 256>& table) : table_(table)
    {
        // When two bytes decode to the same unit, emplace keeps the lower byte, so encoding writes
        // the first one in table order.
        for (unsigned b = 0; b < 256; ++b)
            reverse_.emplace(table_[b], static_cast<char>(b));
    }
    CodePageKind kind() const override { return CodePageKind::SingleByte; }
    bool decode(std::string_view in, bool, std::u16string& out) const override
    {
        // Every byte has a table entry, so decoding cannot fail and `strict` is ignored.
        out.resize(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = table_[static_cast<unsigned char>(in[i])];
        return true;
    }
    bool encode(std::u16string_view in, bool, char defaultChar, bool& usedDefault, std::string& out) const override
    {
        out.resize(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            auto it = reverse_.find(in[i]);
            if (it == reverse_.end()) {
                // Each char16_t is looked up on its own, so each half of a surrogate pair is also
                // looked up separately.
                out[i] = defaultChar;
                usedDefault = true;
            } else {
                out[i] = it->second;
            }
        }
        return true;
    }

private:
    std::array<char16_t, 256> table_;
    std::unordered_map<char16_t, char> reverse_;
};

class MultiByteCodePage final : public CodePage {
public:
    explicit MultiByteCodePage(std::string name) : name_(std::move(name)) {}
    CodePageKind kind() const override { return CodePageKind::MultiByte; }

    bool decode(std::string_view in, bool strict, std::u16string& out) const override
    {
        // A fresh descriptor is opened per call, so each conversion starts in the initial shift
        // state.
        Iconv cd(kUtf16, name_.c_str());
        std::string bytes;
        const char* next = in.data();
        std::size_t left = in.size();
        out.clear();
        // When lenient, with input "A", a bad byte, then "B": convert stops at the bad byte with
        // "A" converted, out gets "A" plus U+FFFD, that one byte is skipped, the state is reset,
        // and "B" follows.
        while (!cd.convert(next, left, bytes)) {
            // An invalid or cut-off sequence: one byte is replaced and skipped.
            if (strict || left == 0)
                return false;
            out += toUtf16(bytes) + kReplacement;
            bytes.clear();
            ++next;
            --left;
            cd.reset();
        }
        out += toUtf16(bytes);
        return true;
    }

    bool encode(std::u16string_view in, bool, char defaultChar, bool& usedDefault, std::string& out) const override
    {
        Iconv cd(name_.c_str(), kUtf16);
        const char* begin = reinterpret_cast<const char*>(in.data());
        const char* next = begin;
        // The length in bytes, two per UTF-16 unit, because iconv counts bytes.
        std::size_t left = in.size() * 2;
        out.clear();
        while (!cd.convert(next, left, out)) {
            if (left == 0)
                return false;
            // The character at `next` has no form here: one default
            // character for it (a surrogate pair counts as one character).
            std::size_t unit = static_cast<std::size_t>(next - begin) / 2;
            bool pair = unit + 1 < in.size() && in[unit] >= 0xD800 && in[unit] <= 0xDBFF &&
                        in[unit + 1] >= 0xDC00 && in[unit + 1] <= 0xDFFF;
            std::size_t skip = pair ? 4 : 2;
            out.push_back(defaultChar);
            usedDefault = true;
            // A pair skips 4 bytes and a single unit skips 2, so one default character stands for
            // the whole character.
            next += std::min(skip, left);
            left -= std::min(skip, left);
            cd.reset();
        }
        return true;
    }

private:
    std::string name_;
};

std::optional<std::string> iconvName(UINT number)
{
    // 0-3 name the caller's own code pages (only CP_ACP is supported, and it
    // is resolved before we get here); UTF-16, UTF-32 and UTF-7 are not for
    // these conversions.
    if (number <= 3 || number == 1200 || number == 1201 || number == 12000 || number == 12001 ||
        number == 65000)
        return std::nullopt;
    // For example, 28593 gives "ISO-8859-3".
    if (number >= 28591 && number <= 28599)
        return "ISO-8859-" + std::to_string(number - 28590);
    switch (number) {
    case 28603:
        return "ISO-8859-13";
    case 28605:
        return "ISO-8859-15";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    default:
        // Any other number is passed on as "CP" plus the number: 1250 gives "CP1250".
        return "CP" + std::to_string(number);
    }
}

// Converts one byte on its own. Nothing: the byte is not a character of
// the code page; EINVAL in `incomplete`: it starts a longer sequence.
std::optional<char16_t> decodeSingleByte(const std::string& name, unsigned char byte, bool& incomplete)
{
    Iconv cd(kUtf16, name.c_str());
    const char in[1] = {static_cast<char>(byte)};
    const char* next = in;
    std::size_t left = 1;
    std::string bytes;
    if (!cd.convert(next, left, bytes)) {
        // EINVAL means the byte begins a longer sequence. `incomplete` is only ever set, never
        // cleared, across the 256 probes, and makeCodePage reads it as the sign of a multi-byte
        // page.
        incomplete = incomplete || errno == EINVAL;
        return std::nullopt;
    }
    std::u16string text = toUtf16(bytes);
    // A byte that yields no unit or several units does not count as a single character.
    if (text.size() != 1)
        return std::nullopt;
    return text[0];
}

std::unique_ptr<CodePage> makeCodePage(UINT number)
{
    if (number == 65001)
        return std::make_unique<Utf8CodePage>();
    auto name = iconvName(number);
    // The page is refused unless iconv can convert both to and from UTF-16 under that name.
    if (!name || !Iconv(kUtf16, name->c_str()).ok() || !Iconv(name->c_str(), kUtf16).ok())
        return nullptr;
    std::array<char16_t, 256> table{};
    bool incomplete = false;
    for (unsigned b = 0; b < 256; ++b)
        table[b] = decodeSingleByte(*name, static_cast<unsigned char>(b), incomplete).value_or(char16_t(b));
    if (incomplete)
        return std::make_unique<MultiByteCodePage>(*name);
    return std::make_unique<SingleByteCodePage>(table);
}

}  // namespace

const CodePage* codePageFor(UINT number)
{
    // Never destroyed, so conversions keep working in static destructors.
    struct Cache {
        std::mutex mutex;
        std::map<UINT, std::unique_ptr<CodePage>> pages;
    };
    static Cache& cache = *new Cache;
    std::lock_guard lock(cache.mutex);
    auto it = cache.pages.find(number);
    // A failed build also stores a null pointer, so an unsupported number is probed only once and
    // callers must check for null.
    if (it == cache.pages.end())
        it = cache.pages.emplace(number, makeCodePage(number)).first;
    // The pointer stays valid for the whole process, because entries are never removed and
    // std::map nodes do not move when others are inserted.
    return it->second.get();
}

}  // namespace winplat::text
