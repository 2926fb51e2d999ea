#include "winplat/sql_error.h"

#include <utility>

namespace winplat {

SqlError::SqlError(SqlErrorKind kind, SqlMessage message)
    : std::runtime_error(message.text), kind_(kind), message_(std::move(message))
{
}

HRESULT SqlError::dmoNumber() const noexcept
{
    switch (kind_) {
    case SqlErrorKind::loginFailed:
        return SQLDMO_E_LOGINFAILED;
    case SqlErrorKind::serviceCannotStart:
        return SQLDMO_E_SERVICESTART;
    case SqlErrorKind::alreadyRunning:
        return SQLDMO_E_ALREADYRUNNING;
    case SqlErrorKind::notRunning:
        return SQLDMO_E_NOTRUNNING;
    case SqlErrorKind::restoreFailed:
        return SQLDMO_E_RESTORE;
    case SqlErrorKind::serverUnavailable:
        // A server that is not there cannot be reached, as a stopped service.
        return SQLDMO_E_SERVICESTART;
    default:
        return SQLDMO_E_STATEMENT;
    }
}

HRESULT SqlError::adoNumber() const noexcept
{
    switch (kind_) {
    case SqlErrorKind::loginFailed:
        return ADO_E_AUTHFAILED;
    case SqlErrorKind::statement:
        return ADO_E_ERRORSINCOMMAND;
    default:
        return ADO_E_FAIL;
    }
}

}  // namespace winplat
