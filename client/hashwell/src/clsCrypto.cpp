/*
 * Adapts the COM calls of the hash component to the plain functions of crypto_util.h. Each method
 * turns its BSTR inputs into UTF-8 or a UTF-16 view and runs its body in a common method frame
 * tied to this instance's log owner. Results go back as newly allocated BSTRs.
 */
#include "clsCrypto.h"

#include <string>

#include "common/log_object.h"
#include "crypto_util.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace hashwell {

namespace {

BSTR newBstr(const std::string& ascii)
{
    return winplat::BStr(winplat::utf8ToUtf16(ascii)).release();
}

}  // namespace

HRESULT clsCrypto::HashPasswordOld(BSTR UserID, BSTR Password, BSTR* pVal)
{
    // Only pVal is named to the frame; the user id and password are never passed to it, so they
    // cannot reach the log.
    return common::runHrMethod(logOwner(), "HashPasswordOld", {{"pVal", pVal}},
                               [&](common::MethodFrame&) -> HRESULT {
                                   const std::string user = winplat::utf16ToUtf8(winplat::bstrView(UserID));
                                   const std::string password = winplat::utf16ToUtf8(winplat::bstrView(Password));
                                   *pVal = newBstr(oldPasswordHash(user, password));
                                   return S_OK;
                               });
}

HRESULT clsCrypto::ConvertNumberBase(BSTR Number, LONG BaseIn, BSTR* Result, LONG BaseOut, LONG* pVal)
{
    return common::runStMethod(
        logOwner(), "ConvertNumberBase", pVal, {{"Result", Result}, {"pVal", pVal}},
        [&](common::MethodFrame& frame) -> HRESULT {
            std::string converted;
            const LONG status = convertNumberBase(winplat::bstrView(Number), BaseIn, BaseOut, converted);
            // A failing status returns before *Result is touched. The message carrying the status
            // number goes to frame.fail.
            if (status != kConvertOk) return frame.fail(status, "prevod cisla selhal, stav " + std::to_string(status));
            // The new string is built before the old *Result is freed, so if building it throws,
            // the caller still holds a valid value.
            BSTR fresh = newBstr(converted);
            SysFreeString(*Result);
            *Result = fresh;
            return kConvertOk;
        });
}

HRESULT clsCrypto::SetLogger(_ICLog* Logger)
{
    return common::putLogObject(Logger);
}

}  // namespace hashwell
