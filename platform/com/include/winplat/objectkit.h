// The object kit: what a COM class of a server is built from.
//
// A class derives from ComClass<DefaultDispinterface, Interfaces...> and
// implements the methods of its custom interfaces, nothing else:
//
//     struct _clsCounter : IDispatch {            // the empty default dispinterface
//         static constexpr IID iid = {...};
//     };
//     class clsCounter : public winplat::ComClass<_clsCounter, ICounter, ICounterInfo> {
//     public:
//         static constexpr bool aggregatable = false;   // optional; default true
//         HRESULT Add(LONG value, LONG* total) override;
//         ...
//     };
//
// ComClass answers QueryInterface from its interface list (IUnknown, IDispatch
// and the default dispinterface on one pointer, ISupportErrorInfo, then each
// custom interface), serves IDispatch as the empty default dispinterface, says
// through ISupportErrorInfo that only the default dispinterface reports error
// information, and keeps the module's object count (and so DllCanUnloadNow)
// up while the object lives. One definition of each IUnknown and IDispatch
// method overrides the slots of every interface the class derives from.
//
// Objects exist only on the heap, made by createInstance / createObject (or
// a class factory, which uses them): ComClass is abstract, the kit's final
// wrappers add the reference count. A standalone object counts its own
// references; an aggregated one forwards IUnknown to its controlling outer
// and hands the outer a separate, non-delegating inner unknown.
//
// No exception leaves the kit: creation turns std::bad_alloc into
// E_OUTOFMEMORY and anything else into E_UNEXPECTED.
#pragma once

#include <utility>

#include "winplat/comexception.h"
#include "winplat/modulestate.h"
#include "winplat/unknwn.h"

namespace winplat {

namespace detail {
struct KitAccess;
}

inline constexpr DISPID DISPID_UNKNOWN = -1;

template <class DefaultDispinterface, class... Interfaces>
class ComClass : public DefaultDispinterface, public ISupportErrorInfo, public Interfaces... {
public:
    using ComClassBase = ComClass;

    // Whether the class factory may create the class inside an outer object.
    static constexpr bool aggregatable = true;

    // IUnknown of every interface: supplied by the kit's object wrappers.
    HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    // IDispatch: the default dispinterface has no members and no type information.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == nullptr)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo == nullptr)
            return E_POINTER;
        *ppTInfo = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* /*rgszNames*/, UINT cNames, LCID /*lcid*/,
                          DISPID* rgDispId) override
    {
        if (!IsEqualIID(riid, GUID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        for (UINT i = 0; rgDispId != nullptr && i < cNames; ++i)
            rgDispId[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID /*dispIdMember*/, REFIID riid, LCID /*lcid*/, WORD /*wFlags*/, DISPPARAMS* /*pDispParams*/,
                   VARIANT* /*pVarResult*/, EXCEPINFO* /*pExcepInfo*/, UINT* /*puArgErr*/) override
    {
        return IsEqualIID(riid, GUID_NULL) ? DISP_E_MEMBERNOTFOUND : DISP_E_UNKNOWNINTERFACE;
    }

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return IsEqualIID(riid, DefaultDispinterface::iid) ? S_OK : S_FALSE;
    }

    // The unknown that owns this object's identity and lifetime: the object's
    // own IUnknown, or the outer object's when it is aggregated. This is what
    // to pass as the outer when the object aggregates another one.
    IUnknown* controllingUnknown() const noexcept { return controlling_; }

    ComClass(const ComClass&) = delete;
    ComClass& operator=(const ComClass&) = delete;

protected:
    ComClass() noexcept { thisModule.objectCreated(); }
    ~ComClass() { thisModule.objectDestroyed(); }

    // Runs once after construction, when controllingUnknown() is set; a
    // failure fails the creation. Work that hands out the object's identity
    // (aggregating an inner object) belongs here, not in the constructor.
    virtual HRESULT finalConstruct() { return S_OK; }

    // Asked for interfaces the list lacks (an aggregating outer passes them to
    // its inner object). Same contract as QueryInterface; *ppv is NULL on entry.
    virtual HRESULT queryOtherInterface(REFIID /*riid*/, void** /*ppv*/) { return E_NOINTERFACE; }

private:
    friend struct detail::KitAccess;

    // The identity pointer: IUnknown, IDispatch and the default dispinterface.
    IUnknown* identity() noexcept { return static_cast<DefaultDispinterface*>(this); }

    void* findInterface(REFIID riid) noexcept
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DefaultDispinterface::iid))
            return static_cast<DefaultDispinterface*>(this);
        if (IsEqualIID(riid, IID_ISupportErrorInfo))
            return static_cast<ISupportErrorInfo*>(this);
        void* found = nullptr;
        static_cast<void>(((IsEqualIID(riid, Interfaces::iid) && (found = static_cast<Interfaces*>(this))) || ...));
        return found;
    }

    // QueryInterface of the object itself (not of its outer).
    HRESULT queryOwnInterface(REFIID riid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (void* found = findInterface(riid)) {
            AddRef();
            *ppv = found;
            return S_OK;
        }
        *ppv = nullptr;
        HRESULT hr;
        try {
            hr = queryOtherInterface(riid, ppv);
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr))
            *ppv = nullptr;
        return hr;
    }

    IUnknown* controlling_ = nullptr;
};

namespace detail {

// The wrappers' way into ComClass's private parts (through the class's ComClassBase).
struct KitAccess {
    template <class T>
    static void setControllingUnknown(T& object, IUnknown* controlling) noexcept
    {
        base(object).controlling_ = controlling;
    }
    template <class T>
    static IUnknown* identity(T& object) noexcept
    {
        return base(object).identity();
    }
    template <class T>
    static HRESULT queryOwnInterface(T& object, REFIID riid, void** ppv) noexcept
    {
        return base(object).queryOwnInterface(riid, ppv);
    }
    template <class T>
    static HRESULT finalConstruct(T& object)
    {
        return base(object).finalConstruct();
    }

private:
    template <class T>
    static typename T::ComClassBase& base(T& object) noexcept
    {
        return object;
    }
};

}  // namespace detail

// A standalone object of class T with its own reference count.
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
        detail::KitAccess::setControllingUnknown(*this, detail::KitAccess::identity(*this));
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        return detail::KitAccess::queryOwnInterface(*this, riid, ppv);
    }
    ULONG AddRef() noexcept override { return refs_.addRef(); }
    ULONG Release() noexcept override { return refs_.release(this); }

private:
    ReferenceCount refs_;
};

// Class T living inside an outer object: every interface's IUnknown goes to the outer.
template <class T>
class ContainedObject final : public T {
public:
    template <class... Args>
    explicit ContainedObject(IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...)
    {
        detail::KitAccess::setControllingUnknown(*this, outer);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        return this->controllingUnknown()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() noexcept override { return this->controllingUnknown()->AddRef(); }
    ULONG Release() noexcept override { return this->controllingUnknown()->Release(); }
};

// The non-delegating inner unknown of an aggregated T: the only pointer the
// outer holds; it answers IUnknown itself and every other interface from T.
template <class T>
class AggregateObject final : public IUnknown {
public:
    template <class... Args>
    explicit AggregateObject(IUnknown* outer, Args&&... args) : contained_(outer, std::forward<Args>(args)...)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *ppv = static_cast<IUnknown*>(this);
            return S_OK;
        }
        return detail::KitAccess::queryOwnInterface(contained_, riid, ppv);
    }
    ULONG AddRef() noexcept override { return refs_.addRef(); }
    ULONG Release() noexcept override { return refs_.release(this); }

    ContainedObject<T>& object() noexcept { return contained_; }

private:
    ReferenceCount refs_;
    ContainedObject<T> contained_;
};

namespace detail {

// Takes a first reference on a new object, runs its finalConstruct on `object`
// and hands the object out through `use`; the first reference is dropped at
// the end, so a failure anywhere destroys the object.
template <class Owner, class T, class Use>
HRESULT activate(Owner* owner, T& object, Use use) noexcept
{
    owner->AddRef();
    HRESULT hr;
    try {
        hr = KitAccess::finalConstruct(object);
    } catch (...) {
        hr = hresultFromCaughtException();
    }
    if (SUCCEEDED(hr))
        hr = use(owner);
    owner->Release();
    return hr;
}

}  // namespace detail

// A new standalone object of class T, constructed from `args`, with one
// reference for the caller: for a server's own code that needs the class
// itself, not one of its interfaces.
template <class T, class... Args>
HRESULT createObject(T** object, Args&&... args) noexcept
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    try {
        auto* created = new ComObject<T>(std::forward<Args>(args)...);
        return detail::activate(created, *created, [object](ComObject<T>* owner) noexcept {
            owner->AddRef();
            *object = owner;
            return S_OK;
        });
    } catch (...) {
        return hresultFromCaughtException();
    }
}

// IClassFactory::CreateInstance for class T: a new object, handed out as
// `riid`. With an outer object, T must be aggregatable and `riid` IUnknown
// (CLASS_E_NOAGGREGATION otherwise); the caller then holds the inner unknown.
template <class T, class... Args>
HRESULT createInstance(IUnknown* outer, REFIID riid, void** ppv, Args&&... args) noexcept
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    try {
        if (outer == nullptr) {
            auto* created = new ComObject<T>(std::forward<Args>(args)...);
            return detail::activate(created, *created, [&riid, ppv](ComObject<T>* owner) noexcept {
                return owner->QueryInterface(riid, ppv);
            });
        }
        if constexpr (T::aggregatable) {
            if (!IsEqualIID(riid, IID_IUnknown))
                return CLASS_E_NOAGGREGATION;
            auto* created = new AggregateObject<T>(outer, std::forward<Args>(args)...);
            return detail::activate(created, created->object(), [ppv](AggregateObject<T>* owner) noexcept {
                return owner->QueryInterface(IID_IUnknown, ppv);
            });
        } else {
            return CLASS_E_NOAGGREGATION;
        }
    } catch (...) {
        return hresultFromCaughtException();
    }
}

}  // namespace winplat
