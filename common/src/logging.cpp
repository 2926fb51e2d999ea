#include "common/logging.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "common/log_module.h"
#include "common/log_scope_stack.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/oleauto.h"
#include "winplat/text.h"

namespace {

using common::LogScopeStack;
using winplat::BStr;
using winplat::bstrView;
using winplat::ComPtr;

struct ModuleState {
    ComPtr<_ICLog> logger;
    LONG handle = 0;
    LogScopeStack scopes;
    std::u16string moduleName;  // of this build, opens every line
    std::u16string line;        // reused for composing each line
};

// The state is built on first use and never destroyed, so that a server's
// own unload code may still log or pop after the C++ static destructors have
// run; the memory it holds is given back by UnloadCleanup below.
ModuleState& moduleState()
{
    alignas(ModuleState) static unsigned char storage[sizeof(ModuleState)];
    static ModuleState* const state = ::new (storage) ModuleState();
    return *state;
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

const std::u16string& moduleName(ModuleState& state)
{
    if (state.moduleName.empty())
        appendAnsi(state.moduleName, common::logModuleIdentity().name);
    return state.moduleName;
}

// Sends state.line to the logger; the logger's flag when it took the line.
std::optional<VARIANT_BOOL> send(ModuleState& state, LONG level)
{
    const BStr text(state.line);
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (state.logger->WriteLine(text.get(), level, state.handle, &flag) != S_OK)
        return std::nullopt;
    return flag;
}

// Composes "<module><scopes><message>[\t(line:n)]" into state.line;
// appendMessage adds the message (and an error line's detail).
template <class AppendMessage>
void composeLine(ModuleState& state, const AppendMessage& appendMessage, LONG line)
{
    std::u16string& out = state.line;
    out.assign(moduleName(state));
    out.append(state.scopes.joined());
    appendMessage(out);
    if (line >= 0) {
        out.append(u"\t(line:");
        appendDecimal(out, line);
        out.push_back(u')');
    }
}

template <class AppendMessage>
bool writePlain(const AppendMessage& appendMessage, LONG level, LONG line) noexcept
{
    try {
        ModuleState& state = moduleState();
        if (!state.logger)
            return false;
        composeLine(state, appendMessage, line);
        return send(state, level).has_value();
    } catch (...) {
        return false;
    }
}

template <class AppendMessage>
VARIANT_BOOL writeError(const AppendMessage& appendMessage, const char* detail, LONG line) noexcept
{
    try {
        ModuleState& state = moduleState();
        if (!state.logger)
            return VARIANT_FALSE;
        composeLine(
            state,
            [&](std::u16string& out) {
                appendMessage(out);
                if (detail)
                    appendAnsi(out, detail);
            },
            line);
        flatten(state.line.data(), state.line.data() + state.line.size());
        return send(state, kLogLevelDetail).value_or(VARIANT_FALSE);
    } catch (...) {
        return VARIANT_FALSE;
    }
}

// "<name> (Build:<date> <time>)", with the name the module registered under.
void writeBuildLine(ModuleState& state, std::u16string_view registeredName)
{
    const auto& identity = common::logModuleIdentity();
    state.line.assign(registeredName);
    appendAnsi(state.line, " (Build:");
    appendAnsi(state.line, identity.buildDate);
    state.line.push_back(u' ');
    appendAnsi(state.line, identity.buildTime);
    state.line.push_back(u')');
    send(state, kLogLevelInfo);
}

// Closes the scopes and releases the logger when the server library is
// unloaded or the process ends, and gives the module's memory back.
struct UnloadCleanup {
    ~UnloadCleanup()
    {
        LogPop(0);
        LogReleaseObject();
        ModuleState& state = moduleState();
        state.scopes.shrink();
        std::u16string().swap(state.line);
        std::u16string().swap(state.moduleName);
    }
} unloadCleanup;

}  // namespace

bool LogSetObject(IUnknown* object, BSTR moduleNameText) noexcept
{
    const BStr owner = BStr::adopt(moduleNameText);
    try {
        ModuleState& state = moduleState();
        const bool hadLogger = static_cast<bool>(state.logger);
        // Ask the new object first: releasing the old logger must not be able
        // to free the new one when they are the same object.
        ComPtr<_ICLog> logger;
        if (object && object->QueryInterface(_ICLog::iid, logger.putVoid()) != S_OK)
            logger = nullptr;
        LogReleaseObject();
        if (!logger)
            return false;
        state.logger = std::move(logger);
        LONG handle = 0;
        state.logger->RegisterModule(moduleNameText, &handle);
        state.handle = handle;
        if (!hadLogger)
            writeBuildLine(state, bstrView(moduleNameText));
        return true;
    } catch (...) {
        return false;
    }
}

bool LogGetObject(_ICLog** out) noexcept
{
    ModuleState& state = moduleState();
    if (!out || !state.logger)
        return false;
    return state.logger.copyTo(out) == S_OK;
}

bool LogHasObject() noexcept { return static_cast<bool>(moduleState().logger); }

bool LogReleaseObject() noexcept
{
    ModuleState& state = moduleState();
    state.logger = nullptr;
    state.handle = 0;
    return true;
}

_ICLog* LogPeekObject() noexcept { return moduleState().logger.get(); }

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
        return moduleState().scopes.push(text);
    } catch (...) {
        return -1;
    }
}

bool LogPop(LONG depth) noexcept
{
    if (depth < 0)
        return false;
    moduleState().scopes.popTo(depth);
    return true;
}

BSTR LogPrefix() noexcept
{
    try {
        ModuleState& state = moduleState();
        std::u16string prefix(moduleName(state));
        prefix.append(state.scopes.joined());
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
