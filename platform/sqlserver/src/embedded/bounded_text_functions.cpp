#include "embedded/bounded_text_functions.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>

#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

struct ValueFree {
    void operator()(sqlite3_value* value) const noexcept { sqlite3_value_free(value); }
};
using ValueCopy = std::unique_ptr<sqlite3_value, ValueFree>;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of a value as text (a number is converted in place, as SQLite's
// own functions do); no data at all for NULL or when memory ran out.
std::string_view textOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text == nullptr ? std::string_view()
                           : std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

std::string_view blobOf(sqlite3_value* value)
{
    const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
    return blob == nullptr ? std::string_view("", 0)
                           : std::string_view(blob, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

const char* search(std::string_view haystack, std::string_view needle)
{
    return static_cast<const char*>(::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
}

// instr(X, Y): where Y first occurs in X, from 1; 0 when it does not; NULL
// when either is NULL. Both blobs: a byte position. Otherwise both are read
// as text (a blob beside a text from a copy, so the argument keeps its type)
// and the position counts characters; as in SQLite, a match may begin only
// where a character begins, or at the very first byte.
void instrFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) noexcept
{
    const int haystackType = sqlite3_value_type(args[0]);
    const int needleType = sqlite3_value_type(args[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    ValueCopy haystackCopy;
    ValueCopy needleCopy;
    std::string_view haystack;
    std::string_view needle;
    const bool text = haystackType != SQLITE_BLOB || needleType != SQLITE_BLOB;
    if (!text) {
        haystack = blobOf(args[0]);
        needle = blobOf(args[1]);
    } else if (haystackType != SQLITE_BLOB && needleType != SQLITE_BLOB) {
        haystack = textOf(args[0]);
        needle = textOf(args[1]);
    } else {
        haystackCopy.reset(sqlite3_value_dup(args[0]));
        needleCopy.reset(sqlite3_value_dup(args[1]));
        if (!haystackCopy || !needleCopy) {
            sqlite3_result_error_nomem(context);
            return;
        }
        haystack = textOf(haystackCopy.get());
        needle = textOf(needleCopy.get());
    }
    if (haystack.data() == nullptr || needle.data() == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (needle.empty()) {
        sqlite3_result_int64(context, 1);
        return;
    }
    const char* found = nullptr;
    if (text && continuationByte(needle.front()))
        found = haystack.starts_with(needle) ? haystack.data() : nullptr;
    else
        found = search(haystack, needle);
    if (found == nullptr) {
        sqlite3_result_int64(context, 0);
        return;
    }
    const auto offset = static_cast<std::size_t>(found - haystack.data());
    sqlite3_int64 position = 1;
    if (!text) {
        position += static_cast<sqlite3_int64>(offset);
    } else {
        for (std::size_t i = 1; i <= offset; ++i)
            position += continuationByte(haystack[i]) ? 0 : 1;
    }
    sqlite3_result_int64(context, position);
}

// replace(X, Y, Z): X as text with every Y (left to right, not overlapping)
// made Z; NULL when any is NULL, but X itself when Y is empty (or begins
// with a NUL byte), whatever Z is, as in SQLite. A result longer than the connection's length
// limit is refused ("string or blob too big").
void replaceFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) noexcept
{
    if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL)
        return;
    const std::string_view text = textOf(args[0]);
    const std::string_view pattern = textOf(args[1]);
    if (text.data() == nullptr || pattern.data() == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (pattern.empty() || pattern.front() == '\0') {
        sqlite3_result_value(context, args[0]);
        return;
    }
    if (sqlite3_value_type(args[2]) == SQLITE_NULL)
        return;
    const std::string_view replacement = textOf(args[2]);
    if (replacement.data() == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::size_t matches = 0;
    for (const char* at = search(text, pattern); at != nullptr;
         at = search(text.substr(static_cast<std::size_t>(at - text.data()) + pattern.size()), pattern))
        ++matches;
    // Both factors are below 2^31 (SQLite's largest value): no overflow.
    const auto size = static_cast<sqlite3_int64>(text.size()) +
                      static_cast<sqlite3_int64>(matches) *
                          (static_cast<sqlite3_int64>(replacement.size()) - static_cast<sqlite3_int64>(pattern.size()));
    if (size > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    // SQLite's memory, so that the process-wide bound holds for the result.
    char* out = static_cast<char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size) + 1));
    if (out == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    char* end = out;
    std::string_view rest = text;
    for (const char* at = search(rest, pattern); at != nullptr; at = search(rest, pattern)) {
        const auto before = static_cast<std::size_t>(at - rest.data());
        end = std::copy_n(rest.data(), before, end);
        end = std::copy_n(replacement.data(), replacement.size(), end);
        rest.remove_prefix(before + pattern.size());
    }
    end = std::copy_n(rest.data(), rest.size(), end);
    sqlite3_result_text64(context, out, static_cast<sqlite3_uint64>(end - out), sqlite3_free, SQLITE_UTF8);
}

// How many comparisons a trim makes between two looks at the clock.
constexpr unsigned kTrimClockInterval = 1u << 16;

enum TrimSides { trimStart = 1, trimEnd = 2 };

// trim/ltrim/rtrim(X, Y): X as text without the characters of Y at its start
// and (or) end; NULL when either is NULL. As in SQLite, so that the results
// are SQLite's: Y ends at its first NUL byte, a character of Y is a byte
// below 0xC0, or a byte from 0xC0 up with the continuation bytes after it,
// and at each place the first character of Y that matches is taken off.
// Fails with a time-out once the statement's deadline (the user data) has
// passed.
template <int Sides>
void trimFunction(sqlite3_context* context, int /*count*/, sqlite3_value** args) noexcept
{
    if (sqlite3_value_type(args[0]) == SQLITE_NULL)
        return;
    std::string_view rest = textOf(args[0]);
    if (rest.data() == nullptr)
        return;
    const auto* list = reinterpret_cast<const unsigned char*>(sqlite3_value_text(args[1]));
    if (list == nullptr)
        return;
    struct Character {
        const unsigned char* bytes;
        std::size_t length;
    };
    const auto skip = [](const unsigned char*& at) {
        if (*at++ >= 0xC0)
            while ((*at & 0xC0) == 0x80)
                ++at;
    };
    std::size_t count = 0;
    for (const unsigned char* at = list; *at != 0; ++count)
        skip(at);
    // SQLite's memory, within the process-wide bound.
    const std::unique_ptr<Character, decltype(&sqlite3_free)> characters(
        static_cast<Character*>(sqlite3_malloc64(sizeof(Character) * (count + 1))), &sqlite3_free);
    if (!characters) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::size_t n = 0;
    for (const unsigned char* at = list; *at != 0; ++n) {
        const unsigned char* start = at;
        skip(at);
        characters.get()[n] = {start, static_cast<std::size_t>(at - start)};
    }
    auto& deadline = *static_cast<StatementDeadline*>(sqlite3_user_data(context));
    unsigned comparisons = 0;
    // The length of the first character of the list that the rest begins
    // (or ends) with; 0 for none, or once the deadline has passed.
    const auto matching = [&](bool atEnd) -> std::size_t {
        for (std::size_t i = 0; i < count; ++i) {
            if (++comparisons % kTrimClockInterval == 0 && std::chrono::steady_clock::now() >= deadline.at) {
                deadline.passed = true;
                return 0;
            }
            const Character& c = characters.get()[i];
            if (c.length <= rest.size() &&
                std::memcmp(atEnd ? rest.data() + rest.size() - c.length : rest.data(), c.bytes, c.length) == 0)
                return c.length;
        }
        return 0;
    };
    if (count > 0 && (Sides & trimStart) != 0)
        for (std::size_t length = 0; !rest.empty() && (length = matching(false)) > 0;)
            rest.remove_prefix(length);
    if (count > 0 && (Sides & trimEnd) != 0)
        for (std::size_t length = 0; !rest.empty() && (length = matching(true)) > 0;)
            rest.remove_suffix(length);
    if (deadline.passed)
        sqlite3_result_error(context, "Query timeout expired", -1);
    else
        sqlite3_result_text64(context, rest.data(), rest.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void addBoundedTextFunctions(sqlite3* db, StatementDeadline& deadline)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const auto add = [db](const char* name, int count, void* data,
                                 void (*function)(sqlite3_context*, int, sqlite3_value**)) {
        return sqlite3_create_function_v2(db, name, count, flags, data, function, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    };
    if (!add("instr", 2, nullptr, instrFunction) || !add("replace", 3, nullptr, replaceFunction) ||
        !add("ltrim", 2, &deadline, trimFunction<trimStart>) || !add("rtrim", 2, &deadline, trimFunction<trimEnd>) ||
        !add("trim", 2, &deadline, trimFunction<trimStart | trimEnd>))
        throw SqlError(SqlErrorKind::statement, {50000, 16, 1, 1, "The connection cannot be protected (functions)."});
}

}  // namespace winplat::embedded
