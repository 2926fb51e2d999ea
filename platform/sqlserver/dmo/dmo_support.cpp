#include "dmo_support.h"

#include "winplat/text.h"

namespace winplat::dmo {

std::string toUtf8(BSTR text)
{
    return text == nullptr ? std::string() : utf16ToUtf8(bstrView(text));
}

HRESULT toBstr(std::string_view text, BSTR* out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    try {
        *out = BStr(utf8ToUtf16(text)).release();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT LastError::fail(const SqlError& error)
{
    description_ = error.what();
    native_ = error.message().number;
    return error.dmoNumber();
}

HRESULT LastError::fail(HRESULT number, std::string description)
{
    description_ = std::move(description);
    native_ = 0;
    return number;
}

HRESULT LastError::failQuietly(HRESULT number, const char* description) noexcept
{
    try {
        description_ = description;
    } catch (...) {
        description_.clear();
    }
    native_ = 0;
    return number;
}

HRESULT LastError::get(BSTR* description, LONG* nativeError) const noexcept
{
    if (description == nullptr || nativeError == nullptr)
        return E_POINTER;
    *nativeError = native_;
    return toBstr(description_, description);
}

void throwNotConnected()
{
    throw DmoFailure(SQLDMO_E_NOTCONNECTED, "The SQL-DMO object is not connected to a server.");
}

}  // namespace winplat::dmo
