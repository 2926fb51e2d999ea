// What the source files of clsPKCS11Session share and nothing else
// needs: the operation frame (log scope, "begin"/"end", exceptions turned
// into statuses), UTF-8 text for the library, and one object search over
// the session with its attribute templates.
#pragma once

#include <cryptopp/secblock.h>

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "clsPKCS11Session.h"  // the PKCS#11 types, included in the right order
#include "common/method_frame.h"

namespace tokenfell::session {

// The scope owner of a session object: "[clsPKCS11Session:<n>]".
inline common::LogOwner logOwner(LONG instance) noexcept { return {"clsPKCS11Session", instance}; }

// Runs an operation that returns a status inside its log scope; an exception
// becomes its status code ("catch - UnknowError", ECer_UNEXPECTED).
template <class Work>
HRESULT runOperation(LONG instance, const char* operation, Work&& work, LONG line = __builtin_LINE()) noexcept
{
    common::MethodFrame frame(logOwner(instance), operation, line);
    try {
        return work(frame);
    } catch (...) {
        return frame.statusOfCaughtException();
    }
}

// The same for an operation that answers a bool: false after an exception.
template <class Work>
bool runQuestion(LONG instance, const char* operation, Work&& work, LONG line = __builtin_LINE()) noexcept
{
    return common::runRoutine(logOwner(instance), operation, std::forward<Work>(work), line);
}

// The UTF-8 bytes of a text, without a terminator, wiped when freed (PINs go
// through it). nullopt when the text is no valid UTF-16 (an unpaired
// surrogate): such a text is refused rather than sent altered.
std::optional<CryptoPP::SecByteBlock> utf8Bytes(std::u16string_view text);

// C_FindObjectsInit with `pattern`, one C_FindObjects for at most
// `maxObjects` handles, C_FindObjectsFinal. The first failing call gives
// CkrToStatus(value, ECer_TOKEN); a search that was started is always
// finished, so that a failure does not block the session's next search.
HRESULT findObjects(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, std::span<CK_ATTRIBUTE> pattern,
                    CK_ULONG maxObjects, std::vector<CK_OBJECT_HANDLE>& found);

// An attribute of a template over a variable of the caller's.
template <class Value>
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, Value& value) noexcept
{
    return {type, &value, sizeof(Value)};
}
inline CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, std::span<BYTE> buffer) noexcept
{
    return {type, buffer.data(), buffer.size()};
}

}  // namespace tokenfell::session
