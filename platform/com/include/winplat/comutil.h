// Owners for the OLE Automation values COM code passes around, so that every
// BSTR, SAFEARRAY and VARIANT has exactly one owner that frees it:
//   BStr            a BSTR
//   SafeArrayPtr    a SAFEARRAY
//   SafeArrayAccess access to an array's data for one scope
//   Variant         a VARIANT
// and the helpers for byte data, which crosses the interfaces as a
// one-dimensional array of one-byte elements.
#pragma once

#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winplat/oleauto.h"

namespace winplat {

namespace detail {

// Sole owner of a handle that Free releases; put() serves out parameters.
template <class Handle, auto Free>
class UniqueOwner {
public:
    UniqueOwner() noexcept = default;
    explicit UniqueOwner(Handle owned) noexcept : handle_(owned) {}
    UniqueOwner(UniqueOwner&& other) noexcept : handle_(other.release()) {}
    UniqueOwner& operator=(UniqueOwner&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueOwner(const UniqueOwner&) = delete;
    UniqueOwner& operator=(const UniqueOwner&) = delete;
    ~UniqueOwner() { reset(); }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Frees what is held and returns the address for an out parameter.
    Handle* put() noexcept
    {
        reset();
        return &handle_;
    }
    // The address of what is held, for an in/out parameter: the callee
    // reads it and may replace it (freeing the old one), as COM allows.
    Handle* inout() noexcept { return &handle_; }
    // Gives up ownership without freeing.
    Handle release() noexcept { return std::exchange(handle_, nullptr); }
    // Frees what is held and takes over owned.
    void reset(Handle owned = nullptr) noexcept
    {
        if (Handle old = std::exchange(handle_, owned))
            Free(old);
    }

private:
    Handle handle_ = nullptr;
};

}  // namespace detail

// The characters of a BSTR someone else owns (an [in] parameter, say). A
// NULL BSTR reads as empty; the odd last byte of a byte BSTR is not a
// character and is left out.
inline std::u16string_view bstrView(BSTR text) noexcept { return {text, SysStringLen(text)}; }

// The bytes of a BSTR as they are, as many as its byte length.
inline std::span<const BYTE> bstrBytes(BSTR text) noexcept
{
    return {reinterpret_cast<const BYTE*>(text), SysStringByteLen(text)};
}

// Owns a BSTR. The constructors allocate and throw std::bad_alloc when they
// cannot; a BStr that holds nothing stands for the NULL BSTR, which every
// reader treats as empty.
class BStr : public detail::UniqueOwner<BSTR, SysFreeString> {
public:
    BStr() noexcept = default;
    explicit BStr(std::u16string_view text)
    {
        if (text.size() > std::numeric_limits<UINT>::max())
            throw std::bad_alloc();
        reset(allocated(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))));
    }
    // A byte BSTR holding exactly these bytes (the byte length may be odd).
    static BStr fromBytes(std::span<const BYTE> bytes)
    {
        if (bytes.size() > std::numeric_limits<UINT>::max())
            throw std::bad_alloc();
        const auto* data = reinterpret_cast<const char*>(bytes.data());
        return adopt(allocated(SysAllocStringByteLen(data, static_cast<UINT>(bytes.size()))));
    }
    // A deep copy of a BSTR the caller keeps, byte length included; NULL
    // stays NULL.
    static BStr copyOf(BSTR text) { return text ? fromBytes(bstrBytes(text)) : BStr(); }
    // Takes over a BSTR the caller owns.
    static BStr adopt(BSTR owned) noexcept
    {
        BStr result;
        result.reset(owned);
        return result;
    }

    UINT length() const noexcept { return SysStringLen(get()); }
    UINT byteLength() const noexcept { return SysStringByteLen(get()); }
    std::u16string_view view() const noexcept { return bstrView(get()); }
    std::u16string toUtf16() const { return std::u16string(view()); }
    std::span<const BYTE> bytes() const noexcept { return bstrBytes(get()); }

private:
    static BSTR allocated(BSTR bstr)
    {
        if (!bstr)
            throw std::bad_alloc();
        return bstr;
    }
};

// Owns a SAFEARRAY and destroys it (elements included) when done.
using SafeArrayPtr = detail::UniqueOwner<SAFEARRAY*, SafeArrayDestroy>;

// Access to an array's data for the lifetime of this object: a lock is
// counted on success and released on destruction. An array with no elements
// grants access with no data.
class SafeArrayAccess {
public:
    explicit SafeArrayAccess(SAFEARRAY* array) noexcept : array_(array), status_(SafeArrayAccessData(array, &data_))
    {
    }
    SafeArrayAccess(const SafeArrayAccess&) = delete;
    SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
    ~SafeArrayAccess()
    {
        if (granted())
            SafeArrayUnaccessData(array_);
    }

    bool granted() const noexcept { return SUCCEEDED(status_); }
    HRESULT status() const noexcept { return status_; }
    void* data() const noexcept { return data_; }
    // The whole data block: every element of every dimension, as bytes.
    std::span<BYTE> bytes() const noexcept
    {
        if (!data_)
            return {};
        std::size_t size = array_->cbElements;
        const SAFEARRAYBOUND* bounds = array_->rgsabound;
        for (USHORT i = 0; i < array_->cDims; ++i)
            size *= bounds[i].cElements;
        return {static_cast<BYTE*>(data_), size};
    }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
    HRESULT status_;
};

// Owns a VARIANT and clears it when done.
class Variant {
public:
    Variant() noexcept { VariantInit(&value_); }
    explicit Variant(LONG number) noexcept : Variant()
    {
        value_.vt = VT_I4;
        value_.lVal = number;
    }
    explicit Variant(BStr text) noexcept : Variant()
    {
        value_.vt = VT_BSTR;
        value_.bstrVal = text.release();
    }
    // VT_ARRAY with the array's element type; a NULL array gives VT_EMPTY.
    explicit Variant(SafeArrayPtr array) noexcept : Variant()
    {
        VARTYPE elementType;
        if (array && SUCCEEDED(SafeArrayGetVartype(array.get(), &elementType))) {
            value_.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
            value_.parray = array.release();
        }
    }
    Variant(Variant&& other) noexcept : value_(other.release()) {}
    Variant& operator=(Variant&& other) noexcept
    {
        if (this != &other) {
            VariantClear(&value_);
            value_ = other.release();
        }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }

    VARTYPE type() const noexcept { return value_.vt; }
    VARIANT* get() noexcept { return &value_; }
    const VARIANT* get() const noexcept { return &value_; }
    // Clears what is held and returns the address for an out parameter.
    VARIANT* put() noexcept
    {
        VariantClear(&value_);
        return &value_;
    }
    // Gives up the value; the caller owns it from now on.
    VARIANT release() noexcept
    {
        VARIANT value = value_;
        VariantInit(&value_);
        return value;
    }
    // A deep copy into an out parameter, whose old content is ignored.
    HRESULT copyTo(VARIANT* out) const noexcept
    {
        if (!out)
            return E_POINTER;
        VariantInit(out);
        return VariantCopy(out, &value_);
    }

private:
    VARIANT value_;
};

// Byte data crosses the interfaces in one shape only: one dimension of
// one-byte elements.
inline bool isByteArray(const SAFEARRAY* array) noexcept
{
    return array && array->cDims == 1 && array->cbElements == 1;
}

// A new VT_UI1 array, lower bound 0, holding a copy of bytes; empty when it
// cannot be made. No bytes give an array without a data block.
inline SafeArrayPtr makeByteArray(std::span<const BYTE> bytes) noexcept
{
    if (bytes.size() > std::numeric_limits<ULONG>::max())
        return {};
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
    if (!array || bytes.empty())
        return array;
    const SafeArrayAccess access(array.get());
    if (!access.granted())
        return {};
    std::memcpy(access.data(), bytes.data(), bytes.size());
    return array;
}

// The bytes of a byte array; nullopt for NULL, another shape, or data that
// cannot be reached. An array without elements gives no bytes.
inline std::optional<std::vector<BYTE>> readByteArray(SAFEARRAY* array)
{
    if (!isByteArray(array))
        return std::nullopt;
    const SafeArrayAccess access(array);
    if (!access.granted())
        return std::nullopt;
    const auto bytes = access.bytes();
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

}  // namespace winplat
