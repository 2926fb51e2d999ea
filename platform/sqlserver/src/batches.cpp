// Splitting a command text into batches at separator lines.
#include <cctype>

#include <algorithm>

#include "winplat/sql_engine.h"
#include "winplat/text_file.h"

namespace winplat {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A line that holds only "go" (any case), blanks around it allowed.
bool isSeparatorLine(std::string_view line)
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    return end - begin == 2 && (line[begin] == 'g' || line[begin] == 'G') &&
           (line[begin + 1] == 'o' || line[begin + 1] == 'O');
}

bool isBlankText(std::string_view text)
{
    for (char c : text)
        if (!isBlank(c) && c != '\n')
            return false;
    return true;
}

}  // namespace

std::vector<SqlBatchView> splitBatchViews(std::string_view commands)
{
    std::vector<SqlBatchView> batches;
    std::size_t batchStart = 0;
    int batchLine = 1;
    int lineNumber = 1;
    std::size_t pos = 0;
    while (pos < commands.size()) {
        // A line ends at LF, at CR LF or at a lone CR.
        const std::size_t lineEnd = std::min(commands.find_first_of("\r\n", pos), commands.size());
        std::size_t next = lineEnd;
        if (next < commands.size())
            next += commands[next] == '\r' && next + 1 < commands.size() && commands[next + 1] == '\n' ? 2 : 1;
        if (isSeparatorLine(commands.substr(pos, lineEnd - pos))) {
            batches.push_back({commands.substr(batchStart, pos - batchStart), batchLine});
            batchStart = next;
            batchLine = lineNumber + 1;
        }
        pos = next;
        ++lineNumber;
    }
    const std::string_view last = commands.substr(batchStart);
    if (!isBlankText(last))
        batches.push_back({last, batchLine});
    return batches;
}

namespace {

// The line of `pos` in `text`: LF, CR LF and a lone CR each end one.
int lineOf(std::string_view text, std::size_t pos)
{
    int line = 1;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++line;
    return line;
}

}  // namespace

std::optional<SqlMessage> invalidTextMessage(std::string_view batch)
{
    // A NUL ends the text for every C string on the way (SQLite, FreeTDS):
    // what follows it would be cut off unseen.
    if (const std::size_t nul = batch.find('\0'); nul != std::string_view::npos)
        return SqlMessage{102, 15, 1, lineOf(batch, nul), "Incorrect syntax: the batch holds a NUL character."};
    const std::size_t bad = firstInvalidUtf8(batch);
    if (bad == std::string_view::npos)
        return std::nullopt;
    return SqlMessage{102, 15, 1, lineOf(batch, bad), "Incorrect syntax: the batch is not valid UTF-8 text."};
}

bool hasLoneCr(std::string_view text)
{
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
        if (cr + 1 == text.size() || text[cr + 1] != '\n')
            return true;
    return false;
}

std::string withCrLfLineEnds(std::string_view batch, ScriptSyntax syntax)
{
    std::string out;
    out.reserve(batch.size() + 64);
    const auto copyLoneCr = [&](std::size_t& pos) {
        // batch[pos] is a CR: a lone one becomes CR LF.
        out += '\r';
        if (pos + 1 == batch.size() || batch[pos + 1] != '\n')
            out += '\n';
        ++pos;
    };
    std::size_t pos = 0;
    int commentDepth = 0;    // inside /* */ (nested on SQL Server)
    bool lineComment = false;
    while (pos < batch.size()) {
        const char c = batch[pos];
        const char next = pos + 1 < batch.size() ? batch[pos + 1] : '\0';
        if (c == '\r') {
            lineComment = false;
            copyLoneCr(pos);
        } else if (lineComment) {
            lineComment = c != '\n';
            out += c;
            ++pos;
        } else if (commentDepth > 0) {
            if (c == '*' && next == '/') {
                --commentDepth;
                out += "*/";
                pos += 2;
            } else if (c == '/' && next == '*' && syntax == ScriptSyntax::tsql) {
                ++commentDepth;
                out += "/*";
                pos += 2;
            } else {
                out += c;
                ++pos;
            }
        } else if (c == '-' && next == '-') {
            lineComment = true;
            out += "--";
            pos += 2;
        } else if (c == '/' && next == '*') {
            commentDepth = 1;
            out += "/*";
            pos += 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // A quoted text or name, to its closing mark, copied as it is, a
            // lone CR too. A doubled mark inside it ('', "", `` and, in
            // T-SQL, ]]) is one of the text's characters.
            const char mark = c == '[' ? ']' : c;
            const bool doubles = c != '[' || syntax == ScriptSyntax::tsql;
            std::size_t close = batch.find(mark, pos + 1);
            while (doubles && close != std::string_view::npos && close + 1 < batch.size() && batch[close + 1] == mark)
                close = batch.find(mark, close + 2);
            const std::size_t end = close == std::string_view::npos ? batch.size() : close + 1;
            out.append(batch, pos, end - pos);
            pos = end;
        } else {
            out += c;
            ++pos;
        }
    }
    return out;
}

std::vector<SqlBatch> splitBatches(std::string_view commands)
{
    std::vector<SqlBatch> batches;
    for (const SqlBatchView& batch : splitBatchViews(commands))
        batches.push_back({std::string(batch.text), batch.firstLine});
    return batches;
}

}  // namespace winplat
