#include "embedded/engine_statements.h"

#include <array>

#include "embedded/instance.h"
#include "winplat/sql_error.h"

namespace winplat::embedded {

namespace {

struct Token {
    enum class Kind { word, quotedName, literal, punct, end };
    Kind kind = Kind::end;
    std::string text;
};

[[noreturn]] void syntaxError(const std::string& text)
{
    throw SqlError(SqlErrorKind::statement, {102, 15, 1, 1, "Incorrect syntax: " + text});
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$' || c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads a quoted run starting at text[pos] (the opening character) up to
// its `close` character, a doubled `close` standing for one. Returns the
// position after the closing character, or npos when it never closes.
std::size_t skipQuoted(std::string_view text, std::size_t pos, char close, std::string* content)
{
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == close) {
            if (i + 1 < text.size() && text[i + 1] == close) {
                if (content != nullptr)
                    *content += close;
                ++i;
                continue;
            }
            return i + 1;
        }
        if (content != nullptr)
            *content += text[i];
    }
    return std::string_view::npos;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    Token next()
    {
        skipBlanks();
        Token token;
        if (pos_ >= text_.size())
            return token;
        const char c = text_[pos_];
        if (c == '\'' || ((c == 'N' || c == 'n') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'')) {
            const std::size_t open = c == '\'' ? pos_ : pos_ + 1;
            token.kind = Token::Kind::literal;
            pos_ = closeOrFail(skipQuoted(text_, open, '\'', &token.text), "an unclosed quoted value");
        } else if (c == '[') {
            token.kind = Token::Kind::quotedName;
            pos_ = closeOrFail(skipQuoted(text_, pos_, ']', &token.text), "an unclosed [name]");
        } else if (c == '"') {
            token.kind = Token::Kind::quotedName;
            pos_ = closeOrFail(skipQuoted(text_, pos_, '"', &token.text), "an unclosed \"name\"");
        } else if (isWordChar(c)) {
            token.kind = Token::Kind::word;
            while (pos_ < text_.size() && isWordChar(text_[pos_]))
                token.text += text_[pos_++];
        } else {
            token.kind = Token::Kind::punct;
            token.text = std::string(1, c);
            ++pos_;
        }
        return token;
    }

    // The text from the current position on (for a statement under IF).
    std::string_view rest()
    {
        skipBlanks();
        return text_.substr(pos_);
    }

private:
    void skipBlanks()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') {
                ++pos_;
            } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    static std::size_t closeOrFail(std::size_t pos, const char* what)
    {
        if (pos == std::string_view::npos)
            syntaxError(what);
        return pos;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// How deep IF DB_ID(...) statements may guard one another: each level is
// parsed and run by a call of its own, so an unbounded chain would overflow
// the stack.
constexpr int kMaxIfNesting = 32;

class Parser {
public:
    // `depth`: how many IFs guard the statement in `text`.
    explicit Parser(std::string_view text, int depth = 0) : tokens_(text), depth_(depth) { advance(); }

    EngineStatement statement()
    {
        EngineStatement result;
        const std::string first = expectWord("a statement");
        if (equalsNoCase(first, "USE")) {
            result.kind = EngineStatement::Kind::use;
            result.name = name("a database name");
        } else if (equalsNoCase(first, "CREATE")) {
            const std::string what = expectWord("DATABASE or LOGIN");
            if (equalsNoCase(what, "DATABASE")) {
                result.kind = EngineStatement::Kind::createDatabase;
                result.name = name("a database name");
            } else if (equalsNoCase(what, "LOGIN")) {
                result.name = name("a login name");
                if (acceptWord("FROM")) {
                    keyword("WINDOWS");
                    result.kind = EngineStatement::Kind::createWindowsLogin;
                } else {
                    keyword("WITH");
                    keyword("PASSWORD");
                    punct("=");
                    result.kind = EngineStatement::Kind::createSqlLogin;
                    result.args.push_back(literal("the password"));
                }
            } else {
                syntaxError("CREATE " + what + " is not one of the engine's statements.");
            }
        } else if (equalsNoCase(first, "DROP")) {
            const std::string what = expectWord("DATABASE or LOGIN");
            if (equalsNoCase(what, "DATABASE")) {
                result.kind = EngineStatement::Kind::dropDatabase;
                if (current_.kind == Token::Kind::word && equalsNoCase(current_.text, "IF")) {
                    advance();
                    keyword("EXISTS");
                    result.ifExists = true;
                }
                result.name = name("a database name");
            } else if (equalsNoCase(what, "LOGIN")) {
                result.kind = EngineStatement::Kind::dropLogin;
                result.name = name("a login name");
            } else {
                syntaxError("DROP " + what + " is not one of the engine's statements.");
            }
        } else if (equalsNoCase(first, "BACKUP")) {
            keyword("DATABASE");
            result.kind = EngineStatement::Kind::backupDatabase;
            result.name = name("a database name");
            keyword("TO");
            keyword("DISK");
            punct("=");
            result.args.push_back(literal("the backup file"));
            if (acceptWord("WITH")) {
                const std::string option = expectWord("INIT or NOINIT");
                if (equalsNoCase(option, "INIT"))
                    result.init = true;
                else if (!equalsNoCase(option, "NOINIT"))
                    syntaxError("BACKUP knows the options INIT and NOINIT, not " + option + ".");
            }
        } else if (equalsNoCase(first, "PRINT")) {
            result.kind = EngineStatement::Kind::print;
            result.args.push_back(value("a text"));
        } else if (equalsNoCase(first, "IF")) {
            keyword("DB_ID");
            punct("(");
            result.kind = EngineStatement::Kind::ifDatabase;
            result.name = literal("a database name");
            punct(")");
            keyword("IS");
            result.whenNull = !acceptWord("NOT");
            keyword("NULL");
            const std::string guarded = current_.text + " " + std::string(tokens_.rest());
            if (current_.kind != Token::Kind::word || !engineStatementLength(guarded))
                syntaxError("IF DB_ID(...) must guard one of the engine's own statements.");
            if (depth_ >= kMaxIfNesting)
                syntaxError("IF statements nest " + std::to_string(kMaxIfNesting) + " deep at most.");
            result.then = std::make_shared<EngineStatement>(Parser(guarded, depth_ + 1).statement());
            return result;
        } else {
            result.kind = EngineStatement::Kind::procedure;
            result.name = (equalsNoCase(first, "EXEC") || equalsNoCase(first, "EXECUTE")) ? expectWord("a procedure")
                                                                                          : first;
            procedureArguments(result.args);
        }
        if (current_.kind != Token::Kind::end)
            syntaxError("unexpected \"" + current_.text + "\" after the statement.");
        return result;
    }

private:
    void advance() { current_ = tokens_.next(); }

    std::string expectWord(const char* what)
    {
        if (current_.kind != Token::Kind::word)
            syntaxError(std::string("expected ") + what + ".");
        std::string text = current_.text;
        advance();
        return text;
    }

    bool acceptWord(const char* word)
    {
        if (current_.kind == Token::Kind::word && equalsNoCase(current_.text, word)) {
            advance();
            return true;
        }
        return false;
    }

    void keyword(const char* word)
    {
        if (!acceptWord(word))
            syntaxError(std::string("expected ") + word + ".");
    }

    void punct(const char* symbol)
    {
        if (current_.kind != Token::Kind::punct || current_.text != symbol)
            syntaxError(std::string("expected \"") + symbol + "\".");
        advance();
    }

    std::string name(const char* what)
    {
        if (current_.kind != Token::Kind::word && current_.kind != Token::Kind::quotedName)
            syntaxError(std::string("expected ") + what + ".");
        std::string text = current_.text;
        advance();
        return text;
    }

    std::string literal(const char* what)
    {
        if (current_.kind != Token::Kind::literal)
            syntaxError(std::string("expected ") + what + " as a quoted value.");
        std::string text = current_.text;
        advance();
        return text;
    }

    // A procedure argument or PRINT text: a quoted value, a name or a number.
    std::string value(const char* what)
    {
        if (current_.kind == Token::Kind::punct || current_.kind == Token::Kind::end)
            syntaxError(std::string("expected ") + what + ".");
        std::string text = current_.text;
        advance();
        return text;
    }

    void procedureArguments(std::vector<std::string>& args)
    {
        while (current_.kind != Token::Kind::end) {
            // Named arguments (@loginame = 'x') are taken in the order given.
            if (current_.kind == Token::Kind::word && current_.text.starts_with('@')) {
                advance();
                punct("=");
            }
            args.push_back(value("an argument"));
            if (current_.kind == Token::Kind::end)
                break;
            punct(",");
        }
    }

    Tokenizer tokens_;
    Token current_;
    int depth_;
};

constexpr std::array<std::string_view, 7> kProcedures = {"sp_grantlogin",        "sp_revokelogin",
                                                         "sp_addsrvrolemember",  "sp_dropsrvrolemember",
                                                         "sp_dboption",          "sp_login_save_type",
                                                         "sp_droplogin"};

std::string_view firstWord(std::string_view text)
{
    std::size_t end = 0;
    while (end < text.size() && isWordChar(text[end]))
        ++end;
    return text.substr(0, end);
}

std::string_view secondWord(std::string_view text)
{
    std::size_t pos = firstWord(text).size();
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
        ++pos;
    return firstWord(text.substr(pos));
}

bool isEngineStart(std::string_view text)
{
    const std::string_view first = firstWord(text);
    if (equalsNoCase(first, "USE") || equalsNoCase(first, "BACKUP") || equalsNoCase(first, "PRINT") ||
        equalsNoCase(first, "EXEC") || equalsNoCase(first, "EXECUTE"))
        return true;
    if (equalsNoCase(first, "IF"))
        return true;
    if (equalsNoCase(first, "CREATE") || equalsNoCase(first, "DROP")) {
        const std::string_view second = secondWord(text);
        return equalsNoCase(second, "DATABASE") || equalsNoCase(second, "LOGIN");
    }
    for (std::string_view procedure : kProcedures)
        if (equalsNoCase(first, procedure))
            return true;
    return false;
}

}  // namespace

std::optional<std::size_t> engineStatementLength(std::string_view text)
{
    if (!isEngineStart(text))
        return std::nullopt;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == ';')
            return pos + 1;
        if (c == '\n')
            return pos;
        if (c == '\'' || c == '[' || c == '"') {
            const std::size_t after = skipQuoted(text, pos, c == '[' ? ']' : c, nullptr);
            if (after == std::string_view::npos)
                return text.size();  // the parser reports the unclosed quote
            pos = after;
            continue;
        }
        if (c == '-' && pos + 1 < text.size() && text[pos + 1] == '-') {
            const std::size_t newline = text.find('\n', pos);
            return newline == std::string_view::npos ? text.size() : newline;
        }
        ++pos;
    }
    return text.size();
}

EngineStatement parseEngineStatement(std::string_view text)
{
    return Parser(text).statement();
}

}  // namespace winplat::embedded
