// Creating SQL-DMO objects and turning their failed calls into the
// program's errors, for every part of the program that drives SQL-DMO.
#pragma once

#include "program_error.h"
#include "winplat/combase.h"
#include "winplat/comptr.h"
#include "winplat/comutil.h"
#include "winplat/text.h"

namespace dbmender {

// The source of SQL-DMO's errors.
inline constexpr const char* kErrorSourceDmo = "Microsoft SQL-DMO";
// A new SQL-DMO object; error 429 when its class is not registered.
template <class Interface>
winplat::ComPtr<Interface> createDmoObject(REFCLSID clsid)
{
    winplat::ComPtr<Interface> object;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, Interface::iid, object.putVoid());
    if (FAILED(hr) || !object)
        throw ProgramError(kErrorCannotCreateObject, "ActiveX component can't create object", "Dbmender");
    return object;
}

// Turns a failed SQL-DMO call into the program's error, with the object's
// description of its last failure.
template <class Object>
void checkDmo(HRESULT hr, Object* object)
{
    if (SUCCEEDED(hr))
        return;
    winplat::BStr description;
    LONG native = 0;
    if (object != nullptr)
        object->GetLastErrorInfo(description.put(), &native);
    const BSTR text = description.get();
    throw ProgramError(hr, text ? winplat::utf16ToUtf8(winplat::bstrView(text)) : std::string(), kErrorSourceDmo);
}

}  // namespace dbmender
