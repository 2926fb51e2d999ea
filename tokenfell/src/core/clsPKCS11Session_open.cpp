// Opening the session with the user's login, the vendor settings, closing
// the session and asking whether it is still open.
#include "clsPKCS11.h"
#include "clsPKCS11Session.h"
#include "clsPKCS11Session_detail.h"
#include "common/status_codes.h"
#include "vendor_pkcs11.h"

using tokenfell::session::runOperation;
using tokenfell::session::runQuestion;
using tokenfell::session::utf8Bytes;

namespace {

// The PIN that asks for a login through the reader's PIN pad.
constexpr std::u16string_view kPinPadPin = u"*";

}  // namespace

HRESULT clsPKCS11Session::OpenSession(clsPKCS11* library, std::u16string_view pin, bool login) noexcept
{
    return runOperation(instance_, "OpenSession", [&](common::MethodFrame& frame) -> HRESULT {
        if (library == nullptr || !library->isInitialised() || library->functionList() == nullptr)
            return ECer_NOLIBRARY;
        library_ = library;
        return openSession(frame, pin, login);
    });
}

HRESULT clsPKCS11Session::openSession(const common::MethodFrame& frame, std::u16string_view pin, bool login)
{
    CK_FUNCTION_LIST& p11 = *functions();
    frame.write("pokus o zjisteni poctu slotu");
    CK_ULONG slotCount = 0;
    if (p11.C_GetSlotList(CK_FALSE, nullptr, &slotCount) != CKR_OK || slotCount == 0)
        return frame.fail(ECer_NOTOKEN, "nepodarilo se ziskat seznam vsech slotu");

    CK_SLOT_ID slot = 0;
    if (const HRESULT status = findRecognisedToken(frame, slot); status != 0) return status;

    // A session that is open already is used again: the card it runs on has
    // just been found to be the one recognised card.
    if (session_ == 0) {
        frame.write("otevreni session");
        CK_SESSION_HANDLE opened = 0;
        const CK_RV value = p11.C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
        if (value != CKR_OK || opened == 0) return frame.fail(ECer_NOSESSION, "nepodarilo se otevrit session");
        session_ = opened;
    }

    if (login && !pin.empty()) {
        if (const HRESULT status = this->login(frame, pin); status != 0) return status;
    }
    frame.write("OpenSession OK");
    return 0;
}

// The slot of the one card that the library recognises (the issuer check
// lives in the library: another issuer's card answers C_GetTokenInfo with
// CKR_TOKEN_NOT_RECOGNIZED).
HRESULT clsPKCS11Session::findRecognisedToken(const common::MethodFrame& frame, CK_SLOT_ID& slot) const
{
    clsPKCS11::SlotList slots;
    if (const CK_RV value = library_->listSlots(CK_TRUE, slots); value != CKR_OK) return CkrToStatus(value, ECer_TOKEN);
    if (slots.count == 0) return frame.fail(ECer_NOTOKEN, "nepodarilo se ziskat seznam slotu s kartou");

    frame.write("overuji vydavatele");
    CK_ULONG recognised = 0;
    if (const CK_RV value = library_->scanRecognisedTokens(slots, recognised, slot); value != CKR_OK)
        return CkrToStatus(value, ECer_TOKEN);
    if (recognised > 1) return ECer_MORETOKENS;
    if (recognised == 0) return ECer_NOTOKEN;
    return 0;
}

HRESULT clsPKCS11Session::login(const common::MethodFrame& frame, std::u16string_view pin) const
{
    CK_FUNCTION_LIST& p11 = *functions();
    CK_RV value;
    if (pin == kPinPadPin) {
        frame.write("Login bez hesla");
        value = p11.C_Login(session_, CKU_USER, nullptr, 0);
    } else {
        auto pinBytes = utf8Bytes(pin);
        if (!pinBytes) return frame.fail(ECer_TEXTCONVERSION, "nepodarilo se prevest PIN na UTF8");
        frame.write("Login s heslem");
        value = p11.C_Login(session_, CKU_USER, pinBytes->data(), pinBytes->size());
    }
    return value == CKR_OK ? 0 : CkrToStatus(value, ECer_LOGIN);
}

HRESULT clsPKCS11Session::Init(clsPKCS11* library, std::u16string_view language, CK_MECHANISM_TYPE hashMechanism,
                               CK_ULONG signPolicySwitch, std::span<const BYTE> signPolicyData,
                               std::u16string_view appStyle, std::u16string_view parentHwnd) noexcept
{
    return runOperation(instance_, "Init", [&](common::MethodFrame& frame) -> HRESULT {
        if (library != nullptr) library_ = library;
        if (functions() == nullptr) return ECer_NOLIBRARY;
        hashMechanism_ = hashMechanism;
        signPolicyData_.assign(signPolicyData.begin(), signPolicyData.end());
        signPolicySwitch_ = signPolicySwitch;
        return init(frame, language, appStyle, parentHwnd);
    });
}

// The vendor settings go to the library as C_Login calls with vendor user
// types, with the open session's handle or 0 before a session is open.
HRESULT clsPKCS11Session::init(const common::MethodFrame& frame, std::u16string_view language,
                               std::u16string_view appStyle, std::u16string_view parentHwnd) const
{
    if (const HRESULT status = sendTextSetting(frame, CKU_VENDOR_PARENTHWND, parentHwnd,
                                               "nepodarilo se prevest hWnd na UTF8", "nastaveni parent hWnd");
        status != 0)
        return status;
    if (const HRESULT status = sendTextSetting(frame, CKU_VENDOR_LANGUAGE, language,
                                               "nepodarilo se prevest jazyk na UTF8", "nastaveni jazyka");
        status != 0)
        return status;
    if (const HRESULT status = sendSignPolicySetting(frame); status != 0) return status;
    if (const HRESULT status =
            sendTextSetting(frame, CKU_VENDOR_APPSTYLE, appStyle, "nepodarilo se prevest styl aplikace na UTF8",
                            "nastaveni stylu aplikace");
        status != 0)
        return status;
    frame.write("Init OK");
    return 0;
}

// A text setting as UTF-8 without a terminator; an empty text is not sent.
HRESULT clsPKCS11Session::sendTextSetting(const common::MethodFrame& frame, CK_USER_TYPE userType,
                                          std::u16string_view text, std::string_view conversionError,
                                          std::string_view infoLine) const
{
    if (text.empty()) return 0;
    auto value = utf8Bytes(text);
    if (!value) return frame.fail(ECer_TEXTCONVERSION, conversionError);
    frame.write(infoLine);
    const CK_RV result = functions()->C_Login(session_, userType, value->data(), value->size());
    return result == CKR_OK ? 0 : CkrToStatus(result, ECer_VENDORSETTING);
}

// The library's own sign policy is switched on only while the device asks
// for it and brings no policy data of its own: with policy data the session
// signs with the sign-policy mechanism instead.
HRESULT clsPKCS11Session::sendSignPolicySetting(const common::MethodFrame& frame) const
{
    CK_UTF8CHAR value = signPolicySwitch_ == 1 && signPolicyData_.empty() ? '1' : '0';
    frame.write("nastaveni sign politiky");
    const CK_RV result = functions()->C_Login(session_, CKU_VENDOR_SIGNPOLICY, &value, 1);
    if (result == CKR_OK) return 0;
    frame.error("nepodarilo se nastavit signPolicySwitch");
    const HRESULT status = CkrToStatus(result, ECer_VENDORSETTING);
    return result == CKR_ARGUMENTS_BAD ? ECer_SIGNPOLICY : status;
}

HRESULT clsPKCS11Session::Close() noexcept
{
    if (CK_FUNCTION_LIST* p11 = functions(); p11 != nullptr && session_ != 0) {
        p11->C_Logout(session_);
        p11->C_CloseSession(session_);
    }
    session_ = 0;
    library_ = nullptr;
    return 0;
}

bool clsPKCS11Session::IsSessionOpen(bool check) noexcept
{
    return runQuestion(instance_, "IsSessionOpen", [&](common::MethodFrame& frame) {
        if (!check) return session_ != 0;
        CK_FUNCTION_LIST* p11 = functions();
        if (session_ == 0 || p11 == nullptr) return false;
        CK_SESSION_INFO info{};
        if (p11->C_GetSessionInfo(session_, &info) != CKR_OK) {
            Close();
            frame.error("nepodarilo se precist SessionInfoFlag");
            return false;
        }
        // Sessions are opened read-write, so an open one answers true whether
        // it is logged in or not.
        return info.state != CKS_RO_PUBLIC_SESSION;
    });
}
