// FakeCryptoDevice: a crypto device of the tests' own, for the paths the
// real devices never take. It answers the three device interfaces
// (_ICDevice, _ICPKCS7Device, _ICDeviceCfg) with what the test scripted and
// records every call. Made on the heap through the object kit, held by
// ComPtr like any COM object:
//
//   auto fake = sxtest::makeFakeDevice();
//   fake->signAnswer = {S_OK, static_cast<LONG>(0x80041022), {}};
//   adapter.setDevice(fake.get());
//   ... EXPECT_EQ(fake->callCount("SignData"), 1);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "keyvance/device.h"
#include "keyvance/enums.h"
#include "support/tools.h"
#include "winplat/comptr.h"
#include "winplat/objectkit.h"

namespace sxtest {

struct _FakeCryptoDevice : IDispatch {
    static constexpr IID iid = {0x6B1E2D40, 0x52A7, 0x4F0C, {0x9E, 0x11, 0x3C, 0x5D, 0x77, 0x08, 0xA2, 0x19}};

protected:
    ~_FakeCryptoDevice() = default;
};

class FakeCryptoDevice : public winplat::ComClass<_FakeCryptoDevice, _ICDevice, _ICPKCS7Device, _ICDeviceCfg> {
public:
    // What one ST slot answers: its HRESULT, the status it writes, and the
    // bytes of the array it hands out (none when !handOut).
    struct Answer {
        HRESULT hr = S_OK;
        LONG status = 0;
        Bytes bytes;
        bool handOut = true;
    };
    // One recorded call of a byte slot.
    struct Call {
        std::string method;         // "SignData", "DigestData", "GetCert", ...
        bool hasPassword = false;   // a non-NULL password BSTR
        std::string password;       // UTF-8
        std::vector<Bytes> inputs;  // the input arrays' bytes, in argument order
        std::string algorithm;      // UTF-8
        const LONG* status = nullptr;  // where the caller asked for the status
    };

    // get_IsSupported: the answer per function id; other ids ECis_UNKNOWN.
    // The default is what both real devices answer.
    std::map<LONG, LONG> supported{{ECfn_SIGNDATA, ECis_SUPPORTED},     {ECfn_DIGESTDATA, ECis_SUPPORTED},
                                   {ECfn_GETCERT, ECis_SUPPORTED},      {ECfn_GETCERTCHAIN, ECis_SUPPORTED},
                                   {ECfn_DECRYPTDATA, ECis_NOTSUPPORTED}, {ECfn_VERIFYDATA, ECis_NOTSUPPORTED},
                                   {ECfn_UNWRAPKEY, ECis_NOTSUPPORTED}};
    HRESULT isSupportedResult = S_OK;

    Answer signAnswer, digestAnswer, certAnswer, chainAnswer, unwrapAnswer, decryptAnswer, verifyAnswer;
    // When set, SignData / DigestData answer with what these return instead.
    std::function<Answer(const Bytes& data, const std::string& algorithm)> signer;
    std::function<Answer(const Bytes& data, const std::string& algorithm)> digester;

    // _ICDeviceCfg parameters: put_Param records each call and stores the
    // value (answering putParamResult); get_Param answers a stored value, or
    // 0x8004101C.
    std::vector<std::pair<LONG, std::string>> paramPuts;
    std::map<LONG, std::string> params;
    HRESULT putParamResult = S_OK;

    std::vector<Call> calls;
    size_t callCount(const std::string& method) const;

    // _ICDevice
    HRESULT get_CertificateCount(BSTR Password, LONG* pVal) override;
    HRESULT get_Certificate(BSTR Password, LONG Index, _ICCertificate** pVal) override;
    HRESULT VerifyCertificate(BSTR Password, LONG Reserved, _ICCertificate** Certificate, BSTR* IDCertificate,
                              LONG* pVal) override;
    HRESULT Open(BSTR Password, LONG* pVal) override;
    HRESULT Close(LONG* pVal) override;
    // _ICDevice and _ICPKCS7Device
    HRESULT SignData(BSTR Password, SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** DataOut, LONG* pVal) override;
    // _ICPKCS7Device
    HRESULT get_IsSupported(LONG Function, LONG* pVal) override;
    HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) override;
    HRESULT GetCert(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT GetCertChain(BSTR Password, SAFEARRAY** Certificate, LONG* pVal) override;
    HRESULT unwrapKey(SAFEARRAY** WrappedKey, BSTR Algorithm, SAFEARRAY** Key, LONG* pVal) override;
    HRESULT DecryptData(SAFEARRAY** Key, SAFEARRAY** IV, SAFEARRAY** Data, BSTR Algorithm, SAFEARRAY** DataOut,
                        LONG* pVal) override;
    HRESULT VerifyData(SAFEARRAY** Data, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                       LONG* pVal) override;
    // _ICDeviceCfg
    HRESULT get_ProgID(BSTR* pVal) override;
    HRESULT get_State(LONG* pVal) override;
    HRESULT get_Param(LONG Param, BSTR* pVal) override;
    HRESULT put_Param(LONG Param, BSTR Value) override;
    HRESULT get_DeviceType(LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override;
    HRESULT putref_LogObject(_ICLog* Logger) override;

private:
    // Records the call and answers it: writes the status, hands out the
    // answer's bytes through `out` (when given).
    HRESULT answer(Call call, const Answer& scripted, SAFEARRAY** out, LONG* pVal);

    winplat::ComPtr<_ICLog> log_;
};

// A new fake device with one reference for the caller.
winplat::ComPtr<FakeCryptoDevice> makeFakeDevice();

}  // namespace sxtest
