#include "tds_notices.h"

#include <algorithm>

namespace winplat::mssql {

namespace {

bool isLoginRefusal(LONG number)
{
    switch (number) {
        case msg::kLoginFailed:
        case msg::kUntrustedDomain:
        case msg::kLoginDisabled:
        case msg::kPasswordExpired:
        case msg::kMustChangePassword:
        case msg::kLoginLockedOut:
            return true;
        default:
            return false;
    }
}

bool isUnknownDatabase(LONG number)
{
    return number == msg::kCannotOpenDatabase || number == msg::kCannotOpenDefaultDatabase ||
           number == msg::kDatabaseDoesNotExist;
}

const TdsNotice* findServer(const std::vector<TdsNotice>& notices, bool (*match)(LONG))
{
    const auto it = std::find_if(notices.begin(), notices.end(), [match](const TdsNotice& notice) {
        return notice.origin == TdsNotice::Origin::server && match(notice.message.number);
    });
    return it == notices.end() ? nullptr : &*it;
}

const TdsNotice* firstFailure(const std::vector<TdsNotice>& notices, TdsNotice::Origin origin)
{
    const auto it = std::find_if(notices.begin(), notices.end(), [origin](const TdsNotice& notice) {
        return notice.origin == origin && isFailure(notice);
    });
    return it == notices.end() ? nullptr : &*it;
}

}  // namespace

bool isFailure(const TdsNotice& notice)
{
    if (notice.origin == TdsNotice::Origin::server) return notice.message.severity > 10;
    return notice.message.number != msg::kClientSeeServerMessages;
}

SqlError connectError(const std::vector<TdsNotice>& notices, const std::string& server)
{
    if (const TdsNotice* database = findServer(notices, isUnknownDatabase)) {
        return SqlError(SqlErrorKind::unknownDatabase, database->message);
    }
    if (const TdsNotice* refusal = findServer(notices, isLoginRefusal)) {
        return SqlError(SqlErrorKind::loginFailed, refusal->message);
    }
    const auto refusedPassword = std::find_if(notices.begin(), notices.end(), [](const TdsNotice& notice) {
        return notice.origin == TdsNotice::Origin::client && notice.message.number == msg::kClientBadPassword;
    });
    if (refusedPassword != notices.end()) return SqlError(SqlErrorKind::loginFailed, refusedPassword->message);
    if (const TdsNotice* failure = firstFailure(notices, TdsNotice::Origin::server)) {
        return SqlError(SqlErrorKind::serverUnavailable, failure->message);
    }
    if (const TdsNotice* failure = firstFailure(notices, TdsNotice::Origin::client)) {
        SqlMessage message = failure->message;
        message.text = "The SQL Server " + server + " was not reached: " + message.text;
        return SqlError(SqlErrorKind::serverUnavailable, std::move(message));
    }
    SqlMessage message;
    message.text = "The SQL Server " + server + " did not open a connection.";
    return SqlError(SqlErrorKind::serverUnavailable, std::move(message));
}

SqlError batchError(const std::vector<TdsNotice>& notices, SqlErrorKind statementKind)
{
    if (const TdsNotice* failure = firstFailure(notices, TdsNotice::Origin::server)) {
        const SqlErrorKind kind =
            failure->message.number == msg::kDatabaseDoesNotExist ? SqlErrorKind::unknownDatabase : statementKind;
        return SqlError(kind, failure->message);
    }
    if (const TdsNotice* failure = firstFailure(notices, TdsNotice::Origin::client)) {
        SqlMessage message = failure->message;
        message.text = "The connection to the SQL Server was lost: " + message.text;
        return SqlError(SqlErrorKind::serverUnavailable, std::move(message));
    }
    SqlMessage message;
    message.text = "The batch failed without a message from the server.";
    return SqlError(statementKind, std::move(message));
}

int percentProcessed(const SqlMessage& message)
{
    if (message.number != msg::kPercentProcessed) return -1;
    int percent = 0;
    std::size_t i = 0;
    const std::string& text = message.text;
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && percent <= 100) {
        percent = percent * 10 + (text[i] - '0');
        ++i;
    }
    if (i == start || percent > 100) return -1;
    return percent;
}

}  // namespace winplat::mssql
