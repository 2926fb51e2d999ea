#include <utility>

#include "winplat/sql_engine.h"

namespace winplat {

SqlResultSet::SqlResultSet(std::vector<std::string> columns, std::vector<std::vector<std::optional<std::string>>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows))
{
}

std::optional<std::string> SqlResultSet::cell(LONG row, LONG column) const
{
    if (row < 1 || row > rowCount() || column < 1 || column > columnCount())
        throw SqlError(SqlErrorKind::invalidArgument,
                       {0, 16, 1, 1,
                        "Row " + std::to_string(row) + ", column " + std::to_string(column) +
                            " is outside the result set (" + std::to_string(rowCount()) + " rows, " +
                            std::to_string(columnCount()) + " columns)."});
    const auto& cells = rows_[static_cast<std::size_t>(row - 1)];
    const auto index = static_cast<std::size_t>(column - 1);
    return index < cells.size() ? cells[index] : std::nullopt;
}

std::string SqlResultSet::columnString(LONG row, LONG column) const
{
    return cell(row, column).value_or(std::string());
}

std::size_t SqlResultSet::rowBytes(std::size_t columns) noexcept
{
    using Row = std::vector<std::optional<std::string>>;
    return sizeof(Row) + columns * sizeof(Row::value_type);
}

std::size_t SqlResultSet::textBytes(std::size_t size) noexcept
{
    // A text longer than what a string keeps inside itself gets a block of
    // its own: its bytes and the closing NUL.
    static const std::size_t inside = std::string().capacity();
    return size <= inside ? 0 : size + 1;
}

}  // namespace winplat

namespace winplat {

void SqlConnection::executeImmediate(std::string_view commands)
{
    // Nothing that the statements give is kept, only whether one failed: a
    // command text of many large result sets needs no memory for them.
    const SqlItemSink drop = [](SqlBatchOutput::Item&&) {};
    for (const SqlBatchView& batch : splitBatchViews(commands))
        if (std::optional<SqlError> error = executeBatchTo(batch.text, drop))
            throw *error;
}

SqlResultSet SqlConnection::executeWithResults(std::string_view query)
{
    std::vector<SqlResultSet> sets = executeWithResultSets(query);
    return sets.empty() ? SqlResultSet() : std::move(sets.front());
}

std::vector<SqlResultSet> SqlConnection::executeWithResultSets(std::string_view query)
{
    std::vector<SqlResultSet> sets;
    for (const SqlBatchView& batch : splitBatchViews(query)) {
        SqlBatchOutput output = executeBatch(batch.text);
        if (output.error)
            throw *output.error;
        for (auto& item : output.items)
            if (item.rows)
                sets.push_back(std::move(*item.rows));
    }
    return sets;
}

}  // namespace winplat
