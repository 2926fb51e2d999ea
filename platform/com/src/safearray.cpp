// SAFEARRAY with the Windows descriptor layout. Behind the scenes each
// descriptor is preceded by a 16-byte block whose last four bytes hold the
// element VARTYPE (FADF_HAVEVARTYPE), where Windows keeps it too.
//
// Bounds are stored in reverse: rgsabound[0] describes the last dimension
// given to SafeArrayCreate. Dimension 1 (rgIndices[0]) varies fastest in the
// data block, so SafeArrayRedim, which changes rgsabound[0], only adds or
// drops elements at the end of the data.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "oleauto_internal.h"

namespace {

constexpr std::size_t kPrefixSize = 16;
constexpr std::size_t kVartypeOffset = 4;  // bytes before the descriptor
constexpr UINT kMaxDims = std::numeric_limits<USHORT>::max();
constexpr ULONG kMaxLocks = 0xFFFF;
// Every array the system exchanges is far smaller; the limit keeps element
// counts from the outside from asking for absurd amounts of memory, and
// keeps every byte offset within LONG.
constexpr std::size_t kMaxDataBytes = std::numeric_limits<LONG>::max();
constexpr USHORT kOwnedElementFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// Storage flags describe where the original lives; a copy never inherits them.
constexpr USHORT kStorageFeatures = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

struct ElementKind {
    ULONG size;
    USHORT features;
};

std::optional<ElementKind> elementKind(VARTYPE vt)
{
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return ElementKind{1, 0};
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return ElementKind{2, 0};
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_ERROR:
        case VT_INT:
        case VT_UINT:
            return ElementKind{4, 0};
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_I8:
        case VT_UI8:
            return ElementKind{8, 0};
        case VT_DECIMAL:
            return ElementKind{16, 0};
        case VT_BSTR:
            return ElementKind{sizeof(BSTR), FADF_BSTR};
        case VT_UNKNOWN:
            return ElementKind{sizeof(IUnknown*), FADF_UNKNOWN};
        case VT_DISPATCH:
            return ElementKind{sizeof(IDispatch*), FADF_DISPATCH};
        case VT_VARIANT:
            return ElementKind{sizeof(VARIANT), FADF_VARIANT};
        default:
            return std::nullopt;
    }
}

// The bounds as a plain pointer: the descriptor holds cDims of them although
// the struct declares one.
SAFEARRAYBOUND* bounds(SAFEARRAY* psa) { return psa->rgsabound; }
const SAFEARRAYBOUND* bounds(const SAFEARRAY* psa) { return psa->rgsabound; }

char* prefixOf(SAFEARRAY* psa) { return reinterpret_cast<char*>(psa) - kPrefixSize; }

void storeVartype(SAFEARRAY* psa, VARTYPE vt)
{
    const DWORD stored = vt;
    std::memcpy(reinterpret_cast<char*>(psa) - kVartypeOffset, &stored, sizeof stored);
}

VARTYPE storedVartype(SAFEARRAY* psa)
{
    DWORD stored;
    std::memcpy(&stored, reinterpret_cast<char*>(psa) - kVartypeOffset, sizeof stored);
    return static_cast<VARTYPE>(stored);
}

SAFEARRAY* allocateDescriptor(UINT cDims)
{
    const std::size_t size = kPrefixSize + offsetof(SAFEARRAY, rgsabound) + cDims * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, size));
    if (!block)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefixSize);
    psa->cDims = static_cast<USHORT>(cDims);
    return psa;
}

// Destroys an array under construction (unlocked, elements zeroed or valid).
struct ArrayDestroyer {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using ArrayUnderConstruction = std::unique_ptr<SAFEARRAY, ArrayDestroyer>;

// Lower and upper bound must both be representable as LONG.
bool boundFits(const SAFEARRAYBOUND& bound)
{
    const std::int64_t upper = std::int64_t{bound.lLbound} + bound.cElements - 1;
    return upper >= std::numeric_limits<LONG>::min() && upper <= std::numeric_limits<LONG>::max();
}

std::optional<std::size_t> elementCount(const SAFEARRAY* psa)
{
    const SAFEARRAYBOUND* b = bounds(psa);
    if (std::any_of(b, b + psa->cDims, [](const SAFEARRAYBOUND& bound) { return bound.cElements == 0; }))
        return 0;
    std::uint64_t count = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        count *= b[i].cElements;  // count <= kMaxDataBytes before, so no wrap
        if (count > kMaxDataBytes)
            return std::nullopt;
    }
    return count;
}

// Size of the data block in bytes, or nullopt above kMaxDataBytes.
std::optional<std::size_t> dataSize(const SAFEARRAY* psa)
{
    const auto count = elementCount(psa);
    if (!count)
        return std::nullopt;
    const std::uint64_t bytes = std::uint64_t{*count} * psa->cbElements;
    if (bytes > kMaxDataBytes)
        return std::nullopt;
    return bytes;
}

// Allocates a zeroed data block for the array's current bounds; no block
// for no elements.
HRESULT allocateData(SAFEARRAY* psa)
{
    const auto bytes = dataSize(psa);
    if (!bytes)
        return E_OUTOFMEMORY;
    psa->pvData = nullptr;
    if (*bytes == 0)
        return S_OK;
    psa->pvData = std::calloc(1, *bytes);
    return psa->pvData ? S_OK : E_OUTOFMEMORY;
}

// Frees what the elements own (strings, references, variant contents).
void clearElements(USHORT features, void* data, std::size_t count)
{
    if (features & FADF_BSTR) {
        auto* elements = static_cast<BSTR*>(data);
        std::for_each(elements, elements + count, SysFreeString);
    } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* elements = static_cast<IUnknown**>(data);
        std::for_each(elements, elements + count, [](IUnknown* unknown) {
            if (unknown)
                unknown->Release();
        });
    } else if (features & FADF_VARIANT) {
        auto* elements = static_cast<VARIANT*>(data);
        std::for_each(elements, elements + count, [](VARIANT& variant) { VariantClear(&variant); });
    }
}

// Copies count elements the way their type requires: strings duplicated,
// references added, variants deep-copied. The destination holds no owned
// values (zeroed memory; VT_EMPTY variants). On failure the elements copied
// so far stay in the destination for the caller to clear.
HRESULT copyElements(USHORT features, ULONG elementSize, const void* source, void* destination, std::size_t count)
{
    if (features & FADF_BSTR) {
        const auto* from = static_cast<const BSTR*>(source);
        auto* to = static_cast<BSTR*>(destination);
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = winplat::detail::copyBstr(from[i]);
            if (from[i] && !to[i])
                return E_OUTOFMEMORY;
        }
    } else if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
        const auto* from = static_cast<IUnknown* const*>(source);
        auto* to = static_cast<IUnknown**>(destination);
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = from[i];
            if (to[i])
                to[i]->AddRef();
        }
    } else if (features & FADF_VARIANT) {
        const auto* from = static_cast<const VARIANT*>(source);
        auto* to = static_cast<VARIANT*>(destination);
        for (std::size_t i = 0; i < count; ++i) {
            const HRESULT hr = VariantCopy(&to[i], &from[i]);
            if (FAILED(hr))
                return hr;
        }
    } else if (count > 0) {
        std::memcpy(destination, source, count * elementSize);
    }
    return S_OK;
}

void destroyData(SAFEARRAY* psa)
{
    if (!psa->pvData)
        return;
    if (const auto count = elementCount(psa))
        clearElements(psa->fFeatures, psa->pvData, *count);
    std::free(psa->pvData);
    psa->pvData = nullptr;
}

// The element at rgIndices (rgIndices[0] is dimension 1), or NULL when an
// index lies outside its dimension.
void* elementAt(SAFEARRAY* psa, const LONG* rgIndices)
{
    if (!psa->pvData)
        return nullptr;
    const SAFEARRAYBOUND* b = bounds(psa);
    std::size_t offset = 0;
    std::size_t stride = psa->cbElements;
    for (UINT i = 0; i < psa->cDims; ++i) {
        const SAFEARRAYBOUND& bound = b[psa->cDims - 1 - i];
        const std::int64_t index = std::int64_t{rgIndices[i]} - bound.lLbound;
        if (index < 0 || index >= bound.cElements)
            return nullptr;
        offset += static_cast<std::size_t>(index) * stride;
        stride *= bound.cElements;
    }
    return static_cast<char*>(psa->pvData) + offset;
}

HRESULT boundOf(SAFEARRAY* psa, UINT nDim, LONG* result, bool upper)
{
    if (!psa || !result)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& bound = bounds(psa)[psa->cDims - nDim];
    *result = upper ? static_cast<LONG>(std::int64_t{bound.lLbound} + bound.cElements - 1) : bound.lLbound;
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    const auto kind = elementKind(vt);
    if (!kind || !rgsabound || cDims == 0 || cDims > kMaxDims)
        return nullptr;
    if (!std::all_of(rgsabound, rgsabound + cDims, boundFits))
        return nullptr;
    ArrayUnderConstruction psa(allocateDescriptor(cDims));
    if (!psa)
        return nullptr;
    psa->fFeatures = FADF_HAVEVARTYPE | kind->features;
    psa->cbElements = kind->size;
    storeVartype(psa.get(), vt);
    std::reverse_copy(rgsabound, rgsabound + cDims, bounds(psa.get()));
    if (FAILED(allocateData(psa.get())))
        return nullptr;
    return psa.release();
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    destroyData(psa);
    std::free(prefixOf(psa));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        *pvt = storedVartype(psa);
    else if (psa->fFeatures & FADF_BSTR)
        *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN)
        *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH)
        *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT)
        *pvt = VT_VARIANT;
    else
        return E_INVALIDARG;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) { return boundOf(psa, nDim, plLbound, false); }

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) { return boundOf(psa, nDim, plUbound, true); }

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks >= kMaxLocks)
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    const HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices || !pv)
        return E_INVALIDARG;
    const void* element = elementAt(psa, rgIndices);
    if (!element)
        return DISP_E_BADINDEX;
    // pv is an out parameter: whatever it held is ignored, not freed.
    if (psa->fFeatures & FADF_VARIANT)
        static_cast<VARIANT*>(pv)->vt = VT_EMPTY;
    return copyElements(psa->fFeatures, psa->cbElements, element, pv, 1);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    const bool passedByValue = psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH);
    if (!pv && !passedByValue)
        return E_INVALIDARG;
    void* element = elementAt(psa, rgIndices);
    if (!element)
        return DISP_E_BADINDEX;
    // Strings and interfaces come as the value itself, everything else by
    // address.
    const void* source = passedByValue ? static_cast<const void*>(&pv) : pv;
    if (!(psa->fFeatures & kOwnedElementFeatures))
        return copyElements(psa->fFeatures, psa->cbElements, source, element, 1);
    // The new value is copied before the old one is freed: pv may be the
    // very value the element holds.
    alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)] = {};
    const HRESULT hr = copyElements(psa->fFeatures, psa->cbElements, source, fresh, 1);
    if (FAILED(hr)) {
        clearElements(psa->fFeatures, fresh, 1);
        return hr;
    }
    clearElements(psa->fFeatures, element, 1);
    std::memcpy(element, fresh, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    ArrayUnderConstruction copy(allocateDescriptor(psa->cDims));
    if (!copy)
        return E_OUTOFMEMORY;
    copy->fFeatures = psa->fFeatures & ~kStorageFeatures;
    copy->cbElements = psa->cbElements;
    if (psa->fFeatures & FADF_HAVEVARTYPE)
        storeVartype(copy.get(), storedVartype(psa));
    std::copy_n(bounds(psa), psa->cDims, bounds(copy.get()));
    if (HRESULT hr = allocateData(copy.get()); FAILED(hr))
        return hr;
    if (copy->pvData && psa->pvData) {
        const HRESULT hr = copyElements(psa->fFeatures, psa->cbElements, psa->pvData, copy->pvData, *elementCount(psa));
        if (FAILED(hr))
            return hr;
    }
    *ppsaOut = copy.release();
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (!psa || !psaboundNew || psa->cDims == 0)
        return E_INVALIDARG;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    if (!boundFits(*psaboundNew))
        return E_INVALIDARG;
    const auto oldCount = elementCount(psa);
    if (!oldCount)
        return E_UNEXPECTED;

    // Only rgsabound[0], the slowest-varying dimension, changes: the kept
    // elements are a prefix of the old data block.
    const SAFEARRAYBOUND oldBound = psa->rgsabound[0];
    void* const oldData = psa->pvData;
    psa->rgsabound[0] = *psaboundNew;
    if (HRESULT hr = allocateData(psa); FAILED(hr)) {
        psa->rgsabound[0] = oldBound;
        psa->pvData = oldData;
        return hr;
    }
    const std::size_t newCount = *elementCount(psa);
    const std::size_t kept = std::min(*oldCount, newCount);
    if (kept > 0)
        std::memcpy(psa->pvData, oldData, kept * psa->cbElements);
    if (*oldCount > kept)
        clearElements(psa->fFeatures, static_cast<char*>(oldData) + kept * psa->cbElements, *oldCount - kept);
    std::free(oldData);
    return S_OK;
}
