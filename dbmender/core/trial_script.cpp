#include "trial_script.h"

#include <algorithm>
#include <span>
#include <string>

namespace dbmender {

namespace {

bool isNameCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '_' ||
           c == '@' || c == '#' || c == '$' || byte >= 0x80;
}

// Names compare without regard to the case of ASCII letters, as the
// server's default collation and the embedded engine compare them.
bool sameName(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

// What the scanner reads out of a script.
struct Token {
    enum class Kind { bareName, quotedName, literal };
    Kind kind = Kind::bareName;
    std::string text;       // without its quotes, a doubled quote as one
    bool afterDot = false;  // a "." stands right before it (blanks and comments aside)
};

// The server compares names and texts without their trailing blanks:
// [cvd  ] and 'cvd  ' are cvd.
std::string_view withoutTrailingBlanks(std::string_view text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool isOneOf(std::string_view name, std::span<const std::string_view> names)
{
    return std::any_of(names.begin(), names.end(), [name](std::string_view known) { return sameName(name, known); });
}

// Keywords that, standing bare, begin or mark a statement on the server or
// on a database as a whole: USE, backups and restores, the server's own
// statements, server roles, audits, server-wide triggers and permissions.
constexpr std::string_view kBeyondKeywords[] = {"USE",  "BACKUP",      "RESTORE", "SHUTDOWN",
                                                "KILL", "RECONFIGURE", "SERVER"};
// CREATE, ALTER or DROP (or a permission on ANY) of these objects changes
// a database as a whole, the server's logins or the server's own objects
// (endpoints, credentials).
constexpr std::string_view kWholeStatements[] = {"CREATE", "ALTER", "DROP", "ANY"};
constexpr std::string_view kWholeObjects[] = {"DATABASE", "LOGIN", "ENDPOINT", "CREDENTIAL"};
// Securable classes of the server that a permission names after ON
// (ON LOGIN::sa, ON ENDPOINT::mirroring).
constexpr std::string_view kServerSecurables[] = {"LOGIN", "ENDPOINT"};
// The system procedures that change logins, server roles, databases as a
// whole or the server's settings (startup procedures and error messages
// among them), or run outside the server.
constexpr std::string_view kServerProcedures[] = {
    "sp_addlogin", "sp_droplogin", "sp_password", "sp_grantlogin", "sp_revokelogin", "sp_denylogin", "sp_defaultdb",
    "sp_defaultlanguage", "sp_addsrvrolemember", "sp_dropsrvrolemember", "sp_dboption", "sp_renamedb", "sp_detach_db",
    "sp_attach_db", "sp_attach_single_file_db", "sp_configure", "sp_serveroption", "sp_addlinkedserver",
    "sp_addlinkedsrvlogin", "sp_addserver", "sp_dropserver", "sp_addumpdevice", "sp_dropdevice", "sp_procoption",
    "sp_addmessage", "sp_altermessage", "sp_dropmessage", "sp_addextendedproc", "sp_dropextendedproc", "xp_cmdshell",
};
// The DBCC commands that only read: statistics, fragmentation, the
// session's options, the trace flags set, open transactions and a
// session's last statement. Every other DBCC may change a database as a
// whole (CHECKDB with a repair, SHRINKDATABASE, CHECKIDENT) or the server
// (TRACEON, FREEPROCCACHE, SQLPERF's CLEAR), and is refused.
constexpr std::string_view kReadingDbccCommands[] = {"SHOW_STATISTICS", "SHOWCONTIG", "USEROPTIONS",
                                                     "TRACESTATUS",     "OPENTRAN",   "INPUTBUFFER"};

// Reads a script as the server's lexer does, as far as names and literals
// go: blanks and comments are passed over, names and literals come out one
// by one.
class TokenScanner {
public:
    explicit TokenScanner(std::string_view text) : text_(text) {}

    // The next name (a word, or the text of a bracketed or double-quoted
    // name) or string literal; false at the end of the text.
    bool next(Token& token)
    {
        for (skipFiller(); pos_ < text_.size(); skipFiller()) {
            tokenLine_ = line_;
            const char c = text_[pos_];
            const bool afterDot = lastMark_ == '.';
            if (c == '\'' || c == '[' || c == '"' || isNameCharacter(c)) lastMark_ = 0;
            if (c == '\'') {
                token = {Token::Kind::literal, quoted('\''), afterDot};
                return true;
            }
            if (c == '[' || c == '"') {
                token = {Token::Kind::quotedName, quoted(c == '[' ? ']' : '"'), afterDot};
                return true;
            }
            if (isNameCharacter(c)) {
                const std::size_t start = pos_;
                while (pos_ < text_.size() && isNameCharacter(text_[pos_])) ++pos_;
                token = {Token::Kind::bareName, std::string(text_.substr(start, pos_ - start)), afterDot};
                return true;
            }
            lastMark_ = c;
            advance(1);
        }
        return false;
    }

    // Whether the next thing after blanks and comments is a ".".
    bool dotFollows()
    {
        skipFiller();
        return pos_ < text_.size() && text_[pos_] == '.';
    }

    // The line on which the last token began.
    int tokenLine() const { return tokenLine_; }

private:
    void advance(std::size_t count)
    {
        for (const std::size_t end = std::min(text_.size(), pos_ + count); pos_ < end; ++pos_) {
            const char c = text_[pos_];
            if (c == '\n' || (c == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n'))) ++line_;
        }
    }

    bool at(std::string_view what) const { return text_.substr(pos_, what.size()) == what; }

    // Blanks and comments. A line comment ends at a CR as well as at a LF,
    // so that nothing a server might run is taken for a comment.
    void skipFiller()
    {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                advance(1);
            } else if (at("--")) {
                const std::size_t end = text_.find_first_of("\r\n", pos_);
                advance((end == std::string_view::npos ? text_.size() : end) - pos_);
            } else if (at("/*")) {
                int depth = 0;
                do {
                    if (at("/*")) {
                        ++depth;
                        advance(2);
                    } else if (at("*/")) {
                        --depth;
                        advance(2);
                    } else {
                        advance(1);
                    }
                } while (depth > 0 && pos_ < text_.size());
            } else {
                return;
            }
        }
    }

    // A quoted text from its opening character to its closing one (doubled
    // inside it); its content without the quotes.
    std::string quoted(char close)
    {
        std::string content;
        advance(1);
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            advance(1);
            if (c != close) {
                content += c;
            } else if (pos_ < text_.size() && text_[pos_] == close) {
                content += c;
                advance(1);
            } else {
                break;
            }
        }
        return content;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int tokenLine_ = 1;
    char lastMark_ = 0;  // the sign passed over since the last token, if any
};

// Whether the name `token` is the client database: a name of that text
// anywhere but as the last part of a dotted name (t.cvd, a column), where
// it cannot name a database.
bool namesClientDatabase(const Token& token, TokenScanner& scanner, std::string_view clientDatabase)
{
    if (!sameName(withoutTrailingBlanks(token.text), clientDatabase)) return false;
    return !token.afterDot || scanner.dotFollows();
}

// Whether `token`, read after the bare word `previousWord`, reaches beyond
// a trial's scratch copy (see FirstLineReachingBeyondTrial).
bool reachesBeyondTrial(const Token& token, std::string_view previousWord, TokenScanner& scanner,
                        std::string_view clientDatabase)
{
    if (token.kind == Token::Kind::literal) return sameName(withoutTrailingBlanks(token.text), clientDatabase);
    if (isOneOf(token.text, kServerProcedures) || namesClientDatabase(token, scanner, clientDatabase)) return true;
    if (token.kind != Token::Kind::bareName) return false;
    return isOneOf(token.text, kBeyondKeywords) ||
           (isOneOf(previousWord, kWholeStatements) && isOneOf(token.text, kWholeObjects)) ||
           (sameName(previousWord, "ON") && isOneOf(token.text, kServerSecurables));
}

}  // namespace

std::optional<int> FirstLineReachingBeyondTrial(std::string_view script, std::string_view clientDatabase)
{
    TokenScanner scanner(script);
    Token token;
    std::string previousWord;
    int previousWordLine = 1;
    while (scanner.next(token)) {
        // A DBCC is judged by its command, and named by its own line.
        if (sameName(previousWord, "DBCC") &&
            !(token.kind == Token::Kind::bareName && isOneOf(token.text, kReadingDbccCommands)))
            return previousWordLine;
        if (reachesBeyondTrial(token, previousWord, scanner, clientDatabase)) return scanner.tokenLine();
        if (token.kind == Token::Kind::bareName) {
            previousWord = token.text;
            previousWordLine = scanner.tokenLine();
        }
    }
    return std::nullopt;
}

}  // namespace dbmender
