// Splitting a command text into batches at separator lines.
#include <cctype>

#include "winplat/sql_engine.h"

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

std::vector<SqlBatch> splitBatches(std::string_view commands)
{
    std::vector<SqlBatch> batches;
    SqlBatch current;
    int lineNumber = 1;
    std::size_t pos = 0;
    while (pos < commands.size()) {
        const std::size_t newline = commands.find('\n', pos);
        const std::size_t lineEnd = newline == std::string_view::npos ? commands.size() : newline;
        const std::string_view line = commands.substr(pos, lineEnd - pos);
        if (isSeparatorLine(line)) {
            batches.push_back(std::move(current));
            current = SqlBatch{std::string(), lineNumber + 1};
        } else {
            current.text.append(line);
            if (newline != std::string_view::npos)
                current.text += '\n';
        }
        pos = newline == std::string_view::npos ? commands.size() : newline + 1;
        ++lineNumber;
    }
    if (!isBlankText(current.text))
        batches.push_back(std::move(current));
    return batches;
}

}  // namespace winplat
