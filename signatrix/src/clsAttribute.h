// clsAttribute, the COM class Signatrix.clsAttribute: one attribute of a
// PKCS#7 object's attribute collections, an OID text, a type number and a
// value. The type is stored and handed back without meaning; setting it
// empties the value. The object writes no log lines.
#pragma once

#include "dispinterfaces.h"
#include "keyvance/pkcs7.h"
#include "winplat/comutil.h"
#include "winplat/objectkit.h"

inline constexpr CLSID CLSID_clsAttribute = {
    0x28515738, 0xCAD6, 0x4781, {0x8B, 0xED, 0xF1, 0x0A, 0x4F, 0x16, 0xBD, 0xB6}};

class clsAttribute : public winplat::ComClass<_clsAttribute, _ICAttribute> {
public:
    // A copy of the OID; an empty string (never NULL) when none is set.
    // E_FAIL when the copy cannot be allocated.
    HRESULT get_OID(BSTR* pVal) override;
    // Keeps a copy of the text (NULL: none).
    HRESULT put_OID(BSTR OID) override;
    HRESULT get_Type(LONG* pVal) override;
    // Sets the type and empties the value.
    HRESULT put_Type(LONG Type) override;
    // A copy of the value; VariantCopy's HRESULT.
    HRESULT get_Value(VARIANT* pVal) override;
    // Keeps a copy of the value; VariantCopy's HRESULT (a failed copy keeps
    // the value held before). A VT_BYREF value is kept as a copy of what it
    // points at, never as a pointer into the caller's memory.
    HRESULT put_Value(VARIANT Value) override;
    // Sets OID and type, then copies the value; *pVal is VariantCopy's
    // HRESULT, the method returns S_OK (E_POINTER without pVal).
    HRESULT InitAttribute(BSTR OID, VARIANT Value, LONG Type, LONG* pVal) override;

private:
    HRESULT setOid(BSTR OID) noexcept;

    winplat::BStr oid_;  // NULL until an OID is set
    LONG type_ = 0;
    winplat::Variant value_;
};
