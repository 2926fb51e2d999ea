#include "clsAttribute.h"

#include <cstring>

namespace {

// The size of the value a VT_BYREF variant of this base type points at; 0
// for the types that are not copied through a reference.
size_t referencedSize(VARTYPE base) noexcept
{
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        default:
            return 0;
    }
}

// VariantCopy into *target, except that a VT_BYREF value is copied by what it
// points at: the attribute outlives the call, the caller's variable may not.
HRESULT copyValue(VARIANT* target, const VARIANT& source) noexcept
{
    if ((source.vt & VT_BYREF) == 0) return VariantCopy(target, &source);
    if (source.byref == nullptr) return E_INVALIDARG;
    const auto base = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
        const VARIANT& inner = *source.pvarVal;
        return (inner.vt & VT_BYREF) != 0 ? E_INVALIDARG : VariantCopy(target, &inner);
    }
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = base;
    if ((base & VT_ARRAY) != 0) {
        direct.parray = *source.pparray;
    } else if (const size_t size = referencedSize(base); size != 0) {
        std::memcpy(&direct.llVal, source.byref, size);
    } else {
        return DISP_E_BADVARTYPE;
    }
    return VariantCopy(target, &direct);  // direct only borrows the caller's value
}

// The OID text compared and handed out: a copy of the BSTR (its byte length
// kept), or an empty string for none.
winplat::BStr copyOrEmpty(BSTR text)
{
    return text ? winplat::BStr::copyOf(text) : winplat::BStr(std::u16string_view{});
}

}  // namespace

HRESULT clsAttribute::get_OID(BSTR* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = nullptr;
    try {
        *pVal = copyOrEmpty(oid_.get()).release();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT clsAttribute::setOid(BSTR OID) noexcept
{
    try {
        oid_ = winplat::BStr::copyOf(OID);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;  // the OID held before stays
    }
}

HRESULT clsAttribute::put_OID(BSTR OID) { return setOid(OID); }

HRESULT clsAttribute::get_Type(LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    *pVal = type_;
    return S_OK;
}

HRESULT clsAttribute::put_Type(LONG Type)
{
    type_ = Type;
    value_ = winplat::Variant();
    return S_OK;
}

HRESULT clsAttribute::get_Value(VARIANT* pVal) { return value_.copyTo(pVal); }

HRESULT clsAttribute::put_Value(VARIANT Value) { return copyValue(value_.get(), Value); }

HRESULT clsAttribute::InitAttribute(BSTR OID, VARIANT Value, LONG Type, LONG* pVal)
{
    if (pVal == nullptr) return E_POINTER;
    if (const HRESULT hr = setOid(OID); FAILED(hr)) {
        *pVal = hr;
        return S_OK;
    }
    type_ = Type;
    *pVal = copyValue(value_.get(), Value);
    return S_OK;
}
