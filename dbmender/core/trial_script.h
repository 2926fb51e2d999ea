// The trial run's guard where its sessions cannot be kept in the scratch
// database (the SQL Server engine, "/DMO" mode): a script that switches
// database or names the client database as a qualifier would reach the live
// database from the trial, so such a script is not tried at all.
#pragma once

#include <optional>
#include <string_view>

namespace dbmender {

// The line (counted from 1, a line ending at CR LF, LF or a lone CR) of the
// first USE statement of `script`, or of the first name that `database`
// qualifies (`cvd.dbo.t`, `[CVD]..t`), compared without regard to case;
// nullopt when there is none. Comments and string literals are passed over
// as the server reads them (block comments nest).
std::optional<int> FirstLineReachingDatabase(std::string_view script, std::string_view database);

}  // namespace dbmender
