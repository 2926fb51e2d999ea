// OLE Automation data types with their Windows layout and behaviour: BSTR
// (UTF-16 preceded by its byte length, odd byte lengths allowed), SAFEARRAY
// and VARIANT, with the runtime functions of the same names.
#pragma once

#include "winplat/unknwn.h"

// ---------------------------------------------------------------------------
// BSTR. A NULL BSTR is a valid empty string for every reader.

WINPLAT_API BSTR SysAllocString(const OLECHAR* psz);
// Unlike SysAllocString, which stops at the terminating zero, the length here is a count of UTF-16
// units, so embedded zeros are kept; SysAllocStringByteLen below takes a byte count instead, which
// is how a BSTR gets an odd byte length.
WINPLAT_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
WINPLAT_API BSTR SysAllocStringByteLen(const char* psz, UINT len);
WINPLAT_API INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
WINPLAT_API INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
WINPLAT_API void SysFreeString(BSTR bstrString);
WINPLAT_API UINT SysStringLen(BSTR pbstr);
WINPLAT_API UINT SysStringByteLen(BSTR bstr);

// ---------------------------------------------------------------------------
// VARTYPE

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    // No type takes the value 15; numbering resumes at 16.
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // VT_ARRAY and VT_BYREF are flag bits added to a base type, and VT_TYPEMASK recovers the base:
    // an array of BSTR is VT_ARRAY | VT_BSTR = 0x2008, and 0x2008 & 0x0FFF = 8, which is VT_BSTR.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// ---------------------------------------------------------------------------
// SAFEARRAY

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// On 64-bit the four leading fields fill 12 bytes, four bytes of padding align pvData to offset
// 16, and rgsabound starts at offset 24, giving a sizeof of 32 with room for one bound.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    // An array of cDims dimensions needs sizeof(SAFEARRAY) plus cDims - 1 more bounds; three
    // dimensions on 64-bit take 32 + 2 * 8 = 48 bytes.
    SAFEARRAYBOUND rgsabound[1];  // cDims entries; rgsabound[0] is the rightmost dimension
};

// Each FADF value is a separate bit, so several combine in fFeatures.
inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// An array with no elements has no data block: pvData stays NULL, and
// SafeArrayAccessData succeeds with a NULL pointer.
WINPLAT_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
WINPLAT_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
WINPLAT_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
WINPLAT_API UINT SafeArrayGetDim(SAFEARRAY* psa);
WINPLAT_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
WINPLAT_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
WINPLAT_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
WINPLAT_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
WINPLAT_API HRESULT SafeArrayLock(SAFEARRAY* psa);
WINPLAT_API HRESULT SafeArrayUnlock(SAFEARRAY* psa);
WINPLAT_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
WINPLAT_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
WINPLAT_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
WINPLAT_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
WINPLAT_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
WINPLAT_API HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);

// ---------------------------------------------------------------------------
// VARIANT (24 bytes on 64-bit, as on Windows)

struct VARIANT {
    // The header is vt plus three reserved WORDs, 8 bytes, so the union starts at offset 8; its
    // widest member is record, two pointers, so the union takes 16 bytes and the whole struct 24.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        // Which union member is live is decided by vt alone; with VT_BYREF set, the pointer
        // members (pbVal through pvarVal, or byref) hold the address of the value instead of the
        // value.
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        // boolVal holds VARIANT_TRUE (-1) or VARIANT_FALSE, not the BOOL values TRUE and FALSE.
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};
using VARIANTARG = VARIANT;

WINPLAT_API void VariantInit(VARIANT* pvarg);
WINPLAT_API HRESULT VariantClear(VARIANT* pvarg);
WINPLAT_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
