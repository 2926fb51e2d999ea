// clsCrypto: the client's hash component ("Hashwell.clsCrypto",
// _ICCryptoUtil): the older password hash and the conversion of long
// unsigned numbers (certificate serial numbers) between bases. It writes its
// lines through the logger that SetLogger hands it, under the module name
// "Hashwell"; it never writes a password or a hash.
#pragma once

#include "common/instance_counter.h"
#include "common/method_frame.h"
#include "keyvance/outside.h"
#include "winplat/objectkit.h"

namespace hashwell {

// The class's default dispinterface (no members).
struct _clsCrypto : IDispatch {
    static constexpr IID iid = {0x9B41D2E7, 0x5C3A, 0x4F18, {0xA6, 0x0D, 0x27, 0xE4, 0x8B, 0x91, 0xC3, 0x5F}};

protected:
    ~_clsCrypto() = default;
};

class clsCrypto : public winplat::ComClass<_clsCrypto, _ICCryptoUtil> {
public:
    // *pVal: the older hash (crypto_util.h) of the two texts as a new BSTR; NULL
    // texts count as empty. E_POINTER without pVal.
    HRESULT HashPasswordOld(BSTR UserID, BSTR Password, BSTR* pVal) override;
    // *pVal: 0, or the conversion's status (crypto_util.h). On success the
    // previous *Result is freed and replaced; on failure it is left alone.
    // E_POINTER without Result or pVal.
    HRESULT ConvertNumberBase(BSTR Number, LONG BaseIn, BSTR* Result, LONG BaseOut, LONG* pVal) override;
    // Makes `Logger` the logger of the component (NULL silences it). S_OK.
    HRESULT SetLogger(_ICLog* Logger) override;

    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT Reserved13() override { return E_NOTIMPL; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT Reserved15() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT Reserved19() override { return E_NOTIMPL; }

private:
    common::LogOwner logOwner() const noexcept { return {"clsCrypto", instance_}; }

    const LONG instance_ = common::nextInstanceNumber<clsCrypto>();
};

}  // namespace hashwell
