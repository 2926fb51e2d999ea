// Where a data source's SQL Server listens, in the form FreeTDS takes as a
// server name. A data source is written as SQL Server clients write it:
// "HOST", "HOST\INSTANCE", "HOST,PORT", "HOST\INSTANCE,PORT" (the port
// wins), with an optional "tcp:" in front; "(local)", "." and "(localhost)"
// are this machine. The name FreeTDS gets is "host", "host\instance" or
// "host:port"; FreeTDS looks it up in freetds.conf first, so a section
// named like that can redirect it.
#pragma once

#include <string>
#include <string_view>

namespace winplat::mssql {

// Throws SqlError (invalidArgument) for anything that is not such a data
// source: empty, a bad host, instance or port, control characters.
std::string freetdsServerName(std::string_view dataSource);

}  // namespace winplat::mssql
