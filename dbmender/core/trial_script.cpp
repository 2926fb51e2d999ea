#include "trial_script.h"

#include <algorithm>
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

// Reads a script as the server's lexer does, as far as names go: blanks,
// comments and string literals are passed over, names come out one by one.
class NameScanner {
public:
    explicit NameScanner(std::string_view text) : text_(text) {}

    // The next name (a word, or the text of a bracketed or double-quoted
    // name) and whether it was bare; false at the end of the text.
    bool next(std::string& name, bool& bare)
    {
        for (skipFiller(); pos_ < text_.size(); skipFiller()) {
            nameLine_ = line_;
            const char c = text_[pos_];
            if (c == '\'') {
                quoted('\'');
            } else if (c == '[' || c == '"') {
                name = quoted(c == '[' ? ']' : '"');
                bare = false;
                return true;
            } else if (isNameCharacter(c)) {
                const std::size_t start = pos_;
                while (pos_ < text_.size() && isNameCharacter(text_[pos_])) ++pos_;
                name.assign(text_.substr(start, pos_ - start));
                bare = true;
                return true;
            } else {
                advance(1);
            }
        }
        return false;
    }

    // Whether the next thing after blanks and comments is a ".".
    bool dotFollows()
    {
        skipFiller();
        return pos_ < text_.size() && text_[pos_] == '.';
    }

    // The line on which the last name began.
    int nameLine() const { return nameLine_; }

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
    int nameLine_ = 1;
};

}  // namespace

std::optional<int> FirstLineReachingDatabase(std::string_view script, std::string_view database)
{
    NameScanner scanner(script);
    std::string name;
    bool bare = false;
    while (scanner.next(name, bare)) {
        const int line = scanner.nameLine();
        if ((bare && sameName(name, "USE")) || (sameName(name, database) && scanner.dotFollows())) return line;
    }
    return std::nullopt;
}

}  // namespace dbmender
