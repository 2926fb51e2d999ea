// The objects the server hands out: result sets, a database and its options.
#include "objects.h"

namespace winplat::dmo {

// Throws instead of returning an HRESULT, so that LastError::guard in the caller turns the failure
// into the object's last error.
void handOut(std::vector<SqlResultSet> sets, QueryResults** out)
{
    QueryResultsObject* object = nullptr;
    const HRESULT hr = createObject(&object, std::move(sets));
    if (FAILED(hr))
        throw DmoFailure(hr, "The result set could not be made.");
    *out = object;
}

void handOut(SqlResultSet results, QueryResults** out)
{
    std::vector<SqlResultSet> sets;
    sets.push_back(std::move(results));
    handOut(std::move(sets), out);
}

const SqlResultSet& QueryResultsObject::current() const noexcept
{
    // An index past the end can occur only when sets_ is empty, since put_CurrentResultSet checks
    // its bounds.
    return current_ < sets_.size() ? sets_[current_] : none_;
}

HRESULT QueryResultsObject::get_Rows(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = current().rowCount();
    return S_OK;
}

HRESULT QueryResultsObject::get_Columns(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = current().columnCount();
    return S_OK;
}

HRESULT QueryResultsObject::GetColumnString(LONG Row, LONG Column, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    const SqlResultSet& results = current();
    // Rows and columns count from 1. With 3 rows, Row 3 is read, while Row 0 or Row 4 returns
    // E_INVALIDARG before any conversion.
    if (Row < 1 || Row > results.rowCount() || Column < 1 || Column > results.columnCount())
        return E_INVALIDARG;
    // Conversion can throw. This object has no last-error record, so the exception only becomes an
    // HRESULT.
    try {
        return toBstr(results.columnString(Row, Column), pVal);
    } catch (...) {
        return hresultFromCaughtException();
    }
}

HRESULT QueryResultsObject::get_ColumnName(LONG Column, BSTR* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    const SqlResultSet& results = current();
    if (Column < 1 || Column > results.columnCount())
        return E_INVALIDARG;
    // Column 1 reads columns()[0].
    return toBstr(results.columns()[static_cast<std::size_t>(Column - 1)], pVal);
}

HRESULT QueryResultsObject::get_ResultSets(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = static_cast<LONG>(sets_.size());
    return S_OK;
}

HRESULT QueryResultsObject::get_CurrentResultSet(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = sets_.empty() ? 0 : static_cast<LONG>(current_) + 1;
    return S_OK;
}

HRESULT QueryResultsObject::put_CurrentResultSet(LONG Value)
{
    // With 2 sets, only 1 and 2 pass. With no sets, every value fails.
    if (Value < 1 || static_cast<std::size_t>(Value) > sets_.size())
        return E_INVALIDARG;
    current_ = static_cast<std::size_t>(Value - 1);
    return S_OK;
}

HRESULT DBOptionObject::put_DBOUseOnly(VARIANT_BOOL Value)
{
    try {
        connection_->setDboUseOnly(database_, Value != VARIANT_FALSE);
        return S_OK;
    } catch (const SqlError& error) {
        // The server's failure becomes its SQL-DMO number, and nothing records its description.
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
