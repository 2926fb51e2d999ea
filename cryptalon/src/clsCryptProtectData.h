// clsCryptProtectData: the symmetric cryptor's interface (_ICSymmetricCryptor)
// over the user's data protection instead of a session key. EncryptSymmetric
// seals data for the current user, DecryptSymmetric opens it again; the
// session-key arguments are accepted and never read or written, so a client
// can swap this class for clsSymmetricCryptor without changing its calls.
#pragma once

#include "common/instance_counter.h"
#include "common/log_object.h"
#include "common/method_frame.h"
#include "dispinterfaces.h"
#include "keyvance/symmetric.h"
#include "winplat/objectkit.h"

class clsCryptProtectData : public winplat::ComClass<_clsCryptProtectData, _ICSymmetricCryptor> {
public:
    // Nothing to prepare: status 0, and get_IsInitialized always answers 1.
    HRESULT Initialize(LONG* pVal) override;
    HRESULT get_IsInitialized(SHORT* pVal) override;
    HRESULT EncryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, BSTR* SessionKeyOut,
                             LONG SessionKeyFormat, LONG* pVal) override;
    HRESULT DecryptSymmetric(BSTR DataIn, LONG DataFormatIn, BSTR* DataOut, LONG DataFormatOut, BSTR* SessionKeyIn,
                             LONG SessionKeyFormat, LONG* pVal) override;
    HRESULT get_LogObject(_ICLog** pVal) override { return common::getLogObject(pVal); }
    HRESULT putref_LogObject(_ICLog* Logger) override { return common::putLogObject(Logger); }

private:
    enum class Direction { Protect, Unprotect };

    // Both cipher methods: DataIn to bytes, seal or open them, the result
    // into DataOut.
    HRESULT transform(const char* method, Direction direction, BSTR DataIn, LONG DataFormatIn, BSTR* DataOut,
                      LONG DataFormatOut, LONG* pVal);

    common::LogOwner logOwner() const noexcept { return {"clsCryptProtectData", instance_}; }

    const LONG instance_ = common::nextInstanceNumber<clsCryptProtectData>();
};
