// _ICLog: the host's logger object. Dual interface; its own methods start at
// slot 7. Slots the system never calls are reserved so that the used ones sit
// at their numbers; a logger answers them with E_NOTIMPL.
#pragma once

#include "winplat/oleauto.h"

inline constexpr IID IID__ICLog = {0x2F5FB483, 0x6098, 0x4CE3, {0x96, 0x02, 0x90, 0xCE, 0x69, 0xC6, 0x4B, 0x25}};
inline constexpr CLSID CLSID_QXLog = {0xF755CB0B, 0x32A7, 0x4FD1, {0x86, 0xC7, 0xD8, 0xE9, 0x1F, 0x4A, 0x05, 0xC0}};

struct _ICLog : IDispatch {
    static constexpr IID iid = IID__ICLog;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT SetLevel(LONG level) = 0;                              // 8
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT SetDirectory(BSTR folder) = 0;                         // 13
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT SetFilePrefix(BSTR* prefix) = 0;                       // 15
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    virtual HRESULT WriteLine(BSTR text, LONG level, LONG handle, VARIANT_BOOL* result) = 0;       // 19
    virtual HRESULT WriteParams(BSTR text, VARIANT* args, LONG handle, VARIANT_BOOL* result) = 0;  // 20
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT Reserved22() = 0;
    virtual HRESULT Reserved23() = 0;
    virtual HRESULT Reserved24() = 0;
    virtual HRESULT LoadSettings(BSTR path, VARIANT_BOOL* result) = 0;    // 25
    virtual HRESULT RegisterModule(BSTR moduleName, LONG* handle) = 0;    // 26

protected:
    ~_ICLog() = default;
};
