// What the client library and the server report while a connection is made
// or a batch runs, and how a failure among them becomes the SqlError the
// SQL layer reports. Kept apart from the FreeTDS calls so the mapping can be
// checked without a server.
#pragma once

#include <string>
#include <vector>

#include "winplat/sql_error.h"

namespace winplat::mssql {

struct TdsNotice {
    enum class Origin { server, client };
    Origin origin = Origin::server;
    // Server: its message. Client: the library's error number, severity and
    // text (with the operating system's reason when there is one).
    SqlMessage message;
};

// Server message numbers the mapping tells apart.
namespace msg {
inline constexpr LONG kLoginFailed = 18456;
inline constexpr LONG kUntrustedDomain = 18452;
inline constexpr LONG kLoginDisabled = 18470;
inline constexpr LONG kPasswordExpired = 18487;
inline constexpr LONG kMustChangePassword = 18488;
inline constexpr LONG kLoginLockedOut = 18486;
inline constexpr LONG kCannotOpenDatabase = 4060;
inline constexpr LONG kCannotOpenDefaultDatabase = 4064;
inline constexpr LONG kDatabaseDoesNotExist = 911;
inline constexpr LONG kPercentProcessed = 3211;
// Client library numbers: a refused password, and the one that only says
// "look at the server's messages".
inline constexpr LONG kClientBadPassword = 20014;
inline constexpr LONG kClientSeeServerMessages = 20018;
}  // namespace msg

// A notice that reports a failure: a server message above severity 10, or
// any client library error but the pointer to the server's messages.
bool isFailure(const TdsNotice& notice);

// The error for a connection the server did not open: an unknown database
// (the server follows it with a login refusal), the login's refusal, or a
// server that was not reached, in that order of preference; a server that
// said nothing counts as not reached.
SqlError connectError(const std::vector<TdsNotice>& notices, const std::string& server);

// The error for a batch that reported failures: the first failing server
// message (an unknown database in USE as unknownDatabase, any other as
// `statementKind`), or, when only the client library failed, the connection
// lost (serverUnavailable).
SqlError batchError(const std::vector<TdsNotice>& notices, SqlErrorKind statementKind);

// The percentage of a restore's "N percent processed." message; -1 for any
// other message.
int percentProcessed(const SqlMessage& message);

}  // namespace winplat::mssql
