// The objects the server hands out: result sets, a database and its options.
#include "objects.h"

namespace winplat::dmo {

void handOut(SqlResultSet results, QueryResults** out)
{
    QueryResultsObject* object = nullptr;
    const HRESULT hr = createObject(&object, std::move(results));
    if (FAILED(hr))
        throw DmoFailure(hr, "The result set could not be made.");
    *out = object;
}

HRESULT QueryResultsObject::get_Rows(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = results_.rowCount();
    return S_OK;
}

HRESULT QueryResultsObject::get_Columns(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = results_.columnCount();
    return S_OK;
}

HRESULT QueryResultsObject::GetColumnString(LONG Row, LONG Column, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    if (Row < 1 || Row > results_.rowCount() || Column < 1 || Column > results_.columnCount())
        return E_INVALIDARG;
    try {
        return toBstr(results_.columnString(Row, Column), pVal);
    } catch (...) {
        return hresultFromCaughtException();
    }
}

HRESULT QueryResultsObject::get_ColumnName(LONG Column, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    if (Column < 1 || Column > results_.columnCount())
        return E_INVALIDARG;
    return toBstr(results_.columns()[static_cast<std::size_t>(Column - 1)], pVal);
}

HRESULT DBOptionObject::put_DBOUseOnly(VARIANT_BOOL Value)
{
    try {
        connection_->setDboUseOnly(database_, Value != VARIANT_FALSE);
        return S_OK;
    } catch (const SqlError& error) {
        return error.dmoNumber();
    } catch (...) {
        return hresultFromCaughtException();
    }
}

HRESULT DatabaseObject::get_Name(BSTR* pVal) { return toBstr(name_, pVal); }

HRESULT DatabaseObject::get_DBOption(DBOption** ppVal)
{
    if (ppVal == nullptr)
        return E_POINTER;
    *ppVal = nullptr;
    DBOptionObject* object = nullptr;
    const HRESULT hr = createObject(&object, connection_, name_);
    if (SUCCEEDED(hr))
        *ppVal = object;
    return hr;
}

}  // namespace winplat::dmo
