/*
 * Implements the scripted fake device. Each byte method packs its arguments into a Call and picks
 * an Answer: the signer or digester callback when one is set, else the matching scripted field. It
 * hands both to answer(), which appends the call to calls before writing anything back. The other
 * _ICDevice methods give fixed replies or E_NOTIMPL. The configuration methods keep values in
 * params and log every put in paramPuts. Tests read calls and paramPuts after driving the code
 * under test, so both only grow, in call order.
 */
#include "support/fake_device.h"

#include <algorithm>

#include "common/status_codes.h"
#include "support/device_fixtures.h"

namespace sxtest {

namespace {

// A null argument reads as no bytes, so a Call always has one inputs entry per array argument.
Bytes inputBytes(SAFEARRAY** array) { return array ? arrayBytes(*array) : Bytes(); }

}  // namespace

size_t FakeCryptoDevice::callCount(const std::string& method) const
{
    // Counts by exact method name; 0 when the method was never called.
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& call) { return call.method == method; }));
}

HRESULT FakeCryptoDevice::answer(Call call, const Answer& scripted, SAFEARRAY** out, LONG* pVal)
{
    // Keeps the caller's status pointer, null included, for tests that check where the status was
    // asked for.
    call.status = pVal;
    // Recorded before the null check, so a call that gets E_POINTER still shows up in calls and
    // callCount.
    calls.push_back(std::move(call));
    if (pVal == nullptr)
        return E_POINTER;
    // With handOut false or no out pointer, *out is left as the caller had it; otherwise the new
    // array is released to the caller, who then owns it.
    if (out != nullptr && scripted.handOut)
        *out = byteArray(scripted.bytes).release();
    *pVal = scripted.status;
    // The status is written even when hr is a failure, so a script can pair any HRESULT with any
    // status.
    return scripted.hr;
}

HRESULT FakeCryptoDevice::get_CertificateCount(BSTR, LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = 1;
    return S_OK;
}

HRESULT FakeCryptoDevice::get_Certificate(BSTR, LONG, _ICCertificate** pVal)
{
    // Clears the out pointer before refusing, so the caller holds no stale interface.
    if (pVal != nullptr)
        *pVal = nullptr;
    return E_NOTIMPL;
}

HRESULT FakeCryptoDevice::VerifyCertificate(BSTR, LONG, _ICCertificate**, BSTR*, LONG*) { return E_NOTIMPL; }

HRESULT FakeCryptoDevice::Open(BSTR, LONG*) { return E_NOTIMPL; }

HRESULT FakeCryptoDevice::Close(LONG*) { return E_NOTIMPL; }

HRESULT FakeCryptoDevice::SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut,
                                   LONG* pVal)
{
    Call call{"SignData", Password != nullptr, utf8Of(Password), {inputBytes(DataIn)}, utf8Of(Algorithm)};
    // The signer callback, when set, wins over signAnswer and sees the same data and algorithm
    // that were recorded.
    const Answer scripted = signer ? signer(call.inputs[0], call.algorithm) : signAnswer;
    return answer(std::move(call), scripted, DataOut, pVal);
}

HRESULT FakeCryptoDevice::get_IsSupported(LONG Function, LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    const auto found = supported.find(Function);
    *pVal = found == supported.end() ? ECis_UNKNOWN : found->second;
    // The status is written first, so with a failing isSupportedResult the caller still gets the
    // per-function answer.
    return isSupportedResult;
}

HRESULT FakeCryptoDevice::DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal)
{
    Call call{"DigestData", false, {}, {inputBytes(DataIn)}, utf8Of(Algorithm)};
    const Answer scripted = digester ? digester(call.inputs[0], call.algorithm) : digestAnswer;
    return answer(std::move(call), scripted, Digest, pVal);
}

HRESULT FakeCryptoDevice::GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal)
{
    return answer({"GetCert", Password != nullptr, utf8Of(Password), {}, {}}, certAnswer, Certificate, pVal);
}

HRESULT FakeCryptoDevice::GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal)
{
    return answer({"GetCertChain", Password != nullptr, utf8Of(Password), {}, {}}, chainAnswer, Certificate, pVal);
}

HRESULT FakeCryptoDevice::unwrapKey(SAFEARRAY** WrappedKey, BSTR Algorithm, SAFEARRAY** Key, LONG* pVal)
{
    return answer({"unwrapKey", false, {}, {inputBytes(WrappedKey)}, utf8Of(Algorithm)}, unwrapAnswer, Key, pVal);
}

HRESULT FakeCryptoDevice::DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR Algorithm,
                                      SAFEARRAY** DataOut, LONG* pVal)
{
    return answer({"DecryptData", false, {}, {inputBytes(Key), inputBytes(IV), inputBytes(Data)}, utf8Of(Algorithm)},
                  decryptAnswer, DataOut, pVal);
}

HRESULT FakeCryptoDevice::VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                                     LONG* pVal)
{
    return answer(
        {"VerifyData", false, {}, {inputBytes(Data), inputBytes(PublicKey), inputBytes(Signature)}, utf8Of(Algorithm)},
        verifyAnswer, nullptr, pVal);
}

HRESULT FakeCryptoDevice::get_ProgID(BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = SysAllocString(u"Signatrix.FakeCryptoDevice");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT FakeCryptoDevice::get_State(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = ECds_READY;
    return S_OK;
}

HRESULT FakeCryptoDevice::get_Param(LONG Param, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    const auto found = params.find(Param);
    // Only values that a successful put_Param stored are found; any other id fails.
    if (found == params.end())
        return ECer_BADARGUMENT;
    *pVal = bstr(found->second).release();
    return S_OK;
}

HRESULT FakeCryptoDevice::put_Param(LONG Param, BSTR Value)
{
    // Every put is logged, including ones answered with a failure, but params changes only when
    // putParamResult is S_OK.
    paramPuts.emplace_back(Param, utf8Of(Value));
    if (putParamResult == S_OK)
        params[Param] = utf8Of(Value);
    return putParamResult;
}

HRESULT FakeCryptoDevice::get_DeviceType(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = ECdt_PKCS12;
    return S_OK;
}

HRESULT FakeCryptoDevice::get_LogObject(_ICLog** pVal) { return log_.copyTo(pVal); }

HRESULT FakeCryptoDevice::putref_LogObject(_ICLog* Logger)
{
    log_ = winplat::ComPtr<_ICLog>(Logger);
    return S_OK;
}

winplat::ComPtr<FakeCryptoDevice> makeFakeDevice()
{
    FakeCryptoDevice* created = nullptr;
    winplat::createObject(&created);
    winplat::ComPtr<FakeCryptoDevice> device;
    // attach adopts the reference createObject handed out, leaving the caller with the single
    // reference.
    device.attach(created);
    return device;
}

}  // namespace sxtest
