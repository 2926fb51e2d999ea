#include "winplat/sql_dialect.h"

namespace winplat {

std::string bracketIdentifier(std::string_view name)
{
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']')
            out += ']';
    }
    out += ']';
    return out;
}

std::string escapeLiteral(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string quoteLiteral(std::string_view value)
{
    return "'" + escapeLiteral(value) + "'";
}

std::string serverRightsQueryText(std::string_view account)
{
    const std::string login = quoteLiteral(account);
    return "SELECT CASE WHEN IS_SRVROLEMEMBER('sysadmin', " + login + ") = 1 THEN 2 WHEN SUSER_ID(" + login +
           ") IS NOT NULL THEN 1 ELSE 0 END";
}

}  // namespace winplat
