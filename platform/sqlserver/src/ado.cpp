#include "winplat/ado.h"

#include <algorithm>
#include <new>
#include <optional>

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

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

// The key of the part at `pos` (a "==" stands for "="), lower case and
// trimmed; `pos` ends after its "=". Nothing when the part has no "=".
std::optional<std::string> readKey(std::string_view text, std::size_t& pos)
{
    std::string key;
    for (std::size_t i = pos; i < text.size() && text[i] != ';'; ++i) {
        if (text[i] != '=') {
            key += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '=') {
            key += '=';
            ++i;
        } else {
            pos = i + 1;
            return lowerTrimmed(key);
        }
    }
    return std::nullopt;
}

// The value at `pos`, quoted or not; `pos` ends after the ";" that closes it.
std::string readValue(std::string_view text, std::size_t& pos)
{
    pos = skipBlanks(text, pos);
    std::string value;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos];
        for (std::size_t i = pos + 1;; ++i) {
            if (i >= text.size())
                badString("an unclosed quoted value");
            if (text[i] != quote) {
                value += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == quote) {
                value += quote;
                ++i;
            } else {
                pos = skipBlanks(text, i + 1);
                break;
            }
        }
        if (pos < text.size() && text[pos] != ';')
            badString("text after a quoted value");
    } else {
        const std::size_t end = std::min(text.find(';', pos), text.size());
        value = std::string(text.substr(pos, end - pos));
        while (!value.empty() && isBlank(value.back()))
            value.pop_back();
        pos = end;
    }
    if (pos < text.size())
        ++pos;  // the ";"
    return value;
}

// A value that holds ";" or a quote, has blanks at its ends, or starts with
// "=" (which would read as a "==" in the key) goes in quotes.
bool needsQuotes(std::string_view value)
{
    return value.find_first_of(";\"'") != std::string_view::npos ||
           (!value.empty() && (isBlank(value.front()) || isBlank(value.back()) || value.front() == '='));
}

}  // namespace

AdoConnectionString parseAdoConnectionString(std::string_view text)
{
    AdoConnectionString result;
    bool providerSeen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t partEnd = std::min(text.find(';', pos), text.size());
        std::optional<std::string> key = readKey(text, pos);
        if (!key) {
            if (!lowerTrimmed(text.substr(pos, partEnd - pos)).empty())
                badString("a part without \"=\"");
            pos = partEnd + 1;
            continue;
        }
        const std::string value = readValue(text, pos);
        if (*key == "provider") {
            if (!providerSeen)
                result.provider = value;
            providerSeen = true;
        } else if (*key == "user id" || *key == "uid")
            result.userId = value;
        else if (*key == "password" || *key == "pwd")
            result.password = value;
        else if (*key == "initial catalog" || *key == "database")
            result.initialCatalog = value;
        else if (*key == "data source" || *key == "server")
            result.dataSource = value;
        else if (*key == "integrated security" || *key == "trusted_connection") {
            const std::string v = lowerTrimmed(value);
            result.integratedSecurity = v == "sspi" || v == "true" || v == "yes";
        }
    }
    return result;
}

std::string buildAdoConnectionString(std::initializer_list<AdoConnectionPart> parts)
{
    std::string out;
    for (const AdoConnectionPart& part : parts) {
        if (!out.empty())
            out += ';';
        for (const char c : part.key)
            out.append(c == '=' ? 2 : 1, c);
        out += '=';
        if (!needsQuotes(part.value)) {
            out += part.value;
            continue;
        }
        const bool single = part.value.find('"') != std::string_view::npos &&
                            part.value.find('\'') == std::string_view::npos;
        const char quote = single ? '\'' : '"';
        out += quote;
        for (const char c : part.value)
            out.append(c == quote ? 2 : 1, c);
        out += quote;
    }
    return out;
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
