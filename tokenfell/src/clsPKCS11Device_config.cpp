// clsPKCS11Device: _ICDeviceCfg, the device's ProgID, the card state, the
// ECdp_PKCS11* parameters, the device kind and the log object.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "clsPKCS11Device.h"
#include "common/log_object.h"
#include "common/status_codes.h"
#include "keyvance/enums.h"
#include "winplat/text.h"

namespace {

constexpr char16_t kProgId[] = u"Tokenfell.clsPKCS11Device";

// The most GetSlotList reports as a count of cards; above it stands for
// "the library says a session exists".
constexpr CK_ULONG kMaxCards = clsPKCS11::kSlotCapacity;

// A decimal number as the numeric parameters take it: leading blanks, an
// optional sign, then digits; whatever follows the digits is ignored. No
// digits: nothing. The magnitude saturates far beyond 32 bits, so a long run
// of digits is out of every range instead of wrapping into it.
std::optional<std::int64_t> readDecimal(std::u16string_view text) noexcept
{
    constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    const std::size_t firstDigit = at;
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        if (value > kSaturated)
            value = kSaturated;
    }
    if (at == firstDigit)
        return std::nullopt;
    return negative ? -value : value;
}

// A number read for a 32-bit parameter: negative values and values above
// the signed range keep their 32-bit pattern ("-1" is 0xFFFFFFFF,
// "3612540992" is 0xD7530040). Nothing when it is no number or does not fit
// in 32 bits at all.
std::optional<std::uint32_t> readUnsigned32(BSTR text) noexcept
{
    const std::optional<std::int64_t> value = readDecimal(winplat::bstrView(text));
    if (!value || *value < INT32_MIN || *value > static_cast<std::int64_t>(UINT32_MAX))
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

winplat::BStr textOf(const std::string& ascii) { return winplat::BStr(winplat::utf8ToUtf16(ascii)); }

// A new copy of a text parameter in `value`: S_OK and `infoLine` (when
// given), or E_OUTOFMEMORY and `errorLine` when it cannot be allocated.
HRESULT copyText(const common::MethodFrame& frame, const winplat::BStr& text, winplat::BStr& value,
                 const char* errorLine, const char* infoLine = nullptr) noexcept
{
    const std::u16string_view view = text.view();
    value.reset(SysAllocStringLen(view.data(), static_cast<UINT>(view.size())));
    if (!value)
        return frame.fail(E_OUTOFMEMORY, errorLine);
    if (infoLine)
        frame.write(infoLine);
    return S_OK;
}

}  // namespace

HRESULT clsPKCS11Device::get_ProgID(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    BSTR progId = SysAllocString(kProgId);
    if (!progId)
        return E_OUTOFMEMORY;
    *pVal = progId;
    return S_OK;
}

HRESULT clsPKCS11Device::get_State(LONG* pVal)
{
    // Read from the library alone; no session is opened.
    return common::runHrMethod(logOwner(), "get_State", {{"pVal", pVal}}, [&](const common::MethodFrame& frame) -> HRESULT {
        *pVal = ECds_NOTREADY;
        if (const HRESULT status = requireLibrary(frame))
            return status;
        CK_ULONG slots = 0;
        if (const HRESULT status = library_.GetSlotList(CK_FALSE, &slots))
            return frame.fail(status, "nepodarilo se ziskat celkovy pocet slotu");
        LONG state = ECds_NOREADER;
        if (slots > 0) {
            CK_ULONG cards = 0;
            if (const HRESULT status = library_.GetSlotList(CK_TRUE, &cards))
                return frame.fail(status, "nepodarilo se ziskat pocet obsazenych slotu");
            if (cards > kMaxCards) {
                state = ECds_NOPINREQUIRED;  // the library reports an existing session
            } else if (cards == 0) {
                state = ECds_NOCARD;
            } else if (cards > 1) {
                state = ECds_MORECARDS;
            } else {
                CK_ULONG flags = 0;
                if (const HRESULT status = library_.GetTokenInfoFlag(&flags))
                    return frame.fail(status, "nepodarilo se precist infoFlag");
                if (flags & (CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED))
                    state = ECds_PINLOCKED;
                else if (flags & CKF_LOGIN_REQUIRED)
                    state = ECds_READY;
                else
                    state = ECds_NOPINREQUIRED;
            }
        }
        *pVal = state;
        frame.write("OK");
        return S_OK;
    });
}

HRESULT clsPKCS11Device::get_Param(LONG Param, BSTR* pVal)
{
    return common::runHrMethod(logOwner(), "get_Param", {{"pVal", pVal}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   winplat::BStr value;
                                   if (const HRESULT status = readParam(frame, Param, value))
                                       return status;
                                   *pVal = value.release();
                                   return S_OK;
                               });
}

HRESULT clsPKCS11Device::readParam(const common::MethodFrame& frame, LONG Param, winplat::BStr& value)
{
    switch (Param) {
        case ECdp_PKCS11DLL:
            return copyText(frame, dllFilePath_, value, "chyba pri vytvareni kopie dllFilePath", "ECdp_PKCS11DLL OK");
        case ECdp_PKCS11LANGUAGE:
            return copyText(frame, userLang_, value, "chyba pri ziskani userLang", "ECdp_PKCS11LANGUAGE OK");
        case ECdp_PKCS11APPSTYLE:
            return copyText(frame, appStyle_, value, "chyba pri ziskani appStyle");
        case ECdp_PKCS11PARENTHWND:
            return copyText(frame, parentHWND_, value, "chyba pri ziskani parentHWND", "ECdp_PKCS11PARENTHWND OK");
        case ECdp_PKCS11PINLASTTRY:
        case ECdp_PKCS11PINPAD:
        case ECdp_PKCS11NOLOGIN:
        case ECdp_PKCS11TOKENFLAGS:
            return readTokenFlag(frame, Param, value);
        case ECdp_PKCS11CERTIFICATEFILTER:
            value = textOf(std::to_string(filterMode_));
            return S_OK;
        case ECdp_PKCS11PINCHANGE:
            return runPinChange(frame, value);
        case ECdp_PKCS11HASHMECHANISM:
            value = textOf(std::to_string(static_cast<std::uint32_t>(hashMechanism_)));
            frame.write("ECdp_PKCS11HASHMECHANISM OK");
            return S_OK;
        case ECdp_PKCS11SIGNPOLICYSWITCH:
            value = textOf(std::to_string(static_cast<std::uint32_t>(signPolicySwitch_)));
            frame.write("ECdp_PKCS11SIGNPOLICYSWITCH OK");
            return S_OK;
        case ECdp_PKCS11SIGNPOLICYDATA:
            value = winplat::BStr::fromBytes(signPolicyData_);
            frame.write("ECdp_PKCS11SIGNPOLICYDATA OK");
            return S_OK;
        case ECdp_PKCS11LIBVERSION: {
            if (const HRESULT status = requireLibrary(frame))
                return status;
            CK_VERSION version{};
            if (const HRESULT status = library_.GetLibVersion(&version))
                return frame.fail(status, "nepodarilo se ziskat libraryVersion");
            value = textOf(std::to_string(version.major) + "." + std::to_string(version.minor));
            frame.write("ECdp_PKCS11LIBVERSION OK");
            return S_OK;
        }
        default:
            return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
    }
}

HRESULT clsPKCS11Device::readTokenFlag(const common::MethodFrame& frame, LONG Param, winplat::BStr& value)
{
    if (const HRESULT status = requireLibrary(frame))
        return status;
    CK_ULONG flags = 0;
    if (const HRESULT status = library_.GetTokenInfoFlag(&flags))
        return frame.fail(status, Param == ECdp_PKCS11NOLOGIN ? "nepodarilo se precist InfoFlag"
                                                              : "nepodarilo se ziskat info priznak");
    const auto flag = [flags](CK_FLAGS bit) { return (flags & bit) != 0; };
    switch (Param) {
        case ECdp_PKCS11PINLASTTRY:
            value = textOf(flag(CKF_USER_PIN_FINAL_TRY) ? "1" : "0");
            break;
        case ECdp_PKCS11PINPAD:
            value = textOf(flag(CKF_PROTECTED_AUTHENTICATION_PATH) ? "1" : "0");
            break;
        case ECdp_PKCS11NOLOGIN:
            value = textOf(flag(CKF_LOGIN_REQUIRED) ? "0" : "1");
            break;
        default:  // ECdp_PKCS11TOKENFLAGS: the 32-bit flags as a signed number
            value = textOf(std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(flags))));
            break;
    }
    return S_OK;
}

HRESULT clsPKCS11Device::runPinChange(const common::MethodFrame& frame, winplat::BStr& value)
{
    // The library runs its own dialog for the old and the new PIN; the
    // outcome is the value, the read itself succeeds. This parameter does
    // not load the library: on a device that has not used the card yet the
    // session settings find no library (ECer_NOLIBRARY).
    if (!session_.IsSessionOpen(true)) {
        session_.SetFilterMode(filterMode_);
        if (const HRESULT status = applySessionSettings(frame))
            return status;
        if (const HRESULT status = session_.OpenSession(&library_, u"", false))
            return frame.fail(status, "nepodarilo se vytvorit session");
    }
    const HRESULT outcome = session_.ChangePIN();
    value = textOf(std::to_string(static_cast<std::int32_t>(outcome)));
    return S_OK;
}

HRESULT clsPKCS11Device::put_Param(LONG Param, BSTR Value)
{
    return common::runHrMethod(logOwner(), "put_Param", {{"pVal", Value}},
                               [&](const common::MethodFrame& frame) -> HRESULT {
                                   return writeParam(frame, Param, Value);
                               });
}

HRESULT clsPKCS11Device::writeParam(const common::MethodFrame& frame, LONG Param, BSTR Value)
{
    switch (Param) {
        case ECdp_PKCS11DLL:
            // The next card call loads the new file.
            if (library_.isInitialised()) {
                session_.Close();
                library_.Close();
            }
            dllFilePath_ = winplat::BStr::copyOf(Value);
            return S_OK;
        case ECdp_PKCS11CERTIFICATEFILTER: {
            const std::optional<std::int64_t> mode = readDecimal(winplat::bstrView(Value));
            if (!mode)
                return frame.fail(ECer_BADARGUMENT,
                                  "nepovedlo se prevest hodnotu parametru ECdp_PKCS11CERTIFICATEFILTER");
            if (*mode < clsPKCS11Session::kFilterNone || *mode > clsPKCS11Session::kFilterSigningCertificates)
                return frame.fail(ECer_BADARGUMENT, "hodnota parametru ECdp_PKCS11CERTIFICATEFILTER mimo rozsah");
            filterMode_ = static_cast<LONG>(*mode);
            return S_OK;
        }
        case ECdp_PKCS11PINCHANGE:
            frame.write("put_Param ECdp_PKCS11PINCHANGE");
            return S_OK;
        case ECdp_PKCS11LANGUAGE:
            userLang_ = winplat::BStr::copyOf(Value);
            return S_OK;
        case ECdp_PKCS11HASHMECHANISM: {
            const std::optional<std::uint32_t> mechanism = readUnsigned32(Value);
            if (!mechanism)
                return frame.fail(ECer_BADARGUMENT, "nepovedlo se prevest hodnotu parametru ECdp_PKCS11HASHMECHANISM");
            if (*mechanism == 0)
                return frame.fail(ECer_BADARGUMENT, "neplatná hodnota parametru ECdp_PKCS11HASHMECHANISM");
            hashMechanism_ = *mechanism;
            return S_OK;
        }
        case ECdp_PKCS11SIGNPOLICYSWITCH: {
            const std::optional<std::uint32_t> policySwitch = readUnsigned32(Value);
            if (!policySwitch)
                return frame.fail(ECer_BADARGUMENT,
                                  "nepovedlo se prevest hodnotu parametru ECdp_PKCS11SIGNPOLICYSWITCH");
            if (*policySwitch > 1)
                return frame.fail(ECer_BADARGUMENT, "hodnota parametru ECdp_PKCS11SIGNPOLICYSWITCH mimo rozsah");
            signPolicySwitch_ = *policySwitch;
            return S_OK;
        }
        case ECdp_PKCS11SIGNPOLICYDATA: {
            // Exactly the BSTR's bytes: a text gives its UTF-16 bytes.
            const std::span<const BYTE> bytes = winplat::bstrBytes(Value);
            signPolicyData_.assign(bytes.begin(), bytes.end());
            return S_OK;
        }
        case ECdp_PKCS11APPSTYLE:
            appStyle_ = winplat::BStr::copyOf(Value);
            return S_OK;
        case ECdp_PKCS11PARENTHWND:
            if (const HRESULT status = requireLibrary(frame))
                return status;
            parentHWND_ = winplat::BStr::copyOf(Value);
            // Sends every vendor setting now, with the open session's handle
            // or none.
            return applySessionSettings(frame, parentHWND_.view());
        default:
            return frame.fail(ECer_BADARGUMENT, "neznamy parametr");
    }
}

HRESULT clsPKCS11Device::get_DeviceType(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = ECdt_PKCS11;
    return S_OK;
}

HRESULT clsPKCS11Device::get_LogObject(_ICLog** pVal) { return common::getLogObject(pVal); }

HRESULT clsPKCS11Device::putref_LogObject(_ICLog* Logger) { return common::putLogObject(Logger); }
