/*
 * Implements the RecordingLog and PlainObject doubles. Their QueryInterface answers add to the
 * counted references, and the logger records written lines and module registrations as UTF-8.
 */
#include "support/recording_log.h"

#include "winplat/text.h"

namespace common::testing {

namespace {

// A null BSTR gives an empty string, and its length of 0 keeps SysStringLen from being called on
// null.
std::string utf8Of(BSTR text) { return winplat::utf16ToUtf8({text, text ? SysStringLen(text) : 0u}); }

}  // namespace

HRESULT RecordingLog::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // IUnknown, IDispatch and the logger interface all return the same pointer and add a
    // reference, which the caller must Release for the counts in the tests to return.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == _ICLog::iid) {
        *ppv = static_cast<_ICLog*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT RecordingLog::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT RecordingLog::WriteLine(BSTR text, LONG level, LONG handle, VARIANT_BOOL* result)
{
    lines.push_back({utf8Of(text), level, handle});
    if (result)
        *result = writeFlag;
    // The configurable result lets tests make the logger refuse a line while it is still recorded.
    return writeResult;
}

HRESULT RecordingLog::RegisterModule(BSTR moduleName, LONG* handle)
{
    registeredModules.push_back(utf8Of(moduleName));
    if (handle)
        *handle = handleToGive;
    return S_OK;
}

std::vector<std::string> RecordingLog::textsAt(LONG level) const
{
    std::vector<std::string> texts;
    for (const Line& line : lines)
        if (line.level == level)
            texts.push_back(line.text);
    return texts;
}

HRESULT PlainObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Answering only IUnknown makes any query for the logger interface fail.
    if (riid == IID_IUnknown) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace common::testing
