// Objects that the server makes of its own classes: through COM by their
// ProgIDs, in process, as any client would make them (so that a class the
// registry does not know cannot be made), and the one call that several
// classes make of the helper object "Cryptalon.clsBaltimore": ConvertData.
#pragma once

#include "keyvance/cryptohelper.h"
#include "winplat/comptr.h"

namespace cryptalon {

inline constexpr char16_t kHelperProgId[] = u"Cryptalon.clsBaltimore";
inline constexpr char16_t kCertificateProgId[] = u"Cryptalon.clsCertificateX509";

// A new object of the class `progId` (in process) as interface `iid` in
// *object; the failing HRESULT (with *object NULL) when the ProgID is not
// registered or the object cannot be made or lacks the interface.
HRESULT createByProgId(const char16_t* progId, REFIID iid, void** object) noexcept;

// The same for an interface with a static `iid`; empty when it cannot be made.
template <class Interface>
winplat::ComPtr<Interface> createObject(const char16_t* progId) noexcept
{
    winplat::ComPtr<Interface> object;
    if (FAILED(createByProgId(progId, Interface::iid, object.putVoid())))
        object.reset();
    return object;
}

// A new helper object for one call; empty when it cannot be made.
inline winplat::ComPtr<_ICCryptoHelper> createHelper() noexcept
{
    return createObject<_ICCryptoHelper>(kHelperProgId);
}

// The helper's ConvertData of `data` (format `formatIn`) into *out (format
// `formatOut`): its status, which a failing HRESULT of the call replaces; 0
// is success. *out is ConvertData's DataOut: on input the file name for
// ECdf_FILEPATH output, replaced only on success.
HRESULT convertWithHelper(_ICCryptoHelper* helper, BSTR data, LONG formatIn, BSTR* out, LONG formatOut) noexcept;

}  // namespace cryptalon
