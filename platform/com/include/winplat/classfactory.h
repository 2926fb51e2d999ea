// The class factory a server hands out from DllGetClassObject: creates
// objects of one class (aggregated ones too, when the class allows it) and
// counts LockServer locks in the module's state. A live factory counts as an
// object of the module, so the module is not unloaded under it.
#pragma once

#include <new>

#include "winplat/modulestate.h"
#include "winplat/unknwn.h"

namespace winplat {

// Creates an object of one class: createInstance<T> of the object kit.
using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv) noexcept;

class WINPLAT_MODULE_LOCAL ClassFactory final : public IClassFactory {
public:
    // A new factory for `creator`, handed out as `riid`.
    static HRESULT create(CreatorFunction creator, REFIID riid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        auto* factory = new (std::nothrow) ClassFactory(creator);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() noexcept override { return refs_.addRef(); }
    ULONG Release() noexcept override { return refs_.release(this); }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr && !IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        return creator_(pUnkOuter, riid, ppvObject);
    }

    // An unlock without a lock changes nothing and reports E_UNEXPECTED.
    HRESULT LockServer(BOOL fLock) noexcept override
    {
        if (fLock) {
            thisModule.lock();
            return S_OK;
        }
        return thisModule.unlock() ? S_OK : E_UNEXPECTED;
    }

private:
    friend class ReferenceCount;  // destroys the factory with its last reference

    explicit ClassFactory(CreatorFunction creator) noexcept : creator_(creator) { thisModule.objectCreated(); }
    ~ClassFactory() { thisModule.objectDestroyed(); }

    ReferenceCount refs_;
    CreatorFunction creator_;
};

}  // namespace winplat
