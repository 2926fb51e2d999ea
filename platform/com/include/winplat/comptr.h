// ComPtr<T>: owns one COM reference. Copying adds a reference, destruction
// and reset release it. put() hands out the address for an out parameter
// (CoCreateInstance, QueryInterface, getters) after releasing what was held.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "winplat/unknwn.h"

namespace winplat {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Adds a reference of its own; the caller keeps theirs.
    explicit ComPtr(T* pointer) noexcept : pointer_(pointer) { addRef(); }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(other.get())
    {
    }
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    T* get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }

    // Releases the reference held, if any.
    void reset() noexcept
    {
        if (T* old = std::exchange(pointer_, nullptr))
            old->Release();
    }
    // For an out parameter that receives a reference: releases first.
    T** put() noexcept
    {
        reset();
        return &pointer_;
    }
    // put() for the void** out parameters of QueryInterface and friends.
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }
    // Gives up the reference without releasing it.
    T* detach() noexcept { return std::exchange(pointer_, nullptr); }
    // Takes over a reference the caller owns (no AddRef).
    void attach(T* pointer) noexcept
    {
        reset();
        pointer_ = pointer;
    }
    // Hands a new reference to an out parameter, as a getter returns one.
    HRESULT copyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = pointer_;
        if (pointer_)
            pointer_->AddRef();
        return S_OK;
    }
    // Asks the object for interface U (by U::iid) into target, which is
    // released first and stays empty on failure.
    template <class U>
    HRESULT queryInterface(ComPtr<U>& target) const noexcept
    {
        void** out = target.putVoid();
        if (!pointer_)
            return E_POINTER;
        return pointer_->QueryInterface(U::iid, out);
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.pointer_ == b.pointer_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.pointer_ == nullptr; }

private:
    void addRef() const noexcept
    {
        if (pointer_)
            pointer_->AddRef();
    }

    T* pointer_ = nullptr;
};

}  // namespace winplat
