// clsBaltimore: the server's stateless helper object (_ICCryptoHelper):
// number-base conversion, data-format conversion, message digests and RSA
// signature checks against a certificate. Other objects create one through
// COM ("Cryptalon.clsBaltimore") for each call that needs it.
#pragma once

#include "common/instance_counter.h"
#include "common/log_object.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/cryptohelper.h"
#include "winplat/objectkit.h"

class clsBaltimore : public winplat::ComClass<_clsBaltimore, _ICCryptoHelper> {
public:
    // Rewrites an integer of any size from base BaseIn into base BaseOut (2 to
    // 36, digits 0-9 then letters, an optional leading "-").
    HRESULT ConvertNumber(BSTR NumberIn, LONG BaseIn, BSTR* NumberOut, LONG BaseOut, LONG* pVal) override;
    HRESULT ConvertData(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, LONG* pVal) override;
    HRESULT DigestData(SAFEARRAY** DataIn, BSTR Algorithm, SAFEARRAY** Digest, LONG* pVal) override;
    HRESULT VerifyData(SAFEARRAY** SignedData, SAFEARRAY** PublicKey, SAFEARRAY** Signature, BSTR Algorithm,
                       LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override { return common::getLogObject(pVal); }
    HRESULT putref_LogObject(IUnknown* Logger) override { return common::putLogObject(Logger); }

private:
    common::LogOwner logOwner() const noexcept { return {"clsBaltimore", instance_}; }

    const LONG instance_ = common::nextInstanceNumber<clsBaltimore>();
};
