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

}  // namespace winplat
