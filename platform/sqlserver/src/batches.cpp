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
        const std::size_t newline = commands.find('\n', pos);
        const std::size_t lineEnd = newline == std::string_view::npos ? commands.size() : newline;
        const std::size_t next = newline == std::string_view::npos ? commands.size() : newline + 1;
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

std::optional<SqlMessage> invalidTextMessage(std::string_view batch)
{
    const std::size_t bad = firstInvalidUtf8(batch);
    if (bad == std::string_view::npos)
        return std::nullopt;
    const auto line = static_cast<int>(std::count(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(bad), '\n') + 1);
    return SqlMessage{102, 15, 1, line, "Incorrect syntax: the batch is not valid UTF-8 text."};
}

std::vector<SqlBatch> splitBatches(std::string_view commands)
{
    std::vector<SqlBatch> batches;
    for (const SqlBatchView& batch : splitBatchViews(commands))
        batches.push_back({std::string(batch.text), batch.firstLine});
    return batches;
}

}  // namespace winplat
