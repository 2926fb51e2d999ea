// osql: runs SQL batches from a file, a switch or standard input against a
// data source and prints what they give in osql's form. Batches end at lines
// that hold only "go".
//
//   osql [-S server] [-d database [-k]] [-U login [-P password] | -E] [-i file | -Q query]
//        [-o file] [-b] [-?]
//
// The password may come from the environment variable OSQLPASSWORD instead
// of -P, so that it never shows in the process list; -P wins when both are
// there. With neither, osql asks for it on its terminal ("Password: ", not
// echoed), and without a terminal it stops (exit 1). Without -U the
// connection uses the Windows account (-E). With -k the session stays in the
// database of -d: a USE of another database, any statement that names
// another one, any change of the server's logins or roles and any backup
// fail (where the engine cannot keep a session in one database, osql
// refuses to run at all).
//
// The input is read whole, and the password known, before the -o file is
// opened: a refused input leaves that file as it was. An -o that is the
// input file itself is refused (exit 1).
//
// The input (-i file, -Q query or standard input) is read by the rule of
// winplat/text_file.h: a byte-order mark says UTF-8 or UTF-16; unmarked
// input that is UTF-8 is UTF-8; any other unmarked input is in the machine's
// ANSI code page (windows-1250 by default). Input that is not valid text in
// the encoding chosen, or mixes UTF-8 with other bytes, is refused before
// anything runs.
// The output (standard output and the -o file) is UTF-8.
//
// Lines end at LF, CR LF or a lone CR (a "go" line too); each engine gives a
// batch CR LF for a lone CR outside quotes (winplat/sql_engine.h). A batch
// that holds a NUL character is refused before any of it is sent.
//
// A transaction that is still open when the input ends (a BEGIN TRANSACTION
// whose COMMIT never ran) is rolled back, with an error in the output:
// nothing of it is applied, and it is a failure.
//
// Exit code: 0; 1 for a bad switch, an input file that cannot be read or
// decoded, an -o that names the input, a hive of the registry, a file of an
// instance or is a link, a missing password, a refused connection, or (with
// -b) a failing statement or a transaction left open.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "winplat/registry.h"
#include "winplat/sql_embedded.h"
#include "winplat/sql_engine.h"
#include "winplat/text_file.h"
#include "winplat/unique_fd.h"

namespace {

using winplat::SqlBatchOutput;
using winplat::SqlError;
using winplat::SqlMessage;
using winplat::SqlResultSet;

constexpr const char* kUsage =
    "usage: osql [-S server] [-d database] [-k] [-U login] [-P password] [-E]\n"
    "            [-i inputfile] [-o outputfile] [-Q \"query\"] [-b] [-?]\n"
    "  -S  the data source (default \"(local)\")\n"
    "  -d  the database to use\n"
    "  -k  keep the session in that database: nothing may reach another one nor\n"
    "      change the server's logins\n"
    "  -U  the login; -P its password (or the variable OSQLPASSWORD); without\n"
    "      either, osql asks for it on its terminal\n"
    "  -E  a trusted connection as the Windows account (the default without -U)\n"
    "  -i  the file of batches to run; -Q a query to run; else standard input\n"
    "  -o  the file to write the output to (not the input, a registry hive nor an\n"
    "      instance's file; never through a link)\n"
    "  -b  end with exit code 1 when a statement fails or a transaction is left open\n"
    "  -?  this text\n"
    "The input is UTF-8 or UTF-16 when a byte-order mark says so; unmarked input\n"
    "is UTF-8 when it is valid UTF-8 and holds text that UTF-8 is written in,\n"
    "else it is in the ANSI code page of the machine (windows-1250 by default);\n"
    "input that mixes the two is refused (\"mixed encodings\"), as is input that\n"
    "is not valid text in its encoding. The output is UTF-8.\n"
    "Exit code: 0, or 1 when osql cannot run (a bad switch, input, output file,\n"
    "login or server) or, with -b, when a statement fails or a transaction is\n"
    "left open.\n";

constexpr const char* kOpenTransactionText =
    "The input ended with a transaction still open (its COMMIT or ROLLBACK never ran): "
    "it was rolled back, and nothing that it did stays in the database.";

struct Options {
    std::string server = "(local)";
    std::string database;
    std::optional<std::string> login;
    std::optional<std::string> password;
    bool trusted = false;
    std::optional<std::string> inputFile;
    std::optional<std::string> query;
    std::optional<std::string> outputFile;
    bool abortOnError = false;
    bool confined = false;
    bool usage = false;
};

struct UsageError {
    std::string text;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/'))
            throw UsageError{"unexpected argument '" + arg + "'"};
        const char letter = arg[1];
        // Switches with a value take it joined ("-Sserver") or as the next argument.
        const auto value = [&]() -> std::string {
            if (arg.size() > 2)
                return arg.substr(2);
            if (i + 1 >= argc)
                throw UsageError{std::string("-") + letter + " needs a value"};
            return argv[++i];
        };
        const auto flag = [&]() {
            if (arg.size() > 2)
                throw UsageError{"unknown option '" + arg + "'"};
        };
        switch (letter) {
        case 'S': options.server = value(); break;
        case 'd': options.database = value(); break;
        case 'U': options.login = value(); break;
        case 'P': options.password = value(); break;
        case 'i': options.inputFile = value(); break;
        case 'o': options.outputFile = value(); break;
        case 'Q': options.query = value(); break;
        case 'E': flag(); options.trusted = true; break;
        case 'b': flag(); options.abortOnError = true; break;
        case 'k': flag(); options.confined = true; break;
        case '?': flag(); options.usage = true; break;
        default: throw UsageError{"unknown option '" + arg + "'"};
        }
    }
    if (options.inputFile && options.query)
        throw UsageError{"-i and -Q cannot be used together"};
    if (options.trusted && options.login)
        throw UsageError{"-E and -U cannot be used together"};
    return options;
}

// Reads the whole input; nullopt when the file cannot be read.
std::optional<std::string> readInput(const Options& options)
{
    if (options.query)
        return *options.query;
    std::istream* in = &std::cin;
    std::ifstream file;
    if (options.inputFile) {
        file.open(*options.inputFile, std::ios::binary);
        if (!file)
            return std::nullopt;
        in = &file;
    }
    std::string text;
    if (options.inputFile) {
        // One allocation for a file of known size.
        std::error_code ec;
        const auto size = std::filesystem::file_size(*options.inputFile, ec);
        if (!ec && size < (std::uint64_t{1} << 34))
            text.reserve(static_cast<std::size_t>(size));
    }
    char chunk[1 << 16];
    while (in->read(chunk, sizeof chunk) || in->gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in->gcount()));
    if (in->bad())
        return std::nullopt;
    return text;
}

void printMessage(std::ostream& out, const SqlMessage& message)
{
    if (message.severity > 10)
        out << "Msg " << message.number << ", Level " << message.severity << ", State " << message.state << ", Line "
            << message.line << '\n';
    out << message.text << '\n';
}

// A column is as wide as its widest cell, up to this many characters. A
// longer cell is printed whole and shifts the rest of its line: one long
// value must not pad every other row of its column to its width, which
// would make the output the row count times that value.
constexpr std::size_t kMaxColumnWidth = 256;

// The characters a UTF-8 text shows (its code points), not its bytes, so that
// Czech text lines up with its column.
std::size_t displayWidth(std::string_view text)
{
    std::size_t characters = 0;
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;  // not a continuation byte
    return characters;
}

std::string padded(const std::string& text, std::size_t width)
{
    const std::size_t shown = displayWidth(text);
    return shown >= width ? text : text + std::string(width - shown, ' ');
}

void printRows(std::ostream& out, const SqlResultSet& rows)
{
    const std::size_t columns = rows.columns().size();
    std::vector<std::size_t> widths(columns, 1);
    for (std::size_t c = 0; c < columns; ++c)
        widths[c] = std::max<std::size_t>(displayWidth(rows.columns()[c]), 4);
    for (const auto& row : rows.rows())
        for (std::size_t c = 0; c < columns && c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c] ? displayWidth(*row[c]) : 4);
    std::string header = " ";
    std::string rule = " ";
    for (std::size_t c = 0; c < columns; ++c) {
        widths[c] = std::min(widths[c], kMaxColumnWidth);
        header += padded(rows.columns()[c], widths[c]) + (c + 1 < columns ? " " : "");
        rule += std::string(widths[c], '-') + (c + 1 < columns ? " " : "");
    }
    out << header << '\n' << rule << '\n';
    for (const auto& row : rows.rows()) {
        std::string line = " ";
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string cell = c < row.size() && row[c] ? *row[c] : "NULL";
            line += padded(cell, widths[c]) + (c + 1 < columns ? " " : "");
        }
        out << line << '\n';
    }
    out << '\n' << "(" << rows.rowCount() << (rows.rowCount() == 1 ? " row affected)" : " rows affected)") << '\n';
}

void printItem(std::ostream& out, const SqlBatchOutput::Item& item)
{
    if (item.rows)
        printRows(out, *item.rows);
    else if (item.rowsAffected)
        out << "(" << *item.rowsAffected << (*item.rowsAffected == 1 ? " row affected)" : " rows affected)") << '\n';
    else if (item.message)
        printMessage(out, *item.message);
}

// The input as UTF-8, read whole and decoded; nullopt (after saying why)
// when it cannot be read or is not valid text.
std::optional<std::string> inputText(const Options& options)
{
    std::optional<std::string> input = readInput(options);
    if (!input) {
        std::cerr << "osql: cannot open input file '" << *options.inputFile << "'\n";
        return std::nullopt;
    }
    try {
        winplat::decodeTextInPlace(*input);
    } catch (const winplat::TextDecodeError& error) {
        const std::string source = options.inputFile ? "input file '" + *options.inputFile + "'"
                                   : options.query   ? std::string("query of -Q")
                                                     : std::string("standard input");
        std::cerr << "osql: cannot read the " << source << ": " << error.what() << '\n';
        return std::nullopt;
    }
    return input;
}

// Whether the file of -o is the input (the -i file, or standard input when
// it is a file): writing it would destroy the script. Compared by identity,
// so another spelling of the path or a link to it counts too.
bool outputIsInput(const Options& options)
{
    struct stat input {};
    struct stat output {};
    if (!options.outputFile || options.query || ::stat(options.outputFile->c_str(), &output) != 0)
        return false;
    const bool found = options.inputFile ? ::stat(options.inputFile->c_str(), &input) == 0 : ::fstat(0, &input) == 0;
    return found && S_ISREG(input.st_mode) && input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Switches a terminal's echo off for as long as it lives. Its signal keys
// are read as characters meanwhile, so that Ctrl-C at the prompt cannot end
// the process with the echo still off: the reader sees interruptKey().
class EchoOff {
public:
    explicit EchoOff(int terminal) : terminal_(terminal)
    {
        if (::tcgetattr(terminal_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);
        active_ = ::tcsetattr(terminal_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active_)
            ::tcsetattr(terminal_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool active() const { return active_; }
    char interruptKey() const { return static_cast<char>(saved_.c_cc[VINTR]); }

private:
    int terminal_;
    termios saved_{};
    bool active_ = false;
};

// The password typed on the process's terminal after "Password: ", not
// echoed; nullopt when there is no terminal to ask on.
std::optional<std::string> passwordFromTerminal()
{
    const winplat::UniqueFd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal)
        return std::nullopt;
    std::string password;
    bool interrupted = false;
    {
        const EchoOff echoOff(terminal.get());
        if (!echoOff.active())
            return std::nullopt;
        constexpr std::string_view kPrompt = "Password: ";
        if (::write(terminal.get(), kPrompt.data(), kPrompt.size()) != static_cast<ssize_t>(kPrompt.size()))
            return std::nullopt;
        for (char c;;) {
            const ssize_t got = ::read(terminal.get(), &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 1 || c == '\n')
                break;
            if (c == echoOff.interruptKey()) {
                interrupted = true;
                break;
            }
            password += c;
        }
        [[maybe_unused]] const ssize_t newline = ::write(terminal.get(), "\n", 1);  // the Enter that was not echoed
    }
    if (interrupted) {
        // Ctrl-C ends osql as it would have, now that the echo is back on.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    if (password.ends_with('\r'))
        password.pop_back();
    return password;
}

// Who connects: the Windows account, or the login of -U with the password
// of -P, of OSQLPASSWORD or typed on the terminal; nullopt (after saying
// why) when a password is needed and there is no terminal to ask on.
std::optional<winplat::SqlCredentials> credentialsOf(const Options& options)
{
    winplat::SqlCredentials credentials;
    if (!options.login) {
        credentials.trusted = true;
        return credentials;
    }
    credentials.login = *options.login;
    if (options.password) {
        credentials.password = *options.password;
    } else if (const char* fromEnvironment = std::getenv("OSQLPASSWORD")) {
        credentials.password = fromEnvironment;
    } else if (std::optional<std::string> typed = passwordFromTerminal()) {
        credentials.password = std::move(*typed);
    } else {
        std::cerr << "osql: -U needs a password: give it with -P or in OSQLPASSWORD (there is no terminal to ask "
                     "for it on)\n";
        return std::nullopt;
    }
    return credentials;
}

int run(const Options& options, const std::string& input, const winplat::SqlCredentials& credentials, std::ostream& out)
{
    std::unique_ptr<winplat::SqlConnection> connection;
    try {
        connection = winplat::openSqlEngine(options.server)->connect(credentials, options.database);
        if (options.confined)
            connection->confineToCurrentDatabase();
    } catch (const SqlError& error) {
        printMessage(out, error.message());
        std::cerr << "osql: cannot connect to " << options.server << ": " << error.what() << '\n';
        return 1;
    }
    bool failed = false;
    // Each item is printed as its statement ends: a script of millions of
    // statements keeps none of them in memory.
    const winplat::SqlItemSink print = [&out](SqlBatchOutput::Item&& item) { printItem(out, item); };
    for (const winplat::SqlBatchView& batch : winplat::splitBatchViews(input)) {
        if (connection->executeBatchTo(batch.text, print)) {
            failed = true;
            if (options.abortOnError)
                break;
        }
    }
    // A transaction that the input began and never ended (its COMMIT never
    // ran) would be rolled back unseen when the connection closes: it is
    // rolled back here and counts as a failure.
    if (connection->rollBackOpenTransaction()) {
        failed = true;
        // In the output, as every error of a statement is: the program's
        // error logs take it from there.
        out << kOpenTransactionText << '\n';
    }
    out.flush();
    return failed && options.abortOnError ? 1 : 0;
}

// Opens the file of -o for writing; -1 (errno set) when it cannot. A link
// at the name is never followed (ELOOP): what -o names is written, not what
// a link planted there points at. A regular file is removed and made anew,
// so that nothing of its old content can outlive an osql stopped half-way,
// without emptying it in place, which is what makes ext4 wait (see
// OutputFile). A device or a pipe named itself (-o /dev/null) is opened as
// it is and written over.
int openOutput(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (S_ISREG(info.st_mode) && ::unlink(path.c_str()) != 0)
            return -1;
    }
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
}

// The file of -o. It is never emptied in place: ext4 makes closing a file
// that was emptied and written again wait for the disk (its guard for files
// replaced by truncation), and the script runner has osql rewrite its output
// file once per block. A regular file is made anew when opened; a device or
// pipe is written as it is.
class OutputFile {
public:
    explicit OutputFile(const std::string& path)
        : fd_(openOutput(path)), openError_(fd_ < 0 ? errno : 0), buffer_(fd_, std::ios::out | std::ios::binary)
    {
        if (fd_ >= 0 && !buffer_.is_open())
            ::close(fd_);  // the buffer took no charge of it
    }
    ~OutputFile()
    {
        if (!finished_)
            finish();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return buffer_.is_open(); }
    // Why the file could not be opened (errno), 0 when it was.
    int openError() const { return openError_; }
    std::ostream& stream() { return out_; }

    // Writes out what is buffered and cuts off the rest of the old content
    // (of a regular file: a device or a pipe has none); false when either fails.
    bool finish()
    {
        finished_ = true;
        if (!isOpen() || !out_.flush())
            return false;
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return false;
        if (!S_ISREG(info.st_mode))
            return true;
        const off_t written = ::lseek(fd_, 0, SEEK_CUR);
        return written >= 0 && (written == info.st_size || ::ftruncate(fd_, written) == 0);
    }

private:
    int fd_;
    int openError_;
    __gnu_cxx::stdio_filebuf<char> buffer_;  // closes fd_ once it has it
    std::ostream out_{&buffer_};
    bool finished_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    // osql opens the registry, the catalog and one database and reads a few
    // pages of each: SQLite's default up-front page cache of 20 pages per
    // connection would cost more page faults than the whole query. Pages
    // are then allocated as they are read. Only possible before SQLite's
    // first use; a failure leaves the default.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "osql: " << error.text << '\n' << kUsage;
        return 1;
    }
    if (options.usage) {
        std::cout << kUsage;
        return 0;
    }
    try {
        // Nothing is written before the input is read and the login known:
        // a refused input leaves the -o file as it was.
        if (outputIsInput(options)) {
            std::cerr << "osql: -o names the input file '" << *options.outputFile << "'\n";
            return 1;
        }
        // Nor a hive of the registry, or a journal beside one, by any spelling.
        if (options.outputFile && winplat::isRegistryHiveFile(*options.outputFile)) {
            std::cerr << "osql: -o names a file of the registry '" << *options.outputFile << "'\n";
            return 1;
        }
        // Nor a file of an embedded instance (a catalog, a database).
        if (options.outputFile && winplat::isEmbeddedInstanceFile(*options.outputFile)) {
            std::cerr << "osql: -o names a file of an SQL instance '" << *options.outputFile << "'\n";
            return 1;
        }
        const std::optional<std::string> input = inputText(options);
        if (!input)
            return 1;
        const std::optional<winplat::SqlCredentials> credentials = credentialsOf(options);
        if (!credentials)
            return 1;
        if (options.outputFile) {
            OutputFile out(*options.outputFile);
            if (!out.isOpen()) {
                const bool link = out.openError() == ELOOP;
                std::cerr << "osql: cannot open output file '" << *options.outputFile << "'"
                          << (link ? ": it is a symbolic link, which osql never writes through" : "") << "\n";
                return 1;
            }
            const int code = run(options, *input, *credentials, out.stream());
            return out.finish() ? code : 1;
        }
        std::ios::sync_with_stdio(false);
        return run(options, *input, *credentials, std::cout);
    } catch (const SqlError& error) {
        std::cerr << "osql: " << error.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "osql: " << error.what() << '\n';
        return 1;
    }
}
