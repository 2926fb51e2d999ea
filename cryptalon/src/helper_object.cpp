/*
 * Creates in-process objects by ProgID and wraps the helper's ConvertData so that callers see a
 * single status.
 */
#include "helper_object.h"

#include "winplat/combase.h"

namespace cryptalon {

HRESULT createByProgId(const char16_t* progId, REFIID iid, void** object) noexcept
{
    *object = nullptr;
    CLSID clsid{};
    const HRESULT found = CLSIDFromProgID(progId, &clsid);
    if (FAILED(found))
        return found;
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    // A success that hands back no interface pointer is reported as E_NOINTERFACE.
    if (SUCCEEDED(created) && *object == nullptr)
        return E_NOINTERFACE;
    return created;
}

HRESULT convertWithHelper(_ICCryptoHelper* helper, BSTR data, LONG formatIn, BSTR* out, LONG formatOut) noexcept
{
    LONG status = 0;
    const HRESULT hr = helper->ConvertData(data, formatIn, out, formatOut, &status);
    // A failing call outranks the method's own status.
    return FAILED(hr) ? hr : status;
}

}  // namespace cryptalon
