// MultiByteToWideChar / WideCharToMultiByte with their parameter and flag
// rules, the thread's last error, and the ANSI code page from the registry.
#include "winplat/text.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "code_page.h"
#include "winplat/registry.h"

namespace {

using winplat::text::CodePage;
using winplat::text::CodePageKind;
using winplat::text::codePageFor;

constexpr UINT kDefaultAnsiCodePage = 1250;
constexpr const char* kCodePageKey = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";

thread_local DWORD lastError = 0;

int failWith(DWORD error)
{
    lastError = error;
    return 0;
}

// The registry's ACP value when it names a code page we convert, else 1250.
UINT readAnsiCodePage()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCodePageKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return kDefaultAnsiCodePage;
    char text[16] = {};
    DWORD size = sizeof text - 1;
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueEx(key, "ACP", &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return kDefaultAnsiCodePage;
    std::size_t length = strnlen(text, size);
    if (length == 0 || length > 5 || std::strspn(text, "0123456789") != length)
        return kDefaultAnsiCodePage;
    auto number = static_cast<UINT>(std::stoul(std::string(text, length)));
    return codePageFor(number) != nullptr ? number : kDefaultAnsiCodePage;
}

struct AnsiCodePage {
    std::mutex mutex;
    std::optional<UINT> number;
};

AnsiCodePage& ansiCodePage()
{
    static AnsiCodePage& acp = *new AnsiCodePage;
    return acp;
}

const CodePage* resolve(UINT number) { return codePageFor(number == CP_ACP ? GetACP() : number); }

std::size_t wideLength(const OLECHAR* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Copies the converted text out, or only reports its size when `capacity`
// is 0, as both functions do.
template <class Char, class Text>
int deliver(const Text& result, Char* out, int capacity)
{
    if (result.size() > static_cast<std::size_t>(INT_MAX))
        return failWith(ERROR_INVALID_PARAMETER);
    int size = static_cast<int>(result.size());
    if (capacity == 0)
        return size;
    if (size > capacity)
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    std::copy(result.begin(), result.end(), out);
    return size;
}

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

UINT GetACP()
{
    AnsiCodePage& acp = ansiCodePage();
    std::lock_guard lock(acp.mutex);
    if (!acp.number)
        acp.number = readAnsiCodePage();
    return *acp.number;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByteStr, int cbMultiByte, OLECHAR* wideCharStr,
                        int cchWideChar)
{
    if (multiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && wideCharStr == nullptr) ||
        static_cast<const void*>(multiByteStr) == static_cast<const void*>(wideCharStr))
        return failWith(ERROR_INVALID_PARAMETER);
    const CodePage* page = resolve(codePage);
    if (page == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    DWORD allowed = page->kind() == CodePageKind::Utf8 ? MB_ERR_INVALID_CHARS
                                                       : MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if ((flags & ~allowed) != 0)
        return failWith(ERROR_INVALID_FLAGS);

    std::size_t length = cbMultiByte == -1 ? std::strlen(multiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::u16string result;
    if (!page->decode(std::string_view(multiByteStr, length), (flags & MB_ERR_INVALID_CHARS) != 0, result))
        return failWith(ERROR_NO_UNICODE_TRANSLATION);
    return deliver(result, wideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const OLECHAR* wideCharStr, int cchWideChar, char* multiByteStr,
                        int cbMultiByte, const char* defaultChar, BOOL* usedDefaultChar)
{
    if (wideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && multiByteStr == nullptr) ||
        static_cast<const void*>(multiByteStr) == static_cast<const void*>(wideCharStr))
        return failWith(ERROR_INVALID_PARAMETER);
    const CodePage* page = resolve(codePage);
    if (page == nullptr)
        return failWith(ERROR_INVALID_PARAMETER);
    bool utf8 = page->kind() == CodePageKind::Utf8;
    // UTF-8 has a form for every character, so it has no default character.
    if (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr))
        return failWith(ERROR_INVALID_PARAMETER);
    // No best-fit look-alikes are ever substituted, so WC_NO_BEST_FIT_CHARS
    // is what always happens.
    DWORD allowed = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    if ((flags & ~allowed) != 0)
        return failWith(ERROR_INVALID_FLAGS);

    std::size_t length = cchWideChar == -1 ? wideLength(wideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
    std::string result;
    bool usedDefault = false;
    if (!page->encode(std::u16string_view(wideCharStr, length), (flags & WC_ERR_INVALID_CHARS) != 0,
                      defaultChar != nullptr ? defaultChar[0] : '?', usedDefault, result))
        return failWith(ERROR_NO_UNICODE_TRANSLATION);
    if (usedDefaultChar != nullptr)
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return deliver(result, multiByteStr, cbMultiByte);
}

namespace winplat {

namespace {

std::u16string decodeOrReplace(UINT number, std::string_view text)
{
    std::u16string out;
    const CodePage* page = codePageFor(number);
    if (page == nullptr)
        page = codePageFor(kDefaultAnsiCodePage);
    if (page != nullptr)
        page->decode(text, false, out);
    return out;
}

std::string encodeOrReplace(UINT number, std::u16string_view text)
{
    std::string out;
    bool usedDefault = false;
    const CodePage* page = codePageFor(number);
    if (page == nullptr)
        page = codePageFor(kDefaultAnsiCodePage);
    if (page != nullptr)
        page->encode(text, false, '?', usedDefault, out);
    return out;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) { return decodeOrReplace(CP_UTF8, text); }

std::string utf16ToUtf8(std::u16string_view text) { return encodeOrReplace(CP_UTF8, text); }

std::u16string ansiToUtf16(std::string_view text) { return decodeOrReplace(GetACP(), text); }

std::string utf16ToAnsi(std::u16string_view text) { return encodeOrReplace(GetACP(), text); }

void textResetForTests()
{
    AnsiCodePage& acp = ansiCodePage();
    std::lock_guard lock(acp.mutex);
    acp.number.reset();
}

}  // namespace winplat
