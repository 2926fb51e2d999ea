// clsPKCS11: the smart-card device's binding to the card vendor's PKCS#11
// library. It loads the library (shared with every other object of the
// process that names the same file, through LibraryTable), takes its
// function list, initialises it, counts slots and the tokens the library
// recognises, reads the token flags and the library version, and lets go of
// the library again.
//
// The token session (clsPKCS11Session) calls the library through this
// object: it reads isInitialised() and functionList(), lists slots with
// listSlots() and runs the issuer check with scanRecognisedTokens().
//
// Every operation returns 0 or one of the ECer_* status codes (CkrToStatus
// turns PKCS#11 return values into them); nothing is thrown to the caller.
// Operations log in the scope "[clsPKCS11:<instance>](<operation>)".
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/method_frame.h"
#include "library_table.h"
#include "vendor_pkcs11.h"
#include "winplat/wintypes.h"

// The status for a PKCS#11 return value: writes the error lines
// "CKR error:<decimal> (<0xhex>)" and the line of the value's meaning
// (see the table in clsPKCS11.cpp), or "DefaultError" and `defaultStatus`
// for any value it does not know.
HRESULT CkrToStatus(CK_RV value, HRESULT defaultStatus) noexcept;

class clsPKCS11 {
public:
    // The slot list that C_GetSlotList fills: room for 100 slot ids.
    static constexpr CK_ULONG kSlotCapacity = 100;
    struct SlotList {
        std::array<CK_SLOT_ID, kSlotCapacity> ids{};
        CK_ULONG count = 0;  // never above kSlotCapacity
    };

    // The count GetSlotList reports when the library says a session exists.
    static constexpr CK_ULONG kSessionExistsCount = 999;

    clsPKCS11() noexcept;
    // Runs Close.
    virtual ~clsPKCS11();
    clsPKCS11(const clsPKCS11&) = delete;
    clsPKCS11& operator=(const clsPKCS11&) = delete;

    // Loads (or shares) the library `libraryName` and initialises it. A name
    // without a slash is searched for the way dlopen searches; a path must
    // lead to a regular file. Objects whose names lead to the same file share
    // one library.
    HRESULT Init(BSTR libraryName) noexcept;
    // Drops this object's reference; the last one finalises and unloads the
    // library. Always 0.
    HRESULT Close() noexcept;
    // Number of slots (tokenPresent false) or of tokens the library
    // recognises (tokenPresent true); 999 when the library reports that a
    // session exists.
    HRESULT GetSlotList(CK_BBOOL tokenPresent, CK_ULONG* count) noexcept;
    // CK_TOKEN_INFO.flags of the one recognised token.
    HRESULT GetTokenInfoFlag(CK_ULONG* flags) noexcept;
    // CK_INFO.libraryVersion.
    HRESULT GetLibVersion(CK_VERSION* version) noexcept;
    // True when the token signs without a login (CKF_LOGIN_REQUIRED clear).
    bool IsSignReady() noexcept;

    // For the token session.
    bool isInitialised() const noexcept { return initialised_; }
    CK_FUNCTION_LIST_PTR functionList() const noexcept { return functionList_; }
    // C_GetSlotList into `slots` (capacity 100, count clamped to it); the
    // library's return value. Needs a function list.
    CK_RV listSlots(CK_BBOOL tokenPresent, SlotList& slots) const noexcept;
    // The issuer check: C_GetTokenInfo for each listed slot in order. CKR_OK
    // counts the token in `recognised` and remembers its slot in `slot`,
    // CKR_TOKEN_NOT_RECOGNIZED skips it; any other value stops the scan and
    // is returned (with the tokens counted so far). CKR_OK at the end.
    CK_RV scanRecognisedTokens(const SlotList& slots, CK_ULONG& recognised, CK_SLOT_ID& slot) const noexcept;

    LONG instance() const noexcept { return instance_; }
    common::LogOwner logOwner() const noexcept { return {"clsPKCS11", instance_}; }
    // Objects alive now in this module.
    static LONG liveObjects() noexcept;

private:
    HRESULT init(common::MethodFrame& frame, BSTR libraryName);
    HRESULT getSlotList(common::MethodFrame& frame, CK_BBOOL tokenPresent, CK_ULONG* count);
    HRESULT getTokenInfoFlag(common::MethodFrame& frame, CK_ULONG* flags);
    void release() noexcept;

    CK_FUNCTION_LIST_PTR functionList_ = nullptr;
    void* module_ = nullptr;  // dlopen handle
    bool initialised_ = false;
    std::optional<std::u16string> libraryName_;  // absent until Init
    // The file of the library this object holds a table reference to.
    std::optional<tokenfell::LibraryFile> libraryFile_;
    const LONG instance_;
};
