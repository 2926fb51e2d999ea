// The embedded engine's own statements (see winplat/sql_embedded.h): how
// they are recognised inside a batch and parsed. Everything else in a batch
// is SQLite's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winplat::embedded {

struct EngineStatement {
    enum class Kind {
        use,
        createDatabase,
        dropDatabase,
        createSqlLogin,
        createWindowsLogin,
        dropLogin,
        backupDatabase,
        print,
        procedure,
        ifDatabase,
    };
    Kind kind = Kind::use;
    std::string name;               // database, login or procedure name
    std::vector<std::string> args;  // procedure arguments; the password; the backup file; the PRINT text
    bool ifExists = false;          // DROP DATABASE IF EXISTS
    bool init = false;              // BACKUP ... WITH INIT
    bool whenNull = false;          // IF DB_ID(name) IS NULL (else IS NOT NULL)
    std::shared_ptr<EngineStatement> then;  // the statement an IF guards
};

// When `text` (starting at a statement's first word) begins with one of the
// engine's own statements, its length: up to and including a ";" or up to
// the end of its line, whatever comes first outside quotes.
std::optional<std::size_t> engineStatementLength(std::string_view text);

// Parses one statement that engineStatementLength found. Throws SqlError
// (statement, 102) with the reason for a malformed one.
EngineStatement parseEngineStatement(std::string_view text);

}  // namespace winplat::embedded
