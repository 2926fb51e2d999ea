#include "winplat/ado.h"

#include <new>

namespace winplat {

namespace {

std::string lowerTrimmed(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    std::string out(text.substr(begin, end - begin));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

[[noreturn]] void badString(const std::string& why)
{
    throw SqlError(SqlErrorKind::invalidArgument, {0, 16, 1, 1, "The connection string is malformed: " + why + "."});
}

}  // namespace

AdoConnectionString parseAdoConnectionString(std::string_view text)
{
    AdoConnectionString result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t equals = text.find('=', pos);
        const std::size_t semicolon = text.find(';', pos);
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
            if (lowerTrimmed(text.substr(pos, semicolon == std::string_view::npos ? text.npos : semicolon - pos))
                    .empty()) {
                pos = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
                continue;
            }
            badString("a part without \"=\"");
        }
        const std::string key = lowerTrimmed(text.substr(pos, equals - pos));
        std::size_t valueStart = equals + 1;
        while (valueStart < text.size() && text[valueStart] == ' ')
            ++valueStart;
        std::string value;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const char quote = text[valueStart];
            const std::size_t close = text.find(quote, valueStart + 1);
            if (close == std::string_view::npos)
                badString("an unclosed quoted value");
            value = std::string(text.substr(valueStart + 1, close - valueStart - 1));
            pos = text.find(';', close);
            pos = pos == std::string_view::npos ? text.size() : pos + 1;
        } else {
            const std::size_t end = text.find(';', valueStart);
            value = std::string(text.substr(valueStart, end == std::string_view::npos ? text.npos : end - valueStart));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            pos = end == std::string_view::npos ? text.size() : end + 1;
        }
        if (key == "provider")
            result.provider = value;
        else if (key == "user id" || key == "uid")
            result.userId = value;
        else if (key == "password" || key == "pwd")
            result.password = value;
        else if (key == "initial catalog" || key == "database")
            result.initialCatalog = value;
        else if (key == "data source" || key == "server")
            result.dataSource = value;
        else if (key == "integrated security" || key == "trusted_connection") {
            const std::string v = lowerTrimmed(value);
            result.integratedSecurity = v == "sspi" || v == "true" || v == "yes";
        }
    }
    return result;
}

AdoConnection::~AdoConnection() { close(); }

HRESULT AdoConnection::fail(const SqlError& error)
{
    errors_.clear();
    const HRESULT number = error.kind() == SqlErrorKind::invalidArgument ? ADO_E_FAIL : error.adoNumber();
    errors_.push_back({number, error.message().number, error.what()});
    return number;
}

HRESULT AdoConnection::open(std::string_view connectionString, std::string_view userId, std::string_view password)
{
    try {
        close();
        errors_.clear();
        AdoConnectionString parts = parseAdoConnectionString(connectionString);
        if (!userId.empty())
            parts.userId = std::string(userId);
        if (!password.empty())
            parts.password = std::string(password);
        engine_ = openSqlEngine(parts.dataSource.empty() ? "(local)" : parts.dataSource);
        connection_ = engine_->connect({parts.userId, parts.password, parts.userId.empty() && parts.integratedSecurity},
                                       parts.initialCatalog);
        return S_OK;
    } catch (const SqlError& error) {
        close();
        return fail(error);
    } catch (const std::bad_alloc&) {
        close();
        return E_OUTOFMEMORY;
    }
}

HRESULT AdoConnection::execute(std::string_view commandText)
{
    SqlResultSet ignored;
    return executeQuery(commandText, ignored);
}

HRESULT AdoConnection::executeQuery(std::string_view commandText, SqlResultSet& results)
{
    errors_.clear();
    if (!connection_) {
        errors_.push_back({ADO_E_FAIL, 0, "The connection is not open."});
        return ADO_E_FAIL;
    }
    try {
        results = connection_->executeWithResults(commandText);
        return S_OK;
    } catch (const SqlError& error) {
        return fail(error);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void AdoConnection::close() noexcept
{
    connection_.reset();
    engine_.reset();
}

}  // namespace winplat
