#include "server_address.h"

#include <algorithm>
#include <charconv>

#include "text_util.h"
#include "winplat/sql_error.h"

namespace winplat::mssql {

namespace {

[[noreturn]] void invalid(std::string_view dataSource, std::string_view why)
{
    throw SqlError(SqlErrorKind::invalidArgument,
                   SqlMessage{0, 16, 1, 1,
                              "The data source \"" + printable(dataSource) +
                                  "\" is not a SQL Server address: " + std::string(why) + "."});
}

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isHostName(std::string_view host)
{
    return !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
           std::all_of(host.begin(), host.end(), [](char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_'; });
}

// "[::1]": an IPv6 address in brackets.
bool isBracketedIpv6(std::string_view host)
{
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
}

bool isInstanceName(std::string_view instance)
{
    return !instance.empty() && instance.size() <= 32 && std::all_of(instance.begin(), instance.end(), [](char c) {
        return isAlnum(c) || c == '_' || c == '$' || c == '#' || c == '-';
    });
}

}  // namespace

std::string freetdsServerName(std::string_view dataSource)
{
    std::string_view rest = trimmed(dataSource);
    if (rest.empty()) invalid(dataSource, "it is empty");
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        invalid(dataSource, "it holds control characters");
    }
    if (startsWithNoCase(rest, "tcp:")) rest.remove_prefix(4);

    std::string_view port;
    if (const std::size_t comma = rest.rfind(','); comma != std::string_view::npos) {
        port = trimmed(rest.substr(comma + 1));
        rest = trimmed(rest.substr(0, comma));
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            invalid(dataSource, "the port is not a number from 1 to 65535");
        }
    }
    std::string_view instance;
    if (const std::size_t slash = rest.find('\\'); slash != std::string_view::npos) {
        instance = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
        if (!isInstanceName(instance)) invalid(dataSource, "the instance name is not valid");
    }
    std::string host(rest);
    if (host == "." || equalsNoCase(host, "(local)") || equalsNoCase(host, "(localhost)")) host = "localhost";
    const bool ipv6 = isBracketedIpv6(host);
    if (!ipv6 && !isHostName(host)) invalid(dataSource, "the host name is not valid");

    if (!port.empty()) return host + ":" + std::string(port);
    // FreeTDS reads a colon as the start of a port, so an IPv6 address
    // always goes with one: the default port when no instance names another.
    if (ipv6 && instance.empty()) return host + ":1433";
    if (ipv6) invalid(dataSource, "an IPv6 address needs a port instead of an instance name");
    if (!instance.empty()) return host + "\\" + std::string(instance);
    return host;
}

}  // namespace winplat::mssql
