/*
 * Implements the frame's logging. The constructor pushes a scope "[class:instance](method)" and
 * writes begin. The destructor writes end and pops back to the depth that the push returned. The
 * other members write lines inside that scope. Lines the frame writes itself carry line_, the
 * caller's source line, and statusOfCaughtException rethrows the current exception to sort it into
 * a status code.
 */
#include "common/method_frame.h"

#include <string>

#include "common/kit_exception.h"
#include "common/logging.h"
#include "common/status_codes.h"

namespace common {

// depth_ starts at -1, so a failed push makes the destructor's LogPop(-1) do nothing.
MethodFrame::MethodFrame(LogOwner owner, const char* method, LONG line) noexcept : depth_(-1), line_(line)
{
    try {
        const std::string classText = std::string("[") + (owner.logName ? owner.logName : "");
        const std::string methodText = std::string("](") + (method ? method : "") + ")";
        // With the caller's scope open at depth 1, the push returns 2. Popping to 2 later cuts the
        // stack back to the caller's single scope, along with any deeper scope left open.
        depth_ = LogPush(classText.c_str(), methodText.c_str(), owner.instance);
    } catch (...) {
        depth_ = -1;
    }
    LogWrite("begin", kLogLevelDetail, line_);
}

MethodFrame::~MethodFrame()
{
    LogWrite("end", kLogLevelDetail, line_);
    LogPop(depth_);
}

void MethodFrame::write(std::string_view text, LONG line) const noexcept
{
    LogWrite(text, kLogLevelDetail, line);
}

void MethodFrame::error(std::string_view text, const char* detail, LONG line) const noexcept
{
    LogWriteError(text, detail, line);
}

HRESULT MethodFrame::fail(HRESULT status, std::string_view text, LONG line) const noexcept
{
    error(text, nullptr, line);
    return status;
}

bool MethodFrame::pointersPresent(std::initializer_list<RequiredPointer> pointers) const noexcept
{
    for (const RequiredPointer& required : pointers) {
        if (required.pointer)
            continue;
        try {
            LogWriteError(std::string("parametr ") + (required.name ? required.name : "") + " je NULL", nullptr, line_);
        } catch (...) {
        }
        return false;
    }
    return true;
}

HRESULT MethodFrame::statusOfCaughtException() const noexcept
{
    try {
        throw;
    } catch (const KitException& kit) {
        // The kit's texts are UTF-8 (file names among them), not ANSI details.
        try {
            // Building the message can throw, and a failed line must not keep the status from
            // being returned.
            LogWriteError("catch error - " + kit.description(), nullptr, line_);
        } catch (...) {
        }
        return kit.firstCode() == KitException::kBadPasswordCode ? ECer_BADPASSWORD : ECer_KITERROR;
    } catch (...) {
        LogWriteError("catch - UnknowError", nullptr, line_);
        return ECer_UNEXPECTED;
    }
}

}  // namespace common
