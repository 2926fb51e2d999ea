#include "common/logging.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "common/log_module.h"
#include "common/log_scope_stack.h"
#include "common/thread_slot.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/oleauto.h"
#include "winplat/text.h"

namespace {

using common::LogScopeStack;
using winplat::BStr;
using winplat::bstrView;
using winplat::ComPtr;

// The logger the module writes to and the handle it registered under. The
// last logger handed to any object of the module serves all of them, on
// whichever thread they run: it is read and replaced under the mutex, and a
// writer keeps a reference of its own while its line goes out, so a logger
// replaced meanwhile stays alive until then.
struct ModuleState {
    std::mutex mutex;
    ComPtr<_ICLog> logger;
    LONG handle = 0;
};

// The state is built on first use and never destroyed, so that a server's
// own unload code may still log or pop after the C++ static destructors have
// run; the reference it holds is given back by UnloadCleanup below.
ModuleState& moduleState()
{
    alignas(ModuleState) static unsigned char storage[sizeof(ModuleState)];
    static ModuleState* const state = ::new (storage) ModuleState();
    return *state;
}

// A logger and its handle, held for one line.
struct LoggerRef {
    ComPtr<_ICLog> logger;
    LONG handle = 0;
};

LoggerRef currentLogger()
{
    ModuleState& state = moduleState();
    const std::lock_guard lock(state.mutex);
    return {state.logger, state.handle};
}

// The open scopes belong to the calls of one thread, as each apartment has
// its own: a host's threads nest their calls independently. The stack is
// made by the thread's first scope and freed when its last scope closes, so
// a thread that is not inside a call holds nothing (and the slot needs no
// per-thread destructor, which would pin the server in memory).
common::ThreadSlot<LogScopeStack*> threadScopes;

std::u16string_view openScopes() noexcept
{
    const LogScopeStack* scopes = threadScopes.get();
    return scopes ? scopes->joined() : std::u16string_view();
}

// Texts of our own build are ASCII nearly always: widen those directly and
// leave everything else to the code-page layer.
template <class Convert>
void appendWidened(std::u16string& out, std::string_view text, Convert convert)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.append(text.begin(), text.end());
        return;
    }
    out += convert(text);
}

void appendAnsi(std::u16string& out, std::string_view text) { appendWidened(out, text, winplat::ansiToUtf16); }
void appendUtf8(std::u16string& out, std::string_view text) { appendWidened(out, text, winplat::utf8ToUtf16); }

// Appends a number in decimal. (snprintf, not std::to_chars: the latter's
// digit tables are unique symbols that would keep a server from unloading.)
void appendDecimal(std::u16string& out, LONG value)
{
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    out.append(digits, digits + std::max(length, 0));
}

void flatten(char16_t* begin, char16_t* end) noexcept
{
    std::replace(begin, end, u'\n', u'\t');
    std::replace(begin, end, u'\r', u' ');
}

// The module name of this build, which opens every line.
void appendModuleName(std::u16string& out) { appendAnsi(out, common::logModuleIdentity().name); }

// Sends the line to the logger; the logger's flag when it took the line.
std::optional<VARIANT_BOOL> send(const LoggerRef& target, const std::u16string& line, LONG level)
{
    const BStr text(line);
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (target.logger->WriteLine(text.get(), level, target.handle, &flag) != S_OK)
        return std::nullopt;
    return flag;
}

// Composes "<module><scopes><message>[\t(line:n)]"; appendMessage adds the
// message (and an error line's detail). Each line is composed in a buffer of
// its own writer, so writers on several threads never share one.
template <class AppendMessage>
std::u16string composeLine(const AppendMessage& appendMessage, LONG line)
{
    std::u16string out;
    appendModuleName(out);
    out.append(openScopes());
    appendMessage(out);
    if (line >= 0) {
        out.append(u"\t(line:");
        appendDecimal(out, line);
        out.push_back(u')');
    }
    return out;
}

template <class AppendMessage>
bool writePlain(const AppendMessage& appendMessage, LONG level, LONG line) noexcept
{
    try {
        const LoggerRef target = currentLogger();
        if (!target.logger)
            return false;
        return send(target, composeLine(appendMessage, line), level).has_value();
    } catch (...) {
        return false;
    }
}

template <class AppendMessage>
VARIANT_BOOL writeError(const AppendMessage& appendMessage, const char* detail, LONG line) noexcept
{
    try {
        const LoggerRef target = currentLogger();
        if (!target.logger)
            return VARIANT_FALSE;
        std::u16string text = composeLine(
            [&](std::u16string& out) {
                appendMessage(out);
                if (detail)
                    appendAnsi(out, detail);
            },
            line);
        flatten(text.data(), text.data() + text.size());
        return send(target, text, kLogLevelDetail).value_or(VARIANT_FALSE);
    } catch (...) {
        return VARIANT_FALSE;
    }
}

// "<name> (Build:<date> <time>)", with the name the module registered under.
void writeBuildLine(const LoggerRef& target, std::u16string_view registeredName)
{
    const auto& identity = common::logModuleIdentity();
    std::u16string line(registeredName);
    appendAnsi(line, " (Build:");
    appendAnsi(line, identity.buildDate);
    line.push_back(u' ');
    appendAnsi(line, identity.buildTime);
    line.push_back(u')');
    send(target, line, kLogLevelInfo);
}

// Closes the unloading thread's scopes and releases the logger when the
// server library is unloaded or the process ends.
struct UnloadCleanup {
    ~UnloadCleanup()
    {
        LogPop(0);
        LogReleaseObject();
    }
} unloadCleanup;

}  // namespace

bool LogSetObject(IUnknown* object, BSTR moduleNameText) noexcept
{
    const BStr owner = BStr::adopt(moduleNameText);
    try {
        // Ask the new object first: releasing the old logger must not be able
        // to free the new one when they are the same object.
        ComPtr<_ICLog> logger;
        if (object && object->QueryInterface(_ICLog::iid, logger.putVoid()) != S_OK)
            logger = nullptr;
        LONG handle = 0;
        if (logger)
            logger->RegisterModule(moduleNameText, &handle);
        ComPtr<_ICLog> previous;  // released outside the lock
        bool hadLogger = false;
        {
            ModuleState& state = moduleState();
            const std::lock_guard lock(state.mutex);
            hadLogger = static_cast<bool>(state.logger);
            previous = std::move(state.logger);
            state.logger = logger;
            state.handle = handle;
        }
        if (!logger)
            return false;
        if (!hadLogger)
            writeBuildLine({logger, handle}, bstrView(moduleNameText));
        return true;
    } catch (...) {
        return false;
    }
}

bool LogGetObject(_ICLog** out) noexcept
{
    if (!out)
        return false;
    const LoggerRef current = currentLogger();
    return current.logger && current.logger.copyTo(out) == S_OK;
}

bool LogHasObject() noexcept { return static_cast<bool>(currentLogger().logger); }

bool LogReleaseObject() noexcept
{
    ComPtr<_ICLog> previous;  // released outside the lock
    ModuleState& state = moduleState();
    const std::lock_guard lock(state.mutex);
    previous = std::move(state.logger);
    state.handle = 0;
    return true;
}

winplat::ComPtr<_ICLog> LogCurrentObject() noexcept { return currentLogger().logger; }

LONG LogPush(const char* classText, const char* methodText, LONG id) noexcept
{
    try {
        std::u16string text;
        if (classText)
            appendAnsi(text, classText);
        if (id >= 0) {
            text.push_back(u':');
            appendDecimal(text, id);
        }
        if (methodText)
            appendAnsi(text, methodText);
        LogScopeStack* scopes = threadScopes.get();
        if (!scopes) {
            auto made = std::make_unique<LogScopeStack>();
            threadScopes.set(made.get());
            if (threadScopes.get() != made.get())
                return -1;
            scopes = made.release();
        }
        return scopes->push(text);
    } catch (...) {
        return -1;
    }
}

bool LogPop(LONG depth) noexcept
{
    if (depth < 0)
        return false;
    if (LogScopeStack* scopes = threadScopes.get()) {
        scopes->popTo(depth);
        if (scopes->depth() == 0) {
            threadScopes.set(nullptr);
            delete scopes;
        }
    }
    return true;
}

BSTR LogPrefix() noexcept
{
    try {
        std::u16string prefix;
        appendModuleName(prefix);
        prefix.append(openScopes());
        return BStr(prefix).release();
    } catch (...) {
        return nullptr;
    }
}

bool LogWrite(BSTR message, LONG level, LONG line) noexcept
{
    const BStr owner = BStr::adopt(message);
    return writePlain([&](std::u16string& out) { out.append(bstrView(message)); }, level, line);
}

VARIANT_BOOL LogWriteError(BSTR message, const char* detail, LONG line) noexcept
{
    const BStr owner = BStr::adopt(message);
    return writeError([&](std::u16string& out) { out.append(bstrView(message)); }, detail, line);
}

void LogFlattenLines(BSTR* text) noexcept
{
    if (text && *text)
        flatten(*text, *text + SysStringLen(*text));
}

bool LogWrite(std::string_view message, LONG level, LONG line) noexcept
{
    return writePlain([&](std::u16string& out) { appendUtf8(out, message); }, level, line);
}

VARIANT_BOOL LogWriteError(std::string_view message, const char* detail, LONG line) noexcept
{
    return writeError([&](std::u16string& out) { appendUtf8(out, message); }, detail, line);
}
