// RecordingLog: a logger double for tests of code that logs through the
// logging module. It records every WriteLine (text as UTF-8, level, handle),
// every RegisterModule, and counts its references; what WriteLine answers can
// be set. Lives on the stack of a test: its reference count only tells
// whether the code under test gave back what it took.
#pragma once

#include <string>
#include <vector>

#include "keyvance/iclog.h"
#include "winplat/oleauto.h"

namespace common::testing {

class RecordingLog final : public _ICLog {
public:
    struct Line {
        std::string text;
        LONG level;
        LONG handle;
    };

    std::vector<Line> lines;
    std::vector<std::string> registeredModules;
    LONG handleToGive = 7;
    HRESULT writeResult = S_OK;
    VARIANT_BOOL writeFlag = VARIANT_TRUE;
    ULONG references = 1;  // the test's own

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }

    // IDispatch: not served.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    // _ICLog
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT SetLevel(LONG) override { return S_OK; }
    HRESULT Reserved9() override { return E_NOTIMPL; }
    HRESULT Reserved10() override { return E_NOTIMPL; }
    HRESULT Reserved11() override { return E_NOTIMPL; }
    HRESULT Reserved12() override { return E_NOTIMPL; }
    HRESULT SetDirectory(BSTR) override { return S_OK; }
    HRESULT Reserved14() override { return E_NOTIMPL; }
    HRESULT SetFilePrefix(BSTR*) override { return S_OK; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT Reserved17() override { return E_NOTIMPL; }
    HRESULT Reserved18() override { return E_NOTIMPL; }
    HRESULT WriteLine(BSTR text, LONG level, LONG handle, VARIANT_BOOL* result) override;
    HRESULT WriteParams(BSTR, VARIANT*, LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Reserved21() override { return E_NOTIMPL; }
    HRESULT Reserved22() override { return E_NOTIMPL; }
    HRESULT Reserved23() override { return E_NOTIMPL; }
    HRESULT Reserved24() override { return E_NOTIMPL; }
    HRESULT LoadSettings(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT RegisterModule(BSTR moduleName, LONG* handle) override;

    // The texts of the lines written at `level`.
    std::vector<std::string> textsAt(LONG level) const;
};

// An object that answers IUnknown only, for the "not a logger" paths.
class PlainObject final : public IUnknown {
public:
    ULONG references = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
};

}  // namespace common::testing
