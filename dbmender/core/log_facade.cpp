/*
 * Keeps one process-wide logger state and turns each writer's text and arguments into the logger's
 * BSTR and VARIANT forms, masking the database password on the way. Until InitLog holds a logger,
 * every writer returns false and does nothing. Plain lines go through writeLine, entry lines
 * through argumentArray, and any exception inside a writer ends as false.
 */
#include "log_facade.h"

#include <limits>
#include <utility>

#include "program_error.h"
#include "program_values.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace dbmender {

namespace {

// The facade's state: the logger, the handle it gave, the module name.
struct LogState {
    winplat::ComPtr<_ICLog> logger;
    LONG handle = 0;
    std::string module;
};

// Built on its first call, so the state exists whenever InitLog or a writer first reaches it,
// whatever the order of static initialisation.
LogState& state()
{
    static LogState logState;
    return logState;
}

// `text` with every occurrence of the database password written as the mask.
std::string masked(std::string_view text)
{
    std::string result(text);
    const std::string& password = gstrPWD;
    // An empty password would match at every position, so nothing is masked then.
    if (password.empty())
        return result;
    // The search goes on after the inserted mask, so the mask is never searched again; password
    // "abc" in "xabcabc" gives "x#hash##hash#".
    for (std::size_t at = result.find(password); at != std::string::npos;
         at = result.find(password, at + kMaskedSecret.size()))
        result.replace(at, password.size(), kMaskedSecret);
    return result;
}

// Every text bound for the logger passes here, and masking runs on the whole built line, so a
// password is caught even where module, tag and text meet.
winplat::BStr toBStr(std::string_view text) { return winplat::BStr(winplat::utf8ToUtf16(masked(text))); }

// True only when the call succeeded and the logger set its flag; a failed call gives false
// whatever the flag holds.
bool flagOf(HRESULT hr, VARIANT_BOOL flag) noexcept { return SUCCEEDED(hr) && flag != VARIANT_FALSE; }

bool writeLine(std::string_view line, LONG level)
{
    LogState& log = state();
    if (!log.logger)
        return false;
    const winplat::BStr text = toBStr(line);
    VARIANT_BOOL flag = VARIANT_FALSE;
    const HRESULT hr = log.logger->WriteLine(text.get(), level, log.handle, &flag);
    return flagOf(hr, flag);
}

// One argument as the logger takes it.
void toVariant(const LogArg& arg, VARIANT& out)
{
    struct Visitor {
        VARIANT& out;
        void operator()(const std::string& text) const
        {
            out.vt = VT_BSTR;
            out.bstrVal = toBStr(text).release();
        }
        void operator()(std::int64_t number) const
        {
            // Numbers that fit a LONG go as VT_I4; larger ones, such as 3000000000, go as a
            // double, exact only up to 2^53.
            if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
                out.vt = VT_I4;
                out.lVal = static_cast<LONG>(number);
            } else {
                out.vt = VT_R8;
                out.dblVal = static_cast<double>(number);
            }
        }
        void operator()(bool flag) const
        {
            out.vt = VT_BOOL;
            out.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
        }
        void operator()(double number) const
        {
            out.vt = VT_R8;
            out.dblVal = number;
        }
        void operator()(LogArg::Secret) const
        {
            out.vt = VT_BSTR;
            out.bstrVal = winplat::BStr(winplat::utf8ToUtf16(kMaskedSecret)).release();
        }
    };
    std::visit(Visitor{out}, arg.value());
}

// The arguments as one VARIANT holding an array of VARIANTs (maybe empty).
winplat::Variant argumentArray(const LogArgs& args)
{
    // A vector of zero elements is still an array, so an entry with no arguments sends an empty
    // array.
    winplat::SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(args.size())));
    if (!array)
        throw std::bad_alloc();
    if (!args.empty()) {
        // The elements are locked only when there are some to fill; a failed lock becomes
        // bad_alloc, which LogProcEntry turns into false.
        const winplat::SafeArrayAccess access(array.get());
        if (!access.granted())
            throw std::bad_alloc();
        auto* items = static_cast<VARIANT*>(access.data());
        for (std::size_t i = 0; i < args.size(); ++i)
            toVariant(args[i], items[i]);
    }
    return winplat::Variant(std::move(array));
}

std::string versionLine(std::string_view moduleName)
{
    std::string line(moduleName);
    line += " verze " + std::to_string(kProgramVersion.major) + "." + std::to_string(kProgramVersion.minor) + "." +
            std::to_string(kProgramVersion.revision);
    // With major 1, minor 2, revision 3 and empty comments the line is the module name followed by
    // " verze 1.2.3".
    if (*kProgramVersion.comments != '\0')
        line += std::string(" (") + kProgramVersion.comments + ")";
    return line;
}

}  // namespace

bool InitLog(winplat::ComPtr<_ICLog> logger, std::string_view moduleName)
{
    try {
        LogState& log = state();
        // Taken before the reset, so the version line is written only when no logger was held
        // before this call.
        const bool first = !log.logger;
        // The old logger, handle and name are dropped even when the new logger is none, which is
        // how the log is closed.
        log.logger.reset();
        log.handle = 0;
        log.module.clear();
        if (!logger)
            return false;
        log.logger = std::move(logger);
        LONG handle = 0;
        // A failed registration keeps the logger with handle 0 and still returns true.
        if (SUCCEEDED(log.logger->RegisterModule(winplat::BStr(winplat::utf8ToUtf16(moduleName)).get(), &handle)))
            log.handle = handle;
        log.module = std::string(moduleName);
        if (first)
            writeLine(versionLine(moduleName), kLogInfo);
        return true;
    } catch (...) {
        return IsLogActive();
    }
}

winplat::ComPtr<_ICLog> GetLogObject() { return state().logger; }

bool IsLogActive() noexcept { return static_cast<bool>(state().logger); }

bool LogMessage(std::string_view tag, std::string_view text, LONG level) noexcept
{
    try {
        const LogState& log = state();
        if (!log.logger)
            return false;
        std::string line = log.module;
        line.append(tag).append("\t").append(text);
        return writeLine(line, level);
    } catch (...) {
        return false;
    }
}

bool LogProcEntry(std::string_view tag, const LogArgs& args) noexcept
{
    try {
        LogState& log = state();
        if (!log.logger)
            return false;
        std::string line = log.module;
        line.append(tag).append("\t");
        const winplat::BStr text = toBStr(line);
        winplat::Variant arguments = argumentArray(args);
        VARIANT_BOOL flag = VARIANT_FALSE;
        const HRESULT hr = log.logger->WriteParams(text.get(), arguments.get(), log.handle, &flag);
        return flagOf(hr, flag);
    } catch (...) {
        return false;
    }
}

bool LogError(std::string_view tag, std::string_view text, std::string_view extra) noexcept
{
    // The pending error is read before anything else can replace it.
    const PendingError error = CurrentError();
    try {
        const LogState& log = state();
        if (!log.logger)
            return false;
        std::string line = log.module;
        line.append(tag).append("\t").append(text).append("\t").append(std::to_string(error.number));
        line.append("\t").append(error.source).append("\t").append(error.description);
        if (!extra.empty())
            line.append("\t").append(extra);
        return writeLine(line, kLogError);
    } catch (...) {
        return false;
    }
}

}  // namespace dbmender
