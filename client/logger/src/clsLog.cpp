/*
 * Implements the shared logger. WriteLine and WriteParams both funnel into write(), which drops
 * lines above the level, builds the timestamp, level, module name and flattened text in reused
 * buffers, and appends the line to the day's file through LogFile. RegisterModule hands out
 * 1-based handles into modules_, and write() turns them back into names. SetLevel, SetDirectory,
 * SetFilePrefix and LoadSettings change the state write() reads, and every method takes the one
 * mutex before touching it. guarded() turns any exception into an HRESULT so that none crosses the
 * COM boundary.
 */
#include "clsLog.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <new>
#include <system_error>

#include "log_settings.h"
#include "param_format.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace qxlog {

namespace {

constexpr std::string_view kUnknownModule = "?";

// Runs a method body; no exception leaves the object.
template <class Body>
HRESULT guarded(Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void setFlag(VARIANT_BOOL* result, bool value) noexcept
{
    if (result)
        *result = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Appends UTF-16 text as UTF-8, line breaks flattened so the entry stays one
// line. Most text is ASCII and is copied straight.
void appendFlattenedUtf8(std::string& out, std::u16string_view text)
{
    const std::size_t start = out.size();
    // Characters below 0x80 are the same bytes in UTF-8, so the ASCII head is copied directly and
    // only the rest goes through the converter.
    const auto firstWide = std::find_if(text.begin(), text.end(), [](char16_t c) { return c >= 0x80; });
    out.append(text.begin(), firstWide);
    if (firstWide != text.end())
        out += winplat::utf16ToUtf8(text.substr(static_cast<std::size_t>(firstWide - text.begin())));
    // The scan starts at the appended text, so the TABs that separate the earlier fields stay.
    // Bytes of multi-byte UTF-8 sequences are all 0x80 or higher, so replacing LF and CR cannot
    // split a character.
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(start); it != out.end(); ++it) {
        if (*it == '\n')
            *it = '\t';
        else if (*it == '\r')
            *it = ' ';
    }
}

std::string utf8Of(BSTR text) { return winplat::utf16ToUtf8(winplat::bstrView(text)); }

}  // namespace

HRESULT clsLog::SetLevel(LONG level)
{
    const std::lock_guard lock(mutex_);
    level_ = level;
    return S_OK;
}

HRESULT clsLog::changeFolder(const std::string& folder)
{
    // An embedded NUL would cut the path short at the system call, so such a folder is refused
    // along with the empty one.
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return E_INVALIDARG;
    // The folder is stored before it is created, so it is kept even when creation fails (S_FALSE)
    // and is used as soon as it exists.
    file_.setFolder(folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error) ? S_OK : S_FALSE;
}

HRESULT clsLog::SetDirectory(BSTR folder)
{
    return guarded([&] {
        const std::lock_guard lock(mutex_);
        return changeFolder(utf8Of(folder));
    });
}

HRESULT clsLog::SetFilePrefix(BSTR* prefix)
{
    if (!prefix)
        return E_POINTER;
    return guarded([&] {
        std::string text = utf8Of(*prefix);
        // The prefix is checked before the lock is taken; a refused prefix leaves the current one
        // in place.
        if (!isValidPrefix(text))
            return E_INVALIDARG;
        const std::lock_guard lock(mutex_);
        file_.setPrefix(std::move(text));
        return S_OK;
    });
}

std::string_view clsLog::moduleNameOf(LONG handle) const
{
    // Handle 0, a negative handle or one never given all map to "?"; with two modules registered,
    // handle 3 gives "?".
    if (handle < 1 || static_cast<std::size_t>(handle) > modules_.size())
        return kUnknownModule;
    return modules_[static_cast<std::size_t>(handle) - 1];
}

HRESULT clsLog::write(BSTR text, const VARIANT* args, LONG level, LONG handle, VARIANT_BOOL* result)
{
    // The flag is cleared first, so it reads False on every path that does not write the line,
    // including a level drop and an exception.
    setFlag(result, false);
    return guarded([&] {
        // The whole line is composed and written under the lock: callers on
        // several threads share the buffers, the clock and the file.
        const std::lock_guard lock(mutex_);
        // A higher number is more detail: with level_ at 3, a level 4 line is dropped with S_OK
        // and False, and it never ticks the clock.
        if (level > level_)
            return S_OK;
        // The clock is advanced once for each kept line, before its timestamp and date are read.
        clock_.tick();
        char levelDigits[16];
        const auto levelEnd = std::to_chars(levelDigits, levelDigits + sizeof levelDigits, level).ptr;

        line_.assign(clock_.timestamp());
        line_.push_back('\t');
        line_.append(levelDigits, levelEnd);
        line_.push_back('\t');
        line_.append(moduleNameOf(handle));
        line_.push_back('\t');
        if (args) {
            params_.assign(winplat::bstrView(text));
            // appendParams adds the formatted arguments to a UTF-16 copy of the text, so the whole
            // is flattened and converted in one pass.
            appendParams(params_, args);
            appendFlattenedUtf8(line_, params_);
        } else {
            appendFlattenedUtf8(line_, winplat::bstrView(text));
        }
        line_.push_back('\n');

        // The date picks the day's file, so a line written just after midnight goes into the new
        // day's file.
        const bool written = file_.append(line_, clock_.date());
        setFlag(result, written);
        return written ? S_OK : S_FALSE;
    });
}

HRESULT clsLog::WriteLine(BSTR text, LONG level, LONG handle, VARIANT_BOOL* result)
{
    return write(text, nullptr, level, handle, result);
}

HRESULT clsLog::WriteParams(BSTR text, VARIANT* args, LONG handle, VARIANT_BOOL* result)
{
    // An argument list has no level of its own: it is detail.
    return write(text, args, kDefaultLevel, handle, result);
}

HRESULT clsLog::LoadSettings(BSTR path, VARIANT_BOOL* result)
{
    setFlag(result, false);
    return guarded([&] {
        const std::string file = utf8Of(path);
        if (file.empty() || file.find('\0') != std::string::npos)
            return S_FALSE;
        const auto settings = readLogSettings(file);
        if (!settings)
            return S_FALSE;
        // The settings file is read before the lock is taken, so writers on other threads are not
        // held up by file reading.
        const std::lock_guard lock(mutex_);
        if (settings->level)
            level_ = *settings->level;
        // The folder's own result is not checked: a folder that cannot be created is still kept,
        // and the load still reports True.
        if (settings->directory)
            changeFolder(settings->directory->string());
        if (settings->prefix)
            file_.setPrefix(*settings->prefix);
        setFlag(result, true);
        return S_OK;
    });
}

HRESULT clsLog::RegisterModule(BSTR moduleName, LONG* handle)
{
    if (!handle)
        return E_POINTER;
    return guarded([&] {
        std::string name = utf8Of(moduleName);
        // A name is one field of the line: no TABs or line breaks in it.
        std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
        const std::lock_guard lock(mutex_);
        auto found = std::find(modules_.begin(), modules_.end(), name);
        if (found == modules_.end())
            found = modules_.insert(modules_.end(), std::move(name));
        *handle = static_cast<LONG>(found - modules_.begin()) + 1;
        return S_OK;
    });
}

}  // namespace qxlog
