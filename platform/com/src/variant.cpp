// VARIANT lifetime: VariantInit, VariantClear and VariantCopy with the
// ownership rules of OLE Automation. A variant owns its BSTR, its interface
// reference and its array unless VT_BYREF is set, in which case it only
// points at someone else's value.

#include "oleauto_internal.h"

namespace {

bool isValidBaseType(VARTYPE base) { return base <= VT_DECIMAL || (base >= VT_I1 && base <= VT_UINT); }

// The types a VARIANT may carry: VT_ARRAY and VT_BYREF combine with any base
// type but VT_EMPTY and VT_NULL; VT_VARIANT only with one of them.
bool isValidVariantType(VARTYPE vt)
{
    const auto base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    const auto modifiers = static_cast<VARTYPE>(vt & ~VT_TYPEMASK);
    if ((modifiers & ~(VT_ARRAY | VT_BYREF)) != 0 || !isValidBaseType(base))
        return false;
    if (modifiers == 0)
        return base != VT_VARIANT;
    return base != VT_EMPTY && base != VT_NULL;
}

bool ownsValue(VARTYPE vt) { return (vt & VT_BYREF) == 0; }

bool holdsInterface(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Turns a bitwise copy of a variant into an owning one.
HRESULT takeOwnedCopy(VARIANT& copy)
{
    if (!ownsValue(copy.vt))
        return S_OK;
    if (copy.vt & VT_ARRAY)
        return SafeArrayCopy(copy.parray, &copy.parray);
    if (copy.vt == VT_BSTR) {
        const BSTR source = copy.bstrVal;
        copy.bstrVal = winplat::detail::copyBstr(source);
        return source && !copy.bstrVal ? E_OUTOFMEMORY : S_OK;
    }
    if (holdsInterface(copy.vt) && copy.punkVal)
        copy.punkVal->AddRef();
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* pvarg)
{
    if (pvarg)
        pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!isValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    if (ownsValue(vt)) {
        if (vt & VT_ARRAY) {
            // A locked array cannot go; the variant keeps it rather than
            // dropping the only pointer to it.
            if (const HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (holdsInterface(vt) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    if (!isValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    // The copy is made before the destination is cleared: the source may be
    // owned by the destination (an element of its array, say).
    VARIANT copy = *pvargSrc;
    if (const HRESULT hr = takeOwnedCopy(copy); FAILED(hr))
        return hr;
    if (const HRESULT hr = VariantClear(pvargDest); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}
