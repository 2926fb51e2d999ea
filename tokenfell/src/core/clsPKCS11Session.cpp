/*
 * Gives the token session its path to the library held by a clsPKCS11 object and counts live
 * sessions. It also supplies two helpers: one turns UTF-16 text into UTF-8 bytes, the other runs a
 * single object search on a session. functions() yields the function list only while that object
 * is initialised. openSessionFunctions() also needs an open session handle and logs when there is
 * none.
 */
#include "clsPKCS11Session.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "clsPKCS11.h"
#include "clsPKCS11Session_detail.h"
#include "common/instance_counter.h"
#include "common/logging.h"
#include "common/status_codes.h"
#include "winplat/text.h"

namespace {

std::atomic<LONG> liveSessions{0};

}  // namespace

clsPKCS11Session::clsPKCS11Session() noexcept : instance_(common::nextInstanceNumber<clsPKCS11Session>())
{
    ++liveSessions;
}

clsPKCS11Session::~clsPKCS11Session()
{
    --liveSessions;
    Close();
}

LONG clsPKCS11Session::liveObjects() noexcept { return liveSessions; }

CK_FUNCTION_LIST* clsPKCS11Session::functions() const noexcept
{
    if (library_ == nullptr || !library_->isInitialised()) return nullptr;
    return library_->functionList();
}

CK_FUNCTION_LIST* clsPKCS11Session::openSessionFunctions(const common::MethodFrame& frame) const noexcept
{
    // Without a session handle the library is not consulted at all, so the caller gets null and
    // the logged line.
    CK_FUNCTION_LIST* p11 = session_ != 0 ? functions() : nullptr;
    if (p11 == nullptr) frame.error("neni otevrena session");
    return p11;
}

namespace tokenfell::session {

std::optional<CryptoPP::SecByteBlock> utf8Bytes(std::u16string_view text)
{
    if (text.empty()) return CryptoPP::SecByteBlock();
    // Text is refused when three bytes per unit would overflow the int length that
    // WideCharToMultiByte takes.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 3) return std::nullopt;
    const int length = static_cast<int>(text.size());
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    CryptoPP::SecByteBlock bytes(text.size() * 3);
    const int written =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, reinterpret_cast<char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr, nullptr);
    // Zero also covers invalid UTF-16, such as a lone surrogate, which WC_ERR_INVALID_CHARS turns
    // into a failure.
    if (written <= 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

HRESULT findObjects(CK_FUNCTION_LIST& p11, CK_SESSION_HANDLE session, std::span<CK_ATTRIBUTE> pattern,
                    CK_ULONG maxObjects, std::vector<CK_OBJECT_HANDLE>& found)
{
    found.assign(maxObjects, 0);
    CK_RV value = p11.C_FindObjectsInit(session, pattern.data(), pattern.size());
    if (value != CKR_OK) {
        found.clear();
        return CkrToStatus(value, ECer_TOKEN);
    }
    CK_ULONG count = 0;
    value = p11.C_FindObjects(session, found.data(), maxObjects, &count);
    // Final runs whenever Init succeeded, even after C_FindObjects failed, so the search on the
    // session is always closed.
    const CK_RV finished = p11.C_FindObjectsFinal(session);
    // Only the filled handles are kept. The count is clamped so that a library reporting more than
    // maxObjects cannot make the vector longer than what was written.
    found.resize(value == CKR_OK ? std::min(count, maxObjects) : 0);
    if (value != CKR_OK) return CkrToStatus(value, ECer_TOKEN);
    if (finished != CKR_OK) {
        found.clear();
        return CkrToStatus(finished, ECer_TOKEN);
    }
    return 0;
}

}  // namespace tokenfell::session
